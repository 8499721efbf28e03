/*
 * Reads and writes a chip's DataFlash over the route the job names: the tool's own KX56x or KX55x
 * frames over USB or a serial line, network frames on the device's connection, or the outside
 * library's calls. ReadDataFlash and WriteDataFlash switch on the route's family, hold the
 * buffered USB upload on around the own USB transfers, and end with one success or failure
 * message. The own KX56x and network paths hand the chip a freshly drawn key and scramble data
 * with it both ways, while KX55x scrambles only what it writes. Each write path ends with a
 * read-back compared against the data written. chooseDataFlashPath picks the route beforehand from
 * the settings and the series.
 */
#include "isptool/dataflash/dataflash_transfer.h"

#include <algorithm>
#include <thread>

#include "isptool/core/download_session.h"
#include "isptool/core/text_format.h"
#include "isptool/dataflash/dataflash_exchange.h"
#include "isptool/protocols/net/net_frames.h"
#include "kx375dll/kx375.h"

namespace zyn::isp {
namespace {

// Unlike the exchange's TR, this one reads a local named job, so each function using it must have
// a DataFlashJob called job in scope.
#define TR(en, zh) ZYN_TR(job.chinese(), en, zh)

using Bytes = std::vector<std::uint8_t>;
using Result = DataFlashExchange::Result;

// Per-frame sizes: a KX56x USB read or write moves 256 bytes, a USB erase covers 0x1000, a serial
// read or write moves 4096, and KX55x erases 1024-byte blocks.
constexpr std::size_t kKX56xUsbBlock = 256;
constexpr std::size_t kKX56xUsbEraseBlock = 0x1000;
constexpr std::size_t kKX56xSerialBlock = 4096;
constexpr std::size_t kKX55xEraseBlock = 1024;
// Sync frames tried before a KX56x serial handshake gives up, and KX55x serial sends per command
// while the chip answers with a retry.
constexpr int kHandshakeAttempts = 10;
constexpr int kKX55xSerialTries = 3;
// A transfer that has not ended by then has failed (every read has its own
// time-out too); the largest DataFlash over the slowest line takes seconds.
constexpr std::chrono::seconds kTransferDeadline{60};

// A job without a chip yields 0, so a read returns empty data and any non-empty write fails its
// size check.
std::size_t dataFlashSize(const DataFlashJob& job) {
    return job.chip != nullptr ? job.chip->MaxEepromSize : 0;
}

void scramble(Bytes& data, const DownloadKey& key) {
    ScrambleImage(data, data.size(), key);
}

// KX56x DataFlash frames: over USB code, 0, length (u16), offset (u32) and
// the data; on a serial line the same fields as the frame's payload.
Bytes kx56xFrame(FrameVariant variant, std::uint8_t code, std::uint32_t length, std::uint32_t offset,
                 std::span<const std::uint8_t> data = {}) {
    // Length and offset are little-endian: length 256 at offset 0x1200 gives 00 01 00 12 00 00,
    // followed by the data when there is any.
    Bytes fields{static_cast<std::uint8_t>(length),       static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(offset),       static_cast<std::uint8_t>(offset >> 8),
                 static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
    fields.insert(fields.end(), data.begin(), data.end());
    if (variant == FrameVariant::kKX56xSerial) {
        return kx56xSerialFrame(code, fields);
    }
    // On USB the code and a zero byte lead the fields, with no serial envelope around them.
    Bytes frame{code, 0};
    frame.insert(frame.end(), fields.begin(), fields.end());
    return frame;
}

Bytes kx56xKeyFrame(FrameVariant variant, const DownloadKey& key) {
    return variant == FrameVariant::kKX56xSerial ? kx56xSerialFrame(kCodeKey, key)
                                                 : kx56xUsbControlFrame(kCodeKey, key);
}

// Buffered upload on for the transfer, with whatever the device had queued
// before it thrown away; off again at the end.
class BufferedUpload {
  public:
    // The handle is narrowed to 32 bits for the KX375 calls. Draining loop: after each 100 ms
    // pause it asks how many packets are queued, reads at most 16 of them into a 64-byte buffer,
    // and repeats until none are queued; a failed or empty read ends the draining early.
    explicit BufferedUpload(std::intptr_t handle) : handle_(static_cast<std::uint32_t>(handle)) {
        KX375SetBufUpload(handle_, 1);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int32_t waiting = std::min<std::int32_t>(KX375QueryBufUpload(handle_), 16);
            if (waiting <= 0) {
                break;
            }
            for (std::int32_t i = 0; i < waiting; ++i) {
                std::uint8_t packet[64];
                std::uint32_t n = sizeof(packet);
                if (KX375ReadData(handle_, packet, &n) == 0 || n == 0) {
                    return;
                }
            }
        }
    }
    // Turns buffering off and also drops exclusive access on the handle, on every exit from the
    // transfer because the guard lives in a scope.
    ~BufferedUpload() {
        KX375SetBufUpload(handle_, 0);
        KX375SetExclusive(handle_, 0);
    }
    BufferedUpload(const BufferedUpload&) = delete;
    BufferedUpload& operator=(const BufferedUpload&) = delete;

  private:
    std::uint32_t handle_;
};

// KX56x: the DataFlash in blocks, as the chip scrambles it with the key.
bool kx56xReadRaw(DataFlashExchange& ex, FrameVariant variant, Bytes& out) {
    DataFlashJob& job = ex.job();
    // Each request asks for and reads a whole block even at the end: a 1000-byte DataFlash over
    // USB is read at offsets 0, 256, 512 and 768, and the last 256-byte answer has only 232 bytes
    // copied.
    const std::size_t block = variant == FrameVariant::kKX56xSerial ? kKX56xSerialBlock : kKX56xUsbBlock;
    for (std::size_t offset = 0; offset < out.size(); offset += block) {
        const std::size_t n = std::min(block, out.size() - offset);
        const auto frame = kx56xFrame(variant, kCodeDataFlashRead, static_cast<std::uint32_t>(block),
                                      static_cast<std::uint32_t>(offset));
        Bytes answer(block);
        if (!ex.readData(kCodeDataFlashRead, frame, answer)) {
            return false;
        }
        std::copy_n(answer.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(offset));
        // Stop is checked here only between serial blocks; on USB it is polled inside the
        // exchange's receive.
        if (variant == FrameVariant::kKX56xSerial && job.stopRequested()) {
            job.log.AddLogLine(kLogDefault, "%s", TR("Stop operation", "中止操作"));
            return false;
        }
    }
    return true;
}

// KX56x serial: the synchronisation and the boot loader's information.
bool kx56xHandshake(DataFlashJob& job) {
    // The handshake always runs at 115200 baud when the job has a serial port; without one the
    // link is used as it is.
    if (job.serialPort != nullptr) {
        job.serialPort->setBaud(115200);
    }
    const Bytes sync = kx56xSerialFrame(kCodeSync, {});
    bool wholeFrameUnanswered = false;
    // An attempt succeeds only on a complete write followed by a single 0xAA byte. Once any
    // attempt wrote the whole frame, every later attempt sends just its first byte; a short write
    // leaves the flag as it was.
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        if (job.stopRequested()) {
            job.log.AddLogLine(kLogDefault, "%s", TR("Stop operation", "中止操作"));
            job.message(TR("Handshake failed", "握手失败"), true);
            return false;
        }
        // After a whole frame went unanswered only its first byte is sent.
        const std::span<const std::uint8_t> frame =
            wholeFrameUnanswered ? std::span<const std::uint8_t>(sync).first(1) : std::span(sync);
        job.link->prepareFrame();
        std::size_t written = 0;
        std::uint8_t answer = 0;
        std::size_t got = 0;
        if (job.link->write(frame.data(), frame.size(), written) && written == frame.size() &&
            job.link->read(&answer, 1, got) && got == 1 && answer == 0xAA) {
            // With sync done, the information record is asked for, but the handshake succeeds
            // whether or not it parses; a failure is logged only for one chip id.
            const Bytes info = kx56xSerialFrame(kCodeInformation, {});
            std::uint8_t record[kInformationLength] = {};
            InformationRecord parsed;
            job.link->prepareFrame();
            const bool versionRead = job.link->write(info.data(), info.size(), written) &&
                                     job.link->read(record, sizeof(record), got) &&
                                     parseInformationRecord({record, got}, parsed);
            if (!versionRead && job.chip != nullptr && job.chip->chipid == 0x46) {
                job.log.ReportError(TR("Get ver failure", "获取版本出错"));
            }
            return true;
        }
        wholeFrameUnanswered = wholeFrameUnanswered || written == frame.size();
    }
    job.message(TR("Handshake failed", "握手失败"), true);
    return false;
}

bool kx56xSerialEnd(DataFlashJob& job) {
    // The End frame is written raw with the sync bytes, 0xA5 and two zero bytes, and no answer is
    // read.
    const Bytes end{kSerialSync0, kSerialSync1, 0xA5, 0x00, 0x00};
    std::size_t written = 0;
    if (!job.link->write(end.data(), end.size(), written)) {
        job.message(TR("Send End command failed", "发送End命令失败"), true);
        return false;
    }
    if (written < end.size()) {
        job.message(TR("Send End command timeout", "发送End命令超时"), true);
        return false;
    }
    return true;
}

// Order: the serial handshake, the key, the block reads, the serial End, and last the scrambling
// of the raw data with the same key to give the plain contents.
std::optional<Bytes> readKX56x(DataFlashJob& job, FrameVariant variant) {
    const bool serial = variant == FrameVariant::kKX56xSerial;
    DataFlashExchange ex(job, variant, std::chrono::steady_clock::now() + kTransferDeadline);
    if (serial && !kx56xHandshake(job)) {
        return std::nullopt;
    }
    const DownloadKey key = job.drawKey();
    if (ex.command(kCodeKey, kx56xKeyFrame(variant, key)) != Result::kDone) {
        return std::nullopt;
    }
    Bytes data(dataFlashSize(job));
    if (!kx56xReadRaw(ex, variant, data) || (serial && !kx56xSerialEnd(job))) {
        return std::nullopt;
    }
    scramble(data, key);
    return data;
}

// Order: handshake, key, erase, program of scrambled data, a fresh key on serial, read-back,
// comparison and the serial End; the first failing step ends the write.
bool writeKX56x(DataFlashJob& job, FrameVariant variant, Bytes copy) {
    const bool serial = variant == FrameVariant::kKX56xSerial;
    DataFlashExchange ex(job, variant, std::chrono::steady_clock::now() + kTransferDeadline);
    if (serial && !kx56xHandshake(job)) {
        return false;
    }
    const DownloadKey key = job.drawKey();
    if (ex.command(kCodeKey, kx56xKeyFrame(variant, key)) != Result::kDone) {
        return false;
    }
    const std::size_t size = copy.size();
    // The serial boot loader erases the whole DataFlash with one frame.
    const std::size_t eraseBlock = serial ? size : kKX56xUsbEraseBlock;
    for (std::size_t offset = 0; offset < size; offset += eraseBlock) {
        const auto frame = kx56xFrame(variant, kCodeDataFlashErase, static_cast<std::uint32_t>(eraseBlock),
                                      static_cast<std::uint32_t>(offset));
        if (ex.command(kCodeDataFlashErase, frame) != Result::kDone) {
            return false;
        }
    }
    Bytes wire = copy;
    scramble(wire, key);
    const std::size_t block = serial ? kKX56xSerialBlock : kKX56xUsbBlock;
    // Program frames carry the real length n of the last piece, unlike reads, which always ask for
    // a whole block.
    for (std::size_t offset = 0; offset < size; offset += block) {
        const auto n = std::min(block, size - offset);
        const auto frame = kx56xFrame(variant, kCodeDataFlashWrite, static_cast<std::uint32_t>(n),
                                      static_cast<std::uint32_t>(offset), std::span(wire).subspan(offset, n));
        if (ex.command(kCodeDataFlashWrite, frame) != Result::kDone) {
            return false;
        }
    }
    // A serial frame carries no checksum: a key the chip misread would
    // scramble the written data and the read-back alike, and the two would
    // agree. The read-back runs under a key the chip is handed afresh.
    DownloadKey readKey = key;
    if (serial) {
        readKey = job.drawKey();
        if (ex.command(kCodeKey, kx56xKeyFrame(variant, readKey)) != Result::kDone) {
            return false;
        }
    }
    Bytes readBack(size);
    if (!kx56xReadRaw(ex, variant, readBack)) {
        return false;
    }
    // The read-back is unscrambled with the key it was read under and compared with the caller's
    // plain data.
    scramble(readBack, readKey);
    if (readBack != copy) {
        // Only serial shows its own verify text; USB relies on the final failure message from
        // WriteDataFlash.
        if (serial) {
            job.message(TR(" Verify failed", "校验错误"), true);
        }
        return false;
    }
    return !serial || kx56xSerialEnd(job);
}

// KX55x DataFlash erase of the 1 KB block at the address.
Bytes kx55xDataFlashEraseBody(std::uint16_t blockAddress) {
    // The block address follows the code and a 2, low byte first.
    return {kCodeDataFlashErase, 2, static_cast<std::uint8_t>(blockAddress),
            static_cast<std::uint8_t>(blockAddress >> 8)};
}

// KX55x: the chip answers a read with its whole DataFlash, unscrambled.
bool kx55xReadAll(DataFlashExchange& ex, Bytes& out) {
    // One frame asks for everything; how many bytes are awaited is set by out's size, the whole
    // DataFlash.
    const Bytes body{kCodeDataFlashRead, 0x00};
    return ex.readData(kCodeDataFlashRead, body, out);
}

bool kx55xSerialIdentify(DataFlashJob& job, DataFlashExchange& ex) {
    const Bytes body = kx55xIdentifyBody();
    std::uint8_t answer[2] = {};
    // Identification fails without a chip, and succeeds only when the answer is the chip's id
    // followed by 0.
    return ex.readData(0xA2, body, answer) && job.chip != nullptr && answer[0] == job.chip->chipid &&
           answer[1] == 0;
}

// A KX55x serial frame is sent again while the chip asks for it, three
// times at most.
bool kx55xCommand(DataFlashExchange& ex, FrameVariant variant, std::uint8_t code, const Bytes& body) {
    // A retry answer only arises on KX55x serial, so USB gets one send. Trace: answers 55 AA, 55
    // AA, 00 00 succeed on the third try, while three 55 AA answers return false.
    const int tries = variant == FrameVariant::kKX55xSerial ? kKX55xSerialTries : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const Result result = ex.command(code, body);
        if (result != Result::kRetry) {
            return result == Result::kDone;
        }
    }
    return false;
}

std::optional<Bytes> readKX55x(DataFlashJob& job, FrameVariant variant) {
    DataFlashExchange ex(job, variant, std::chrono::steady_clock::now() + kTransferDeadline);
    if (variant == FrameVariant::kKX55xSerial && !kx55xSerialIdentify(job, ex)) {
        return std::nullopt;
    }
    Bytes data(dataFlashSize(job));
    if (!kx55xReadAll(ex, data)) {
        return std::nullopt;
    }
    return data;
}

bool writeKX55x(DataFlashJob& job, FrameVariant variant, Bytes copy) {
    DataFlashExchange ex(job, variant, std::chrono::steady_clock::now() + kTransferDeadline);
    if (variant == FrameVariant::kKX55xSerial && !kx55xSerialIdentify(job, ex)) {
        return false;
    }
    const DownloadKey key = job.drawKey();
    if (!kx55xCommand(ex, variant, kCodeKey, kx55xKeyBody(key))) {
        return false;
    }
    const std::size_t size = copy.size();
    // job.chip is dereferenced here, so a chip must be set; only the low 16 bits of the start
    // address go into the frames.
    const std::uint32_t base = job.chip->eepromStartAddr & 0xFFFF;
    // Counting blocks, not addresses: a DataFlash that ends at 0x10000
    // would never end in 16-bit address arithmetic.
    for (std::size_t block = 0; block * kKX55xEraseBlock < size; ++block) {
        // With base 0xF800 and a 2048-byte DataFlash, blocks 0 and 1 erase 0xF800 and 0xFC00, and
        // block 2 stops the loop because 2048 is not below 2048.
        const auto address = static_cast<std::uint16_t>(base + block * kKX55xEraseBlock);
        if (!kx55xCommand(ex, variant, kCodeDataFlashErase, kx55xDataFlashEraseBody(address))) {
            return false;
        }
    }
    // The copy is scrambled in place; it stays scrambled for the comparison after the read-back.
    scramble(copy, key);
    for (std::size_t offset = 0; offset < size; offset += kKX55xChunk) {
        const auto n = std::min(kKX55xChunk, size - offset);
        // Each chunk of at most kKX55xChunk bytes goes to base plus its offset, truncated to 16
        // bits.
        const auto body = kx55xChunkBody(kCodeDataFlashWrite, static_cast<std::uint16_t>(base + offset),
                                         std::span(copy).subspan(offset, n));
        if (!kx55xCommand(ex, variant, kCodeDataFlashWrite, body)) {
            return false;
        }
    }
    Bytes readBack(size);
    if (!kx55xReadAll(ex, readBack)) {
        return false;
    }
    // The read-back is scrambled with the same key so that it can be compared with the scrambled
    // copy.
    scramble(readBack, key);
    if (readBack != copy) {
        job.message(TR("Written data error", "写入的数据错误"), true);
        return false;
    }
    return true;
}

// Network: one frame out on the device's connection and its whole answer
// back (512 bytes, 4116 for a read). An answer without the reply magic, a
// device error code or (for a read) a wrong checksum fails the transfer:
// none of them carries the chip's data.
bool netFrame(DataFlashJob& job, std::span<std::uint8_t, kNetFrameSize> frame, std::uint8_t code,
              std::uint32_t sequence, std::span<const std::uint8_t> data, std::span<std::uint8_t> answer) {
    const char* name = dataFlashCommandName(code);
    // The caller's buffer is rebuilt for each frame, and the sequence number is the block index,
    // or 0 for the key.
    buildNetFrame(frame, code, sequence, data);
    std::size_t sent = 0;
    if (!job.connection->send(frame, sent)) {
        job.message(formatText(TR("Send command %s failed", "发送%s命令失败"), name), true);
        return false;
    }
    if (sent < frame.size()) {
        job.message(formatText(TR("Send command %s timeout", "发送%s命令超时"), name), true);
        return false;
    }
    std::size_t got = 0;
    // Receives until the answer span is full; any receive result other than data fails the frame,
    // even after part of the answer arrived.
    while (got < answer.size()) {
        std::size_t n = 0;
        if (job.connection->receive(answer.subspan(got), n) != platform::NetReceive::kData) {
            job.message(TR("Read data failed", "读数据失败"), true);
            return false;
        }
        got += n;
    }
    // Only the leading ack part is parsed; a device error code is logged only when the magic
    // matched, since otherwise the code means nothing.
    const NetAck ack = parseNetAck(answer.first<kNetAckSize>());
    if (!ack.magicOk || ack.error != 0) {
        if (ack.magicOk) {
            job.log.ReportResultCode(static_cast<int>(ack.error));
        }
        job.message(TR("Read data failed", "读数据失败"), true);
        return false;
    }
    return true;
}

bool netReadRaw(DataFlashJob& job, std::span<std::uint8_t, kNetFrameSize> frame, Bytes& out) {
    Bytes answer(kNetFrameSize);
    // Block indices double as sequence numbers; each answer's payload is copied at block times
    // kNetChunk, and the last one only up to the DataFlash's size.
    for (std::size_t block = 0; block * kNetChunk < out.size(); ++block) {
        if (!netFrame(job, frame, kNetCodeDataFlashRead, static_cast<std::uint32_t>(block), {}, answer)) {
            return false;
        }
        const auto payload =
            netFrameData(std::span<const std::uint8_t, kNetFrameSize>(answer.data(), kNetFrameSize));
        // A payload that netFrameData rejects, for example on a wrong checksum, fails the read
        // even though the frame itself arrived whole.
        if (!payload) {
            job.message(TR("Read data failed", "读数据失败"), true);
            return false;
        }
        const std::size_t offset = block * kNetChunk;
        const std::size_t n = std::min(payload->size(), out.size() - offset);
        std::copy_n(payload->begin(), n, out.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return true;
}

std::optional<Bytes> readNetwork(DataFlashJob& job) {
    Bytes frame(kNetFrameSize);
    const std::span<std::uint8_t, kNetFrameSize> buffer(frame.data(), kNetFrameSize);
    Bytes ack(kNetAckSize);
    Bytes data(dataFlashSize(job));
    // The key frame's answer is ack-sized, while data frames are answered in full frames by
    // netReadRaw; the data is then scrambled with the key.
    const DownloadKey key = job.drawKey();
    if (!netFrame(job, buffer, kNetCodeKey, 0, key, ack) || !netReadRaw(job, buffer, data)) {
        return std::nullopt;
    }
    scramble(data, key);
    return data;
}

bool writeNetwork(DataFlashJob& job, Bytes copy) {
    Bytes frame(kNetFrameSize);
    const std::span<std::uint8_t, kNetFrameSize> buffer(frame.data(), kNetFrameSize);
    Bytes ack(kNetAckSize);
    const DownloadKey key = job.drawKey();
    if (!netFrame(job, buffer, kNetCodeKey, 0, key, ack)) {
        return false;
    }
    scramble(copy, key);
    // Data frames are numbered from 0 by block, with the last chunk holding only what remains of
    // the copy.
    for (std::size_t block = 0; block * kNetChunk < copy.size(); ++block) {
        const std::size_t offset = block * kNetChunk;
        const auto chunk = std::span(copy).subspan(offset, std::min(kNetChunk, copy.size() - offset));
        if (!netFrame(job, buffer, kNetCodeDataFlashWrite, static_cast<std::uint32_t>(block), chunk, ack)) {
            return false;
        }
    }
    Bytes readBack(copy.size());
    if (!netReadRaw(job, buffer, readBack)) {
        return false;
    }
    // The read-back is compared unchanged with the copy scrambled above.
    if (readBack != copy) {
        job.message(TR("Written data error", "写入的数据错误"), true);
        return false;
    }
    return true;
}

// The network path around its frames: the device connects first and is let
// go afterwards, whatever happened.
template <typename Transfer>
auto overNetwork(DataFlashJob& job, Transfer transfer) -> decltype(transfer()) {
    // When connecting is missing or fails, release is still called if it is set, and the
    // value-initialised result is returned: nullopt for a read and false for a write.
    if (!job.connectNetwork || !job.connectNetwork()) {
        if (job.releaseNetwork) {
            job.releaseNetwork();
        }
        return {};
    }
    auto result = transfer();
    job.releaseNetwork();
    return result;
}

// The outside library: the selected device's DataFlash through its read
// and write calls, written data read back and compared, then the device
// is released.
std::optional<Bytes> readLibrary(DataFlashJob& job) {
    LibraryDeviceRecord device;
    Bytes data(dataFlashSize(job));
    std::uint32_t done = 0;
    // The read only counts when device information was obtained and the library reported the whole
    // DataFlash as done; ispEnd runs either way.
    const bool ok = job.library->getDeviceInfo(job.libraryDevice, device) &&
                    job.library->readDataFlash(job.libraryDevice, data, done) && done == data.size();
    job.library->ispEnd(job.libraryDevice);
    return ok ? std::optional<Bytes>(std::move(data)) : std::nullopt;
}

bool writeLibrary(DataFlashJob& job, const Bytes& copy) {
    LibraryDeviceRecord device;
    Bytes readBack(copy.size());
    std::uint32_t written = 0;
    std::uint32_t read = 0;
    // The calls stop at the first failure, and the read-back must report the full size; ispEnd
    // releases the device before the comparison.
    const bool ok = job.library->getDeviceInfo(job.libraryDevice, device) &&
                    job.library->writeDataFlash(job.libraryDevice, copy, false, written) &&
                    job.library->readDataFlash(job.libraryDevice, readBack, read) && read == copy.size();
    job.library->ispEnd(job.libraryDevice);
    // A mismatch is reported only after every call succeeded; a failed call shows no text of its
    // own here.
    if (ok && readBack != copy) {
        job.message(TR("Written data error", "写入的数据错误"), true);
        return false;
    }
    return ok;
}

FrameVariant variantOf(Route path) {
    // Any family other than KX56x maps to a KX55x variant; callers only ask for the own families.
    const bool usb = path.transport == Transport::kUsb;
    if (path.family == Family::kKX56x) {
        return usb ? FrameVariant::kKX56xUsb : FrameVariant::kKX56xSerial;
    }
    return usb ? FrameVariant::kKX55xUsb : FrameVariant::kKX55xSerial;
}

// The own frames over USB upload through the device's buffered path.
bool usbPath(Route path) {
    return path.transport == Transport::kUsb &&
           (path.family == Family::kKX56x || path.family == Family::kKX55x);
}

}  // namespace

std::optional<Route> chooseDataFlashPath(bool useIspLib, bool ownUsbDevice, std::uint32_t interfaceType,
                                         std::int32_t series) {
    // A series outside the table has no own family, so the library route, or none without the
    // library, is chosen for it.
    const std::optional<Family> own =
        series >= 0 && series < kSeriesCount ? seriesTraits(series).own : std::nullopt;
    if (useIspLib) {
        // The library's transfer takes the device it listed, whatever the interface.
        return ownUsbDevice && own ? Route{*own, Transport::kUsb} : Route{Family::kLibrary, Transport::kUsb};
    }
    // Without the library the route comes from ownRoute for the series and interface; a series
    // without an own family gets none.
    return own ? ownRoute(series, interfaceType) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadDataFlash(DataFlashJob& job) {
    std::optional<Bytes> data;
    {
        // The inner scope ends the buffered upload, and exclusive access, before the final message
        // is shown.
        std::optional<BufferedUpload> upload;
        if (usbPath(job.path)) {
            upload.emplace(job.usbHandle);
        }
        // The switch has no default, so an unlisted family leaves data empty, which is reported as
        // a read failure.
        switch (job.path.family) {
            case Family::kKX56x:
                data = readKX56x(job, variantOf(job.path));
                break;
            case Family::kKX55x:
                data = readKX55x(job, variantOf(job.path));
                break;
            case Family::kNetwork:
                data = overNetwork(job, [&job] { return readNetwork(job); });
                break;
            case Family::kLibrary:
                data = readLibrary(job);
                break;
        }
    }
    // The message's flag is set only for a failure.
    job.message(data ? TR("Read EEPROM succ", "读EEPROM成功") : TR("Read EEPROM failure", "读EEPROM失败"),
                !data);
    return data;
}

bool WriteDataFlash(DataFlashJob& job, std::span<const std::uint8_t> data) {
    // The failure text is chosen once and reused both by the size check and by the final message.
    const char* failure = job.path == Route{Family::kKX56x, Transport::kUsb}
                              ? TR("Written EEPROM error", "写EEPROM失败")
                              : TR("Write EEPROM failure", "写EEPROM失败");
    // A wrong size shows two messages, the size error and then the failure, and touches no device;
    // the two size texts differ only in Chinese.
    if (data.size() != dataFlashSize(job)) {
        job.message(job.path == Route{Family::kKX56x, Transport::kSerial}
                        ? TR("Data size error", "数据大小错误")
                        : TR("Data size error", "数据长度错误"),
                    true);
        job.message(failure, true);
        return false;
    }
    // The transfers take their own copy, which they scramble in place, so the caller's data stays
    // unchanged.
    const Bytes copy(data.begin(), data.end());
    bool ok = false;
    {
        std::optional<BufferedUpload> upload;
        if (usbPath(job.path)) {
            upload.emplace(job.usbHandle);
        }
        switch (job.path.family) {
            case Family::kKX56x:
                ok = writeKX56x(job, variantOf(job.path), copy);
                break;
            case Family::kKX55x:
                ok = writeKX55x(job, variantOf(job.path), copy);
                break;
            case Family::kNetwork:
                ok = overNetwork(job, [&job, &copy] { return writeNetwork(job, copy); });
                break;
            case Family::kLibrary:
                ok = writeLibrary(job, copy);
                break;
        }
    }
    // Success or failure is reported after the upload scope has closed, as in ReadDataFlash.
    job.message(ok ? TR("Write EEPROM succ", "写EEPROM成功") : failure, !ok);
    return ok;
}

}  // namespace zyn::isp
