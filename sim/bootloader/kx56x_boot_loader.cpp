/*
 * Simulates the KX56x boot loader on a LabChip. receive collects bytes until usbFrameLength, or on
 * a serial line serialFrameLength over a 5-byte header, reports a whole frame. It then hands the
 * frame to handleFrame, which numbers chunks, takes the fault verdict and runs execute, where
 * library_ may answer first. Between calls the engine keeps the key and the running Program or
 * Verify pass (code, next offset, chunk count). Chunks must arrive in offset order from 0, and
 * data is unscrambled with the key by its offset.
 */
#include "sim/bootloader/kx56x_boot_loader.h"

#include <algorithm>
#include <string_view>

namespace zyn::sim {
namespace {

// kChunkUnit is both the largest chunk and the span that a verify mismatch count refers to.
constexpr std::size_t kSerialHeader = 5;
constexpr std::size_t kMaxSerialPayload = 0x1006;
constexpr std::uint32_t kChunkUnit = 256;
constexpr std::string_view kIdentifyText = "USB DBG KX563 & ISP";

}  // namespace

Kx56xBootLoader::Kx56xBootLoader(LabChip& chip, LabTransport transport, ChipFaultPlan faults)
    : chip_(chip), transport_(transport), faults_(std::move(faults)), library_(chip) {}

void Kx56xBootLoader::powerOnReset() {
    pending_.clear();
    haveKey_ = false;
    passCode_ = 0;
    passNext_ = 0;
    passChunks_ = 0;
}

// Returns 0 while more bytes are needed, -1 for an unknown code or an out-of-range length field,
// and otherwise the full frame size. Chunk frames have a 7-byte header with the data length at
// byte 1. Example: A8 with n=256 needs 263 bytes, while n=0 or n=257 gives -1.
std::int64_t Kx56xBootLoader::usbFrameLength() const {
    if (pending_.empty()) {
        return 0;
    }
    switch (pending_[0]) {
        case 0xA6:
        case 0xA9:
            return 5;
        case 0xA5:
            return 3;
        case 0xA2:
            return 263;
        case 0xAF:
            return 2;
        case 0xB5:
        case 0xB7:
            return 8;
        case 0xB6:
            return 264;
        case 0xA8:
        case 0xA7:
        case 0xA3: {
            if (pending_.size() < 3) {
                return 0;
            }
            auto n = getLe16(pending_, 1);
            return (n >= 1 && n <= kChunkUnit) ? 7 + n : -1;
        }
        default: {
            if (!LibraryCommands::isLibraryCommand(pending_[0])) {
                return -1;
            }
            if (pending_.size() < 3) {
                return 0;
            }
            auto n = getLe16(pending_, 1);
            return n <= LibraryCommands::kMaxPayload ? 3 + n : -1;
        }
    }
}

// Example: a length field of 4 makes a 9-byte frame; above 0x1006 the gathered bytes are treated
// as noise.
std::int64_t Kx56xBootLoader::serialFrameLength() const {
    if (pending_.size() < kSerialHeader) {
        return 0;
    }
    auto n = getLe16(pending_, 3);
    return n <= kMaxSerialPayload ? static_cast<std::int64_t>(kSerialHeader + n) : -1;
}

void Kx56xBootLoader::receive(std::span<const std::uint8_t> bytes, EngineOutput& out) {
    if (unplugged_) {
        return;
    }
    if (transport_ == LabTransport::kUsb) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        auto length = usbFrameLength();
        if (length < 0) {
            // Not a frame this boot loader knows: refuse it and ignore the
            // rest of the transfer.
            pending_.clear();
            // The refused frame still counts for frame= rules, with code 0, though its verdict is
            // not applied.
            faults_.onFrame(0, 0, false);
            out.bytes.insert(out.bytes.end(), kAckRefused.begin(), kAckRefused.end());
            return;
        }
        if (length > 0 && pending_.size() >= static_cast<std::size_t>(length)) {
            // Whatever follows the frame in the same transfer is padding.
            std::vector<std::uint8_t> frame(pending_.begin(), pending_.begin() + length);
            pending_.clear();
            handleFrame(frame, out);
        }
        return;
    }

    for (std::uint8_t byte : bytes) {
        if (!faults_.onLineByte(byte)) {
            continue;
        }
        if (!gatherSerialByte(pending_, byte)) {
            continue;
        }
        auto length = serialFrameLength();
        // A bad length drops the gathered bytes, and the hunt starts again with the next byte.
        if (length < 0) {
            pending_.clear();
        } else if (length > 0 && pending_.size() == static_cast<std::size_t>(length)) {
            std::vector<std::uint8_t> frame;
            frame.swap(pending_);
            handleFrame(frame, out);
            if (unplugged_) {
                return;
            }
        }
    }
}

void Kx56xBootLoader::endOfTransfer(EngineOutput& out) {
    (void)out;
    pending_.clear();
}

void Kx56xBootLoader::lineIdle(EngineOutput& out) {
    // A lone sync byte on a quiet line is the tool probing the baud rate
    // after a failed handshake: the boot loader answers it as it answers
    // the Synchronise frame.
    if (pending_.size() == 1 && pending_[0] == kSync0 && !unplugged_) {
        out.bytes.push_back(0xAA);
    }
    pending_.clear();
}

// USB chunk frames carry their offset at byte 3 and their data from byte 7, and library frames
// carry data from byte 3. Other USB frames leave payload empty, because execute reads their fields
// from the frame itself. Serial frames put the code at byte 2 and the payload after the header,
// with no offset: a chunk goes where the running pass of its code ended, or at 0.
void Kx56xBootLoader::handleFrame(std::span<const std::uint8_t> frame, EngineOutput& out) {
    std::uint8_t code;
    std::span<const std::uint8_t> payload;
    std::uint32_t offset = 0;
    if (transport_ == LabTransport::kUsb) {
        code = frame[0];
        if (isChunkCommand(code)) {
            offset = getLe32(frame, 3);
            payload = frame.subspan(7);
        } else if (LibraryCommands::isLibraryCommand(code)) {
            payload = frame.subspan(3);
        }
    } else {
        code = frame[2];
        payload = frame.subspan(kSerialHeader);
        offset = passCode_ == code ? passNext_ : 0;
    }

    std::uint32_t chunkNo = 0;
    if (isChunkCommand(code)) {
        // Example over USB: A8 at offsets 0, 256 and 512 is numbered 1, 2 and 3, and another A8 at
        // offset 0 starts again at 1.
        bool newPass = code != passCode_ || (transport_ == LabTransport::kUsb && offset == 0);
        chunkNo = newPass ? 1 : passChunks_ + 1;
    }
    FrameFaults faults = faults_.onFrame(code, chunkNo, code == 0xA7 || code == 0xA3);
    auto answer = execute(code, frame, payload, faults.verifyMismatch, out);
    ChipFaultPlan::shapeAnswer(faults, answer);
    sendAnswer(answer, faults, out);
}

std::vector<std::uint8_t> Kx56xBootLoader::execute(std::uint8_t code, std::span<const std::uint8_t> frame,
                                                   std::span<const std::uint8_t> payload, bool forceMismatch,
                                                   EngineOutput& out) {
    const bool usb = transport_ == LabTransport::kUsb;
    if (!isChunkCommand(code)) {
        passCode_ = 0;
    }
    // library_ sees every frame first; when it returns an answer, that answer is used and nothing
    // below runs.
    if (auto answer = library_.intercept(code, payload, out)) {
        return *answer;
    }
    switch (code) {
        case 0x55:
            // 0x55 answers AA over serial and is refused over USB.
            return usb ? kAckRefused : std::vector<std::uint8_t>{0xAA};
        case 0xAF:
            return informationRecord();
        case 0xA2: {
            // Bytes after the text are ignored; over serial the payload only has to start with the
            // text.
            auto text = usb ? frame.subspan(1, kIdentifyText.size()) : payload;
            bool match = text.size() >= kIdentifyText.size() &&
                         std::equal(kIdentifyText.begin(), kIdentifyText.end(), text.begin());
            return match ? kAckDone : kAckWrongModel;
        }
        case 0xA6: {
            auto keyBytes = usb ? frame.subspan(1, 4) : payload;
            if (keyBytes.size() != 4) {
                return kAckRefused;
            }
            std::copy(keyBytes.begin(), keyBytes.end(), key_);
            haveKey_ = true;
            return kAckDone;
        }
        case 0xA9:
            // Whole-flash erase needs a key, and any key is accepted.
            if (!haveKey_) {
                return kAckRefused;
            }
            chip_.eraseAllFlash();
            return kAckDone;
        case 0xA5:
            // The chip leaves its boot loader without answering; the lab's
            // boot loader is then ready for the next session at once.
            haveKey_ = false;
            return {};
        case 0xA8:
        case 0xA7:
        case 0xA3: {
            std::uint32_t offset = usb ? getLe32(frame, 3) : (passCode_ == code ? passNext_ : 0);
            return chunk(code, offset, payload, forceMismatch);
        }
        case 0xB5:
        case 0xB6:
        case 0xB7: {
            // USB: 1 zero, 2-3 length, 4-7 offset; serial payload: length, offset.
            auto fields = usb ? frame.subspan(2) : payload;
            if (fields.size() < 6 || !haveKey_) {
                return kAckRefused;
            }
            std::uint32_t length = getLe16(fields, 0);
            std::uint32_t offset = getLe32(fields, 2);
            if (offset >= chip_.spec().dataFlashSize) {
                return kAckOutOfRange;
            }
            if (code == 0xB5) {
                // A length of 0 erases 0x10000 bytes from the offset.
                chip_.eraseDataFlash(offset, length == 0 ? 0x10000 : length);
                return kAckDone;
            }
            if (code == 0xB7) {
                // A read returns at most 0x1000 bytes, whatever length is asked for.
                return dataFlashRead(offset, std::min<std::uint32_t>(length, 0x1000));
            }
            auto data = fields.subspan(6);
            if (data.size() != length) {
                return kAckRefused;
            }
            // Data past the end of DataFlash (a 4 KB frame on a 2 KB chip) is dropped.
            auto fit = std::min<std::size_t>(data.size(), chip_.spec().dataFlashSize - offset);
            // Example: at offset 0x600 on a 0x800-byte DataFlash, 0x1000 data bytes are cut to
            // 0x200.
            std::vector<std::uint8_t> plain(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(fit));
            xorWithKey(plain, offset, key_);
            return chip_.programDataFlash(offset, plain) ? kAckDone : kAckRefused;
        }
        default:
            return kAckRefused;
    }
}

// Over USB, offset 0 restarts a pass even with the same code; over serial, only a code change
// does. Every refusal clears passCode_, so on either transport the next chunk opens a new pass and
// must then be at offset 0.
std::vector<std::uint8_t> Kx56xBootLoader::chunk(std::uint8_t code, std::uint32_t offset,
                                                 std::span<const std::uint8_t> data, bool forceMismatch) {
    bool newPass = code != passCode_ || (transport_ == LabTransport::kUsb && offset == 0);
    if (newPass) {
        passCode_ = code;
        passNext_ = 0;
        passChunks_ = 0;
    }
    if (!haveKey_ || data.empty() || data.size() > kChunkUnit) {
        passCode_ = 0;
        return kAckRefused;
    }
    // Over serial the offset is always passNext_, so this check only refuses USB chunks.
    if (offset != passNext_) {
        // A chunk out of order: the chip does not guess where it belongs.
        passCode_ = 0;
        return kAckRefused;
    }
    if (!chip_.flashRangeValid(offset, static_cast<std::uint32_t>(data.size()))) {
        passCode_ = 0;
        return kAckOutOfRange;
    }
    std::vector<std::uint8_t> plain(data.begin(), data.end());
    xorWithKey(plain, offset, key_);

    std::vector<std::uint8_t> answer = kAckDone;
    if (code == 0xA8) {
        if (!chip_.programFlash(offset, plain)) {
            passCode_ = 0;
            return kAckRefused;
        }
    } else {
        // Example: a difference at byte 13 rounds to word 12 and answers 02 3D, from (256-12)/4. A
        // forced mismatch answers 02 40.
        std::int64_t differs = forceMismatch ? 0 : chip_.compareFlash(offset, plain, code == 0xA3);
        if (differs >= 0) {
            auto word = static_cast<std::uint32_t>(differs) & ~3u;
            answer = {0x02, static_cast<std::uint8_t>((kChunkUnit - word) / 4)};
        }
    }
    // passNext_ moves on after a mismatch too, so the Verify pass continues.
    passNext_ = offset + static_cast<std::uint32_t>(data.size());
    ++passChunks_;
    return answer;
}

// If readDataFlash returns fewer than `length` bytes, the rest is padded with the erased value.
// The whole reply is then scrambled with the key by offset, the same way written data is
// unscrambled.
std::vector<std::uint8_t> Kx56xBootLoader::dataFlashRead(std::uint32_t offset, std::uint32_t length) const {
    auto data = chip_.readDataFlash(offset, length);
    data.resize(length, chip_.spec().dataFlashErased);  // reading past the end gives erased bytes
    xorWithKey(data, offset, key_);
    return data;
}

// Builds 18 bytes that stay zero unless set: byte 0 is zero, the identity starts at byte 2, the
// version fills bytes 11 to 13, and the reported chip type is at byte 14.
std::vector<std::uint8_t> Kx56xBootLoader::informationRecord() const {
    const auto& spec = chip_.spec();
    std::vector<std::uint8_t> record(18, 0);
    record[0] = 0;  // valid
    std::copy(spec.identity.begin(), spec.identity.end(), record.begin() + 2);
    record[11] = spec.version[0];
    record[12] = spec.version[1];
    record[13] = spec.version[2];
    record[14] = spec.reportedChipType;
    return record;
}

}  // namespace zyn::sim
