/*
 * Serves the lab probe's firmware through a usb_f_hid device node. The constructor builds the
 * target, gives the firmware every fault rule and writes the flash file once. start opens the node
 * and runs serve on its own thread. serve reads 64-byte OUT reports, puts report number 0 in front
 * of each, passes it to the firmware under the mutex and writes every reply back once the node
 * accepts it. The flash file is rewritten whenever the firmware reports a change, and again in the
 * destructor after stop.
 */
#include "sim/gadget/hid_probe_gadget.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/files/file_io.h"

namespace zyn::sim::gadget {
namespace {

// The report length in both directions: serve reads and writes this many bytes, and
// probeHidAttributes publishes it as report_length.
constexpr std::size_t kReport = 64;

// Vendor page, one application collection: 64 bytes in, 64 bytes out, no
// report numbers.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor 0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8
    0x95, 0x40,        //   report count 64
    0x09, 0x01,        //   usage 1
    0x81, 0x02,        //   input (data, variable, absolute)
    0x95, 0x40,        //   report count 64
    0x09, 0x01,        //   usage 1
    0x91, 0x02,        //   output (data, variable, absolute)
    0xC0,              // end collection
};

}  // namespace

std::vector<std::pair<std::string, std::string>> probeHidAttributes() {
    // report_desc is built from the iterator range, not as a C string, so the whole byte table
    // goes in unchanged, zero bytes included.
    return {{"protocol", "0"},
            {"subclass", "0"},
            {"report_length", std::to_string(kReport)},
            {"report_desc", std::string(std::begin(kReportDescriptor), std::end(kReportDescriptor))}};
}

std::filesystem::path hidFunctionNode(const std::filesystem::path& functionFolder) {
    // The `dev` attribute holds the major:minor text that names the /sys/dev/char entry whose
    // uevent gives DEVNAME.
    std::ifstream dev(functionFolder / "dev");
    std::string numbers;
    std::getline(dev, numbers);
    std::ifstream uevent("/sys/dev/char/" + numbers + "/uevent");
    // If either file does not open, getline fails at once and the function returns an empty path.
    for (std::string line; std::getline(uevent, line);) {
        if (line.starts_with("DEVNAME=")) {
            // substr(8) skips the 8 characters of "DEVNAME=", so DEVNAME=hidg0 becomes /dev/hidg0.
            return std::filesystem::path("/dev") / line.substr(8);
        }
    }
    return {};
}

HidProbeGadget::HidProbeGadget(const VirtualProbeOptions& options, const std::vector<FaultRule>& faults,
                               std::function<void()> unplugged)
    : options_(options), unplugged_(std::move(unplugged)), target_(prepareProbeTarget(options)) {
    for (const auto& rule : faults) {
        firmware_.injectFault(rule);
    }
    saveFlash();  // the file exists from the start, as with the lab's virtual probe
}

HidProbeGadget::~HidProbeGadget() {
    // stop comes first so the serving thread can no longer change flash while the final save runs.
    stop();
    saveFlash();
}

void HidProbeGadget::start(const std::filesystem::path& node) {
    fd_ = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + node.string() + ": " + std::strerror(errno));
    }
    // The thread starts only after the open has succeeded, so serve always has a valid descriptor.
    thread_ = std::thread([this] { serve(); });
}

void HidProbeGadget::stop() {
    // serve checks this flag at least once per 100 ms poll. The join comes before close, so the
    // thread never uses a closed descriptor. A second call, as from the destructor, finds nothing
    // to join or close.
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void HidProbeGadget::hostChanged() {
    // The firmware is shared with the serving thread, which calls handle under the same mutex.
    std::lock_guard lock(mutex_);
    firmware_.hostChanged();
}

void HidProbeGadget::serve() {
    std::array<std::uint8_t, kReport> in{};
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms timeout bounds how long stop waits. Timeouts, poll errors and events without
        // POLLIN simply loop.
        if (::poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) {
            continue;
        }
        const ssize_t n = ::read(fd_, in.data(), in.size());
        if (n <= 0) {
            continue;
        }
        platform::HidReport report{};  // byte 0: report number 0
        // The n received bytes follow the report number, and the rest stays zero: a 10-byte read
        // fills bytes 1 to 10.
        std::copy_n(in.begin(), n, report.begin() + 1);
        FirmwareOutput out;
        {
            std::lock_guard lock(mutex_);
            out = firmware_.handle(report);
        }
        // This runs after the lock scope has closed, because saveFlash takes the same
        // non-recursive mutex itself.
        if (out.flashChanged) {
            saveFlash();
        }
        // When the firmware unplugs, the callback runs and any replies in this output are dropped.
        if (out.unplug) {
            unplugged_();
            continue;
        }
        for (const auto& reply : out.reports) {
            // Waits while the host has not taken the previous report.
            while (!stopping_) {
                pollfd w{fd_, POLLOUT, 0};
                if (::poll(&w, 1, 100) > 0 && (w.revents & POLLOUT)) {
                    break;
                }
            }
            // Byte 0, the report number, is skipped. A failed write abandons the remaining replies
            // of this output, but serving goes on.
            if (stopping_ || ::write(fd_, reply.data() + 1, kReport) < 0) {
                break;
            }
        }
    }
}

void HidProbeGadget::saveFlash() {
    // An empty flash file name turns saving off. The lock keeps the firmware from changing flash
    // during the write.
    if (!options_.flashFile.empty()) {
        std::lock_guard lock(mutex_);
        platform::writeFileAtomically(options_.flashFile, target_.flash());
    }
}

}  // namespace zyn::sim::gadget
