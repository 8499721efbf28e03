/*
 * Helpers shared by the own serial workers: the open port's name, a write-then-read exchange for
 * handshakes, the language-dependent start line, and opening and retuning the session's port.
 * OpenSerialPort installs a new port at 2400 baud, 8N1, with the session's stop flag attached.
 * ConfigureKX55xSerialPort later switches that same port to 57600 with the start time-outs before
 * a KX55x run, and does nothing when no port is open.
 */
#include "isptool/protocols/serial/serial_support.h"

#include "isptool/core/text_format.h"
#include "isptool/protocols/own_workers.h"

namespace zyn::isp {

#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

std::string portName(DownloadSession& s) {
    return s.hComPort ? s.hComPort->name() : std::string();
}

bool rawExchange(IspLink& link, std::span<const std::uint8_t> frame, std::uint8_t* answer, std::size_t length,
                 std::size_t& got) {
    // `got` is zeroed first, so a failed write reports nothing received.
    got = 0;
    link.prepareFrame();
    std::size_t written = 0;
    // A short write counts as a failure and the read is not attempted.
    if (!link.write(frame.data(), frame.size(), written) || written != frame.size()) {
        return false;
    }
    return link.read(answer, length, got);
}

void logViaSerial(DownloadSession& s, std::uint32_t colour, const std::string& port, const char* model) {
    if (s.log().chinese()) {
        s.log().AddLogLine(colour, ">>>> 通过串口%s下载%s程序", port.c_str(), model);
    } else {
        s.log().AddLogLine(colour, "Via serial download %s firmware", port.c_str());
    }
}

bool OpenSerialPort(DownloadSession& s, const std::string& name) {
    // The old port is released before the new open, so a failed open leaves the session with no
    // port.
    s.hComPort.reset();
    auto port = platform::SerialPort::open(name);
    if (!port) {
        return false;
    }
    port->setBuffers(kPortBuffer, kPortBuffer);
    port->setTimeouts(kOpenedTimeouts);
    port->setStopFlag(&s.state().g_blStopReq);
    port->purge();
    port->setLine({2400, 8, platform::Parity::kNone, 1});
    s.port().setStatusText(formatText(TR("%s opened", "%s口已打开"), name.c_str()));
    // The port is stored only after setup, so the session never holds a half-configured one.
    s.hComPort = std::move(port);
    return true;
}

void ConfigureKX55xSerialPort(DownloadSession& s) {
    if (!s.hComPort) {
        return;
    }
    s.hComPort->setBuffers(kPortBuffer, kPortBuffer);
    s.hComPort->setTimeouts(kKX55xStartTimeouts);
    // Purging before the speed change drops whatever arrived at the old speed.
    s.hComPort->purge();
    s.hComPort->setBaud(kKX55xBaud);
}

}  // namespace zyn::isp
