/*
 * Carries out a DataFlash transfer's frame exchanges with the boot loader over the job's link.
 * send wraps KX55x serial bodies in their envelope and writes the whole frame. receive gathers an
 * answer of a fixed length. classify turns a two-byte status/detail answer into done, retry or
 * failed. command, readData and sendOnly chain these steps in that order, and each failure shows a
 * bilingual message through the job before it returns false or kFailed. The deadline given at
 * construction bounds every receive of the object, so one exchange is made per transfer.
 */
#include "isptool/dataflash/dataflash_exchange.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "isptool/core/text_format.h"

namespace zyn::isp {

// Hands job_.chinese() and both texts to ZYN_TR, so it can only be used inside members, where job_
// is in scope.
#define TR(en, zh) ZYN_TR(job_.chinese(), en, zh)

namespace {
// As long as the device's own read time-out.
constexpr std::chrono::milliseconds kUsbReadTimeout{5000};
}  // namespace

// Two codes share each of Key, Program and Read, and 0xB5 alone is Erase; any other code, for
// example a sync or information code, falls back to commandDisplayName.
const char* dataFlashCommandName(std::uint8_t code) {
    switch (code) {
        case 0xA6:
        case 0xA7:
            return "Key";
        case 0xB5:
            return "Erase";
        case 0xB6:
        case 0xB0:
            return "Program";
        case 0xB7:
        case 0xB1:
            return "Read";
        default:
            return commandDisplayName(code);
    }
}

DataFlashExchange::DataFlashExchange(DataFlashJob& job, FrameVariant variant,
                                     std::chrono::steady_clock::time_point deadline)
    : job_(job), variant_(variant), deadline_(deadline) {}

// Declared outside the if because for KX55x serial the span is repointed at this vector, which
// must still live when the write runs.
bool DataFlashExchange::send(std::uint8_t code, std::span<const std::uint8_t> frame) {
    const char* name = dataFlashCommandName(code);
    std::vector<std::uint8_t> wrapped;
    if (variant_ == FrameVariant::kKX55xSerial) {
        wrapped = kx55xSerialEnvelope(frame);
        frame = wrapped;
    }
    // Every frame is preceded by prepareFrame on the link, for each variant.
    job_.link->prepareFrame();
    std::size_t written = 0;
    if (!job_.link->write(frame.data(), frame.size(), written)) {
        message(formatText(TR("Send command %s failed", "发送%s命令失败"), name));
        return false;
    }
    // A write that returns true but moved fewer bytes than the frame counts as a time-out rather
    // than a failure, so the user sees a different text.
    if (written < frame.size()) {
        message(formatText(TR("Send command %s timeout", "发送%s命令超时"), name));
        return false;
    }
    return true;
}

// Reads `out` whole. Over USB the answers come from the buffered upload,
// which hands over what has arrived without waiting: ask again for what is
// still missing until all of it is there, Stop is pressed, or nothing came
// for a read time-out. A serial line gives what arrives within its
// time-outs (KX55x: 64 bytes at a time).
bool DataFlashExchange::receive(std::uint8_t code, std::span<std::uint8_t> out) {
    const char* name = dataFlashCommandName(code);
    const bool usb = variant_ == FrameVariant::kKX56xUsb || variant_ == FrameVariant::kKX55xUsb;
    std::size_t got = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (got < out.size()) {
        // Stop is polled only on USB, before each read; serial reads end through their own
        // time-outs instead.
        if (usb && job_.stopRequested()) {
            message(TR("Read data failed", "中止读数据"));
            return false;
        }
        std::size_t want = out.size() - got;
        if (variant_ == FrameVariant::kKX55xSerial) {
            want = std::min<std::size_t>(want, 64);
        }
        std::size_t n = 0;
        // A false return from readLong ends the exchange at once; the text depends on the variant,
        // and KX56x serial names the command.
        if (!job_.link->readLong(out.data() + got, want, n)) {
            if (variant_ == FrameVariant::kKX56xSerial) {
                message(formatText(TR("Read command %s Ack failed", "读%s命令返回值失败"), name));
            } else {
                message(TR("Read data failed", "读数据失败"));
            }
            return false;
        }
        got += n;
        const auto now = std::chrono::steady_clock::now();
        // Trace: on USB an empty read sleeps 1 ms and asks again until 5 s pass with no byte,
        // while on serial the first empty read ends the loop; any byte received restarts the 5 s
        // window.
        if (n != 0) {
            lastProgress = now;
        } else if (!usb || now - lastProgress > kUsbReadTimeout) {
            break;  // nothing more within the time-out: the answer is short
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Checked after every read, so an answer that keeps trickling in still ends at the
        // transfer's deadline, which is shared by all exchanges of the object.
        if (now > deadline_) {
            break;
        }
    }
    if (got == out.size()) {
        return true;
    }
    // Reached on a short answer; Stop is checked again for every variant here, so a serial read
    // cut short after Stop is reported as aborted, not as a time-out.
    if (job_.stopRequested()) {
        message(TR("Read data failed", "中止读数据"));
        return false;
    }
    if (variant_ == FrameVariant::kKX55xUsb) {
        message(formatText(TR("Read command %s Ack data len err", "读%s命令返回数据长度异常"), name));
    } else {
        message(formatText(TR("Read command %s Ack timeout", "读%s命令返回值超时"), name));
    }
    return false;
}

// Trace: 00 00 is done; 01 00 is a named failure; 55 AA asks for a retry only on KX55x serial; 03
// with a non-zero detail is a wrong device type; any other status except 02 with a non-zero detail
// is a transfer error; everything else, for example 02 07 or 05 00, reports the command as over
// range.
DataFlashExchange::Result DataFlashExchange::classify(std::uint8_t code, std::uint8_t status,
                                                      std::uint8_t detail) {
    const char* name = dataFlashCommandName(code);
    if (status == 0x00 && detail == 0x00) {
        return Result::kDone;
    }
    if (status == 0x01 && detail == 0x00) {
        message(formatText(TR("%s failed", "%s失败"), name));
    } else if (variant_ == FrameVariant::kKX55xSerial && status == 0x55 && detail == 0xAA) {
        message(TR("Verify Error, Retry", "检验失败，重试"));
        return Result::kRetry;
    } else if (status == 0x03 && detail != 0) {
        message(TR("device type incorrect", "设备类型不匹配"));
    } else if (status != 0x02 && detail != 0) {
        message(variant_ == FrameVariant::kKX56xSerial ? TR("Transfer error", "传输错误")
                                                       : TR("Transfer failed", "传输出错"));
    } else {
        message(formatText(TR("%s over range", "%s越界"), name));
    }
    return Result::kFailed;
}

// The two-byte answer is only classified when receive got both bytes, so classify never sees a
// partial answer.
DataFlashExchange::Result DataFlashExchange::command(std::uint8_t code, std::span<const std::uint8_t> frame) {
    std::uint8_t answer[2] = {};
    if (!send(code, frame) || !receive(code, answer)) {
        return Result::kFailed;
    }
    return classify(code, answer[0], answer[1]);
}

// The answer length is set by out's size alone; the data is not classified, so a status answer
// would be taken as data.
bool DataFlashExchange::readData(std::uint8_t code, std::span<const std::uint8_t> frame,
                                 std::span<std::uint8_t> out) {
    return send(code, frame) && receive(code, out);
}

// Used for a frame whose answer is never read, so only the write's failure or time-out can be
// reported.
bool DataFlashExchange::sendOnly(std::uint8_t code, std::span<const std::uint8_t> frame) {
    return send(code, frame);
}

}  // namespace zyn::isp
