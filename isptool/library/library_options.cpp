/*
 * Builds the ISP option record from the view's current inputs and the tool's log routines, keeps
 * it under a mutex so readers on other threads get a consistent copy, and hands a copy to the
 * library.
 */
#include "isptool/library/library_options.h"

#include "isptool/core/text_format.h"

namespace zyn::isp {

LibraryOptions::LibraryOptions(IspLibrary& library, RecordLog& log, SessionPort& port,
                               std::function<IspOptionSource()> collect)
    : library_(library), log_(log), port_(port), collect_(std::move(collect)) {}

bool LibraryOptions::setIspOption() {
    IspOptionSource source = collect_();
    const IspLibrary::LogRoutineTokens tokens = library_.logRoutines(log_);
    source.inputs.logRoutine = tokens.logLine;
    source.inputs.logAppendRoutine = tokens.logAppend;
    source.inputs.chinese = log_.chinese();

    std::unique_lock lock(mutex_);
    const IspOptionFill filled = fillIspOptionRecord(source.panels, source.inputs, record_);
    // The mutex is released before the error is reported, so the error path never holds it; other
    // unfilled outcomes return without a message.
    if (filled == IspOptionFill::kPathTooLong) {
        lock.unlock();
        log_.ReportError(ZYN_TR(log_.chinese(), "File path too long", "文件路径过长"));
    }
    if (filled != IspOptionFill::kFilled) {
        return false;
    }
    // The library gets a copy taken under the lock, so its call runs without holding the mutex.
    const IspOptionRecord handed = record_;
    lock.unlock();
    if (library_.setIspOption(handed)) {
        return true;
    }
    port_.showMessage(ZYN_TR(log_.chinese(), "Set isp option failure.", "设置ISP参数出错"));
    return false;
}

IspOptionRecord LibraryOptions::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

}  // namespace zyn::isp
