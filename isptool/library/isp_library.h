#pragma once
// The outside ISP library as the tool's routines call it: one method per
// library call, so the workers can be exercised against a scripted library
// and run against the linked one (linked_isp_library.cpp).

#include <cstdint>
#include <span>
#include <vector>

#include "isptool/library/library_device.h"
#include "isptool/panels/isp_option_record.h"
#include "isptool/panels/kx32_options.h"

namespace zyn::isp {

class RecordLog;

struct LibraryEnumeration {
    std::vector<LibraryDeviceRecord> devices;
    std::uint8_t family = 0;
    std::uint8_t model = 0;
    std::uint32_t notServed = 0;  // non-zero: the tool's own protocol serves the device
};

class IspLibrary {
  public:
    virtual ~IspLibrary() = default;

    // Tokens for the record's two routine slots; the routines write to `log`.
    struct LogRoutineTokens {
        std::uint32_t logLine = 0;
        std::uint32_t logAppend = 0;
    };
    virtual LogRoutineTokens logRoutines(RecordLog& log) = 0;

    virtual bool setIspOption(const IspOptionRecord& record) = 0;
    // The not-served output starts as `notServedPreset`; a library may leave
    // it as it is (the serial listing hands the routing flag in).
    virtual LibraryEnumeration enumDevices(std::uint32_t notServedPreset) = 0;
    virtual bool getDeviceInfo(int index, LibraryDeviceRecord& record) = 0;
    virtual bool flashProgram(int index, std::span<const std::uint8_t> image) = 0;
    virtual bool flashVerify(int index, std::span<const std::uint8_t> image) = 0;
    // done: the bytes the library reports written (or erased).
    virtual bool writeDataFlash(int index, std::span<const std::uint8_t> data, bool eraseOnly,
                                std::uint32_t& done) = 0;
    virtual bool readDataFlash(int index, std::span<std::uint8_t> buffer, std::uint32_t& done) = 0;
    virtual bool ispEnd(int index) = 0;
    virtual void stop() = 0;
    virtual bool startSimulation(int index) = 0;
    virtual bool removeProtection(int index) = 0;
    virtual bool readConfiguration(int index, KX32OptionBytes& bytes) = 0;
};

// The library the tool is linked with.
IspLibrary& linkedIspLibrary();

}  // namespace zyn::isp
