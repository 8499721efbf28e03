#pragma once
// The device command record exchanged between libkx375 and the driver, and
// the codes that travel in it. All fields are little-endian:
//   offset 0: command on the request, status on the answer
//   offset 4: data length
//   offset 8: data

#include <cstdint>

namespace zyn::driver {

inline constexpr std::uint32_t kIoctlDeviceCommand = 0x00223CDC;
inline constexpr std::uint32_t kRecordHeaderSize = 8;
inline constexpr std::uint32_t kMaxTransferLength = 4096;
inline constexpr std::uint8_t kDriverVersion = 0x28;

enum Command : std::uint32_t {
    kCmdGetDriverVersion = 1,
    kCmdGetConfigDescriptor = 2,
    kCmdControlTransfer = 4,
    kCmdInterruptRead = 5,
    kCmdBulkRead = 6,
    kCmdBulkWrite = 7,
    kCmdAuxWrite = 8,
    kCmdSetExclusive = 11,
    kCmdResetDevice = 12,
    kCmdResetPipe = 13,
    kCmdAbortPipe = 14,
    kCmdSetTimeouts = 15,
    kCmdUploadBuffer = 16,
    kCmdDownloadBuffer = 17,
    kCmdEndpointReadBase = 0x10000,   // + endpoint - 1
    kCmdEndpointWriteBase = 0x20000,  // + endpoint - 1
};

// Pipe identifiers of the reset/abort commands.
enum PipeId : std::uint32_t {
    kPipeInterrupt = 5,      // 0x81
    kPipeBulkIn = 6,         // 0x82
    kPipeBulkOut = 7,        // 0x02
    kPipeAuxOut = 8,         // 0x01
    kPipeEndpointBase = 16,  // + slot; slot 2(n-1) is IN n, 2(n-1)+1 is OUT n
};

// Data byte of the buffering commands.
enum BufferingMode : std::uint8_t { kBufferingStop = 0, kBufferingQuery = 1, kBufferingStart = 2 };

}  // namespace zyn::driver
