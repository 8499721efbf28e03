/*
 * Starts test programs with posix_spawn, with stdin on /dev/null and output on pipes, and collects
 * what they print. runProgram polls the stdout and stderr pipes until both close or the deadline
 * passes, then reaps the child. BackgroundProcess sends both streams into one pipe. A thread reads
 * that pipe, appends to output_ under mutex_ and notifies changed_, which the wait methods block
 * on. reap waits for the child, joins the thread and caches exitCode_.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace zyn::test {
namespace {

// Starts from this process's environment and lets extra override by name; the map keeps one value
// per name and emits them sorted. Entries without '=' are dropped.
std::vector<std::string> mergedEnvironment(const Environment& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : extra) {
        env[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) {
        out.push_back(k + "=" + v);
    }
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) {
        p.push_back(s.data());
    }
    p.push_back(nullptr);
    return p;
}

// Starts the program with stdout on outFd and stderr on errFd (the child's ends).
int spawn(const std::vector<std::string>& argv, const Environment& extraEnv, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    auto argp = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    // posix_spawn takes argp[0] as a path and does not search PATH, so argv[0] must name the
    // program's file.
    int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
    return pid;
}

// Example: a child killed by SIGKILL (9) gives 137; one that called exit(3) gives 3.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

// A non-empty ZYN_BIN_DIR wins; otherwise the folder of the running executable, read through
// Linux's /proc/self/exe.
std::filesystem::path programPath(std::string_view name) {
    if (const char* bin = std::getenv("ZYN_BIN_DIR"); bin != nullptr && *bin != '\0') {
        return std::filesystem::path(bin) / name;
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

ProcessResult runProgram(const std::vector<std::string>& argv, const Environment& extraEnv,
                         std::chrono::seconds timeout) {
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these pipe ends out of other children; dup2 in the child clears the flag on
    // its copies at 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The parent closes its write ends at once, so a read sees end of file when the child's copies
    // close.
    int pid = spawn(argv, extraEnv, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    ProcessResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        // At the deadline the child is killed; the read ends still open are closed below, and
        // waitpid reaps it.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable, so a closed pipe reaches read, whose 0 marks that pipe
            // done.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = exitCodeOf(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const Environment& extraEnv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = spawn(argv, extraEnv, out[1], out[1]);
    ::close(out[1]);
    // The thread uses this, so the object must stay in place until reap joins the thread.
    reader_ = std::thread([this, fd = out[0]] { readLoop(fd); });
}

BackgroundProcess::~BackgroundProcess() {
    stop(SIGKILL);
}

void BackgroundProcess::readLoop(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool BackgroundProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // wait_for yields the predicate's last value; the second find turns an ended process without
    // the text into false.
    return changed_.wait_for(lock, timeout, [&] {
        return output_.find(text) != std::string::npos || ended_;
    }) && output_.find(text) != std::string::npos;
}

std::string BackgroundProcess::waitForLine(std::string_view text, std::chrono::milliseconds timeout) {
    std::string line;
    auto complete = [&] {
        // Takes the first occurrence whose line already has its newline: for output a x, newline,
        // b x and text x, the result is a x, while b x waits for its own newline.
        for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) {
            const auto end = output_.find('\n', at);
            if (end != std::string::npos) {
                const auto begin = output_.rfind('\n', at);
                const auto from = begin == std::string::npos ? 0 : begin + 1;
                line = output_.substr(from, end - from);
                return true;
            }
        }
        return false;
    };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return complete() || ended_; });
    return line;
}

std::string BackgroundProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

int BackgroundProcess::waitForExit(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(mutex_);
        // The result is -1 when the output has not ended in time; the child is then left running.
        if (!changed_.wait_for(lock, timeout, [&] { return ended_; })) {
            return -1;
        }
    }
    // Its output ended: the process has closed its descriptors on the way out.
    return reap();
}

int BackgroundProcess::stop(int signal) {
    // A cached code returns at once with no signal, so the destructor's SIGKILL after a stop does
    // nothing.
    if (exitCode_ != -1) {
        return exitCode_;
    }
    ::kill(pid_, signal);
    return reap();
}

int BackgroundProcess::reap() {
    if (exitCode_ == -1) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exitCode_ = exitCodeOf(status);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    return exitCode_;
}

}  // namespace zyn::test
