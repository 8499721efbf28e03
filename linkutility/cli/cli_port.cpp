/*
 * Routes the operations' output to the terminal, as plain text or, when json is set, as one JSON
 * line per event on stdout. Plain mode prints log lines, chip information and a hex dump, and
 * skips the busy/outcome picture, status text and protect state. A memoryFile, once set, takes the
 * read bytes in place of any printing, and a failed write is recorded in memoryWriteFailed for the
 * caller to check.
 */
#include "linkutility/cli/cli_port.h"

#include <thread>

#include "linkutility/core/log_line.h"
#include "platform/cli/json_line.h"
#include "platform/files/file_io.h"

namespace zyn::linkutility {

using platform::JsonLine;

void CliPort::log(const std::string& message) {
    std::string line = formatLogLine(message, std::chrono::system_clock::now());
    // Drops the formatted line's last two characters; the printf below then ends it with a single
    // '\n', and JSON carries it with no terminator at all.
    line.erase(line.size() - 2);  // a terminal wants a bare line feed
    if (json) {
        writeJsonLine(stdout, JsonLine("log").add("text", line).add("colour", "default"));
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The result picture: busy when an operation starts, then its outcome.
void CliPort::showPicture(ResultPicture picture) {
    if (!json) {
        return;
    }
    JsonLine step("step");
    step.add("step", "operation");
    if (picture == ResultPicture::busy) {
        step.add("state", "started");
    } else {
        step.add("state", "ended").add("success", picture == ResultPicture::success);
    }
    writeJsonLine(stdout, step);
}

void CliPort::setResultCollect(const std::string& text) {
    if (json && !text.empty()) {
        writeJsonLine(stdout, JsonLine("status").add("text", text));
    }
}

void CliPort::setProtectState(ProtectState state) {
    if (json && state != ProtectState::plain) {
        writeJsonLine(stdout, JsonLine("protect").add("enabled", state == ProtectState::enabled));
    }
}

void CliPort::setInfoValue(InfoRow row, const std::string& value) {
    if (value.empty()) {
        return;  // the dialog clears its rows; nothing to print
    }
    // Indexed by InfoRow cast to int, so this order has to match the enum's values.
    const char* names[] = {"UID", "Version", "Flash Size", "Read-Protect"};
    if (json) {
        writeJsonLine(stdout, JsonLine("info").add("name", names[static_cast<int>(row)]).add("value", value));
        return;
    }
    std::printf("%s: %s\n", names[static_cast<int>(row)], value.c_str());
}

void CliPort::showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // The file gets only the bytes, without the address; a failure is not reported back through
    // this call, only through memoryWriteFailed.
    if (memoryFile) {
        if (!platform::writeFileAtomically(*memoryFile, bytes)) {
            std::fprintf(stderr, "zynlink: cannot write %s\n", memoryFile->c_str());
            memoryWriteFailed = true;
        }
        return;
    }
    if (json) {
        std::string hex;
        static const char kDigits[] = "0123456789ABCDEF";
        // Two upper-case digits per byte with no separator, e.g. 0x3C gives b >> 4 = 3 and b & 0xF
        // = 12, so "3C".
        for (const std::uint8_t b : bytes) {
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0xF];
        }
        writeJsonLine(stdout, JsonLine("memory").add("address", address).add("bytes", hex));
        return;
    }
    // Sixteen bytes a row, each row labelled with its own address, e.g. 40 bytes at 0x08000000
    // give rows 08000000, 08000010 and 08000020, the last holding 8 bytes.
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
