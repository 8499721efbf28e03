/*
 * Decides where the runtime folder is and whether folders and socket peers in it can be trusted.
 * Publishers call ensureRuntimeFolder(), which creates or narrows folders through
 * ensurePrivateDirectory() and returns its message to the caller. Users call trustedFolder() or
 * connectTrustedSocket(), which walk folderChain() with lstat() and refuse anything
 * privateFolderProblem() names. Both socket ends check peers through peerProblemOf(). The checking
 * functions report refusals through reportRefusal(), which prints each distinct text once.
 */
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/devif/runtime_dir.h"
#include "platform/devif/unix_socket.h"

namespace zyn::platform {
namespace fs = std::filesystem;

namespace {

std::string octal(mode_t mode) {
    char text[8];
    // Type bits are masked off, so a folder with st_mode 040755 prints as "0755".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The folders to check for `folder`: from the runtime folder down to it when
// it lies below the runtime folder, else only itself.
std::vector<fs::path> folderChain(const fs::path& folder) {
    const fs::path target = folder.lexically_normal();
    const fs::path runtime = runtimeDirectory().lexically_normal();
    const fs::path below = target.lexically_relative(runtime);
    // Example: runtime /run/zyn and folder /run/zyn/usb give "usb" and the chain [/run/zyn,
    // /run/zyn/usb]. /srv/x gives "../srv/x" and only /srv/x. The result is empty when no relative
    // path exists.
    if (below.empty() || *below.begin() == "..") {
        return {target};
    }
    std::vector<fs::path> chain{runtime};
    fs::path at = runtime;
    for (const auto& part : below) {
        // The runtime folder itself yields ".", which is skipped, so the chain is just [runtime].
        if (part != "." && !part.empty()) {
            at /= part;
            chain.push_back(at);
        }
    }
    return chain;
}

std::optional<std::string> peerProblemOf(int fd) {
    const auto peer = socketPeerUid(fd);
    if (!peer) {
        // A peer whose uid cannot be read is refused like one of another user.
        return std::string("cannot be identified");
    }
    return peerProblem(*peer, ::geteuid());
}

bool ensurePrivateDirectory(const fs::path& dir, std::string& error) {
    std::error_code ec;
    // Missing parents are created first through this same function, so they also end up 0700.
    // Parents that already exist are not examined.
    if (!dir.parent_path().empty() && !fs::exists(dir.parent_path(), ec)) {
        if (!ensurePrivateDirectory(dir.parent_path(), error)) {
            return false;
        }
    }
    // mkdir() only ever narrows the mode with the umask; the check below
    // narrows it further when the folder was there already.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        error = "cannot examine " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    auto problem = privateFolderProblem(st, ::geteuid());
    // Only a real folder of this user is narrowed. A symbolic link (lstat does not follow it) or
    // another user's folder keeps its problem and is refused.
    if (problem && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        if (::chmod(dir.c_str(), 0700) != 0) {
            error = "cannot restrict " + dir.string() + " to mode 0700: " + std::strerror(errno);
            return false;
        }
        problem.reset();
    }
    if (problem) {
        error = "not using " + dir.string() + ": " + *problem;
        return false;
    }
    return true;
}

}  // namespace

fs::path runtimeDirectory() {
    // An empty variable counts as unset, here and for XDG_RUNTIME_DIR.
    if (const char* dir = std::getenv("ZYN_RUNTIME_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return fs::path(xdg) / "zyn";
    }
    return fs::path("/tmp") / ("zyn-" + std::to_string(::getuid()));
}

std::optional<std::string> privateFolderProblem(const struct stat& st, uid_t user) {
    if (S_ISLNK(st.st_mode)) {
        return "it is a symbolic link, not a folder";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "it is not a folder";
    }
    if (st.st_uid != user) {
        return "it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(user);
    }
    // Only group and other bits count: 0500 passes, 0701 fails.
    if ((st.st_mode & 0077) != 0) {
        return "its mode is " + octal(st.st_mode) + ", which lets other users in (it must be 0700)";
    }
    return std::nullopt;
}

std::optional<std::string> peerProblem(uid_t peer, uid_t user) {
    if (peer == user || peer == 0) {
        return std::nullopt;
    }
    return "runs as uid " + std::to_string(peer) + ", not as uid " + std::to_string(user) + " or root";
}

// Once per text, so that programs polling the device lists do not repeat it.
void reportRefusal(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> told;
    std::lock_guard guard(lock);
    // insert() tells whether the text is new; a repeat prints nothing.
    if (told.insert(text).second) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    }
}

bool ensureRuntimeFolder(std::string_view sub, std::string& error) {
    const fs::path runtime = runtimeDirectory();
    // && stops at the first failure, leaving its message in error. The runtime folder is made
    // before its subfolder, which needs it as parent.
    return ensurePrivateDirectory(runtime, error) && ensurePrivateDirectory(runtime / sub, error);
}

bool trustedFolder(const fs::path& folder) {
    for (const auto& dir : folderChain(folder)) {
        struct stat st {};
        // lstat rather than stat, so a symbolic link anywhere in the chain is judged as a link and
        // refused.
        if (::lstat(dir.c_str(), &st) != 0) {
            return false;
        }
        if (auto problem = privateFolderProblem(st, ::geteuid())) {
            reportRefusal("not using " + dir.string() + ": " + *problem);
            return false;
        }
    }
    return true;
}

int connectTrustedSocket(const fs::path& path, Deadline deadline) {
    if (!trustedFolder(path.parent_path())) {
        // Callers get EACCES whether the folder was missing or untrusted.
        errno = EACCES;
        return -1;
    }
    const int fd = connectUnixSocket(path, deadline);
    if (fd < 0) {
        return -1;
    }
    if (const auto problem = peerProblemOf(fd)) {
        ::close(fd);
        reportRefusal("not using " + path.string() + ": the process serving it " + *problem);
        // errno is set after close(), which could otherwise overwrite it.
        errno = EACCES;
        return -1;
    }
    return fd;
}

int acceptTrustedPeer(int listenFd, int flags, const fs::path& socketPath) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, flags);
    if (fd < 0) {
        return -1;
    }
    if (const auto problem = peerProblemOf(fd)) {
        ::close(fd);
        reportRefusal("refused a connection to " + socketPath.string() + ": the peer " + *problem);
        errno = ECONNABORTED;
        return -1;
    }
    return fd;
}

}  // namespace zyn::platform
