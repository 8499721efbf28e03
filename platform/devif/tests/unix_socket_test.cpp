// Whole-frame socket I/O: writes in parts and the buffered reader.
#include "platform/devif/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// A peer that neither reads nor writes (a stopped host) ends every wait at
// its deadline instead of holding it for ever.
TEST(UnixSocket, ADeadlineEndsWaitsOnASilentPeer) {
    SocketPair pair;
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
    std::uint8_t byte = 0;
    errno = 0;
    EXPECT_FALSE(readFully(pair.fd[0], &byte, 1, soon()));
    EXPECT_EQ(errno, ETIMEDOUT);
    BufferedReader reader(pair.fd[0], 64);
    errno = 0;
    EXPECT_FALSE(reader.read(&byte, 1, soon()));
    EXPECT_EQ(errno, ETIMEDOUT);
    // More than the socket buffers hold: the writer is stuck until it gives up.
    const Bytes big = counting(8 << 20, 1);
    errno = 0;
    EXPECT_FALSE(writeFully(pair.fd[0], big.data(), big.size(), soon()));
    EXPECT_EQ(errno, ETIMEDOUT);
    errno = 0;
    EXPECT_FALSE(writeFully(pair.fd[0], {big}, soon()));
    EXPECT_EQ(errno, ETIMEDOUT);
}

// A listener that accepts nothing: once its queue is full a connect gives up
// at the deadline.
TEST(UnixSocket, ConnectGivesUpOnAListenerThatAcceptsNothing) {
    char folder[] = "/tmp/zyn-sock-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path path = std::filesystem::path(folder) / "s";
    const int listener = listenUnixSocket(path, 1);
    ASSERT_GE(listener, 0);
    std::vector<int> queued;
    int fd = -1;
    for (int i = 0; i < 16; ++i) {
        errno = 0;
        fd = connectUnixSocket(path, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (fd < 0) {
            break;
        }
        queued.push_back(fd);
    }
    EXPECT_LT(fd, 0) << "the queue never filled";
    EXPECT_EQ(errno, ETIMEDOUT);
    for (int q : queued) {
        ::close(q);
    }
    ::close(listener);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zyn::platform
