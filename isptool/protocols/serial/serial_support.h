#pragma once
// What the own serial workers share: the port settings, opening the port
// the session uses, and the raw exchanges of the handshakes.

#include <cstdint>
#include <span>
#include <string>

#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/isp_link.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {

// The port settings table.
inline constexpr platform::SerialTimeouts kOpenedTimeouts{0, 100, 1000, 50, 500};
inline constexpr platform::SerialTimeouts kKX55xStartTimeouts{0, 0, 1, 0, 500};
inline constexpr platform::SerialTimeouts kKX55xVersionTimeouts{0, 100, 200, 50, 200};
inline constexpr platform::SerialTimeouts kKX55xDeviceTimeouts{0, 100, 1000, 50, 500};
inline constexpr std::uint32_t kPortBuffer = 8192;
inline constexpr std::uint32_t kKX56xBaud = 115200;
inline constexpr std::uint32_t kKX55xBaud = 57600;

// The name of the session's open port ("" for none).
std::string portName(DownloadSession& s);

// Reads up to `length` bytes with one transfer after a fresh frame.
bool rawExchange(IspLink& link, std::span<const std::uint8_t> frame, std::uint8_t* answer, std::size_t length,
                 std::size_t& got);

// The start and result lines name the port and the chip in Chinese but only
// the port in some English texts, so each language has its own call.
void logViaSerial(DownloadSession& s, std::uint32_t colour, const std::string& port, const char* model);

}  // namespace zyn::isp
