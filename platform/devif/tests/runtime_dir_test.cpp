// The runtime folder checks: folders judged from their stat data and on disk,
// modes under any umask, and peers of another user at either end of a
// socket. Tests with another user need root (CI runs them as root): a child
// process turns into nobody before it listens or connects.

#include "platform/devif/runtime_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/devif/unix_socket.h"
#include "tests/support/temp_dir.h"

namespace zyn::platform {
namespace {

namespace fs = std::filesystem;

// The uid and gid the child processes drop to, and the owner given to a folder to make it another
// user's.
constexpr uid_t kNobody = 65534;

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Type bits are masked off so results compare directly with 0700 or 0600; lstat keeps a
    // symbolic link from being followed.
    return st.st_mode & 07777;
}

// Restores the umask a test changed.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

  private:
    mode_t old_;
};

// A child process that drops to nobody and then runs `body`; its exit code is
// body's result. Only system calls run in the child.
class NobodyChild {
  public:
    explicit NobodyChild(const std::function<int()>& body) {
        pid_ = ::fork();
        // In the child, _exit() ends the process without running the inherited atexit handlers or
        // flushing the parent's buffered output.
        if (pid_ == 0) {
            // Groups and gid are dropped before the uid, because after setuid() to nobody the
            // process could no longer change them. Exit code 100 marks a failed drop, apart from
            // body's codes.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(100);
            }
            ::_exit(body());
        }
    }
    ~NobodyChild() {
        // A child not yet waited for, such as a server blocked in pause(), is killed and reaped so
        // no test leaves it running.
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        // A child ended by a signal gives -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

class RuntimeDirTest : public ::testing::Test {
  protected:
    // run is not created here, so each test begins with the runtime folder missing, which the
    // first check of the trust test relies on.
    void SetUp() override { ::setenv("ZYN_RUNTIME_DIR", runtime().c_str(), 1); }
    fs::path runtime() const { return dir_ / "run"; }

    test::TempDir dir_;
};

class RuntimeDirAsRootTest : public RuntimeDirTest {
  protected:
    void SetUp() override {
        // Skips before the variable is set, so a skipped test changes nothing.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        RuntimeDirTest::SetUp();
    }
};

struct stat statOf(mode_t mode, uid_t owner) {
    // Only the mode and owner are set, the only fields privateFolderProblem() reads.
    struct stat st {};
    st.st_mode = mode;
    st.st_uid = owner;
    return st;
}

TEST(PrivateFolderProblem, OnlyAnOwnFolderWithoutGroupOrOtherBitsIsSound) {
    const uid_t me = 1000;
    struct Case {
        struct stat st;
        const char* problem;  // part of the message, nullptr when sound
    };
    const Case cases[] = {
        {statOf(S_IFDIR | 0700, me), nullptr},
        {statOf(S_IFDIR | 0500, me), nullptr},
        {statOf(S_IFDIR | 0755, me), "0755"},
        {statOf(S_IFDIR | 0701, me), "0701"},
        {statOf(S_IFDIR | 0770, me), "0770"},
        {statOf(S_IFDIR | 0700, 1001), "belongs to uid 1001, not to uid 1000"},
        {statOf(S_IFDIR | 0700, 0), "belongs to uid 0"},
        {statOf(S_IFLNK | 0777, me), "symbolic link"},
        {statOf(S_IFREG | 0600, me), "not a folder"},
        {statOf(S_IFSOCK | 0600, me), "not a folder"},
    };
    for (const auto& c : cases) {
        const auto problem = privateFolderProblem(c.st, me);
        SCOPED_TRACE(::testing::Message() << std::oct << c.st.st_mode << " uid " << std::dec << c.st.st_uid);
        if (c.problem == nullptr) {
            // gtest streams the message only when the expectation fails, that is when problem
            // holds a value, so the dereference is reached only then.
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
}

TEST(PeerProblem, SameUserAndRootAreTrusted) {
    EXPECT_FALSE(peerProblem(1000, 1000));
    EXPECT_FALSE(peerProblem(0, 1000));
    EXPECT_FALSE(peerProblem(0, 0));
    const auto other = peerProblem(1001, 1000);
    ASSERT_TRUE(other);
    EXPECT_NE(other->find("uid 1001"), std::string::npos) << *other;
    // Running as root does not widen trust to peers of other users.
    EXPECT_TRUE(peerProblem(1000, 0));
}

TEST_F(RuntimeDirTest, CreatedFoldersAndSocketsArePrivateWhateverTheUmask) {
    // With umask 0 the umask narrows nothing, so the 0700 and 0600 seen below come from the code
    // under test.
    UmaskGuard open(0);
    std::string error;
    ::setenv("ZYN_RUNTIME_DIR", (runtime() / "deeper").c_str(), 1);
    ASSERT_TRUE(ensureRuntimeFolder("usb", error)) << error;
    EXPECT_EQ(modeOf(runtime()), 0700u);
    EXPECT_EQ(modeOf(runtime() / "deeper"), 0700u);
    EXPECT_EQ(modeOf(runtime() / "deeper" / "usb"), 0700u);

    const auto socket = runtime() / "deeper" / "usb" / "s";
    const int fd = listenUnixSocket(socket);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(modeOf(socket), 0600u);
    ::close(fd);
    // Paths longer than a socket address holds are bound through the folder's descriptor.
    const auto longFolder = runtime() / "deeper" / "usb" / std::string(120, 'x');
    fs::create_directory(longFolder);
    const auto longSocket = longFolder / "s";
    const int longFd = listenUnixSocket(longSocket);
    ASSERT_GE(longFd, 0) << std::strerror(errno);
    EXPECT_EQ(modeOf(longSocket), 0600u);
    ::close(longFd);
}

TEST_F(RuntimeDirTest, PublisherNarrowsItsOwnWideFolderAndRefusesASymlink) {
    fs::create_directories(runtime() / "hid");
    // perms::all gives 0777, which ensureRuntimeFolder must narrow because the folder is this
    // user's.
    fs::permissions(runtime(), fs::perms::all);
    std::string error;
    ASSERT_TRUE(ensureRuntimeFolder("hid", error)) << error;
    EXPECT_EQ(modeOf(runtime()), 0700u);

    const auto link = dir_ / "link";
    fs::create_directory_symlink(runtime(), link);
    ::setenv("ZYN_RUNTIME_DIR", link.c_str(), 1);
    // The link points at the private folder just checked, yet lstat sees the link itself, so it is
    // refused.
    EXPECT_FALSE(ensureRuntimeFolder("hid", error));
    EXPECT_NE(error.find(link.string() + ": it is a symbolic link"), std::string::npos) << error;
}

TEST_F(RuntimeDirTest, UsersTrustOnlyPrivateFoldersFromTheRuntimeFolderDown) {
    const auto usb = runtime() / "usb";
    EXPECT_FALSE(trustedFolder(usb));  // missing
    std::string error;
    ASSERT_TRUE(ensureRuntimeFolder("usb", error)) << error;
    EXPECT_TRUE(trustedFolder(usb));

    // Widening either the runtime folder or usb breaks trust, which shows the whole chain is
    // checked. Each mode is put back before the next round.
    for (const auto& wide : {runtime(), usb}) {
        SCOPED_TRACE(wide);
        ::chmod(wide.c_str(), 0755);
        EXPECT_FALSE(trustedFolder(usb));
        ::chmod(wide.c_str(), 0700);
        EXPECT_TRUE(trustedFolder(usb));
    }

    const auto link = dir_ / "link";
    fs::create_directory_symlink(runtime(), link);
    ::setenv("ZYN_RUNTIME_DIR", link.c_str(), 1);
    EXPECT_FALSE(trustedFolder(link / "usb"));
    errno = 0;
    // "any" does not exist; EACCES instead of a missing-file error shows the folder check refuses
    // before any connect is tried.
    EXPECT_EQ(connectTrustedSocket(link / "usb" / "any"), -1);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(RuntimeDirAsRootTest, FolderOfAnotherUserIsRefusedByUsersAndPublishers) {
    std::string error;
    ASSERT_TRUE(ensureRuntimeFolder("usb", error)) << error;
    // Only the runtime folder changes hands and usb stays this user's, so the refusal must come
    // from checking the folder above it.
    ASSERT_EQ(::chown(runtime().c_str(), kNobody, kNobody), 0);
    EXPECT_FALSE(trustedFolder(runtime() / "usb"));
    // The publisher does not chmod another user's folder, so it refuses too.
    EXPECT_FALSE(ensureRuntimeFolder("usb", error));
    EXPECT_NE(error.find(runtime().string() + ": it belongs to uid 65534"), std::string::npos) << error;
}

TEST_F(RuntimeDirAsRootTest, SocketServedByAnotherUserIsNotUsed) {
    std::string error;
    ASSERT_TRUE(ensureRuntimeFolder("usb", error)) << error;
    const auto path = runtime() / "usb" / "device";
    // The child binds as root in our private folder, then listens as nobody:
    // the listener's identity is taken at listen().
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int ready[2];
    // The child writes one byte once listen() succeeds, so the parent connects only after
    // something listens.
    ASSERT_EQ(::pipe(ready), 0);
    NobodyChild server([&] {
        if (::listen(listener, 4) != 0) {
            return 1;
        }
        if (::write(ready[1], "r", 1) != 1) {
            return 2;
        }
        ::pause();
        return 0;
    });
    ::close(listener);
    // The parent's copy of listener is already closed; the child's inherited copy keeps the socket
    // listening. The read blocks until the ready byte arrives.
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const int plain = connectUnixSocket(path);  // reachable: only the peer check refuses it
    EXPECT_GE(plain, 0);
    ::close(plain);
    // The peer check alone refuses this connection. The paused server is killed by the NobodyChild
    // destructor when the test ends.
    errno = 0;
    EXPECT_EQ(connectTrustedSocket(path), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(RuntimeDirAsRootTest, ServerTurnsAwayPeersOfAnotherUserAndServesItsOwn) {
    std::string error;
    ASSERT_TRUE(ensureRuntimeFolder("usb", error)) << error;
    const auto path = runtime() / "usb" / "device";
    const int listener = listenUnixSocket(path);
    ASSERT_GE(listener, 0);
    // Opened up so that nobody can connect at all; the peer check alone must refuse it.
    ::chmod(dir_.path().c_str(), 0711);
    ::chmod(runtime().c_str(), 0711);
    ::chmod((runtime() / "usb").c_str(), 0711);
    ::chmod(path.c_str(), 0666);

    NobodyChild client([&] {
        // The connection can complete before the server accepts it, since the listener queues it.
        const int fd = connectUnixSocket(path);
        if (fd < 0) {
            return 2;
        }
        char byte;
        // 2 means the connection itself failed and 3 that the read saw anything but end of file.
        return ::read(fd, &byte, 1) == 0 ? 0 : 3;  // 0: the server hung up on us
    });
    errno = 0;
    // The first queued connection is nobody's; it is closed and the call fails with ECONNABORTED
    // instead of returning it.
    EXPECT_EQ(acceptTrustedPeer(listener, SOCK_CLOEXEC, path), -1);
    EXPECT_EQ(errno, ECONNABORTED);
    EXPECT_EQ(client.wait(), 0);

    // A connection of this user after the refused one is still accepted, so the refusal left the
    // listener usable.
    const int own = connectUnixSocket(path);
    ASSERT_GE(own, 0);
    const int accepted = acceptTrustedPeer(listener, SOCK_CLOEXEC, path);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(own);
    ::close(listener);
}

}  // namespace
}  // namespace zyn::platform
