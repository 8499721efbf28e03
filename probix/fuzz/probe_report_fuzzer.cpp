// The probe's reports drive every command sequence of the library: any
// reports must be judged without reaching past them or past the caller's
// buffers. Input: byte 0 picks the memory read's length (1 to 256), the rest
// is what the probe sends, 65-byte reports one after another (a short last
// one is all there is). After the last report the probe stays silent.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hid/hid_device.h"
#include "probix/probe_commands.h"
#include "probix/probe_link.h"

namespace {

using zyn::platform::HidAttributes;
using zyn::platform::HidCapabilities;
using zyn::platform::HidReport;
using zyn::platform::HidStatus;

class ScriptedProbe final : public zyn::platform::HidDevice {
  public:
    explicit ScriptedProbe(std::span<const std::uint8_t> reports) : reports_(reports) {}
    HidAttributes attributes() const override { return {}; }
    std::optional<HidCapabilities> capabilities() const override { return std::nullopt; }
    HidStatus writeReport(const HidReport&, std::chrono::milliseconds) override { return HidStatus::ok; }
    HidStatus readReport(HidReport& report, std::chrono::milliseconds) override {
        if (reports_.empty()) {
            return HidStatus::timedOut;  // silence costs no time here
        }
        const std::size_t n = std::min(report.size(), reports_.size());
        std::copy_n(reports_.begin(), n, report.begin());
        reports_ = reports_.subspan(n);
        return HidStatus::ok;
    }
    void cancel() override {}

  private:
    std::span<const std::uint8_t> reports_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // An exact-size copy, so reading one byte too far is caught.
    auto copy = std::make_unique<std::uint8_t[]>(size - 1);
    std::copy(data + 1, data + size, copy.get());
    ScriptedProbe probe({copy.get(), size - 1});
    zyn::probix::ProbeLink link(probe);
    namespace px = zyn::probix;

    int version = 0;
    px::getDeviceVersion(link, version);
    px::setChipType(link, 1, 0);
    px::checkReadProtection(link);
    px::enableReadProtection(link);
    px::disableReadProtection(link);
    px::resetTarget(link);
    px::eraseChip(link);
    px::ChipInfo info{};
    px::getChipInfo(link, info);
    const std::uint8_t descriptor[16] = {};
    const std::uint8_t code[100] = {};
    px::loadFlashRoutine(link, {descriptor, code});
    const std::vector<std::uint8_t> image(200, 0x5A);
    // Verify only: programming waits for the routine to settle on the target.
    px::downloadImage(link, px::DownloadMode::verify, 0x08000000, image, {});
    std::vector<std::uint8_t> memory(std::size_t{data[0]} + 1);
    std::uint32_t got = 0;
    px::readMemory(link, 0x08000000, memory, got);
    return 0;
}
