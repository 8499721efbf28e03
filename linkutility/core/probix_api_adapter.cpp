/*
 * Binds the ProbeApi interface to the probix library's McuCompilerSWD_ functions and hands out one
 * shared instance through probixApi(). Each override passes its arguments straight through and
 * returns the library's int status, giving the library pointers where the interface uses reference
 * out-parameters. openFailureCause is the one method with logic of its own. It walks the HID
 * device paths, picks out the probe by vendor and product ID, and turns what it finds into a
 * sentence the caller can show after opening has failed.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "linkutility/core/probe_api.h"
#include "platform/hid/hid_device.h"
#include "platform/hid/virtual_hid_name.h"
#include "probix/probix.h"

namespace zyn::linkutility {
namespace {

// The class sits in an anonymous namespace, so other code can reach it only through the ProbeApi
// reference that probixApi returns.
class ProbixApi final : public ProbeApi {
  public:
    int openDevice() override { return McuCompilerSWD_OpenDevice(); }
    int closeDevice() override { return McuCompilerSWD_CloseDevice(); }
    int getDeviceVersion(int& version) override { return McuCompilerSWD_GetDeviceVersion(&version); }
    int setChipType(int chipType, int clockSpeed) override {
        return McuCompilerSWD_SetChipType(chipType, clockSpeed);
    }
    int checkReadPro() override { return McuCompilerSWD_CheckReadPro(); }
    int enableReadPro() override { return McuCompilerSWD_EnableReadPro(); }
    int disableReadPro() override { return McuCompilerSWD_DisableReadPro(); }
    int reset() override { return McuCompilerSWD_Reset(); }
    int clear() override { return McuCompilerSWD_Clear(); }
    int download(int mode, int chipType, int addressChoice, const char* firmwarePath,
                 const std::uint8_t* descriptor, int descriptorLength, const std::uint8_t* code,
                 int codeLength) override {
        return McuCompilerSWD_Download(mode, chipType, addressChoice, firmwarePath, descriptor,
                                       descriptorLength, code, codeLength);
    }
    int readDevMemory(std::uint32_t start, std::uint32_t length, std::uint8_t* buffer,
                      std::uint32_t& readLength) override {
        return McuCompilerSWD_ReadDevMemory(start, length, buffer, &readLength);
    }
    int getChipInfo(std::uint8_t* info, int& infoLength) override {
        return McuCompilerSWD_GetChipInfo(info, &infoLength);
    }
    // The loop keeps going after the first probe it finds, so a readable probe node does not hide
    // a later one that this user may not open. The first /dev probe that fails access() for read
    // and write returns at once. Otherwise the answer only tells whether any probe was seen. Probe
    // paths outside /dev never get the permission check.
    std::string openFailureCause() override {
        bool found = false;
        for (const std::string& path : platform::enumerateHidDevicePaths()) {
            if (!isProbe(path)) {
                continue;
            }
            found = true;
            if (path.starts_with("/dev/") && ::access(path.c_str(), R_OK | W_OK) != 0) {
                return path + " is the probe, but this user may not read and write it";
            }
        }
        return found ? "the probe is busy (another program has it open) or does not answer"
                     : "no ZYN-Link probe is plugged in";
    }

  private:
    // The probe's IDs: a hidraw node's from its uevent (HID_ID=0003:00001A86:00008011),
    // a lab device's from its name.
    static bool isProbe(const std::string& path) {
        const std::filesystem::path node(path);
        // Paths outside /dev are lab devices whose IDs are in the file name. A parse result that
        // tests false counts as not the probe.
        if (!path.starts_with("/dev/")) {
            const auto ids = platform::parseVirtualHidName(node.filename().string());
            return ids && ids->vendorId == 0x1A86 && ids->productId == 0x8011;
        }
        // The IDs of a hidraw node come from sysfs. If the uevent file cannot be opened, getline
        // fails at once and the function returns false.
        std::ifstream uevent("/sys/class/hidraw/" + node.filename().string() + "/device/uevent");
        for (std::string line; std::getline(uevent, line);) {
            if (line.starts_with("HID_ID=") && line.ends_with(":00001A86:00008011")) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace

// A function-local static is built once, on the first call, with thread-safe initialisation, and
// it lives until the program exits. Every caller therefore gets the same adapter.
ProbeApi& probixApi() {
    static ProbixApi api;
    return api;
}

}  // namespace zyn::linkutility
