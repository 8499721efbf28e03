// The IspLibrary methods over the exports of libzyn55xisp.so, and the two
// log routines handed to it.

#include <atomic>
#include <mutex>

#include "isptool/core/record_log.h"
#include "isptool/library/isp_library.h"
#include "isptool/library/zyn55x_api.h"

namespace zyn::isp {
namespace {

// The library calls its routines on any thread; they write to the log the
// tool last named.
std::atomic<RecordLog*> g_libraryLog{nullptr};

// Maps library levels to colours (0 default, 1 red, any other green) and selects the added line,
// so the view follows the latest message.
extern "C" void LibLogLine(std::uint8_t level, const char* text) {
    RecordLog* log = g_libraryLog.load();
    if (log == nullptr || text == nullptr) {
        return;
    }
    const std::uint32_t colour = level == 0 ? kLogDefault : level == 1 ? kLogRed : kLogGreen;
    log->SelectLine(static_cast<int>(log->AddLogText(text, colour)));
}

extern "C" void LibLogAppend(std::int32_t line, const char* text) {
    RecordLog* log = g_libraryLog.load();
    if (log == nullptr || text == nullptr) {
        return;
    }
    // A negative line number appends to the last line.
    const std::size_t index = line < 0 ? RecordLog::kLastLine : static_cast<std::size_t>(line);
    log->AppendToLogLine(index, "%s", text);
}

class LinkedIspLibrary final : public IspLibrary {
  public:
    LogRoutineTokens logRoutines(RecordLog& log) override {
        // The log pointer is replaced on every call, but the routines are registered with the
        // library only once; later calls return the stored tokens.
        g_libraryLog.store(&log);
        std::call_once(registered_, [this] {
            tokens_.logLine = ZYN55x_RegisterLogLine(&LibLogLine);
            tokens_.logAppend = ZYN55x_RegisterLogAppend(&LibLogAppend);
        });
        return tokens_;
    }

    bool setIspOption(const IspOptionRecord& record) override {
        return ZYN55x_SetIspOption(record.bytes().data()) != 0;
    }

    LibraryEnumeration enumDevices(std::uint32_t notServedPreset) override {
        // Zeroed, so record bytes the library does not fill read as zero.
        std::uint8_t table[ZYN55X_MAX_DEVICES * ZYN55X_DEVICE_RECORD_SIZE] = {};
        LibraryEnumeration found;
        // The preset goes into notServed before the library gets its address, so it stays the
        // answer if the library leaves that value unchanged.
        found.notServed = notServedPreset;
        const int count =
            ZYN55x_EnumDevices(table, ZYN55X_MAX_DEVICES, &found.family, &found.model, &found.notServed);
        // The count is clamped to ZYN55X_MAX_DEVICES, and a negative count yields no devices.
        for (int i = 0; i < count && i < ZYN55X_MAX_DEVICES; ++i) {
            found.devices.emplace_back(std::span<const std::uint8_t>(
                table + static_cast<std::size_t>(i) * ZYN55X_DEVICE_RECORD_SIZE, ZYN55X_DEVICE_RECORD_SIZE));
        }
        return found;
    }

    bool getDeviceInfo(int index, LibraryDeviceRecord& record) override {
        std::uint8_t bytes[ZYN55X_DEVICE_RECORD_SIZE] = {};
        const bool ok = ZYN55x_GetIspDeviceInfor(index, bytes) != 0;
        // record is overwritten even when the call fails.
        record = LibraryDeviceRecord(bytes);
        return ok;
    }

    bool flashProgram(int index, std::span<const std::uint8_t> image) override {
        return ZYN55x_FlashProgramB(index, image.data(), static_cast<std::uint32_t>(image.size()), 1, 0, 0,
                                    0) != 0;
    }

    bool flashVerify(int index, std::span<const std::uint8_t> image) override {
        return ZYN55x_FlashVerifyB(index, image.data(), static_cast<std::uint32_t>(image.size()), 1, 0, 0,
                                   0) != 0;
    }

    bool writeDataFlash(int index, std::span<const std::uint8_t> data, bool eraseOnly,
                        std::uint32_t& done) override {
        // done carries the requested size in and the handled size out.
        done = static_cast<std::uint32_t>(data.size());
        return ZYN55x_WriteDataFlash(index, 0, &done, data.data(), eraseOnly ? 1 : 0) != 0;
    }

    bool readDataFlash(int index, std::span<std::uint8_t> buffer, std::uint32_t& done) override {
        done = static_cast<std::uint32_t>(buffer.size());
        return ZYN55x_ReadDataFlash(index, 0, &done, buffer.data()) != 0;
    }

    bool ispEnd(int index) override { return ZYN55x_IspEnd(index, 1) != 0; }
    void stop() override { ZYN55x_StopOp(); }
    bool startSimulation(int index) override { return ZYN55x_IspSumilat(index) != 0; }
    bool removeProtection(int index) override { return ZYN55x_IspRemoveProtect(index) != 0; }

    bool readConfiguration(int index, KX32OptionBytes& bytes) override {
        std::uint8_t reserved24[24] = {};
        std::uint8_t reserved20[20] = {};
        // bytes is reset first; the two reserved buffers receive data that is discarded.
        bytes = KX32OptionBytes{};
        return ZYN55xIsp_ReadConfig(index, bytes.header.data(), bytes.data.data(), bytes.wrp.data(),
                                    reserved24, reserved20) != 0;
    }

  private:
    std::once_flag registered_;
    LogRoutineTokens tokens_;
};

}  // namespace

IspLibrary& linkedIspLibrary() {
    // One instance for the process, created on first use; the initialization of a local static is
    // thread-safe.
    static LinkedIspLibrary library;
    return library;
}

}  // namespace zyn::isp
