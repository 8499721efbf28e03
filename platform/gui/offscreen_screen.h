#pragma once
// The screen of Qt's offscreen platform at a chosen size, for the programs
// that render the windows for the documents: they show how a window opens
// on a small laptop screen or a scaled one.

#include <QSize>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zyn::platform {

// "1366x768" -> 1366 x 768; nothing for anything else.
std::optional<QSize> parseScreenSize(std::string_view text);

// A screenshot program's command line: "--size WxH" anywhere, the other
// arguments in order. Nothing when --size lacks a valid size.
struct ScreenshotArgs {
    std::optional<QSize> screen;
    std::vector<const char*> args;
};
std::optional<ScreenshotArgs> parseScreenshotArgs(int argc, char** argv);

// Makes the offscreen platform's one screen that many pixels (before the
// QApplication is made): writes its configuration into a temporary file and
// sets QT_QPA_PLATFORM. Gives the file, which the caller removes once the
// application has read it; nothing when it cannot be written.
std::optional<std::filesystem::path> useOffscreenScreen(QSize pixels);

}  // namespace zyn::platform
