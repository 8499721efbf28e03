/*
 * Runs ProbeFirmware against a ProbeTarget behind a virtual HID endpoint: serveOnce takes one
 * report, hands it to the firmware under the mutex and sends back the reports that come out,
 * saving the flash file whenever the firmware reports a change. The mutex lets the view and
 * control calls run from other threads; while serving runs, they re-plug the endpoint only through
 * a flag the serving thread acts on.
 */
#include "sim/probe/virtual_probe.h"

#include <stdexcept>

#include "platform/files/file_io.h"

namespace zyn::sim {

ProbeTarget prepareProbeTarget(const VirtualProbeOptions& options) {
    ProbeTarget target;
    if (!options.flashFile.empty() && platform::fileExists(options.flashFile)) {
        auto file = platform::readWholeFile(options.flashFile, ProbeTarget::kFlashSize + 1);
        if (!file.ok || !target.loadFlash(file.bytes)) {
            throw std::runtime_error("flash file " + options.flashFile.string() + " is not a readable " +
                                     std::to_string(ProbeTarget::kFlashSize) + "-byte file");
        }
    }
    if (options.startReadProtected) {
        target.enableReadProtection();
    }
    return target;
}

// options_ is declared before target_ and endpoint_, so the moved-in options are already in place
// when they are read here.
VirtualProbe::VirtualProbe(VirtualProbeOptions options)
    : options_(std::move(options)),
      target_(prepareProbeTarget(options_)),
      endpoint_({kVendorId, kProductId}, options_.label) {
    saveFlash();  // the file exists from the start, so users can inspect it
}

VirtualProbe::~VirtualProbe() {
    stop();
    // The serving thread is joined first, so no request is being handled during the final save.
    std::lock_guard lock(mutex_);
    saveFlash();
}

void VirtualProbe::start() {
    if (running_.exchange(true)) {
        return;
    }
    thread_ = std::thread([this] { serve([this] { return running_.load(); }); });
}

void VirtualProbe::stop() {
    if (!running_.exchange(false)) {
        return;
    }
    endpoint_.cancel();
    thread_.join();
}

void VirtualProbe::serveOnce(std::chrono::milliseconds timeout) {
    // A re-plug asked for by plugIn happens here, on the serving thread, before waiting for the
    // next report.
    if (replugRequested_.exchange(false)) {
        endpoint_.plugIn();
        plugged_ = true;
    }
    platform::HidReport report{};
    if (endpoint_.receive(report, timeout) != platform::HidStatus::ok) {
        return;
    }
    std::lock_guard lock(mutex_);
    // A new host generation puts the firmware back in its request phase, so a data phase the
    // previous host left open is not continued.
    if (endpoint_.hostGeneration() != servedGeneration_) {
        // The last host went away, perhaps in the middle of a transfer.
        servedGeneration_ = endpoint_.hostGeneration();
        firmware_.hostChanged();
    }
    auto out = firmware_.handle(report);
    if (out.flashChanged) {
        saveFlash();
    }
    // On an unplug the reports are dropped and nothing is sent.
    if (out.unplug) {
        endpoint_.unplug();
        plugged_ = false;
        return;
    }
    endpoint_.send(out.reports);
}

void VirtualProbe::saveFlash() {
    if (!options_.flashFile.empty()) {
        platform::writeFileAtomically(options_.flashFile, target_.flash());
    }
}

std::vector<std::uint8_t> VirtualProbe::flash() const {
    std::lock_guard lock(mutex_);
    auto bytes = target_.flash();
    return {bytes.begin(), bytes.end()};
}

bool VirtualProbe::readProtected() const {
    std::lock_guard lock(mutex_);
    return target_.readProtected();
}

void VirtualProbe::injectFault(FaultRule rule) {
    std::lock_guard lock(mutex_);
    firmware_.injectFault(rule);
}

bool VirtualProbe::pluggedIn() const {
    return plugged_;
}

void VirtualProbe::plugIn() {
    if (!running_) {
        endpoint_.plugIn();
        plugged_ = true;
        return;
    }
    // While serving, cancel wakes the endpoint's wait so serveOnce sees the flag; this call then
    // waits about a second at most for plugged_ to turn true.
    replugRequested_ = true;
    endpoint_.cancel();
    for (int i = 0; i < 1000 && !plugged_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zyn::sim
