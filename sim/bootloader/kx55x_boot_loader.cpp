/*
 * Simulates the KX55x boot loader on a LabChip. receive assembles bodies from USB transfers as
 * they come, or on a serial line from bytes that pass the fault plan and match their trailing sum.
 * handleBody numbers chunks, takes the fault verdict, runs execute and sends the shaped answer.
 * Between calls the engine keeps the key and the running Program or Verify pass (code, start, next
 * address, chunk count). chunk uses that pass to enforce address order and to unscramble data
 * relative to the pass start.
 */
#include "sim/bootloader/kx55x_boot_loader.h"

#include <algorithm>
#include <string_view>

namespace zyn::sim {
namespace {

// A body is at most 64 bytes, so a chunk carries at most 60 data bytes behind its 4-byte header.
// kVerifyUnit is the span that a mismatch count refers to, and kBlock is the erase unit.
constexpr std::size_t kMaxBody = 64;
constexpr std::uint32_t kMaxChunk = 60;
constexpr std::uint32_t kVerifyUnit = 64;
constexpr std::uint32_t kBlock = 1024;
constexpr std::string_view kIdentifyText = "USB DBG KX559 & ISP";

const std::vector<std::uint8_t> kAckRetry{0x55, 0xAA};
const std::vector<std::uint8_t> kAckConfigKept{0x40, 0x00};

}  // namespace

Kx55xBootLoader::Kx55xBootLoader(LabChip& chip, LabTransport transport, ChipFaultPlan faults)
    : chip_(chip), transport_(transport), faults_(std::move(faults)) {}

// Example: code 0xA6 with n=4 gives 2+4=6 bytes. A Program chunk with n=60 gives 4+60=64, and with
// n=61 gives 65, which is over kMaxBody, so 0.
std::size_t Kx55xBootLoader::bodyLength(std::uint8_t code, std::uint8_t n) {
    // Program, Verify and DataFlash write count only their data in byte 1;
    // every other body counts all the bytes that follow it.
    std::size_t length = (isChunkCommand(code) || code == 0xB6) ? 4u + n : 2u + n;
    return length <= kMaxBody ? length : 0;
}

void Kx55xBootLoader::powerOnReset() {
    pending_.clear();
    haveKey_ = false;
    std::fill_n(key_, 4, 0);  // a keyless serial download scrambles with zeros
    passCode_ = 0;
    passChunks_ = 0;
}

// True after a key was sent. Over serial it is also true when the configuration record is written
// with bit 0 of its byte 4 set; over USB only a sent key counts.
bool Kx55xBootLoader::keyed() const {
    if (haveKey_) {
        return true;
    }
    // Option flag bit 0 of the configuration record: serial download without key.
    auto record = chip_.configRecord();
    return transport_ == LabTransport::kSerial && record.written && (record.bytes[4] & 0x01) != 0;
}

// Over USB the first two bytes fix the body length, and a body may span several calls; bytes after
// a complete body are dropped.
void Kx55xBootLoader::receive(std::span<const std::uint8_t> bytes, EngineOutput& out) {
    if (unplugged_) {
        return;
    }
    if (transport_ == LabTransport::kUsb) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        if (pending_.size() < 2) {
            return;
        }
        auto length = bodyLength(pending_[0], pending_[1]);
        // An impossible length still counts as a frame for frame= rules, with code 0 and no chunk,
        // but the verdict is discarded and 01 00 goes out unshaped.
        if (length == 0) {
            pending_.clear();  // and with it the rest of the transfer
            faults_.onFrame(0, 0, false);
            out.bytes.insert(out.bytes.end(), kAckRefused.begin(), kAckRefused.end());
            return;
        }
        if (pending_.size() >= length) {
            std::vector<std::uint8_t> body(pending_.begin(),
                                           pending_.begin() + static_cast<std::ptrdiff_t>(length));
            pending_.clear();  // whatever follows in the same transfer is padding
            handleBody(body, out);
        }
        return;
    }

    // Each byte first meets the line faults, then gatherSerialByte decides whether it joins
    // pending_. A frame is two lead bytes, the body and a one-byte sum, so a body of length L
    // completes at L+3 bytes. Example: A6 04 plus a 4-byte key is 6 bytes and completes at 9.
    for (std::uint8_t byte : bytes) {
        if (!faults_.onLineByte(byte)) {
            continue;
        }
        if (!gatherSerialByte(pending_, byte)) {
            continue;
        }
        if (pending_.size() < 4) {
            continue;
        }
        auto length = bodyLength(pending_[2], pending_[3]);
        if (length == 0) {
            pending_.clear();  // no such body: line noise, hunt for the next frame
            continue;
        }
        if (pending_.size() == length + 3) {
            std::span<const std::uint8_t> body(pending_.data() + 2, length);
            std::uint8_t sum = 0;
            for (auto b : body) {
                sum = static_cast<std::uint8_t>(sum + b);
            }
            std::vector<std::uint8_t> frame;
            frame.swap(pending_);
            // A bad sum is answered without calling the fault plan, so it does not count as a
            // frame.
            if (sum != frame.back()) {
                // Damaged on the line: ask the tool to send it again.
                out.bytes.insert(out.bytes.end(), kAckRetry.begin(), kAckRetry.end());
                continue;
            }
            handleBody(std::span<const std::uint8_t>(frame).subspan(2, length), out);
            // After an unplug, the rest of this call's bytes are ignored.
            if (unplugged_) {
                return;
            }
        }
    }
}

void Kx55xBootLoader::endOfTransfer(EngineOutput& out) {
    (void)out;
    pending_.clear();
}

void Kx55xBootLoader::lineIdle(EngineOutput& out) {
    (void)out;
    pending_.clear();
}

// A chunk continues the pass only with the same code and at the exact address where the last chunk
// ended; otherwise it is chunk 1. The number is taken before execute so that a chunk= verdict
// applies to this chunk. Example: 60-byte Program chunks at 0x0000 and 0x003C get numbers 1 and 2.
void Kx55xBootLoader::handleBody(std::span<const std::uint8_t> body, EngineOutput& out) {
    std::uint8_t code = body[0];
    std::uint32_t chunkNo = 0;
    if (isChunkCommand(code)) {
        std::uint16_t address = getLe16(body, 2);
        bool newPass = code != passCode_ || address != passNext_;
        chunkNo = newPass ? 1 : passChunks_ + 1;
    }
    FrameFaults faults = faults_.onFrame(code, chunkNo, code == 0xA7 || code == 0xA3);
    auto answer = execute(body, faults.verifyMismatch);
    ChipFaultPlan::shapeAnswer(faults, answer);
    sendAnswer(answer, faults, out);
}

std::vector<std::uint8_t> Kx55xBootLoader::execute(std::span<const std::uint8_t> body, bool forceMismatch) {
    const std::uint8_t code = body[0];
    const std::uint8_t n = body[1];
    const auto& spec = chip_.spec();
    // Any non-chunk body ends the running pass, so the next chunk starts a new one.
    if (!isChunkCommand(code)) {
        passCode_ = 0;
    }
    switch (code) {
        case 0xA2: {
            // The length byte must equal the text length exactly; a match answers the reported
            // chip type, then 00.
            bool match = n == kIdentifyText.size() &&
                         std::equal(kIdentifyText.begin(), kIdentifyText.end(), body.begin() + 2);
            return match ? std::vector<std::uint8_t>{spec.reportedChipType, 0x00} : kAckWrongModel;
        }
        case 0xA6:
            if (n != 4) {
                return kAckRefused;
            }
            std::copy_n(body.begin() + 2, 4, key_);
            haveKey_ = true;
            return kAckDone;
        case 0xA9: {
            if (n != 2 || !keyed()) {
                return kAckRefused;
            }
            std::uint16_t address = getLe16(body, 2);
            // Only whole 1 KB blocks inside flash are accepted: 0x0400 passes on a larger flash,
            // while 0x0200 answers 04 00.
            if (address % kBlock != 0 || address >= spec.flashSize) {
                return kAckOutOfRange;
            }
            chip_.eraseFlash(address, kBlock);
            return kAckDone;
        }
        case 0xA5:
            haveKey_ = false;
            std::fill_n(key_, 4, 0);
            return {};
        case 0xA8:
        case 0xA7:
        case 0xA3:
            return chunk(code, getLe16(body, 2), body.subspan(4), forceMismatch);
        case 0xB8: {
            if (n != 2) {
                return kAckRefused;
            }
            return chip_.writeConfigWord(getLe16(body, 2)) ? kAckDone : kAckConfigKept;
        }
        case 0xB9: {
            std::uint16_t word = chip_.configWord();
            // The configuration word goes out low byte first.
            std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(word),
                                             static_cast<std::uint8_t>(word >> 8)};
            if ((spec.rawVersion & 0xFF00) >= 0x2100 || spec.chipType == 'T') {
                // Newer boot loaders follow the word with the stored record.
                auto record = chip_.configRecord();
                answer.insert(answer.end(), record.bytes.begin(), record.bytes.begin() + 6);
            }
            return answer;
        }
        case 0xBA: {
            // Record byte i is body[2+i]. Record byte 5 must be 0xFF, and record byte 4 must have
            // its upper six bits set, which leaves bit 0 (the keyless flag read by keyed) free.
            if (n != 8 || body[7] != 0xFF || (body[6] & 0xFC) != 0xFC) {
                return kAckRefused;
            }
            std::uint8_t record[8];
            std::copy_n(body.begin() + 2, 8, record);
            chip_.setConfigRecord(record);
            return kAckDone;
        }
        case 0xBB:
            return {static_cast<std::uint8_t>(spec.rawVersion >> 8),
                    static_cast<std::uint8_t>(spec.rawVersion)};
        case 0xB5: {
            if (n != 2 || !keyed()) {
                return kAckRefused;
            }
            // DataFlash is addressed in the 16-bit space, from the low half of dataFlashAddress.
            // The address < base test comes first, so the subtraction cannot wrap. Example with
            // base 0xF000: 0xF400 erases the block at offset 0x400, and 0xF200 answers 04 00.
            std::uint32_t base = spec.dataFlashAddress & 0xFFFF;
            std::uint16_t address = getLe16(body, 2);
            if (address < base || (address - base) % kBlock != 0 || address - base >= spec.dataFlashSize) {
                return kAckOutOfRange;
            }
            chip_.eraseDataFlash(address - base, kBlock);
            return kAckDone;
        }
        case 0xB6: {
            if (n == 0 || n > kMaxChunk || !keyed()) {
                return kAckRefused;
            }
            std::uint32_t base = spec.dataFlashAddress & 0xFFFF;
            std::uint16_t address = getLe16(body, 2);
            if (address < base || address - base + n > spec.dataFlashSize) {
                return kAckOutOfRange;
            }
            std::vector<std::uint8_t> plain(body.begin() + 4, body.end());
            // Unscrambling counts from the DataFlash offset, not from any pass start.
            xorWithKey(plain, address - base, key_);
            return chip_.programDataFlash(address - base, plain) ? kAckDone : kAckRefused;
        }
        case 0xB7:
            // Read-protected chips do not hand out DataFlash without a key.
            if (chip_.readProtected() && !haveKey_) {
                return kAckRefused;
            }
            return chip_.dataFlashSnapshot();
        default:
            return kAckRefused;
    }
}

// Any refusal clears passCode_, so the next chunk opens a new pass at its own address.
std::vector<std::uint8_t> Kx55xBootLoader::chunk(std::uint8_t code, std::uint16_t address,
                                                 std::span<const std::uint8_t> data, bool forceMismatch) {
    // With the same code but a different address, a forward jump opens a new pass and a backward
    // one is refused. Example: after a 60-byte chunk at 0x0000, a chunk at 0x0100 starts a pass
    // there with scrambling from 0. A following chunk at 0x0080 lies below passNext_ (0x013C) and
    // is refused.
    if (code != passCode_ || address != passNext_) {
        // A new pass starts wherever its first chunk says (the IAP image
        // goes to its own base address); scrambling counts from there.
        if (code == passCode_ && address < passNext_) {
            passCode_ = 0;
            return kAckRefused;  // going back inside a running pass
        }
        passCode_ = code;
        passStart_ = address;
        passChunks_ = 0;
    }
    if (!keyed() || data.empty() || data.size() > kMaxChunk) {
        passCode_ = 0;
        return kAckRefused;
    }
    if (!chip_.flashRangeValid(address, static_cast<std::uint32_t>(data.size()))) {
        passCode_ = 0;
        return kAckOutOfRange;
    }
    std::vector<std::uint8_t> plain(data.begin(), data.end());
    xorWithKey(plain, address - passStart_, key_);

    std::vector<std::uint8_t> answer = kAckDone;
    if (code == 0xA8) {
        if (!chip_.programFlash(address, plain)) {
            passCode_ = 0;
            return kAckRefused;
        }
    } else {
        // compareFlash gives the first differing byte, or a negative value when all bytes match; a
        // forced mismatch acts as byte 0. Example: a difference at byte 10 rounds to word 8 and
        // answers 02 0E, from (64-8)/4. A forced mismatch gives 02 10.
        std::int64_t differs = forceMismatch ? 0 : chip_.compareFlash(address, plain, false);
        if (differs >= 0) {
            auto word = static_cast<std::uint32_t>(differs) & ~3u;
            answer = {0x02, static_cast<std::uint8_t>((kVerifyUnit - word) / 4)};
        }
    }
    // The pass advances after a mismatch too; only refusals stop it.
    passNext_ = address + static_cast<std::uint32_t>(data.size());
    ++passChunks_;
    return answer;
}

}  // namespace zyn::sim
