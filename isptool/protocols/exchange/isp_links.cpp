/*
 * Adapts the two transports to IspLink. The USB link passes each transfer to the KX375 write and
 * read calls on a stored handle. The serial link forwards to a borrowed SerialPort and adds a
 * deadline for long answers and a purge before each frame. The serial link keeps only a reference,
 * so the port must outlive it.
 */
#include <chrono>

#include "isptool/protocols/exchange/isp_link.h"
#include "kx375dll/kx375.h"
#include "platform/serial/serial_port.h"

namespace zyn::isp {
namespace {

// Fixed slack added on top of twice the wire time of a long answer.
constexpr std::chrono::milliseconds kLongAnswerMargin{1000};

class UsbLink : public IspLink {
  public:
    explicit UsbLink(UsbHandle handle) : handle_(static_cast<std::uint32_t>(handle)) {}

    bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) override {
        // The API reads and rewrites n: in, the bytes asked for; out, the bytes it moved. The
        // result is reported only when the call succeeds.
        auto n = static_cast<std::uint32_t>(length);
        // The API takes a non-const buffer; it only reads it for a write.
        const bool ok = KX375WriteData(handle_, const_cast<std::uint8_t*>(data), &n) != 0;
        written = ok ? n : 0;
        return ok;
    }
    bool read(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        auto n = static_cast<std::uint32_t>(length);
        const bool ok = KX375ReadData(handle_, data, &n) != 0;
        got = ok ? n : 0;
        return ok;
    }

  private:
    std::uint32_t handle_;
};

class SerialLink : public IspLink {
  public:
    explicit SerialLink(platform::SerialPort& port) : port_(port) {}

    bool write(const std::uint8_t* data, std::size_t length, std::size_t& written) override {
        return port_.write(data, length, written);
    }
    bool read(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        return port_.read(data, length, got);
    }
    bool readLong(std::uint8_t* data, std::size_t length, std::size_t& got) override {
        const auto line = port_.line();
        // Without line settings, or with a zero baud, the time is reckoned at 9600 baud.
        const std::uint64_t baud = line && line->baud != 0 ? line->baud : 9600;
        // Ten bits a byte: start, eight data bits, stop.
        const auto wire = std::chrono::milliseconds(length * 10 * 1000 / baud + 1);
        const auto until = std::chrono::steady_clock::now() + 2 * wire + kLongAnswerMargin;
        return port_.read(data, length, got, until);
    }
    void prepareFrame() override {
        port_.clearErrors();
        port_.purge();
    }

  private:
    platform::SerialPort& port_;
};

}  // namespace

std::unique_ptr<IspLink> makeUsbLink(UsbHandle handle) {
    return std::make_unique<UsbLink>(handle);
}

std::unique_ptr<IspLink> makeSerialLink(platform::SerialPort& port) {
    return std::make_unique<SerialLink>(port);
}

}  // namespace zyn::isp
