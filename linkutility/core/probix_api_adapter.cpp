#include "linkutility/core/probe_api.h"
#include "probix/probix.h"

namespace zyn::linkutility {
namespace {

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
};

}  // namespace

ProbeApi& probixApi() {
    static ProbixApi api;
    return api;
}

}  // namespace zyn::linkutility
