/*
 * Runs the library's whole operations over any FrameSession: programming or verifying a code
 * image, and writing or reading DataFlash. Each operation checks that the chip is known and sends
 * a freshly drawn download key. It then opens and finishes logged steps in order, stopping at the
 * first failure. Data on the wire is scrambled here with the current key, so each new key is
 * followed by rescrambling or descrambling with it.
 */
#include "sim/isplib/library_operations.h"

#include <algorithm>
#include <vector>

namespace zyn::isplib {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte offset of the 32-bit header word, which is written low byte first.
constexpr std::size_t kHeaderWord = 20;

// KX56x chips take their option word from the image's header word.
void applyHeaderWord(Bytes& image, std::uint32_t optionWord) {
    // A short image is padded with zeros so that the four header bytes exist. The bits are ORed
    // in, so bits already set stay set: option word 0x05 becomes 0x40000005, so byte 20 gets 0x05
    // and byte 23 gets 0x40.
    if (image.size() < kHeaderWord + 4) {
        image.resize(kHeaderWord + 4, 0);
    }
    const std::uint32_t bits = optionWord | 0x40000000u;
    for (std::size_t i = 0; i < 4; ++i) {
        image[kHeaderWord + i] |= static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

bool sendKey(FrameSession& session, const LibraryLog& log, isp::DownloadKey& key) {
    // A new key is drawn on each call and handed back to the caller, which scrambles with it.
    key = isp::DrawDownloadKey();
    log.step("Handshake...", "握手中...");
    return log.finish(session.key(key));
}

// Scrambles (or unscrambles) a copy with the key, byte i with key byte i mod 4.
Bytes scrambled(std::span<const std::uint8_t> data, const isp::DownloadKey& key) {
    // The copy is padded to a multiple of four for ScrambleImage, which is given the real length;
    // the copy is then cut back to that length.
    Bytes copy(isp::roundUp4(data.size()), 0);
    std::copy(data.begin(), data.end(), copy.begin());
    isp::ScrambleImage(copy, data.size(), key);
    copy.resize(data.size());
    return copy;
}

bool knownChip(const ChipFacts& chip, const LibraryLog& log) {
    if (!chip.known) {
        log.line(LogLevel::kError, "Unknown chip", "未知芯片");
    }
    return chip.known;
}

}  // namespace

bool programImage(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                  std::span<const std::uint8_t> image, bool verifyOnly) {
    const ChipFacts chip = options.chip();
    Bytes work(image.begin(), image.end());
    // Only KX56x images get the header word; the other series send their options in
    // writeConfiguration.
    if (options.series() == Series::kKX56x) {
        applyHeaderWord(work, options.kx56xOptionWord());
    }
    isp::DownloadKey key{};
    bool ok = knownChip(chip, log) && sendKey(session, log, key);
    // The unscrambled image stays in work so that the verify pass can be scrambled again under a
    // later key.
    Bytes wire = ok ? scrambled(work, key) : Bytes{};
    if (ok && !verifyOnly) {
        log.step("Erase...", "擦除中...");
        ok = log.finish(session.eraseFlash(chip));
        if (ok) {
            log.step("Program...", "编程中...");
            ok = log.finish(session.transfer(Pass::kProgram, wire));
        }
    }
    if (ok) {
        log.step("Verify...", "校验中...");
        if (!verifyOnly) {
            // A key the chip misread on a line without checksums would
            // descramble the verify as it did the program pass, so the
            // verify runs under a key handed over afresh.
            key = isp::DrawDownloadKey();
            ok = session.key(key);
            wire = scrambled(work, key);
        }
        ok = log.finish(ok && session.transfer(Pass::kVerify, wire));
    }
    if (ok && !verifyOnly) {
        log.step("Configure...", "写配置...");
        ok = log.finish(session.writeConfiguration(options));
    }
    // End is sent on every path, success or failure, with the run-after-download flag.
    session.end(options.runAfterDownload());
    return ok;
}

bool writeDataFlash(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                    std::uint32_t offset, std::span<const std::uint8_t> data, bool eraseOnly,
                    std::uint32_t& done) {
    done = 0;
    const ChipFacts chip = options.chip();
    if (!knownChip(chip, log)) {
        return false;
    }
    // The offset is checked against the size before size - offset is computed, so the subtraction
    // cannot wrap. With size 0x800 and offset 0x400, 0x500 bytes are refused because 0x500 >
    // 0x400.
    if (offset % session.dataFlashBlock() != 0 || offset > chip.dataFlashSize ||
        data.size() > chip.dataFlashSize - offset) {
        log.line(LogLevel::kError, "Data size error", "数据大小错误");
        return false;
    }
    isp::DownloadKey key{};
    if (!sendKey(session, log, key)) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(data.size());
    log.step("Erase DataFlash...", "擦除DataFlash...");
    if (!log.finish(session.eraseDataFlash(chip, offset, length))) {
        return false;
    }
    // An erase-only call counts the whole length as done and skips programming and verifying.
    if (eraseOnly) {
        done = length;
        return true;
    }
    const Bytes wire = scrambled(data, key);
    log.step("Program DataFlash...", "编程DataFlash...");
    if (!log.finish(session.writeDataFlash(chip, offset, wire, options.erasedDataFlashByte()))) {
        return false;
    }
    Bytes back(data.size());
    log.step("Verify DataFlash...", "校验DataFlash...");
    // The read-back runs under a fresh key, as the program image's verify does.
    key = isp::DrawDownloadKey();
    bool same = session.key(key) && session.readDataFlash(chip, offset, back);
    if (same) {
        // Chips that return DataFlash plain are compared directly; for the others the read-back is
        // first descrambled with the key drawn for it.
        const Bytes plain = session.dataFlashReadsPlain() ? back : scrambled(back, key);
        same = std::equal(plain.begin(), plain.end(), data.begin());
    }
    // done stays 0 unless the verify matched.
    if (log.finish(same)) {
        done = length;
    }
    return same;
}

bool readDataFlash(FrameSession& session, const LibraryOptions& options, const LibraryLog& log,
                   std::uint32_t offset, std::span<std::uint8_t> out) {
    const ChipFacts chip = options.chip();
    if (!knownChip(chip, log)) {
        return false;
    }
    if (offset % session.dataFlashBlock() != 0 || offset > chip.dataFlashSize ||
        out.size() > chip.dataFlashSize - offset) {
        log.line(LogLevel::kError, "Data size error", "数据大小错误");
        return false;
    }
    isp::DownloadKey key{};
    if (!sendKey(session, log, key)) {
        return false;
    }
    log.step("Read DataFlash...", "读DataFlash...");
    if (!log.finish(session.readDataFlash(chip, offset, out))) {
        return false;
    }
    // out is descrambled in place with the key sent for this read.
    if (!session.dataFlashReadsPlain()) {
        const Bytes plain = scrambled(out, key);
        std::copy(plain.begin(), plain.end(), out.begin());
    }
    return true;
}

}  // namespace zyn::isplib
