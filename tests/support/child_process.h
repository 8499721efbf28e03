#pragma once
// Runs the project's programs from end-to-end tests: to completion with
// their output captured, or in the background (lab devices, daemons) until
// the test stops them.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zyn::test {

using Environment = std::map<std::string, std::string>;

// A program built by the project (found beside the test program).
std::filesystem::path programPath(std::string_view name);

struct ProcessResult {
    int exitCode = -1;  // 128 + signal number when killed by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with the extra environment variables and waits for it.
ProcessResult runProgram(const std::vector<std::string>& argv, const Environment& extraEnv = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60));

class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& argv, const Environment& extraEnv = {});
    ~BackgroundProcess();  // SIGKILL if still running
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Waits until the combined output contains the text; false on time-out
    // or when the process ended first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a whole line (ended by a newline) that contains the text and
    // returns it without the newline; empty on time-out or when the process
    // ended first.
    std::string waitForLine(std::string_view text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string output() const;

    // Sends the signal and waits for the exit; returns the exit code.
    int stop(int signal = 15);
    // Waits for the process to end by itself and returns its exit code; -1
    // when it still runs after the time-out.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int pid() const { return pid_; }

  private:
    void readLoop(int fd);
    // Waits for the process's exit and its output's end; its exit code.
    int reap();

    int pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    int exitCode_ = -1;
};

}  // namespace zyn::test
