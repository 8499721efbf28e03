// Any text as udev rules: the rule matcher must never crash, and a rule
// line the matcher accepts must still be accepted with the text around it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "isptool/doctor/doctor_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool hidraw : {false, true}) {
        zyn::isp::doctor::rulesCover(text, 0x4B58, 0x55E0, hidraw);
    }
    const std::string rule =
        R"(SUBSYSTEM=="usb", ATTR{idVendor}=="4b58", ATTR{idProduct}=="55e0", TAG+="uaccess")";
    if (!zyn::isp::doctor::rulesCover(text + "\n" + rule + "\n" + text, 0x4B58, 0x55E0, false)) {
        std::abort();
    }
    return 0;
}
