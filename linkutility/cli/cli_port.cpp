#include "linkutility/cli/cli_port.h"

#include <thread>

#include "linkutility/core/log_line.h"
#include "platform/files/file_io.h"

namespace zyn::linkutility {

void CliPort::log(const std::string& message) {
    std::string line = formatLogLine(message, std::chrono::system_clock::now());
    line.erase(line.size() - 2);  // a terminal wants a bare line feed
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void CliPort::setInfoValue(InfoRow row, const std::string& value) {
    if (value.empty()) {
        return;  // the dialog clears its rows; nothing to print
    }
    const char* names[] = {"UID", "Version", "Flash Size", "Read-Protect"};
    std::printf("%s: %s\n", names[static_cast<int>(row)], value.c_str());
}

void CliPort::showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (memoryFile) {
        if (!platform::writeFileAtomically(*memoryFile, bytes)) {
            std::fprintf(stderr, "zynlink: cannot write %s\n", memoryFile->c_str());
            memoryWriteFailed = true;
        }
        return;
    }
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::printf("%08X:", static_cast<unsigned>(address + row));
        for (std::size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            std::printf(" %02X", bytes[i]);
        }
        std::printf("\n");
    }
}

void CliPort::pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace zyn::linkutility
