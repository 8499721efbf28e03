#include "platform/serial/serial_port.h"
#include "sim/isplib/byte_link.h"

namespace zyn::isplib {
namespace {

class SerialLink : public ByteLink {
  public:
    explicit SerialLink(std::unique_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

    bool write(std::span<const std::uint8_t> frame) override {
        std::size_t done = 0;
        return port_->write(frame.data(), frame.size(), done) && done == frame.size();
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
        std::size_t got = 0;
        while (got < buffer.size()) {
            std::size_t n = 0;
            if (!port_->read(buffer.data() + got, buffer.size() - got, n)) {
                return std::nullopt;
            }
            if (n == 0) {
                break;
            }
            got += n;
        }
        return got;
    }

    void prepareFrame() override {
        port_->clearErrors();
        port_->purge();
    }

  private:
    std::unique_ptr<platform::SerialPort> port_;
};

}  // namespace

std::unique_ptr<ByteLink> openSerialLink(const std::string& name, std::uint32_t baud) {
    auto port = platform::SerialPort::open(name);
    if (!port) {
        return nullptr;
    }
    // 100 ms per byte plus a second for reads, 50 ms per byte plus half a
    // second for writes: a 4 KB DataFlash block fits at any baud rate.
    if (!port->setLine({baud, 8, platform::Parity::kNone, 1}) ||
        !port->setTimeouts({0, 100, 1000, 50, 500})) {
        return nullptr;
    }
    return std::make_unique<SerialLink>(std::move(port));
}

}  // namespace zyn::isplib
