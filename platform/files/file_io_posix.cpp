#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files/file_io.h"

namespace zyn::platform {
namespace {

// Closes the descriptor when the scope ends.
class FdGuard {
  public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// read(2), tried again when a signal interrupts it.
ssize_t readRetrying(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

// Opens a regular file for reading; -1, with the error in `result`,
// otherwise. Without O_NONBLOCK the open of a FIFO would wait for a writer
// that may never come, and a device would be read as if it were a file.
int openForReading(const std::filesystem::path& path, FileReadResult& result, struct stat& st) {
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        result.error = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd.release();
}

// Temporaries of atomic writes are named <target><kTemporaryMark><6 characters>.
constexpr std::string_view kTemporaryMark = ".zyn-tmp.";

// When the program started (near enough: when this library was loaded). A
// temporary older than that belongs to a write that died, not to one that
// this process has under way.
const struct timespec kProgramStart = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool olderThanProgram(const struct timespec& t) {
    return t.tv_sec < kProgramStart.tv_sec ||
           (t.tv_sec == kProgramStart.tv_sec && t.tv_nsec < kProgramStart.tv_nsec);
}

// The file a path names: symbolic links followed to their last target, which
// need not exist yet. nullopt for a loop of links or one that cannot be read.
std::optional<std::filesystem::path> linkTarget(std::filesystem::path path) {
    constexpr int kMaxLinks = 40;  // as the kernel allows
    for (int link = 0; link < kMaxLinks; ++link) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec)) {
            return path;
        }
        auto next = std::filesystem::read_symlink(path, ec);
        if (ec) {
            return std::nullopt;
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// A save killed midway leaves its temporary behind; the next save of the
// same file removes those of this user that are older than this program.
void removeStaleTemporaries(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + std::string(kTemporaryMark);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix) ||
            ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            !olderThanProgram(st.st_mtim)) {
            continue;
        }
        ::unlink(entry.path().c_str());
    }
}

}  // namespace

bool fileExists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::intmax_t fileSize(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return st.st_size;
}

FileReadResult readWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    FileReadResult result;
    struct stat st {};
    FdGuard fd(openForReading(path, result, st));
    if (fd.get() < 0) {
        return result;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        result.error = EFBIG;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    std::uint8_t probe[4096];
    // The size may change while reading: read to the end the kernel reports.
    for (;;) {
        bool full = done == result.bytes.size();
        std::uint8_t* target = full ? probe : result.bytes.data() + done;
        std::size_t room = full ? sizeof probe : result.bytes.size() - done;
        if (full && maxBytes - done < room) {
            // One byte past the limit is enough to know the file is too large.
            room = static_cast<std::size_t>(maxBytes - done) + 1;
        }
        const ssize_t n = readRetrying(fd.get(), target, room);
        if (n < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (n == 0) {
            break;
        }
        if (full) {
            if (result.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
                result.error = EFBIG;
                result.bytes.clear();
                return result;
            }
            result.bytes.insert(result.bytes.end(), probe, probe + n);
        }
        done += static_cast<std::size_t>(n);
    }
    result.bytes.resize(done);
    result.ok = true;
    return result;
}

FileReadResult readFileStart(const std::filesystem::path& path, std::size_t maxBytes) {
    FileReadResult result;
    struct stat st {};
    FdGuard fd(openForReading(path, result, st));
    if (fd.get() < 0) {
        return result;
    }
    result.bytes.resize(maxBytes);
    std::size_t done = 0;
    while (done < maxBytes) {
        const ssize_t n = readRetrying(fd.get(), result.bytes.data() + done, maxBytes - done);
        if (n < 0) {
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    result.bytes.resize(done);
    result.ok = true;
    return result;
}

bool writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    FdGuard fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return false;
    }
    bool written = writeAll(fd.get(), bytes.data(), bytes.size());
    return ::close(fd.release()) == 0 && written;
}

bool writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const auto target = linkTarget(path);
    if (!target) {
        return false;
    }
    removeStaleTemporaries(*target);
    std::string temp = target->string() + std::string(kTemporaryMark) + "XXXXXX";
    FdGuard fd(::mkstemp(temp.data()));
    if (fd.get() < 0) {
        return false;
    }
    struct stat old {};
    mode_t mode = ::stat(target->c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), bytes.data(), bytes.size()) &&
              ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target->c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    return writeFileAtomically(path,
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::filesystem::path executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::filesystem::current_path(ec);
    }
    return exe.parent_path();
}

bool appendLine(const std::filesystem::path& path, std::string_view line, std::string_view header) {
    // Read too: the last byte tells whether a line was cut short.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // One writer at a time, so the part of a line a full disk cut off can be
    // taken back without touching another writer's line.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    if (st.st_size == 0) {
        if (!header.empty()) {
            text.append(header).append("\n");
        }
    } else {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            text += '\n';
        }
    }
    text.append(line).append("\n");
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            errno = n == 0 ? EIO : errno;
            ok = false;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    if (!ok && ::ftruncate(fd, st.st_size) == 0) {
        ::fsync(fd);
    }
    ::close(fd);
    errno = error;
    return ok;
}

std::filesystem::path findDataFile(const std::filesystem::path& relative,
                                   const std::filesystem::path& programDir) {
    const auto beside = programDir / relative;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) {
        return beside;
    }
    const auto shared = programDir.parent_path() / "share" / "zyn-tools" / relative;
    return std::filesystem::exists(shared, ec) ? shared : beside;
}

std::filesystem::path findDataFile(const std::filesystem::path& relative) {
    return findDataFile(relative, executableDirectory());
}

}  // namespace zyn::platform
