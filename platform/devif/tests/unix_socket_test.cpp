// Whole-frame socket I/O: writes in parts and the buffered reader.
#include "platform/devif/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <thread>
#include <vector>

namespace zyn::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

Bytes counting(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

TEST(UnixSocket, PartsLargerThanTheSocketBufferArriveWholeAndInOrder) {
    SocketPair pair;
    const Bytes header = counting(16, 1);
    const Bytes big = counting(3 << 20, 7);  // far more than a socket buffer: sendmsg goes out in pieces
    const Bytes tail = counting(5, 200);
    Bytes received(header.size() + big.size() + tail.size());
    std::thread reader([&] { EXPECT_TRUE(readFully(pair.fd[1], received.data(), received.size())); });
    EXPECT_TRUE(writeFully(pair.fd[0], {header, {}, big, tail}));
    reader.join();
    Bytes expected = header;
    expected.insert(expected.end(), big.begin(), big.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(received, expected);
}

TEST(UnixSocket, BufferedReaderHandsOutFramesOfAnySizeInOrder) {
    SocketPair pair;
    const Bytes stream = counting(40000, 3);
    std::thread writer([&] {
        // Pieces of odd sizes, so frames straddle what each receive takes.
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + at % 997);
            ASSERT_TRUE(writeFully(pair.fd[0], stream.data() + at, n));
            at += n;
        }
    });
    BufferedReader reader(pair.fd[1], 256);
    Bytes got;
    // Reads smaller than, equal to and larger than the buffer.
    for (std::size_t size : {1u, 12u, 256u, 300u, 5000u, 7u}) {
        for (int i = 0; i < 3; ++i) {
            Bytes part(size);
            ASSERT_TRUE(reader.read(part.data(), part.size()));
            got.insert(got.end(), part.begin(), part.end());
        }
    }
    Bytes rest(stream.size() - got.size());
    ASSERT_TRUE(reader.read(rest.data(), rest.size()));
    got.insert(got.end(), rest.begin(), rest.end());
    writer.join();
    EXPECT_EQ(got, stream);
}

TEST(UnixSocket, BufferedReaderFailsAtTheEndOfTheStream) {
    SocketPair pair;
    const Bytes frame = counting(10, 0);
    ASSERT_TRUE(writeFully(pair.fd[0], frame.data(), frame.size()));
    ::shutdown(pair.fd[0], SHUT_WR);
    BufferedReader reader(pair.fd[1]);
    Bytes first(6);
    ASSERT_TRUE(reader.read(first.data(), first.size()));
    Bytes more(6);
    EXPECT_FALSE(reader.read(more.data(), more.size())) << "only 4 bytes are left before the end";
}

}  // namespace
}  // namespace zyn::platform
