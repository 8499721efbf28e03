/*
 * Exchange helpers shared by every frame family. send checks the stop request, prepares the link
 * and writes the whole frame. exchange adds a read that must fill the answer exactly. statusOk
 * sorts status bytes into success, model mismatch or command failure. Each failure logs one line
 * in the log's language and returns false.
 */
#include "sim/isplib/frame_session.h"

#include <string>

namespace zyn::isplib {

bool FrameSession::send(const char* name, std::span<const std::uint8_t> frame, bool honourStop) {
    // The stop request is checked only before a frame goes out, never in the middle of one.
    if (honourStop && context_.stop.load()) {
        log().line(LogLevel::kError, "Stop operation", "中止操作");
        return false;
    }
    // Called before every write; only serial links do anything here.
    link_->prepareFrame();
    if (!link_->write(frame)) {
        log().line(LogLevel::kError, std::string(log().text("Send command ", "发送")) + name +
                                         log().text(" failed", "命令失败"));
        return false;
    }
    return true;
}

bool FrameSession::exchange(const char* name, std::span<const std::uint8_t> frame,
                            std::span<std::uint8_t> answer, bool honourStop) {
    if (!send(name, frame, honourStop)) {
        return false;
    }
    const auto got = link_->read(answer);
    // A short answer is logged as a timeout, the same as a failed read.
    if (!got || *got != answer.size()) {
        log().line(LogLevel::kError, std::string(log().text("Read command ", "读")) + name +
                                         log().text(" Ack timeout", "命令返回值超时"));
        return false;
    }
    return true;
}

bool FrameSession::statusOk(const char* name, std::uint8_t status, std::uint8_t detail) const {
    if (status == 0x00 && detail == 0x00) {
        return true;
    }
    // 03 00 is reported as a model mismatch; any other non-zero pair is a generic failure of the
    // named command.
    if (status == 0x03 && detail == 0x00) {
        log().line(LogLevel::kError, "Device model incorrect", "型号不匹配");
    } else {
        log().line(LogLevel::kError, std::string(log().text("Handle command ", "处理")) + name +
                                         log().text(" failed", "命令失败"));
    }
    return false;
}

}  // namespace zyn::isplib
