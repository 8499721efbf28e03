/*
 * Reads optional environment variables that move the network download's broadcast address, ports
 * and reply time-out away from the defaults in a NetSettings. readNumber does the shared parsing:
 * an unset or empty variable keeps the current value, and anything else must be a whole decimal
 * number inside its range. applyNetEnvironment checks the broadcast first and then the three
 * numbers. It writes the numbers only after all three have parsed, so a bad number leaves them as
 * they were, though a valid broadcast may already have been stored.
 */
#include "isptool/protocols/net/net_settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zyn::isp {
namespace {

// Returns true with `value` untouched when the variable is unset or empty; `value` changes only
// when the whole text parses and is in range.
bool readNumber(const char* name, long min, long max, long& value, std::string& error) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return true;
    }
    const std::string_view view(text);
    long parsed = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), parsed);
    // from_chars takes no leading spaces or plus sign, and `end` must reach the text's end, so
    // "80x" or " 80" is rejected, as is anything too big for a long.
    if (ec != std::errc() || end != view.data() + view.size() || parsed < min || parsed > max) {
        error = std::string(name) + "=" + text + ": expected a number from " + std::to_string(min) + " to " +
                std::to_string(max);
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

bool applyNetEnvironment(NetSettings& settings, std::string& error) {
    if (const char* text = std::getenv("ZYN_NET_BROADCAST"); text != nullptr && *text != '\0') {
        auto address = platform::parseIpv4(text);
        if (!address) {
            error = std::string("ZYN_NET_BROADCAST=") + text + ": expected a dotted IPv4 address";
            return false;
        }
        settings.broadcast = *address;
    }
    // Starting from the current values lets unset variables keep them.
    long toolPort = settings.udpPort;
    long devicePort = settings.devicePort;
    long timeout = static_cast<long>(settings.replyTimeout.count());
    // The tool port stops at 65534 so the TCP port one above it still fits in 16 bits. The
    // short-circuit stops at the first bad variable and leaves its message in `error`.
    if (!readNumber("ZYN_NET_TOOL_PORT", 1, 65534, toolPort, error) ||
        !readNumber("ZYN_NET_DEVICE_PORT", 1, 65535, devicePort, error) ||
        !readNumber("ZYN_NET_REPLY_TIMEOUT_MS", 50, 60000, timeout, error)) {
        return false;
    }
    settings.udpPort = static_cast<std::uint16_t>(toolPort);
    // tcpPort is always recomputed from the UDP port, replacing any value already there: tool port
    // 39999 gives TCP 40000.
    settings.tcpPort = static_cast<std::uint16_t>(toolPort + 1);
    settings.devicePort = static_cast<std::uint16_t>(devicePort);
    settings.replyTimeout = std::chrono::milliseconds(timeout);
    return true;
}

}  // namespace zyn::isp
