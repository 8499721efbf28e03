#pragma once
// The programming API: what a user of the ISP tool can ask for, in the
// user's terms, without Qt and without a window. Read this header first.
//
//   Request  what to do: the chip, the device (a typed identity that a
//            discovery returned or a caller names), the images, the option
//            words and the action (download or verify).
//   Job      one request being done. A job owns its transport, its stop
//            flag, its record log and its copy of the options, so jobs never
//            share mutable state: several run at once, one per device.
//   JobObserver  hears a job's log lines, progress and result, on the job's
//            thread; any number may watch one job. An observer never waits
//            for a window: a GUI queues what it hears and shows it later.
//   JobRunner  owns the jobs' threads; a production round is N jobs.
//   Discovery  lists the USB boot loaders the tool's own protocol serves,
//            each with the identity a request names it by.
//
// A short program that downloads a file through this API is in examples/.
//
// Layers: the window's model and both command lines sit above this header;
// below it are the boot-loader families (KX56x, KX55x frames) over their
// transports (USB through libkx375, serial lines), the chip catalogue and
// the firmware image loader.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "isptool/core/chip_catalogue.h"
#include "isptool/core/download_session.h"
#include "isptool/core/record_log.h"

namespace zyn::isp::api {

// A USB boot loader as a listing found it: the number the list shows
// (1 to 16) and the device-interface path that names this very device. A job
// opens the path, so it programs the device that was listed or fails.
struct UsbDevice {
    std::uint32_t number = 0;
    std::string path;
    std::uint32_t bootLoaderVersion = 0;
    std::array<std::uint8_t, 8> uid{};
    bool ownProtocol = false;  // the tool's own frames serve it
};

// A serial line, by the path of its port (/dev/ttyUSB0, a lab's pty link).
struct SerialDevice {
    std::string port;
};

using DeviceIdentity = std::variant<UsbDevice, SerialDevice>;

// "1#" for USB device 1, the port path for a serial line: how messages and
// the command line name a device.
std::string deviceLabel(const DeviceIdentity& device);

enum class Action { kDownload, kVerify };

// The image files, as the file boxes name them.
struct Images {
    std::string userFile;
    std::string iapFile;         // with iapEnabled: the IAP program merged in
    bool iapEnabled = false;     // the series' IAP box
    std::string iapAddressText;  // the IAP address box (hexadecimal)
};

// The option words the own protocol sends, and the KX55x run options.
struct Options {
    SessionOptions words;
    bool runAfterDownload = false;    // KX55x End frame
    bool runIapAfterPowerOn = false;  // KX55x configuration record
};

struct Request {
    const ChipDesc* chip = nullptr;  // from the chip catalogue
    DeviceIdentity device;
    Action action = Action::kDownload;
    Images images;
    Options options;
    bool chinese = false;  // the language of the job's log lines
};

struct JobResult {
    bool started = false;  // false: refused before any device was touched (the log says why)
    bool success = false;  // the chip verified against the image
    bool stopped = false;  // Stop was asked for
    DownloadSession::Refusal refusal = DownloadSession::Refusal::kNone;
    std::chrono::milliseconds duration{0};
};

class Job;

class JobObserver {
  public:
    virtual ~JobObserver() = default;
    // A line was added to the job's log, or the line at `index` grew.
    virtual void lineAdded(const Job& job, std::size_t index, const LogLine& line);
    virtual void lineChanged(const Job& job, std::size_t index, const LogLine& line);
    virtual void progressChanged(const Job& job, int percent);
    // A status text ("/dev/ttyUSB0 opened"), and a message a window shows in
    // a box (a port that would not open).
    virtual void statusChanged(const Job& job, const std::string& text);
    virtual void messageShown(const Job& job, const std::string& text);
    // The IAP file's start, found while loading it, as the IAP address box
    // shows it (hexadecimal).
    virtual void iapStartFound(const Job& job, const std::string& text);
    // The last call a job makes to its observers.
    virtual void finished(const Job& job, const JobResult& result);
};

class Job {
  public:
    ~Job();  // stops and waits for the job
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    const Request& request() const;
    // Asks the job to stop; it ends at its next frame with a failure.
    void stop();
    // Blocks until the job has started its transfer or refused to (the file
    // checks and the device's opening are done by then), then which.
    DownloadSession::StartResult waitForStart();
    // Blocks until the job has finished, then its result.
    JobResult wait();
    bool finished() const;
    // The job's own record log: its lines stay whole whatever else runs.
    const RecordLog& log() const;

  private:
    friend class JobRunner;
    class Engine;
    explicit Job(std::unique_ptr<Engine> engine);
    std::unique_ptr<Engine> engine_;
};

// The checks a job makes before it touches a device (the user file; the
// images loaded and bounded by the chip), for a caller that starts one
// request on several devices and wants one refusal: false after logging why.
bool checkImages(const Request& request, RecordLog& log);

// Owns the threads of the jobs it starts: a job's worker runs until the job
// ends, and the runner's end waits for every job it started.
class JobRunner {
  public:
    JobRunner() = default;
    ~JobRunner();  // stops and waits for every job
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts the request on a job of its own. The observers must outlive
    // the job. A request that cannot start (no chip, a bad file, a device
    // that will not open) gives a finished job whose result says why.
    std::shared_ptr<Job> start(Request request, std::vector<JobObserver*> observers = {});
    void stopAll();
    void waitAll();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Job>> jobs_;
};

// The USB boot loaders attached now that the own protocol may serve for this
// chip, in the order a listing numbers them (the device table's 16 slots).
std::vector<UsbDevice> listUsbBootLoaders(const ChipDesc& chip);

}  // namespace zyn::isp::api
