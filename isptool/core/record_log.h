#pragma once
// The record log ("download record"): the coloured lines every download,
// verify, search and file operation writes, with the language choice made
// when a message is produced. Worker threads and the UI thread write to it
// at the same time; every operation is atomic under one lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "isptool/core/text_format.h"

namespace zyn::isp {

// Line colours as Windows COLORREF values (0x00BBGGRR); 0 is the default.
enum LogColour : std::uint32_t {
    kLogDefault = 0,
    kLogRed = 0x0000FF,       // errors
    kLogGreen = 0x009600,     // file name and size lines of the loaders
    kLogDarkRed = 0x0000C8,   // check-bit errors
    kLogBlue = 0xC89600,      // end-of-device lines
    kLogDarkBlue = 0x640000,  // DataFlash verify success
};

struct LogLine {
    std::string text;
    std::uint32_t colour = kLogDefault;
    // In a round of several devices at once: the device the line speaks of
    // (its number), so a front end can tell the devices' lines apart. 0: none.
    std::uint32_t device = 0;
    bool operator==(const LogLine&) const = default;
};

// Receives every change of the log, in order, while the log's lock is held:
// an observer must not call back into the log (a GUI posts the change to its
// own thread; the command line prints it).
class RecordLogObserver {
  public:
    virtual ~RecordLogObserver() = default;
    virtual void lineAdded(std::size_t index, const LogLine& line) = 0;
    virtual void lineReplaced(std::size_t index, const LogLine& line) = 0;
    virtual void selectionChanged(int index) { (void)index; }
    virtual void cleared() {}
};

class RecordLog {
  public:
    static constexpr std::size_t kMaxLineChars = 4096;
    static constexpr std::size_t kLastLine = 0xFFFF;

    explicit RecordLog(bool chinese = false) : chinese_(chinese) {}

    // g_bLanguage: true for Chinese, false for English.
    bool chinese() const;
    void setChinese(bool chinese);

    void setObserver(RecordLogObserver* observer);

    // Appends a formatted line in the colour, selects it; returns its index.
    [[gnu::format(printf, 3, 4)]] std::size_t AddLogLine(std::uint32_t colour, const char* format, ...);

    // Appends formatted text to a line (kLastLine: the last line, line 0 of an
    // empty log); the line takes the default colour and is selected.
    [[gnu::format(printf, 3, 4)]] std::size_t AppendToLogLine(std::size_t index, const char* format, ...);

    // Appends a ready text without selecting it.
    std::size_t AddLogText(std::string_view text, std::uint32_t colour);

    // Appends a ready text of one device of a round, selects it.
    std::size_t AddDeviceLine(std::uint32_t device, std::uint32_t colour, std::string_view text);

    // Appends the text in red and selects it.
    void ReportError(std::string_view text);

    // Reports a result code from a chip or worker through ReportError.
    void ReportResultCode(int code);

    void SelectLine(int index);
    void Clear();

    std::vector<LogLine> lines() const;
    std::size_t size() const;
    int selected() const;

    // Writes every line followed by CR LF; false when the file cannot be written.
    bool SaveLog(const std::filesystem::path& path) const;

  private:
    std::size_t addLocked(std::string text, std::uint32_t colour, std::uint32_t device = 0);
    void selectLocked(int index);

    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    int selected_ = -1;
    bool chinese_;
    RecordLogObserver* observer_ = nullptr;
};

// The file name the Save log command writes: the chosen name lower-cased,
// with ".log" appended unless it already contains it.
std::filesystem::path normaliseLogPath(const std::filesystem::path& chosen);

}  // namespace zyn::isp
