/*
 * Parses a screenshot program's size option and gives Qt's offscreen platform one screen of that
 * size. parseScreenshotArgs hands the value after --size to parseScreenSize. useOffscreenScreen
 * then writes a one-screen JSON configuration into a temporary file and names that file in
 * QT_QPA_PLATFORM, so it must run before the application reads the environment.
 */
#include "platform/gui/offscreen_screen.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zyn::platform {

std::optional<QSize> parseScreenSize(std::string_view text) {
    int width = 0;
    int height = 0;
    char end = 0;
    const std::string copy(text);
    // Exactly two conversions are accepted: "1366x768" gives 2, while "1366x768p" or "1366x768 "
    // also fills end and gives 3, so trailing text is refused; "0x768" parses but fails width < 1.
    if (std::sscanf(copy.c_str(), "%dx%d%c", &width, &height, &end) != 2 || width < 1 || height < 1) {
        return std::nullopt;
    }
    return QSize(width, height);
}

std::optional<ScreenshotArgs> parseScreenshotArgs(int argc, char** argv) {
    ScreenshotArgs parsed;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size") == 0) {
            parsed.screen = i + 1 < argc ? parseScreenSize(argv[++i]) : std::nullopt;
            if (!parsed.screen) {
                return std::nullopt;
            }
        } else {
            parsed.args.push_back(argv[i]);
        }
    }
    return parsed;
}

std::optional<std::filesystem::path> useOffscreenScreen(QSize pixels) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    std::string file = (folder / "zyn-offscreen-screen-XXXXXX.json").string();
    // The suffix length 5 is ".json", so only the six X's before it are replaced and the file
    // keeps its extension.
    const int fd = ::mkstemps(file.data(), 5);
    if (fd < 0) {
        return std::nullopt;
    }
    std::FILE* out = ::fdopen(fd, "w");
    if (out == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::fprintf(out,
                 "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d, "
                 "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
                 pixels.width(), pixels.height());
    // On a failed close or setenv the half-made file is removed, so a nullopt never leaves a file
    // for the caller to clean up.
    if (std::fclose(out) != 0 ||
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).c_str(), 1) != 0) {
        std::filesystem::remove(file);
        return std::nullopt;
    }
    return file;
}

}  // namespace zyn::platform
