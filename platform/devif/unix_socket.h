#pragma once
// Unix stream sockets by path, including paths longer than sockaddr_un
// holds (reached through the folder's descriptor), and whole-buffer I/O.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zyn::platform {

// When a wait on a socket gives up; none waits as long as it takes. A wait
// that reaches it fails with errno ETIMEDOUT.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Connected socket descriptor (close-on-exec), or -1 with errno set. A
// listener whose queue is full (its process stopped) is tried again until
// the deadline.
int connectUnixSocket(const std::filesystem::path& path, Deadline deadline = {});
// Listening socket bound at `path`, mode 0600 whatever the umask, or -1
// with errno set.
int listenUnixSocket(const std::filesystem::path& path, int backlog = 16);

// The user the process at the other end of a connected socket ran as when
// it connected or listened (SO_PEERCRED).
std::optional<uid_t> socketPeerUid(int fd);

// False on error, end of stream or the deadline. Retries on EINTR; never
// raises SIGPIPE.
bool readFully(int fd, void* data, std::size_t size, Deadline deadline = {});
bool writeFully(int fd, const void* data, std::size_t size, Deadline deadline = {});
// The parts in order, handed to the kernel together: a frame written in
// pieces would wake the reader once per piece.
bool writeFully(int fd, std::initializer_list<std::span<const std::uint8_t>> parts, Deadline deadline = {});

// Reads a stream of frames with as few calls as the data allows: each
// receive takes whatever has arrived (up to the buffer), and later reads are
// served from it. Reads larger than the buffer go straight to the caller.
// One reader at a time; it does not own the descriptor.
class BufferedReader {
  public:
    explicit BufferedReader(int fd, std::size_t capacity = 4096) : fd_(fd), buffer_(capacity) {}
    // As readFully.
    bool read(void* data, std::size_t size, Deadline deadline = {});

  private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace zyn::platform
