#pragma once
// The tool's own download workers (USB and serial, KX56x and KX55x), the
// serial port routines the session plugs in, and their registration into
// the session's routines.
//
// A worker is a thread entry given the session; it loads its image, talks to
// the boot loader through the command exchange, reports the device through
// the session routines and ends with EndRound. The device sequences are
// separate functions that take the exchange, so they can run on any link.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "isptool/core/download_session.h"
#include "isptool/protocols/exchange/isp_exchange.h"

namespace zyn::isp {

class UsbDevTable;

// KX55x panel controls the workers read while they run.
struct Kx55xRunOptions {
    bool runAfterDownload = false;    // "Run the target program after download complete"
    bool runIapAfterPowerOn = false;  // "Run IAP after power on"
};

struct OwnWorkerEnvironment {
    UsbDevTable* usbTable = nullptr;  // boot-loader versions of the listed USB devices
    std::function<Kx55xRunOptions()> kx55xOptions;
    // The port the serial session opens (the selected entry of the port list).
    std::function<std::string(DownloadSession&)> selectedPortName;
};

// Thread entries.
void UsbDownloadKX56x(DownloadSession& s, const OwnWorkerEnvironment& env);
void UsbDownloadKX55x(DownloadSession& s, const OwnWorkerEnvironment& env);
void UsbRunKX55x(DownloadSession& s, const OwnWorkerEnvironment& env);
void SerialDownloadKX56x(DownloadSession& s, const OwnWorkerEnvironment& env);
void SerialDownloadKX55x(DownloadSession& s, const OwnWorkerEnvironment& env);

// Device sequences: each reports the device through ReportDeviceResult and
// returns whether it succeeded. `image` holds the image length rounded up
// to 4 bytes; `length` is what is sent.
bool UsbDeviceKX56x(DownloadSession& s, IspExchange& ex, Progress& progress, std::span<std::uint8_t> image,
                    std::size_t length);
bool UsbDeviceKX55x(DownloadSession& s, IspExchange& ex, Progress& progress, std::span<std::uint8_t> image,
                    std::size_t length, std::uint32_t bootLoaderVersionEntry);

// Serial: the KX56x device sequence (handshake included) and the KX55x one.
struct SerialKX56xDevice {
    std::span<std::uint8_t> image;
    std::size_t length = 0;
};
bool SerialDeviceKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                       const SerialKX56xDevice& device);
bool HandshakeKX56x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port);

struct Kx55xImages {
    std::span<std::uint8_t> user;  // rounded up to 4
    std::size_t userLength = 0;
    std::span<std::uint8_t> iap;  // empty when no IAP image is loaded
    std::size_t iapLength = 0;
    std::uint32_t iapBase = 0;
    bool runIapAfterPowerOn = false;
};
bool IdentifyKX55x(DownloadSession& s, IspExchange& ex);
bool DownloadOneKX55x(DownloadSession& s, IspExchange& ex, platform::SerialPort* port, Progress& progress,
                      const Kx55xImages& images, std::uint32_t bootLoaderVersionEntry);

// Serial port routines of the session.
bool OpenSerialPort(DownloadSession& s, const std::string& name);
void ConfigureKX55xSerialPort(DownloadSession& s);

// Progress totals.
std::uint32_t progressTotalKX56x(std::size_t length, bool verifyOnly);
std::uint32_t progressTotalKX56xSerial(std::size_t length, bool verifyOnly, bool verifyConfig);
std::uint32_t progressTotalKX55x(std::size_t roundedLength, std::uint32_t maxFlashSize, bool verifyOnly);

// Registers the own workers, the serial port routines and the USB device
// table's own-protocol mark into the session routines.
void registerOwnWorkers(SessionRoutines& routines, std::shared_ptr<OwnWorkerEnvironment> env);

}  // namespace zyn::isp
