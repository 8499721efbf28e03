/*
 * Reads the locale variables in POSIX precedence, and the first one that is set decides, so
 * LC_ALL=C with LANG=zh_CN.UTF-8 gives false.
 */
#include <cstdlib>

#include "platform/locale/language.h"

namespace zyn::platform {

bool localeNameIsChinesePrc(std::string_view name) {
    return name.starts_with("zh_CN");
}

bool localeIsChinesePrc() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            return localeNameIsChinesePrc(value);
        }
    }
    return false;
}

}  // namespace zyn::platform
