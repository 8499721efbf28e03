// Jobs of the programming API against lab chips: a job succeeds only when
// its chip holds the image, jobs on several devices keep their own lines,
// and a Stop at any moment of a start ends the job.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "isptool/api/programming.h"
#include "tests/support/intel_hex.h"
#include "tests/support/lab.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp::api {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the observers hear, per job.
class Recorder : public JobObserver {
  public:
    void lineAdded(const Job& job, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        lines_[&job][index] = line.text;
    }
    void lineChanged(const Job& job, std::size_t index, const LogLine& line) override {
        std::lock_guard lock(mutex_);
        lines_[&job][index] = line.text;
    }
    void messageShown(const Job& job, const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_[&job][1000 + lines_[&job].size()] = "message: " + text;
    }
    void progressChanged(const Job& job, int percent) override {
        std::lock_guard lock(mutex_);
        progress_[&job] = percent;
    }
    void finished(const Job& job, const JobResult&) override {
        std::lock_guard lock(mutex_);
        ++finished_[&job];
    }
    std::string text(const Job& job) {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& [index, line] : lines_[&job]) {
            all += line + "\n";
        }
        return all;
    }
    int progress(const Job& job) {
        std::lock_guard lock(mutex_);
        return progress_[&job];
    }
    int finishedCount(const Job& job) {
        std::lock_guard lock(mutex_);
        return finished_[&job];
    }

  private:
    std::mutex mutex_;
    std::map<const Job*, std::map<std::size_t, std::string>> lines_;
    std::map<const Job*, int> progress_;
    std::map<const Job*, int> finished_;
};

class JobTest : public ::testing::Test {
  protected:
    JobTest() {
        ::setenv("ZYN_RUNTIME_DIR", (dir / "run").c_str(), 1);
        EXPECT_TRUE(LoadChipCatalogue(defaultCatalogueFile(), catalogue));
    }
    test::Environment env() const { return {{"ZYN_RUNTIME_DIR", (dir / "run").string()}}; }
    std::unique_ptr<test::LabChip> lab(test::LabLink link, const std::string& chip, const std::string& stem,
                                       std::vector<std::string> extra = {}) {
        auto lab = std::make_unique<test::LabChip>(link, chip, dir.path(),
                                                   test::LabChipOptions{std::move(extra), env(), stem});
        EXPECT_TRUE(lab->ready()) << lab->output();
        return lab;
    }
    // KX56x chips take the option word into the header word: with every bit
    // already set there the chip holds the file's bytes.
    static Bytes image(std::size_t size, std::uint32_t seed) {
        Bytes bytes = test::patternBytes(size, seed);
        std::fill_n(bytes.begin() + 20, 4, std::uint8_t{0xFF});
        return bytes;
    }
    static bool holds(const Bytes& flash, const Bytes& image) {
        return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    }
    Request request(const char* chip, DeviceIdentity device, const std::string& file) const {
        Request r;
        r.chip = findChip(catalogue, chip);
        r.device = std::move(device);
        r.images.userFile = file;
        return r;
    }

    test::TempDir dir;
    ChipCatalogue catalogue;
    Recorder recorder;
};

// Two USB chips at once, each job with its own image: each chip holds its
// own, and each job's log speaks of its device alone, in whole lines.
TEST_F(JobTest, JobsOnTwoUsbDevicesKeepTheirImagesAndLines) {
    auto first = lab(test::LabLink::kUsb, "KX561", "a");
    auto second = lab(test::LabLink::kUsb, "KX561", "b");
    const auto devices = listUsbBootLoaders(*findChip(catalogue, "KX561"));
    ASSERT_EQ(devices.size(), 2u);
    const Bytes images[] = {image(3000, 1), image(2000, 2)};
    JobRunner runner;
    std::vector<std::shared_ptr<Job>> jobs;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(devices[i].ownProtocol);
        const auto file = dir.write("app" + std::to_string(i) + ".bin", images[i]);
        jobs.push_back(runner.start(request("KX561", devices[i], file.string()), {&recorder}));
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const JobResult result = jobs[i]->wait();
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.success) << recorder.text(*jobs[i]);
        EXPECT_EQ(recorder.progress(*jobs[i]), 100);
        EXPECT_EQ(recorder.finishedCount(*jobs[i]), 1);
        const std::string text = recorder.text(*jobs[i]);
        EXPECT_NE(text.find(std::to_string(devices[i].number) + "# device starts downloading\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find(std::to_string(devices[1 - i].number) + "# device"), std::string::npos) << text;
    }
    // The listing numbers the devices in slot order; which lab chip is which
    // follows from their paths.
    const bool firstIsA = devices[0].path == first->devicePath();
    EXPECT_TRUE(holds(first->flash(), images[firstIsA ? 0 : 1]));
    EXPECT_TRUE(holds(second->flash(), images[firstIsA ? 1 : 0]));
}

// A serial KX55x chip: download, then a verify-only job of the same image.
TEST_F(JobTest, SerialDownloadThenVerify) {
    auto chip = lab(test::LabLink::kSerial, "KX552", "");
    const Bytes bytes = test::patternBytes(1500, 4);
    const auto file = dir.write("app.bin", bytes);
    JobRunner runner;
    Request r = request("KX552", SerialDevice{(dir / "tty").string()}, file.string());
    EXPECT_TRUE(runner.start(r, {&recorder})->wait().success);
    r.action = Action::kVerify;
    const auto verify = runner.start(r, {&recorder});
    EXPECT_TRUE(verify->wait().success) << recorder.text(*verify);
    EXPECT_TRUE(holds(chip->flash(), bytes));
}

// What cannot start says why and touches no device.
TEST_F(JobTest, RefusedRequestsFinishAtOnce) {
    const auto file = dir.write("app.bin", image(100, 1));
    JobRunner runner;
    struct Case {
        Request request;
        DownloadSession::Refusal refusal;
        const char* line;
    } cases[] = {
        {request("KX561", SerialDevice{(dir / "missing").string()}, (dir / "none.bin").string()),
         DownloadSession::Refusal::kInput, "File not exist"},
        {request("KX561", SerialDevice{(dir / "missing").string()}, file.string()),
         DownloadSession::Refusal::kDeviceUnavailable, "Serial Port open failure"},
        {request("KX571", UsbDevice{1, (dir / "run" / "none").string()}, file.string()),
         DownloadSession::Refusal::kNone, "not served by the tool's own protocol"},
        {request("NOSUCHCHIP", UsbDevice{1, ""}, file.string()), DownloadSession::Refusal::kNone,
         "Please choose a chip"},
    };
    std::vector<std::shared_ptr<Job>> jobs;  // kept, so the recorder's keys stay apart
    for (const auto& c : cases) {
        const auto job = jobs.emplace_back(runner.start(c.request, {&recorder}));
        EXPECT_NE(job->waitForStart(), DownloadSession::StartResult::kStarted);
        const JobResult result = job->wait();
        EXPECT_FALSE(result.started);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.refusal, c.refusal) << c.line;
        EXPECT_NE(recorder.text(*job).find(c.line), std::string::npos) << recorder.text(*job);
        EXPECT_EQ(recorder.finishedCount(*job), 1);
    }
}

// A Stop at any moment of a job's start, from before its thread runs to the
// middle of its transfer, ends it failed and stopped; the chip never ends
// up reported as programmed.
TEST_F(JobTest, StopAtAnyMomentOfTheStartEndsTheJob) {
    auto chip = lab(test::LabLink::kSerial, "KX561", "", {"--slow", "20"});
    const auto file = dir.write("app.bin", image(4096, 6));
    JobRunner runner;
    std::vector<std::shared_ptr<Job>> jobs;  // kept, so the recorder's keys stay apart
    for (const int delayMs : {0, 1, 2, 5, 10, 20, 50, 100}) {
        const auto job = jobs.emplace_back(
            runner.start(request("KX561", SerialDevice{(dir / "tty").string()}, file.string()), {&recorder}));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const bool runningAtStop = !job->finished();
        job->stop();
        const JobResult result = job->wait();
        EXPECT_FALSE(result.success) << delayMs << " ms\n" << recorder.text(*job);
        if (runningAtStop) {
            EXPECT_TRUE(result.stopped) << delayMs << " ms\n" << recorder.text(*job);
        }
    }
}

}  // namespace
}  // namespace zyn::isp::api
