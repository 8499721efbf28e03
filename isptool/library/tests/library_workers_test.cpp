// The library download worker, its DataFlash step and the library-mode
// device lists, against a scripted library.

#include "isptool/library/library_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "isptool/library/library_devices.h"
#include "platform/files/file_io.h"
#include "platform/trace/debug_trace.h"
#include "tests/support/intel_hex.h"
#include "tests/support/recording_session_port.h"
#include "tests/support/temp_dir.h"

namespace zyn::isp {
namespace {

using test::RecordingSessionPort;

// Stands in for the library with in-memory flash and DataFlash. It appends each call's name to
// calls in order, so tests can check both results and call sequence.
class ScriptedLibrary : public IspLibrary {
  public:
    std::vector<std::uint8_t> dataFlash;      // the device's DataFlash
    std::vector<std::uint8_t> flash;          // what was programmed
    std::optional<std::uint32_t> shortWrite;  // report this many bytes written
    LibraryEnumeration enumeration;
    bool leaveNotServed = false;  // as the library does for serial listings
    bool deviceAnswers = true;
    int unansweredAsks = 0;  // the device answers from the ask after these
    // Counts every getDeviceInfo call, answered or not.
    int deviceAsks = 0;
    // Runs inside each ask after the count is raised, so a test can act at a chosen ask number.
    std::function<void()> onDeviceAsk;
    std::vector<std::string> calls;
    // A copy of the last record given to setIspOption, for checking what the worker wrote into it.
    IspOptionRecord lastRecord;

    // These two tokens must reappear in the record's routine slots, which the first download test
    // checks.
    LogRoutineTokens logRoutines(RecordLog&) override { return {7, 9}; }
    bool setIspOption(const IspOptionRecord& record) override {
        lastRecord = record;
        calls.emplace_back("set");
        return true;
    }
    LibraryEnumeration enumDevices(std::uint32_t preset) override {
        LibraryEnumeration found = enumeration;
        if (leaveNotServed) {
            // Echoing the preset back as notServed reproduces the listing case the serial test
            // needs.
            found.notServed = preset;
        }
        return found;
    }
    bool getDeviceInfo(int, LibraryDeviceRecord&) override {
        ++deviceAsks;
        if (onDeviceAsk) {
            onDeviceAsk();
        }
        // With unansweredAsks 3, asks 1 to 3 fail and ask 4 succeeds, unless deviceAnswers is
        // false.
        return deviceAnswers && deviceAsks > unansweredAsks;
    }
    bool flashProgram(int, std::span<const std::uint8_t> image) override {
        calls.emplace_back("program");
        // Replacing flash with the image lets a later verify compare against exactly what was
        // programmed.
        flash.assign(image.begin(), image.end());
        return true;
    }
    bool flashVerify(int, std::span<const std::uint8_t> image) override {
        calls.emplace_back("verify");
        // The four-iterator form of std::equal also fails on a length difference, not only on
        // differing bytes.
        return std::equal(image.begin(), image.end(), flash.begin(), flash.end());
    }
    bool writeDataFlash(int, std::span<const std::uint8_t> data, bool eraseOnly,
                        std::uint32_t& done) override {
        calls.emplace_back(eraseOnly ? "erase dataflash" : "write dataflash");
        // Copies to offset 0 even when erasing, so the clearing test sees the buffer the worker
        // passes in the erase call.
        std::copy(data.begin(), data.end(), dataFlash.begin());
        // A set shortWrite reports fewer bytes than asked. For example, 4 of 10 bytes makes the
        // worker log "Timeout.".
        done = shortWrite.value_or(static_cast<std::uint32_t>(data.size()));
        return true;
    }
    bool readDataFlash(int, std::span<std::uint8_t> buffer, std::uint32_t& done) override {
        calls.emplace_back("read dataflash");
        // Reads buffer.size() bytes from offset 0 of dataFlash and reports all of them as done.
        std::copy_n(dataFlash.begin(), buffer.size(), buffer.begin());
        done = static_cast<std::uint32_t>(buffer.size());
        return true;
    }
    bool ispEnd(int) override {
        calls.emplace_back("end");
        return true;
    }
    void stop() override {}
    bool startSimulation(int) override { return true; }
    bool removeProtection(int) override { return true; }
    bool readConfiguration(int, KX32OptionBytes&) override { return true; }
};

// Every chip gets 0x4000 bytes of flash and 512 bytes of DataFlash. The 513-byte case in the
// DataFlash tests exceeds that 512.
ChipDesc makeChip(const char* name, std::int32_t series, std::uint8_t chipid) {
    ChipDesc chip;
    chip.name = name;
    chip.MaxFlashSize = 0x4000;
    chip.MaxEepromSize = 512;
    chip.McuType = series;
    chip.chipid = chipid;
    return chip;
}

// Ties one chip to the state, scripted library, option source, worker environment and session
// routines used by every download test. Members are built in declaration order before the
// constructor body, so the references captured here are valid.
struct LibraryRig {
    explicit LibraryRig(ChipDesc chipDesc) : chip(std::move(chipDesc)) {
        // The state points at the rig's own chip member, so the rig must outlive any session run
        // on it.
        state.g_pCurChip = &chip;
        state.g_dwSeriesIdx = chip.McuType;
        // The DataFlash starts as 512 bytes of 0xFF for the chips made here.
        library.dataFlash.assign(chip.MaxEepromSize, 0xFF);
        // The callback returns source when it is called, so panel changes a test makes after
        // construction reach the next record.
        options = std::make_unique<LibraryOptions>(library, log, port, [this] { return source; });
        source.inputs.series = chip.McuType;
        source.inputs.chip = &chip;
        env->options = options.get();
        // Like the next line, this reads the member at call time, so a test may set dataFlashFile
        // or kx57xVerifyFlash after construction.
        env->dataFlashFile = [this] { return dataFlashFile; };
        env->kx57xVerifyFlash = [this] { return kx57xVerifyFlash; };
        // Puts the library worker into routines; run() hands these routines to each session it
        // starts.
        registerLibraryWorker(routines, env);
        port.view.deviceSelection = 0;
        // One listed device with item data 1, selected at index 0.
        port.view.deviceItems = {1};
    }

    void writeUserImage(const std::vector<std::uint8_t>& bytes) {
        const auto path = dir.path() / "user.bin";
        ASSERT_TRUE(platform::writeWholeFile(path, bytes));
        port.view.userFile = path.string();
        port.sources.userFile = path.string();
        // The family code comes from the series traits of the rig's chip.
        port.sources.familyCode = seriesTraits(chip.McuType).familyCode;
    }

    std::string writeDataFlashFile(const std::vector<std::uint8_t>& bytes) {
        const auto path = dir.path() / "data.bin";
        EXPECT_TRUE(platform::writeWholeFile(path, bytes));
        return path.string();
    }

    // Starts a download or a verify, expects it to start, and reads the counters only once the
    // session is idle.
    DownloadSession::Counters run(bool verifyOnly) {
        DownloadSession session(state, log, port, nullptr, nullptr, routines);
        session.dwDnInterType = interface;
        const auto started = verifyOnly ? session.Verify() : session.Download();
        EXPECT_EQ(started, DownloadSession::StartResult::kStarted);
        session.waitForIdle();
        return session.counters();
    }

    bool logHas(const std::string& text) const { return logCount(text) > 0; }
    // Counts lines that contain the text, not the number of times it occurs.
    std::size_t logCount(const std::string& text) const {
        const auto lines = log.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) {
            return l.text.find(text) != std::string::npos;
        }));
    }

    test::TempDir dir;
    ChipDesc chip;
    IspState state;
    RecordLog log;
    RecordingSessionPort port;
    ScriptedLibrary library;
    IspOptionSource source;
    std::unique_ptr<LibraryOptions> options;
    std::shared_ptr<LibraryWorkerEnvironment> env = std::make_shared<LibraryWorkerEnvironment>();
    SessionRoutines routines;
    std::string dataFlashFile;
    bool kx57xVerifyFlash = true;
    // USB by default; the serial tests switch to kInterfaceSerial before run().
    std::uint32_t interface = kInterfaceUsb;
};

TEST(LibraryDownload, ProgramsTheImageAndTheDataFlashThroughTheLibrary) {
    LibraryRig rig(makeChip("KX541", kSeriesKX54x, 0x41));
    const auto image = test::patternBytes(3000, 11);
    rig.writeUserImage(image);
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    rig.dataFlashFile = rig.writeDataFlashFile(data);

    const auto counters = rig.run(false);

    EXPECT_EQ(counters.dwSuccCnt, 1u);
    EXPECT_EQ(rig.library.flash, image);
    // Only the first five DataFlash bytes are compared; the rest keep their initial 0xFF.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.library.dataFlash.begin()));
    // The routine tokens and the language travel in the record.
    EXPECT_EQ(rig.library.lastRecord.u32(isp_record::kLogRoutine), 7u);
    EXPECT_EQ(rig.library.lastRecord.u32(isp_record::kLogAppendRoutine), 9u);
    // The last progress value reported must be 100.
    EXPECT_EQ(rig.port.progress.back(), 100);
    EXPECT_TRUE(rig.logHas("1# start downloading"));
    EXPECT_TRUE(rig.logHas("1# device download is complete"));
}

// Verify-only: the flash matches, but the DataFlash (all 0xFF) differs from 9,9,9, so the device
// fails.
TEST(LibraryDownload, ADataFlashThatDoesNotVerifyFailsTheDevice) {
    LibraryRig rig(makeChip("KX552", kSeriesKX55x, 0x52));
    const auto image = test::patternBytes(100, 3);
    rig.writeUserImage(image);
    rig.library.flash = image;  // the flash matches
    rig.dataFlashFile = rig.writeDataFlashFile({9, 9, 9});

    const auto counters = rig.run(true);

    EXPECT_EQ(counters.dwFailCnt, 1u);
    EXPECT_TRUE(rig.logHas("Data error."));
    EXPECT_TRUE(rig.logHas("0#Verify dataflash failure"));
    EXPECT_TRUE(rig.logHas("device verify is failure"));
}

// A DataFlash line appears only when there is a file or the panel clears the DataFlash. Otherwise
// the worker must not even read the DataFlash back.
TEST(LibraryDownload, AVerifyReportsTheDataFlashOnlyWhenThereIsOneToVerify) {
    struct Case {
        const char* name;
        ChipDesc chip;
        bool kx57xVerifyFlash;
        bool clearDataFlash;
        bool dataFlashFile;
        const char* line;  // nullptr: no DataFlash line at all
    };
    const Case cases[] = {
        {"no DataFlash file", makeChip("KX552", kSeriesKX55x, 0x52), true, false, false, nullptr},
        {"KX57x DataFlash choice, no file", makeChip("KX571", kSeriesKX57x, 0x71), false, false, false,
         nullptr},
        {"a DataFlash file", makeChip("KX552", kSeriesKX55x, 0x52), true, false, true,
         "0#Verify dataflash succ"},
        {"a cleared DataFlash", makeChip("KX552", kSeriesKX55x, 0x52), true, true, false,
         "0#Verify dataflash succ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryRig rig(c.chip);
        const auto image = test::patternBytes(100, 3);
        rig.writeUserImage(image);
        rig.library.flash = image;
        rig.kx57xVerifyFlash = c.kx57xVerifyFlash;
        rig.source.panels.kx55x.clearDataFlash = c.clearDataFlash;
        if (c.dataFlashFile) {
            rig.dataFlashFile = rig.writeDataFlashFile(std::vector<std::uint8_t>(16, 0xFF));
        }

        // Every case verifies successfully; only the DataFlash reporting differs.
        EXPECT_EQ(rig.run(true).dwSuccCnt, 1u);

        if (c.line != nullptr) {
            EXPECT_TRUE(rig.logHas(c.line));
        } else {
            EXPECT_FALSE(rig.logHas("Verify dataflash"));
            EXPECT_EQ(std::count(rig.library.calls.begin(), rig.library.calls.end(), "read dataflash"), 0);
        }
    }
}

TEST(LibraryDownload, TheDeviceIndexCheckGoesToTheDebugTraceNotTheLog) {
    std::vector<std::string> trace;
    // Trace lines are captured into a local vector, so the sink is reset at the end. Otherwise
    // later traces would write into a destroyed vector.
    platform::setDebugTraceSink([&](std::string_view line) { trace.emplace_back(line); });
    for (const bool verifyOnly : {false, true}) {
        LibraryRig rig(makeChip("KX541", kSeriesKX54x, 0x41));
        const auto image = test::patternBytes(100, 4);
        rig.writeUserImage(image);
        rig.library.flash = image;
        EXPECT_EQ(rig.run(verifyOnly).dwSuccCnt, 1u);
        EXPECT_FALSE(rig.logHas("DevI")) << verifyOnly;
    }
    platform::setDebugTraceSink({});
    // One trace line per run, one for the download and one for the verify, so two in total.
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                            [](const std::string& l) { return l.find("DevI==0") != std::string::npos; }),
              2);
}

// On the serial interface the worker keeps asking for the device until it answers or a stop is
// requested.
TEST(LibraryDownload, ASerialChipWithoutKeyIsAwaitedUntilItAnswersOrTheWaitIsStopped) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "answered");
        LibraryRig rig(makeChip("KX541", kSeriesKX54x, 0x41));  // its panel downloads without key
        rig.interface = kInterfaceSerial;
        const auto image = test::patternBytes(100, 5);
        rig.writeUserImage(image);
        // The device stays silent for three asks.
        rig.library.unansweredAsks = 3;
        if (stopped) {
            rig.library.onDeviceAsk = [&rig] {
                // The stop request is raised during the second ask, so the wait ends with two asks
                // and starts no download.
                if (rig.library.deviceAsks == 2) {
                    rig.state.g_blStopReq = true;
                }
            };
        }

        const auto counters = rig.run(false);

        // The wait message is logged once, however many asks it takes.
        EXPECT_EQ(rig.logCount("Wait device connect"), 1u);
        if (stopped) {
            EXPECT_EQ(rig.library.deviceAsks, 2);
            EXPECT_EQ(counters.dwTotalCnt, 0u);
            EXPECT_TRUE(rig.logHas("Cancel"));
            // After the cancel, the stop request is cleared again.
            EXPECT_FALSE(rig.state.g_blStopReq);
            EXPECT_TRUE(rig.library.flash.empty());
        } else {
            // Three unanswered asks plus the one that answers make 4.
            EXPECT_EQ(rig.library.deviceAsks, 4);
            EXPECT_EQ(counters.dwSuccCnt, 1u);
            EXPECT_EQ(rig.library.flash, image);
        }
    }
}

TEST(LibraryDownload, NoSelectedDeviceStartsNothing) {
    LibraryRig rig(makeChip("KX571", kSeriesKX57x, 0x71));
    rig.writeUserImage({1, 2, 3});
    rig.interface = kInterfaceSerial;  // the session leaves the selection to the worker
    rig.port.view.deviceSelection = -1;
    const auto counters = rig.run(false);
    EXPECT_EQ(counters.dwTotalCnt, 0u);
    // The selection error is the only message shown.
    EXPECT_EQ(rig.port.messages, std::vector<std::string>{"Invalid device select."});
    EXPECT_TRUE(rig.library.flash.empty());
}

// For the KX57x the DataFlash step writes, skips reading back, and ends the device session.
TEST(LibraryDataFlash, TheKX57xWritesWithoutReadingBackAndEndsItsSession) {
    LibraryRig rig(makeChip("KX571", kSeriesKX57x, 0x71));
    rig.dataFlashFile = rig.writeDataFlashFile({0x12, 0x34});
    DownloadSession session(rig.state, rig.log, rig.port, nullptr, nullptr, {});
    // Setting the option record first puts "set" at the head of the recorded calls.
    rig.options->setIspOption();
    EXPECT_TRUE(LibraryDataFlash(session, *rig.env, 0, false));
    EXPECT_EQ(rig.library.calls, (std::vector<std::string>{"set", "write dataflash", "end"}));
}

TEST(LibraryDataFlash, RefusesWhatCannotBeWrittenWhole) {
    struct Case {
        const char* name;
        std::size_t fileBytes;  // 0: no file at that path
        std::optional<std::uint32_t> shortWrite;
        const char* line;
    };
    for (const Case& c : {Case{"missing file", 0, {}, "DataFlash file not exist"},
                          Case{"larger than the DataFlash", 513, {}, "Too large file"},
                          Case{"short write", 10, 4u, "Timeout."}}) {
        SCOPED_TRACE(c.name);
        LibraryRig rig(makeChip("KX552", kSeriesKX55x, 0x52));
        rig.dataFlashFile = c.fileBytes == 0
                                ? (rig.dir.path() / "none.bin").string()
                                : rig.writeDataFlashFile(std::vector<std::uint8_t>(c.fileBytes, 1));
        rig.library.shortWrite = c.shortWrite;
        DownloadSession session(rig.state, rig.log, rig.port, nullptr, nullptr, {});
        rig.options->setIspOption();
        EXPECT_FALSE(LibraryDataFlash(session, *rig.env, 0, false));
        EXPECT_TRUE(rig.logHas(c.line));
    }
}

// The erased value depends on the chip, not only the series: KX541 and KX555 give 0x00, while
// KX552 and KX561 give 0xFF.
TEST(LibraryDataFlash, ClearingWritesTheErasedValueOfTheChip) {
    struct Case {
        ChipDesc chip;
        std::uint8_t erased;
    };
    for (const Case& c : {Case{makeChip("KX541", kSeriesKX54x, 0x41), 0x00},
                          Case{makeChip("KX555", kSeriesKX55x, 0x55), 0x00},
                          Case{makeChip("KX552", kSeriesKX55x, 0x52), 0xFF},
                          Case{makeChip("KX561", kSeriesKX56x, 0x46), 0xFF}}) {
        SCOPED_TRACE(c.chip.name);
        LibraryRig rig(c.chip);
        // Setting the flag on all three panels turns clearing on whichever panel the chip's series
        // reads.
        rig.source.panels.kx54x.clearDataFlash = true;
        rig.source.panels.kx55x.clearDataFlash = true;
        rig.source.panels.kx56x.clearDataFlash = true;
        // A 0x5A fill makes the erased value visible in the result.
        rig.library.dataFlash.assign(c.chip.MaxEepromSize, 0x5A);
        DownloadSession session(rig.state, rig.log, rig.port, nullptr, nullptr, {});
        rig.options->setIspOption();
        EXPECT_TRUE(LibraryDataFlash(session, *rig.env, 0, false));
        EXPECT_EQ(rig.library.dataFlash, std::vector<std::uint8_t>(c.chip.MaxEepromSize, c.erased));
        EXPECT_EQ(rig.library.calls.back(), "erase dataflash");
    }
}

// Records the entries added to a device list and the last selected index, which stays -1 until
// selectDevice runs.
class RecordingDeviceList : public DeviceListView {
  public:
    std::vector<std::pair<std::string, std::uint32_t>> entries;
    int selected = -1;
    void clearDevices() override { entries.clear(); }
    void addDevice(const std::string& text, std::uint32_t itemData) override {
        entries.emplace_back(text, itemData);
    }
    void selectDevice(int index) override { selected = index; }
};

// Puts 2 and the given minor value in the second and third version digits. Minor 5 then prints as
// BTVER:02.50.
LibraryDeviceRecord versionRecord(std::uint8_t minor) {
    std::array<std::uint8_t, LibraryDeviceRecord::kSize> bytes{};
    bytes[LibraryDeviceRecord::kVersion + 1] = 2;
    bytes[LibraryDeviceRecord::kVersion + 2] = minor;
    return LibraryDeviceRecord(bytes);
}

// Served USB devices get the chip name as their path and are not marked occupied.
TEST(LibraryDevices, ServedUsbDevicesTakeTheChipNameWithoutOpeningAny) {
    LibraryRig rig(makeChip("KX557", kSeriesKX55x, 0x57));
    rig.library.enumeration.devices = {versionRecord(4), versionRecord(5)};
    rig.library.enumeration.family = 0x11;
    rig.library.enumeration.model = 0x57;
    UsbDevTable table;

    EXPECT_EQ(EnumUsbDevices(table, rig.state, 1, *rig.options), 2u);

    for (std::uint32_t d : {0u, 1u}) {
        EXPECT_EQ(table.entry(d).szDevPath, "KX557");
        EXPECT_EQ(table.entry(d).blOwnProtocol, 0u);
        EXPECT_FALSE(table.occupied(d));  // free for the own scan
    }
    EXPECT_EQ(rig.port.statusTexts, std::vector<std::string>{"Linked Device is: KX557"});
    // The second record prints as Device#1 with its all-zero UID and version 02.50.
    EXPECT_TRUE(rig.logHas("Device#1  UID:00-00-00-00-00-00-00-00, BTVER:02.50"));
}

TEST(LibraryDevices, TheSerialListingHandsTheRoutingFlagToTheLibrary) {
    for (const bool flag : {true, false}) {
        LibraryRig rig(makeChip("KX552", kSeriesKX55x, 0x52));
        std::array<std::uint8_t, LibraryDeviceRecord::kSize> bytes{};
        const std::string name = "/dev/ttyUSB3";
        // The port name goes at kPortName; the zero-filled array supplies its terminator.
        std::copy(name.begin(), name.end(), bytes.begin() + LibraryDeviceRecord::kPortName);
        rig.library.enumeration.devices = {LibraryDeviceRecord(bytes)};
        rig.library.leaveNotServed = true;
        rig.state.g_blUseIspLib = flag;
        RecordingDeviceList list;

        LibrarySerialList(*rig.options, rig.state, list, false);

        // The routing flag is the same after the listing as before it, for both values.
        EXPECT_EQ(rig.state.g_blUseIspLib, flag);
        ASSERT_EQ(list.entries.size(), 1u);
        // The single entry is the port name with item data 3, and it is selected.
        EXPECT_EQ(list.entries[0], std::make_pair(name, 3u));
        EXPECT_EQ(list.selected, 0);
    }
}

}  // namespace
}  // namespace zyn::isp
