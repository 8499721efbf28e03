#pragma once
// The language choice the tools make at start-up from the process locale.

#include <string_view>

namespace zyn::platform {

// True when the process locale is Chinese (PRC): the first non-empty of
// LC_ALL, LC_MESSAGES and LANG starts with "zh_CN".
bool localeIsChinesePrc();

// The same rule applied to a given locale name, for callers that already have one.
bool localeNameIsChinesePrc(std::string_view name);

}  // namespace zyn::platform
