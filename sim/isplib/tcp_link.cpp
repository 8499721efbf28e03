/*
 * Carries ByteLink traffic over one accepted TCP socket. write loops until every byte is sent, and
 * read fills the buffer until it is full or a receive times out.
 */
#include "sim/isplib/byte_link.h"

namespace zyn::isplib {
namespace {

class TcpLink : public ByteLink {
  public:
    explicit TcpLink(platform::NetSocket connection) : connection_(std::move(connection)) {}

    bool write(std::span<const std::uint8_t> frame) override {
        std::size_t done = 0;
        while (done < frame.size()) {
            std::size_t sent = 0;
            // A send that reports zero bytes counts as a failure, so the loop cannot spin forever.
            if (!connection_.send(frame.subspan(done), sent) || sent == 0) {
                return false;
            }
            done += sent;
        }
        return true;
    }

    std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
        std::size_t got = 0;
        while (got < buffer.size()) {
            std::size_t n = 0;
            const auto result = connection_.receive(buffer.subspan(got), n);
            // A timeout returns what has arrived so far, possibly 0 bytes. A closed connection or
            // an error returns nullopt, and any bytes already read are dropped.
            if (result == platform::NetReceive::kTimeout) {
                break;
            }
            if (result != platform::NetReceive::kData) {
                return std::nullopt;
            }
            got += n;
        }
        return got;
    }

  private:
    platform::NetSocket connection_;
};

}  // namespace

std::unique_ptr<ByteLink> makeTcpLink(platform::NetSocket connection) {
    return std::make_unique<TcpLink>(std::move(connection));
}

}  // namespace zyn::isplib
