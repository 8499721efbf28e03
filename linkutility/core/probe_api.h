#pragma once
// What the utility's operations need from the probe library: the Probix
// exports behind an interface, so the operations can be tried against a
// recorded probe.

#include <cstdint>
#include <string>

namespace zyn::linkutility {

class ProbeApi {
  public:
    virtual ~ProbeApi() = default;
    virtual int openDevice() = 0;
    virtual int closeDevice() = 0;
    virtual int getDeviceVersion(int& version) = 0;
    virtual int setChipType(int chipType, int clockSpeed) = 0;
    virtual int checkReadPro() = 0;
    virtual int enableReadPro() = 0;
    virtual int disableReadPro() = 0;
    virtual int reset() = 0;
    virtual int clear() = 0;
    virtual int download(int mode, int chipType, int addressChoice, const char* firmwarePath,
                         const std::uint8_t* descriptor, int descriptorLength, const std::uint8_t* code,
                         int codeLength) = 0;
    virtual int readDevMemory(std::uint32_t start, std::uint32_t length, std::uint8_t* buffer,
                              std::uint32_t& readLength) = 0;
    virtual int getChipInfo(std::uint8_t* info, int& infoLength) = 0;
    // Why openDevice() failed, as far as can be seen from outside the
    // library: no probe, a probe without access, or one busy or silent.
    virtual std::string openFailureCause() = 0;
};

// The real library.
ProbeApi& probixApi();

}  // namespace zyn::linkutility
