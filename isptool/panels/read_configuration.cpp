/*
 * Reads the KX32F or KX32V option bytes through the caller's read function and loads them into
 * that variant's panel. It reports a failure, or whether the chip is read-protected, and supplies
 * the failure and protect-mode message texts.
 */
#include "isptool/panels/read_configuration.h"

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/text_format.h"

namespace zyn::isp {

ReadConfigOutcome readKX32Configuration(std::int32_t tabSeries, std::int32_t variant, KX32Panel& panel,
                                        const ReadOptionBytes& read) {
    ReadConfigOutcome outcome;
    // A tab that is not the variant being read, or a variant other than the two KX32 ones, returns
    // the default outcome without calling read.
    if (tabSeries != variant || (variant != kSeriesKX32F && variant != kSeriesKX32V)) {
        return outcome;
    }
    KX32OptionBytes bytes;  // zeroed before the call
    // On failure the panel is left untouched.
    if (!read(bytes)) {
        outcome.result = ReadConfigResult::kFailed;
        return outcome;
    }
    outcome.readProtected = applyKX32OptionBytes(bytes, variant == kSeriesKX32F, panel);
    outcome.result = ReadConfigResult::kShown;
    return outcome;
}

const char* readConfigFailureText(bool chinese) {
    return ZYN_TR(chinese, "Fail to get mcu-cfg value!", "读取芯片配置失败!");
}

const char* protectModeLine(bool chinese) {
    return ZYN_TR(chinese,
                  "[It`s code-protect mode,if you want to download,please click 'RemoveProtect' at first]",
                  "【当前为代码保护模式，需点击“解除保护”按钮才可进行下载】");
}

}  // namespace zyn::isp
