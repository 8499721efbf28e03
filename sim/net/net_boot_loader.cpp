/*
 * Serves the network boot loader over a byte stream. receive gathers bytes into 4116-byte frames,
 * and handleFrame checks each frame's magic, length and checksum, asks the shared fault plan how
 * to disturb it, and passes it to execute to run against the LabChip. Chunk commands go through
 * chunk, which uses passCode_ and passNext_ to make chunks arrive numbered from zero without gaps.
 * A key set by 0xA7 must be held before erase, chunk or DataFlash commands run, and powerOnReset
 * drops it along with any half-gathered frame.
 */
#include "sim/net/net_boot_loader.h"

#include <algorithm>

namespace zyn::sim {
namespace {

constexpr std::size_t kDataOffset = 16;
constexpr std::size_t kChecksumOffset = 4112;

// Sum of all bytes kept to its low 16 bits: 300 bytes of 0xFF add to 76500 (0x12AD4), giving
// 0x2AD4.
std::uint32_t checksum(std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (auto b : data) {
        sum += b;
    }
    return sum & 0xFFFF;
}

bool isChunkCode(std::uint32_t code) {
    return code == 0xA5 || code == 0xA4 || code == 0xA6;
}

}  // namespace

// Magic, code, sequence and length go at offsets 0, 4, 8 and 12, the data from 16 and the checksum
// at 4112, so 16 + 4096 + 4 fills the 4116 bytes. Data past 4096 bytes is dropped, and the
// checksum covers only the bytes kept.
std::vector<std::uint8_t> buildNetFrame(std::uint32_t code, std::uint32_t sequence,
                                        std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame(kNetFrameSize, 0);
    auto n = std::min(data.size(), kNetChunk);
    putLe32(frame, 0, kNetRequestMagic);
    putLe32(frame, 4, code);
    putLe32(frame, 8, sequence);
    putLe32(frame, 12, static_cast<std::uint32_t>(n));
    std::copy_n(data.begin(), n, frame.begin() + kDataOffset);
    putLe32(frame, kChecksumOffset, checksum(data.first(n)));
    return frame;
}

NetBootLoader::NetBootLoader(LabChip& chip, ChipFaultPlan& faults) : chip_(chip), faults_(faults) {}

void NetBootLoader::powerOnReset() {
    pending_.clear();
    haveKey_ = false;
    ended_ = false;
    passCode_ = 0;
}

void NetBootLoader::receive(std::span<const std::uint8_t> bytes, EngineOutput& out) {
    while (!bytes.empty() && !unplugged_) {
        // take stops at the end of the current frame, so bytes of the next frame stay in bytes for
        // the next round of the loop.
        auto take = std::min(bytes.size(), kNetFrameSize - pending_.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (pending_.size() == kNetFrameSize) {
            std::vector<std::uint8_t> frame;
            frame.swap(pending_);
            handleFrame(frame, out);
            if (pending_.empty()) {
                frame.clear();
                pending_.swap(frame);  // the next frame reuses the room
            }
        }
    }
}

void NetBootLoader::handleFrame(std::span<const std::uint8_t> frame, EngineOutput& out) {
    std::uint32_t magic = getLe32(frame, 0);
    std::uint32_t code = getLe32(frame, 4);
    std::uint32_t sequence = getLe32(frame, 8);
    std::uint32_t n = getLe32(frame, 12);

    std::uint32_t chunkNo = 0;
    // chunkNo is this chunk's 1-based place in its pass, and 0 when chunk would refuse it as out
    // of order. With passCode_ 0xA5 and passNext_ 3, sequence 3 gives 4, sequence 0 gives 1 (a new
    // pass) and sequence 5 gives 0.
    if (isChunkCode(code)) {
        chunkNo = (code == passCode_ && sequence == passNext_) ? sequence + 1 : (sequence == 0 ? 1 : 0);
    }
    // The fault plan is asked before any check, so frames with a bad magic or checksum are counted
    // too.
    FrameFaults faults =
        faults_.onFrame(static_cast<std::uint8_t>(code), chunkNo, code == 0xA4 || code == 0xA6);

    std::vector<std::uint8_t> readData;
    std::uint32_t error;
    if (magic != kNetRequestMagic) {
        error = kNetBadMagic;
    } else if (n > kNetChunk) {
        error = kNetUnknown;
    } else if (checksum(frame.subspan(kDataOffset, n)) != getLe32(frame, kChecksumOffset)) {
        error = kNetChecksum;
    } else {
        error = execute(code, sequence, frame.subspan(kDataOffset, n), faults.verifyMismatch, readData);
    }
    // The override comes after execute has run, so flash may already have changed under a reported
    // error.
    if (faults.ack || faults.networkCode) {
        error = faults.networkCode.value_or(kNetUnknown);
    }

    // A 0xB1 answer is a full frame laid out like a request, with length and checksum covering
    // readData, which stays empty when the read failed. Every other answer is 512 bytes holding
    // only magic and error.
    std::vector<std::uint8_t> answer(code == 0xB1 ? kNetFrameSize : kNetAnswerSize, 0);
    putLe32(answer, 0, kNetAnswerMagic);
    putLe32(answer, 4, error);
    if (code == 0xB1) {
        putLe32(answer, 8, sequence);
        putLe32(answer, 12, static_cast<std::uint32_t>(readData.size()));
        std::copy(readData.begin(), readData.end(), answer.begin() + kDataOffset);
        putLe32(answer, kChecksumOffset, checksum(readData));
    }
    // The network answer carries a replaced acknowledge as its error code
    // (above), so only the cut and missing answers shape its bytes.
    if (faults.noAnswer) {
        answer.clear();
    } else if (faults.shortAck) {
        answer.resize(answer.size() / 2);
    }
    sendAnswer(answer, faults, out);
}

std::uint32_t NetBootLoader::execute(std::uint32_t code, std::uint32_t sequence,
                                     std::span<const std::uint8_t> data, bool forceMismatch,
                                     std::vector<std::uint8_t>& readData) {
    const auto& spec = chip_.spec();
    // Any command that is not a chunk ends the running pass, so later chunks must start again at
    // sequence 0.
    if (!isChunkCode(code)) {
        passCode_ = 0;
    }
    switch (code) {
        case 0xA7:
            if (data.size() != 4) {
                return kNetLocked;
            }
            std::copy(data.begin(), data.end(), key_);
            haveKey_ = true;
            ended_ = false;
            return kNetOk;
        case 0xA3:
            if (!haveKey_) {
                return kNetLocked;
            }
            chip_.eraseAllFlash();
            return kNetOk;
        case 0xA5:
        case 0xA4:
        case 0xA6:
            return chunk(code, sequence, data, forceMismatch);
        case 0xA1:
            haveKey_ = false;
            ended_ = true;
            return kNetOk;
        case 0xB0: {
            if (!haveKey_) {
                return kNetLocked;
            }
            // Widened to 64 bits so a large sequence cannot wrap back into range: sequence
            // 0x100000 gives 0x100000000, not 0.
            std::uint64_t offset = std::uint64_t{sequence} * kNetChunk;
            if (offset >= spec.dataFlashSize) {
                return kNetBadIndex;
            }
            auto at = static_cast<std::uint32_t>(offset);
            // One block frame erases the block and writes it.
            chip_.eraseDataFlash(at, kNetChunk);
            auto fit = std::min<std::size_t>(data.size(), spec.dataFlashSize - at);
            std::vector<std::uint8_t> plain(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(fit));
            xorWithKey(plain, at, key_);
            return chip_.programDataFlash(at, plain) ? kNetOk : kNetProgramFailed;
        }
        case 0xB1: {
            if (!haveKey_) {
                return kNetLocked;
            }
            std::uint64_t offset = std::uint64_t{sequence} * kNetChunk;
            if (offset >= spec.dataFlashSize) {
                return kNetBadIndex;
            }
            readData = chip_.readDataFlash(static_cast<std::uint32_t>(offset), kNetChunk);
            xorWithKey(readData, offset, key_);
            return kNetOk;
        }
        default:
            return kNetUnknown;
    }
}

std::uint32_t NetBootLoader::chunk(std::uint32_t code, std::uint32_t sequence,
                                   std::span<const std::uint8_t> data, bool forceMismatch) {
    // A different code or sequence 0 starts a new pass. After any failure below, passCode_ is 0,
    // so the next chunk must be sequence 0. For example, after 0xA5 chunks 0 and 1, chunk 3 is
    // refused, and a following chunk 2 is refused as well.
    if (code != passCode_ || sequence == 0) {
        passCode_ = code;
        passNext_ = 0;
    }
    if (!haveKey_) {
        passCode_ = 0;
        return kNetLocked;
    }
    if (sequence != passNext_) {
        passCode_ = 0;
        return kNetBadIndex;
    }
    std::uint64_t offset = std::uint64_t{sequence} * kNetChunk;
    // Empty data or a chunk running past flashSize ends the pass. A program chunk reports a
    // program failure here, and the two compare codes report a bad index.
    if (data.empty() || offset + data.size() > chip_.spec().flashSize) {
        passCode_ = 0;
        return code == 0xA5 ? kNetProgramFailed : kNetBadIndex;
    }
    auto at = static_cast<std::uint32_t>(offset);
    std::vector<std::uint8_t> plain(data.begin(), data.end());
    xorWithKey(plain, at, key_);
    // The pass advances before programming or comparing, so a failed program or a mismatch still
    // lets the next sequence number through.
    ++passNext_;
    if (code == 0xA5) {
        return chip_.programFlash(at, plain) ? kNetOk : kNetProgramFailed;
    }
    bool same = !forceMismatch && chip_.compareFlash(at, plain, code == 0xA6) < 0;
    return same ? kNetOk : kNetVerifyMismatch;
}

}  // namespace zyn::sim
