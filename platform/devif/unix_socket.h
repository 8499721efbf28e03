#pragma once
// Unix stream sockets by path, including paths longer than sockaddr_un
// holds (reached through the folder's descriptor), and whole-buffer I/O.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zyn::platform {

// Connected socket descriptor (close-on-exec), or -1 with errno set.
int connectUnixSocket(const std::filesystem::path& path);
// Listening socket bound at `path`, mode 0600 whatever the umask, or -1
// with errno set.
int listenUnixSocket(const std::filesystem::path& path, int backlog = 16);

// The user the process at the other end of a connected socket ran as when
// it connected or listened (SO_PEERCRED).
std::optional<uid_t> socketPeerUid(int fd);

// False on error or end of stream. Retries on EINTR; never raises SIGPIPE.
bool readFully(int fd, void* data, std::size_t size);
bool writeFully(int fd, const void* data, std::size_t size);

}  // namespace zyn::platform
