/*
 * Keeps the record log's lines, colours and selection behind one mutex and forwards each change to
 * an optional observer while that mutex is held. Public methods take the lock, then call addLocked
 * and selectLocked, which expect it to be held already. An append and its selection therefore
 * reach the observer as one uninterrupted pair. Formatting happens before the lock is taken, and
 * SaveLog copies under the lock but writes after releasing it.
 */
#include "isptool/core/record_log.h"

#include <cstdarg>

#include "isptool/core/text_format.h"
#include "platform/files/file_io.h"

namespace zyn::isp {

bool RecordLog::chinese() const {
    std::lock_guard lock(mutex_);
    return chinese_;
}

void RecordLog::setChinese(bool chinese) {
    std::lock_guard lock(mutex_);
    chinese_ = chinese;
}

void RecordLog::setObserver(RecordLogObserver* observer) {
    std::lock_guard lock(mutex_);
    observer_ = observer;
}

// The caller must hold mutex_; the new line's index is the size before the push.
std::size_t RecordLog::addLocked(std::string text, std::uint32_t colour, std::uint32_t device) {
    lines_.push_back(LogLine{truncateChars(std::move(text), kMaxLineChars), colour, device});
    std::size_t index = lines_.size() - 1;
    if (observer_ != nullptr) {
        observer_->lineAdded(index, lines_[index]);
    }
    return index;
}

void RecordLog::selectLocked(int index) {
    // There is no range check: any index, -1 included, is stored and passed to the observer.
    selected_ = index;
    if (observer_ != nullptr) {
        observer_->selectionChanged(index);
    }
}

std::size_t RecordLog::AddLogLine(std::uint32_t colour, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    std::lock_guard lock(mutex_);
    std::size_t index = addLocked(std::move(text), colour);
    selectLocked(static_cast<int>(index));
    return index;
}

std::size_t RecordLog::AppendToLogLine(std::size_t index, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = truncateChars(formatTextV(format, args), kMaxLineChars);
    va_end(args);
    std::lock_guard lock(mutex_);
    if (index == kLastLine) {
        index = lines_.empty() ? 0 : lines_.size() - 1;
    }
    if (index >= lines_.size()) {
        // A line that does not exist yet starts empty at the end of the log.
        index = addLocked(std::string(), kLogDefault);
    }
    LogLine& line = lines_[index];
    // The joined text is cut again, since two pieces within the limit can exceed it together; a
    // red line turns default once text is appended.
    line.text = truncateChars(line.text + text, kMaxLineChars);
    line.colour = kLogDefault;
    if (observer_ != nullptr) {
        observer_->lineReplaced(index, line);
    }
    selectLocked(static_cast<int>(index));
    return index;
}

std::size_t RecordLog::AddLogText(std::string_view text, std::uint32_t colour) {
    std::lock_guard lock(mutex_);
    return addLocked(std::string(text), colour);
}

std::size_t RecordLog::AddDeviceLine(std::uint32_t device, std::uint32_t colour, std::string_view text) {
    std::lock_guard lock(mutex_);
    std::size_t index = addLocked(std::string(text), colour, device);
    selectLocked(static_cast<int>(index));
    return index;
}

void RecordLog::ReportError(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::size_t index = addLocked(std::string(text), kLogRed);
    selectLocked(static_cast<int>(index));
}

void RecordLog::ReportResultCode(int code) {
    // The chip's own result codes have Chinese texts only.
    const char* text = nullptr;
    switch (code) {
        case 1:
            text = "发送数据累加和校验错误";
            break;
        case 2:
            text = "擦除失败";
            break;
        case 3:
            text = "编程失败";
            break;
        case 4:
            text = "解锁失败";
            break;
        case 7:
            text = "同步码错误";
            break;
        case 9:
            text = "索引号错误";
            break;
        case 10:
            text = "型号不匹配";
            break;
        case 255:
            text = "未知错误";
            break;
        default:
            // chinese() takes and releases the lock before ReportError takes it again; calling it
            // with the lock already held would deadlock the non-recursive mutex.
            text = ZYN_TR(chinese(), "program or verify error", "编程或校验错误");
            break;
    }
    ReportError(text);
}

void RecordLog::SelectLine(int index) {
    std::lock_guard lock(mutex_);
    selectLocked(index);
}

void RecordLog::Clear() {
    std::lock_guard lock(mutex_);
    // An empty log sends no cleared() notification.
    if (lines_.empty()) {
        return;
    }
    lines_.clear();
    selected_ = -1;
    if (observer_ != nullptr) {
        observer_->cleared();
    }
}

std::vector<LogLine> RecordLog::lines() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers read the lines without holding the lock.
    return lines_;
}

std::size_t RecordLog::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

int RecordLog::selected() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

bool RecordLog::SaveLog(const std::filesystem::path& path) const {
    std::string out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            // Only CR LF separates lines in the file: any other control byte
            // inside a line would break the readers of the saved log.
            for (char c : line.text) {
                auto b = static_cast<unsigned char>(c);
                // Bytes 0x80 and above stay, so multi-byte text is kept intact.
                out += (b < 0x20 || b == 0x7F) ? ' ' : c;
            }
            out += "\r\n";
        }
    }
    // The file is written after the lock is released, so slow storage does not block writers; an
    // empty log gives an empty file.
    return platform::writeWholeFile(path,
                                    std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

std::filesystem::path normaliseLogPath(const std::filesystem::path& chosen) {
    // Only the file name changes case: the folders of a case-sensitive file
    // system must stay as the user chose them.
    std::string name = toLowerAscii(chosen.filename().string());
    if (name.find(".log") == std::string::npos) {
        name += ".log";
    }
    return chosen.parent_path() / name;
}

}  // namespace zyn::isp
