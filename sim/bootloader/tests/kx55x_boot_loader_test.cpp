/*
 * Tests the KX55x boot loader over USB and over serial lines by driving frame bodies through a
 * Chip55 fixture and checking the answer bytes and the resulting LabChip state. body, chunkBody
 * and envelope build the frames: a code with a length byte, a chunk with a little-endian 16-bit
 * address, and on serial the 61 9E header plus an 8-bit sum. Chip55::program runs the usual Key,
 * block erase and scrambled Program sequence that most tests start from. The cases cover identify
 * and version answers, refusals, the configuration word and record, chunk order within a pass,
 * DataFlash, and the keyless serial download.
 */
#include "sim/bootloader/kx55x_boot_loader.h"

#include <gtest/gtest.h>

#include <numeric>

#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

// This is the session key sent with Key (A6). test::scrambled encodes images with it, so the
// loader's descrambling must restore the plain bytes.
constexpr std::uint8_t kKey[4] = {0x13, 0x57, 0x9B, 0xDF};

Bytes body(std::uint8_t code, const Bytes& fields) {
    // The length byte holds the field count; a count over 255 would wrap.
    Bytes b{code, static_cast<std::uint8_t>(fields.size())};
    b.insert(b.end(), fields.begin(), fields.end());
    return b;
}

Bytes chunkBody(std::uint8_t code, std::uint16_t address, const Bytes& data) {
    // The length byte counts the data only, and the address follows low byte first.
    Bytes b{code, static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address),
            static_cast<std::uint8_t>(address >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes envelope(const Bytes& b) {
    Bytes f{0x61, 0x9E};
    f.insert(f.end(), b.begin(), b.end());
    // The checksum is the low byte of the sum of the body, header excluded. For example, the body
    // A5 02 00 00 gives A7, as in the end frame below.
    f.push_back(static_cast<std::uint8_t>(std::accumulate(b.begin(), b.end(), 0u)));
    return f;
}

// The tests expect each KX55x chip to answer its own type byte for this text, such as 52 00 on a
// KX552, while a KX563 text is refused 03 00.
Bytes identifyBody() {
    std::string text = "USB DBG KX559 & ISP";
    return body(0xA2, Bytes(text.begin(), text.end()));
}

struct Chip55 {
    explicit Chip55(LabTransport t, const std::string& model = "KX552", const std::string& version = "2.20")
        : chip(test::labSpec(model, version)), loader(chip, t), transport(t) {}
    LabChip chip;
    Kx55xBootLoader loader;
    LabTransport transport;

    Bytes send(const Bytes& b) {
        EngineOutput out;
        // Serial frames arrive inside one envelope with no end of transfer; USB frames go bare and
        // endOfTransfer closes the transfer.
        if (transport == LabTransport::kSerial) {
            loader.receive(envelope(b), out);
        } else {
            Bytes padded = b;
            loader.receive(padded, out);
            loader.endOfTransfer(out);
        }
        return out.bytes;
    }

    // Key, block erase, Program in 60-byte chunks from `base`.
    void program(const Bytes& image, std::uint16_t base = 0) {
        ASSERT_EQ(send(body(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]})), (Bytes{0, 0}));
        // Blocks are erased only for an image at 0; a second image at another base relies on the
        // earlier erase.
        if (base == 0) {
            // There is one A9 per 1 KB block across the whole flash, which is 16 frames on a 16 KB
            // KX552.
            for (std::uint32_t a = 0; a < chip.spec().flashSize; a += 1024) {
                ASSERT_EQ(send(body(0xA9, {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8)})),
                          (Bytes{0, 0}));
            }
        }
        // The whole image is scrambled once and then cut into 60-byte chunks, so scrambling counts
        // from the image start across chunk boundaries.
        auto wire = test::scrambled(image, kKey);
        for (std::size_t at = 0; at < wire.size(); at += 60) {
            Bytes data(wire.begin() + at, wire.begin() + std::min(at + 60, wire.size()));
            ASSERT_EQ(send(chunkBody(0xA8, static_cast<std::uint16_t>(base + at), data)), (Bytes{0, 0}));
        }
    }
};

TEST(Kx55xSerial, EndFrameFromTheTableIsTakenWithoutAnswer) {
    Chip55 c(LabTransport::kSerial);
    ASSERT_EQ(c.send(body(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]})), (Bytes{0, 0}));
    EngineOutput out;
    // This is the End frame, code A5 with two zero fields and checksum A7; it gets no answer and
    // ends the session.
    Bytes end{0x61, 0x9E, 0xA5, 0x02, 0x00, 0x00, 0xA7};
    c.loader.receive(end, out);
    EXPECT_TRUE(out.bytes.empty());
    // The session is over: the key is gone.
    EXPECT_EQ(c.send(body(0xA9, {0, 0})), (Bytes{0x01, 0x00}));
}

TEST(Kx55xSerial, DamagedFrameAsksForARetry) {
    Chip55 c(LabTransport::kSerial);
    auto frame = envelope(body(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]}));
    // Flipping a bit in the first key byte means the checksum no longer matches.
    frame[4] ^= 0x40;
    EngineOutput out;
    c.loader.receive(frame, out);
    // 55 AA asks the host to send the frame again, and the frame itself is dropped.
    EXPECT_EQ(out.bytes, (Bytes{0x55, 0xAA}));
    EXPECT_EQ(c.send(body(0xA9, {0, 0})), (Bytes{0x01, 0x00})) << "a damaged Key must not unlock";
}

TEST(Kx55xSerial, FullDownloadLeavesTheImageAndConfiguration) {
    Chip55 c(LabTransport::kSerial);  // KX552: 16 KB
    // Identify answers the chip type, 52 for a KX552, and BB answers the version, 22 for 2.20.
    EXPECT_EQ(c.send(identifyBody()), (Bytes{0x52, 0x00}));
    EXPECT_EQ(c.send(body(0xBB, {})), (Bytes{0x22, 0x00}));
    auto image = test::pattern(1000);
    c.program(image);
    // B8 writes the configuration word FF 4C, which reads back little-endian as 0x4CFF below.
    EXPECT_EQ(c.send(body(0xB8, {0xFF, 0x4C})), (Bytes{0, 0}));
    EXPECT_EQ(c.send(body(0xB9, {})).size(), 8u) << "version 2.20 answers 8 bytes";
    auto wire = test::scrambled(image, kKey);
    for (std::size_t at = 0; at < wire.size(); at += 60) {
        Bytes data(wire.begin() + at, wire.begin() + std::min<std::size_t>(at + 60, wire.size()));
        ASSERT_EQ(c.send(chunkBody(0xA7, static_cast<std::uint16_t>(at), data)), (Bytes{0, 0})) << at;
    }
    // BA writes the 8-byte configuration record, whose byte 4 (FE here) is checked below.
    EXPECT_EQ(c.send(body(0xBA, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x4C})), (Bytes{0, 0}));

    auto flash = c.chip.flashSnapshot();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(c.chip.configWord(), 0x4CFF);
    EXPECT_TRUE(c.chip.configRecord().written);
    EXPECT_EQ(c.chip.configRecord().bytes[4], 0xFE);
}

TEST(Kx55xUsb, ConfigurationWordIsKeptUntilTheNextErase) {
    Chip55 c(LabTransport::kUsb, "KX552", "1.50");
    c.program(test::pattern(120));
    EXPECT_EQ(c.send(body(0xB8, {0xFF, 0x42})), (Bytes{0, 0}));
    // With version 1.50, a second B8 before any erase is refused 40 00, and the first word stays
    // in place.
    EXPECT_EQ(c.send(body(0xB8, {0xFF, 0x4E})), (Bytes{0x40, 0x00}));
    EXPECT_EQ(c.send(body(0xB9, {})), (Bytes{0xFF, 0x42})) << "version 1.50 answers 2 bytes";
    c.program(test::pattern(120));  // erases block 0 again
    // After that erase, B8 is accepted again.
    EXPECT_EQ(c.send(body(0xB8, {0xFF, 0x4E})), (Bytes{0, 0}));
}

TEST(Kx55xUsb, IdentifyPaddedTo63BytesAndVersionQuery) {
    Chip55 c(LabTransport::kUsb, "KX559", "0xFF00");
    auto identify = identifyBody();
    identify.resize(63, 0);
    // A USB identify padded with zeros to 63 bytes is still recognised.
    EXPECT_EQ(c.send(identify), (Bytes{0x59, 0x00}));
    Bytes version(2, 0);
    version[0] = 0xBB;
    // The BB frame's length byte is 0, and the version still comes back.
    EXPECT_EQ(c.send(version), (Bytes{0xFF, 0x00}));
}

TEST(Kx55xUsb, RefusesWhatARealBootLoaderRefuses) {
    struct Case {
        const char* what;
        bool keyed;
        Bytes frame;
        Bytes answer;
    };
    // Addresses are little-endian: 00 40 is 0x4000, the first byte past the KX552's 16 KB, and 20
    // bytes at 0x3FF0 reach 0x4004. A length of 63 after the two-byte header asks for 65 bytes of
    // a 64-byte body.
    const Case cases[] = {
        {"erase without key", false, body(0xA9, {0, 0}), {0x01, 0x00}},
        {"erase not on a block", true, body(0xA9, {0x10, 0}), {0x04, 0x00}},
        {"erase past the flash", true, body(0xA9, {0x00, 0x40}), {0x04, 0x00}},
        {"program not erased", true, chunkBody(0xA8, 0, Bytes(60, 0)), {0x01, 0x00}},
        {"program past the flash", true, chunkBody(0xA8, 0x3FF0, Bytes(20, 0)), {0x04, 0x00}},
        {"chunk longer than 60", true, chunkBody(0xA8, 0, Bytes(61, 0)), {0x01, 0x00}},
        {"length byte past 64-byte body", true, Bytes{0xA6, 63}, {0x01, 0x00}},
        {"bad configuration record",
         true,
         body(0xBA, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x4C}),
         {0x01, 0x00}},
        {"KX56x identify text",
         false,
         [] {
             std::string t = "USB DBG KX563 & ISP";
             return body(0xA2, Bytes(t.begin(), t.end()));
         }(),
         {0x03, 0x00}},
    };
    for (const auto& k : cases) {
        Chip55 c(LabTransport::kUsb);
        // All-zero flash leaves nothing erased, so keyed Program answers 01 00. The out-of-range
        // chunk still answers 04 00, so the range is checked before the erased state.
        c.chip.loadFlash(Bytes(16384, 0x00));
        if (k.keyed) {
            ASSERT_EQ(c.send(body(0xA6, {1, 2, 3, 4})), (Bytes{0, 0}));
        }
        EXPECT_EQ(c.send(k.frame), k.answer) << k.what;
    }
}

TEST(Kx55xUsb, ChunksMustNotGoBackInsideAPass) {
    Chip55 c(LabTransport::kUsb);
    c.program(test::pattern(120));
    auto wire = test::scrambled(test::pattern(120), kKey);
    // A3 at address 0 is accepted once, then refused when the next chunk goes back to 0. The BB
    // frame ends the pass, after which address 0 is taken again.
    EXPECT_EQ(c.send(chunkBody(0xA3, 0, Bytes(wire.begin(), wire.begin() + 60))), (Bytes{0, 0}));
    EXPECT_EQ(c.send(chunkBody(0xA3, 0, Bytes(wire.begin(), wire.begin() + 60))), (Bytes{0x01, 0x00}));
    EXPECT_EQ(c.send(body(0xBB, {})).size(), 2u);  // any other frame ends the pass
    EXPECT_EQ(c.send(chunkBody(0xA3, 0, Bytes(wire.begin(), wire.begin() + 60))), (Bytes{0, 0}));
}

TEST(Kx55xUsb, IapImageIsScrambledFromItsOwnBase) {
    Chip55 c(LabTransport::kUsb);
    auto user = test::pattern(100);
    // The user image at 0 erases the flash. The second program at 0x3001 skips the erase, so both
    // images must survive side by side.
    c.program(user);
    auto iap = test::pattern(70, 5);
    c.program(iap, 0x3001);  // an odd base: scrambling counts from the image, not the address
    auto flash = c.chip.flashSnapshot();
    EXPECT_TRUE(std::equal(iap.begin(), iap.end(), flash.begin() + 0x3001));
    EXPECT_TRUE(std::equal(user.begin(), user.end(), flash.begin()));
}

TEST(Kx55xUsb, VerifyMismatchCountsWordsToTheEndOfA64ByteUnit) {
    Chip55 c(LabTransport::kUsb);
    auto image = test::pattern(120);
    c.program(image);
    auto wire = test::scrambled(image, kKey);
    wire[60 + 41] ^= 1;  // word at 40 of the second chunk
    EXPECT_EQ(c.send(chunkBody(0xA7, 0, Bytes(wire.begin(), wire.begin() + 60))), (Bytes{0, 0}));
    // The first chunk still verifies, and the second reports the flipped byte with 02 06.
    EXPECT_EQ(c.send(chunkBody(0xA7, 60, Bytes(wire.begin() + 60, wire.end()))), (Bytes{0x02, 0x06}));
}

TEST(Kx55xUsb, DataFlashWriteAndWholeRead) {
    Chip55 c(LabTransport::kUsb, "KX552");  // 1 KB at 0xF000
    auto data = test::pattern(1024, 4);
    auto wire = test::scrambled(data, kKey);
    ASSERT_EQ(c.send(body(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]})), (Bytes{0, 0}));
    // B5 erases the DataFlash from its address. 0xF400 is one past the 1 KB at 0xF000, so it is
    // refused 04 00.
    ASSERT_EQ(c.send(body(0xB5, {0x00, 0xF0})), (Bytes{0, 0}));
    EXPECT_EQ(c.send(body(0xB5, {0x00, 0xF4})), (Bytes{0x04, 0x00})) << "past the DataFlash";
    int frames = 0;
    for (std::size_t at = 0; at < wire.size(); at += 60, ++frames) {
        Bytes part(wire.begin() + at, wire.begin() + std::min<std::size_t>(at + 60, wire.size()));
        auto address = static_cast<std::uint16_t>(0xF000 + at);
        ASSERT_EQ(c.send(chunkBody(0xB6, address, part)), (Bytes{0, 0}));
    }
    // 1024 bytes in 60-byte parts take 18 frames, the last carrying 4 bytes.
    EXPECT_EQ(frames, 18);
    EXPECT_EQ(c.send(body(0xB7, {})), data) << "the read answer is the plain DataFlash";
}

TEST(Kx55xEngine, Kx54xChipsAndTheKx555EraseDataFlashToZero) {
    struct Case {
        const char* model;
        LabTransport transport;
        std::uint8_t type;
        std::uint8_t erased;
    };
    // These match labSeriesFacts: the KX54x chips and the KX555 erase to 00, while the KX559 keeps
    // FF.
    const Case cases[] = {
        {"KX541", LabTransport::kUsb, 0x41, 0x00},
        {"KX549C", LabTransport::kSerial, 0x4C, 0x00},
        {"KX555", LabTransport::kSerial, 0x55, 0x00},
        {"KX559", LabTransport::kUsb, 0x59, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Chip55 chip(c.transport, c.model);
        const auto size = chip.chip.spec().dataFlashSize;
        const auto base = static_cast<std::uint16_t>(chip.chip.spec().dataFlashAddress);
        const Bytes lo{static_cast<std::uint8_t>(base), static_cast<std::uint8_t>(base >> 8)};
        EXPECT_EQ(chip.send(identifyBody()), (Bytes{c.type, 0x00}));
        // Before any write, B7 reads the whole DataFlash as the erased value.
        EXPECT_EQ(chip.send(body(0xB7, {})), Bytes(size, c.erased));

        ASSERT_EQ(chip.send(body(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]})), (Bytes{0, 0}));
        ASSERT_EQ(chip.send(body(0xB5, lo)), (Bytes{0, 0}));
        const Bytes data{0x00, 0x5A, 0xFF, 0x01};
        EXPECT_EQ(chip.send(chunkBody(0xB6, base, test::scrambled(data, kKey))), (Bytes{0, 0}));
        // The same four bytes at the same address are refused 01 00 the second time.
        EXPECT_EQ(chip.send(chunkBody(0xB6, base, test::scrambled(data, kKey))), (Bytes{1, 0}))
            << "written bytes are no longer erased";
        Bytes expected(size, c.erased);
        std::copy(data.begin(), data.end(), expected.begin());
        EXPECT_EQ(chip.send(body(0xB7, {})), expected);

        EXPECT_EQ(chip.send(body(0xB8, {0xFF, 0xBF})), (Bytes{0, 0}));
        auto word = chip.send(body(0xB9, {}));
        ASSERT_GE(word.size(), 2u);
        // B9 answers at least the word, low byte first, so FF BF reads back as 0xBFFF.
        EXPECT_EQ(word[0] | word[1] << 8, 0xBFFF);
    }
}

TEST(Kx55xSerial, KeylessDownloadWhenTheRecordAllowsIt) {
    Chip55 c(LabTransport::kSerial);
    ASSERT_EQ(c.send(body(0xA6, {1, 2, 3, 4})), (Bytes{0, 0}));
    ASSERT_EQ(c.send(body(0xBA, {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x4C})), (Bytes{0, 0}));
    EngineOutput out;
    // The End frame closes the session and drops the key.
    c.loader.receive(envelope(Bytes{0xA5, 0x02, 0x00, 0x00}), out);
    EXPECT_EQ(c.send(body(0xA9, {0, 0})), (Bytes{0x01, 0x00})) << "bit 0 clear: key needed";

    ASSERT_EQ(c.send(body(0xA6, {1, 2, 3, 4})), (Bytes{0, 0}));
    // With byte 4 of the record at FF, the loader takes Erase and Program after End without a new
    // Key.
    ASSERT_EQ(c.send(body(0xBA, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4C})), (Bytes{0, 0}));
    c.loader.receive(envelope(Bytes{0xA5, 0x02, 0x00, 0x00}), out);
    EXPECT_EQ(c.send(body(0xA9, {0, 0})), (Bytes{0, 0}));
    // The two raw bytes go to addresses 0 and 1.
    EXPECT_EQ(c.send(chunkBody(0xA8, 0, {0xAB, 0xCD})), (Bytes{0, 0}));
    EXPECT_EQ(c.chip.flashSnapshot()[1], 0xCD) << "keyless data is not scrambled";
}

}  // namespace
}  // namespace zyn::sim
