/*
 * Exercises the KX56x boot-loader engine on KX561 and KX565 lab chips over USB and serial, with
 * frames built by hand. USB tests go through UsbChip::send, which feeds one whole transfer to
 * receive and closes it with endOfTransfer, so each call returns the replies to one frame. Serial
 * tests push a byte stream through receive and call lineIdle where a frame is torn. Images travel
 * XORed with kKey by index mod 4, while the chip's flash and DataFlash snapshots are compared with
 * the plain data, so the engine must remove the key on the way in. Memory commands are accepted in
 * the order Key, Erase, then Program chunks at ascending 256-byte offsets.
 */
#include "sim/bootloader/kx56x_boot_loader.h"

#include <gtest/gtest.h>

#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

// Sent by every Key frame and used by test::scrambled for all wire data. If the two ever differed,
// flash would end up holding bytes that no longer match the plain image.
constexpr std::uint8_t kKey[4] = {0x5A, 0xC3, 0x11, 0x9F};

Bytes usbKey() {
    // Key frame: code 0xA6 followed by the four key bytes, with no length field.
    return {0xA6, kKey[0], kKey[1], kKey[2], kKey[3]};
}

Bytes usbChunk(std::uint8_t code, std::uint32_t offset, const Bytes& data) {
    // The header is the code, a 16-bit little-endian data length and a 32-bit little-endian
    // offset. For example, 256 bytes at offset 256 give A8 00 01 00 01 00 00, making a 263-byte
    // frame.
    Bytes f{code,
            static_cast<std::uint8_t>(data.size()),
            static_cast<std::uint8_t>(data.size() >> 8),
            static_cast<std::uint8_t>(offset),
            static_cast<std::uint8_t>(offset >> 8),
            static_cast<std::uint8_t>(offset >> 16),
            static_cast<std::uint8_t>(offset >> 24)};
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes serial(std::uint8_t code, const Bytes& payload = {}) {
    // Serial frame: the two bytes 61 9E, the code, a 16-bit little-endian payload length, then the
    // payload. No check byte follows.
    Bytes f{0x61, 0x9E, code, static_cast<std::uint8_t>(payload.size()),
            static_cast<std::uint8_t>(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Each test builds its own UsbChip, so key, erase and chunk-order state never carry over from one
// test to the next.
struct UsbChip {
    LabChip chip{test::labSpec("KX561")};
    Kx56xBootLoader loader{chip, LabTransport::kUsb};

    // One bulk transfer and the answer it produced.
    Bytes send(const Bytes& frame) {
        EngineOutput out;
        loader.receive(frame, out);
        // receive and endOfTransfer share out, so the returned bytes are everything either of them
        // answered for this one transfer.
        loader.endOfTransfer(out);
        return out.bytes;
    }

    // Key, Erase and the scrambled image in 256-byte Program frames.
    void download(const Bytes& image) {
        ASSERT_EQ(send(usbKey()), (Bytes{0, 0}));
        ASSERT_EQ(send({0xA9, 0, 0, 0, 0}), (Bytes{0, 0}));
        // The image is scrambled from offset 0, matching the offsets the Program chunks carry. A
        // 300-byte image goes as chunks of 256 and 44 bytes at offsets 0 and 256.
        auto wire = test::scrambled(image, kKey);
        for (std::size_t at = 0; at < wire.size(); at += 256) {
            Bytes chunk(wire.begin() + at, wire.begin() + std::min(at + 256, wire.size()));
            ASSERT_EQ(send(usbChunk(0xA8, static_cast<std::uint32_t>(at), chunk)), (Bytes{0, 0})) << at;
        }
    }
};

TEST(Kx56xUsb, ImageOf257BytesGoesInAsTwoProgramFramesAndVerifies) {
    UsbChip c;
    auto image = test::pattern(257);
    auto wire = test::scrambled(image, kKey);
    ASSERT_EQ(c.send(usbKey()), (Bytes{0, 0}));
    ASSERT_EQ(c.send({0xA9, 0, 0, 0, 0}), (Bytes{0, 0}));
    auto first = usbChunk(0xA8, 0, Bytes(wire.begin(), wire.begin() + 256));
    auto second = usbChunk(0xA8, 256, Bytes(wire.begin() + 256, wire.end()));
    // Since 257 = 256 + 1, the first frame is the 7-byte header plus 256 bytes (263) and the
    // second is the header plus one byte (8).
    ASSERT_EQ(first.size(), 263u);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(c.send(first), (Bytes{0, 0}));
    EXPECT_EQ(c.send(second), (Bytes{0, 0}));
    // Verify 0xA7 takes the same scrambled chunks at the same offsets as Program.
    EXPECT_EQ(c.send(usbChunk(0xA7, 0, Bytes(wire.begin(), wire.begin() + 256))), (Bytes{0, 0}));
    EXPECT_EQ(c.send(usbChunk(0xA7, 256, Bytes(wire.begin() + 256, wire.end()))), (Bytes{0, 0}));
    EXPECT_TRUE(c.send({0xA5, 0, 0}).empty()) << "End is never acknowledged";

    auto flash = c.chip.flashSnapshot();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    // Everything past byte 257 still reads kErased, so Program wrote only the bytes it was sent.
    EXPECT_TRUE(std::all_of(flash.begin() + 257, flash.end(), [](auto b) { return b == kErased; }));
}

TEST(Kx56xUsb, FramesSplitIntoPacketsAreJoined) {
    UsbChip c;
    c.download(test::pattern(300));
    // A Verify frame of 263 bytes arriving as 64-byte pieces of one transfer.
    auto wire = test::scrambled(test::pattern(300), kKey);
    auto frame = usbChunk(0xA7, 0, Bytes(wire.begin(), wire.begin() + 256));
    EngineOutput out;
    // The 263-byte frame arrives as pieces of 64, 64, 64, 64 and 7 bytes inside one transfer. The
    // single 00 00 reply shows the pieces were joined into one Verify rather than answered one by
    // one.
    for (std::size_t at = 0; at < frame.size(); at += 64) {
        c.loader.receive(std::span(frame).subspan(at, std::min<std::size_t>(64, frame.size() - at)), out);
    }
    c.loader.endOfTransfer(out);
    EXPECT_EQ(out.bytes, (Bytes{0, 0}));
}

TEST(Kx56xUsb, VerifyMismatchCountsWordsToTheEndOfTheUnit) {
    UsbChip c;
    auto image = test::pattern(1024);
    c.download(image);
    auto wire = test::scrambled(image, kKey);
    wire[3 * 256 + 237] ^= 0x01;  // inside the word at 236 of the fourth chunk
    // The first three chunks are unchanged and each verifies with 00 00, so only the fourth can
    // report a mismatch.
    for (int chunk = 0; chunk < 3; ++chunk) {
        Bytes data(wire.begin() + chunk * 256, wire.begin() + (chunk + 1) * 256);
        ASSERT_EQ(c.send(usbChunk(0xA3, chunk * 256, data)), (Bytes{0, 0}));
    }
    // The reply is status 02 followed by 05: the number of words from the flipped one to the end
    // of the 256-byte chunk, namely 236, 240, 244, 248 and 252, or (256 - 236) / 4.
    Bytes fourth(wire.begin() + 768, wire.end());
    // The tool reports (3 + 1) * 256 - 4 * 5 = 0x3EC.
    EXPECT_EQ(c.send(usbChunk(0xA3, 768, fourth)), (Bytes{0x02, 0x05}));
}

TEST(Kx56xUsb, HeaderWordIsComparedOnlyByTheFullVerify) {
    UsbChip c;
    auto image = test::pattern(256);
    c.download(image);
    auto wire = test::scrambled(image, kKey);
    wire[21] ^= 0xFF;  // the option word at offset 20
    // Verify 0xA3 passes despite the flipped byte 21, which lies in the word at 20 that this
    // command skips.
    EXPECT_EQ(c.send(usbChunk(0xA3, 0, wire)), (Bytes{0, 0}));
    // 0xA7 does compare that word and answers 02 followed by (256 - 20) / 4 = 59 = 0x3B words to
    // the end of the chunk.
    EXPECT_EQ(c.send(usbChunk(0xA7, 0, wire)), (Bytes{0x02, 0x3B}));
}

TEST(Kx56xUsb, RefusesWhatARealBootLoaderRefuses) {
    const Bytes chunk(256, 0x00);
    struct Case {
        const char* what;
        std::vector<Bytes> before;
        Bytes frame;
        Bytes answer;
    };
    // Answer 01 refuses a command; 03 answers identify text naming the KX55x series. The oversized
    // chunk comes at 256, the offset due after the chunk at 0, and carries 65536 - 256 + 1 = 65281
    // bytes, a length the 16-bit field still holds as 01 FF. The out-of-order chunk comes at 512
    // with no chunk before it.
    const Case cases[] = {
        {"erase without key", {}, {0xA9, 0, 0, 0, 0}, {0x01, 0x00}},
        {"program without key", {}, usbChunk(0xA8, 0, chunk), {0x01, 0x00}},
        {"program without erase", {usbKey()}, usbChunk(0xA8, 0, chunk), {0x01, 0x00}},
        {"chunk out of order", {usbKey(), {0xA9, 0, 0, 0, 0}}, usbChunk(0xA8, 512, chunk), {0x01, 0x00}},
        {"chunk longer than 256 bytes",
         {usbKey(), {0xA9, 0, 0, 0, 0}, usbChunk(0xA8, 0, chunk)},
         usbChunk(0xA8, 256, Bytes(65536 - 256 + 1, 0)),
         {0x01, 0x00}},
        {"unknown command", {}, {0x42, 0x00}, {0x01, 0x00}},
        {"KX55x identify text",
         {},
         [] {
             // Identify frame: 0xA2, the text from byte 1, and zero padding up to 263 bytes.
             Bytes f(263, 0);
             f[0] = 0xA2;
             std::string t = "USB DBG KX559 & ISP";
             std::copy(t.begin(), t.end(), f.begin() + 1);
             return f;
         }(),
         {0x03, 0x00}},
    };
    // Each case runs on a fresh chip whose flash is all 0x00. Replies to the before frames are
    // ignored; only the answer to the last frame is checked.
    for (const auto& k : cases) {
        UsbChip c;
        c.chip.loadFlash(Bytes(65536, 0x00));  // programmed, not erased
        for (const auto& f : k.before) {
            c.send(f);
        }
        EXPECT_EQ(c.send(k.frame), k.answer) << k.what;
    }
}

TEST(Kx56xUsb, ChunkBeyondTheFlashIsOutOfRange) {
    UsbChip c;
    ASSERT_EQ(c.send(usbKey()), (Bytes{0, 0}));
    ASSERT_EQ(c.send({0xA9, 0, 0, 0, 0}), (Bytes{0, 0}));
    Bytes chunk(256, 0);
    // 256 chunks of 256 bytes fill offsets 0 to 65535. The next in-order offset, 65536, is
    // therefore answered 04 rather than the 01 an out-of-order chunk gets.
    for (std::uint32_t at = 0; at < 65536; at += 256) {
        ASSERT_EQ(c.send(usbChunk(0xA8, at, chunk)), (Bytes{0, 0}));
    }
    EXPECT_EQ(c.send(usbChunk(0xA8, 65536, chunk)), (Bytes{0x04, 0x00}));
}

TEST(Kx56xUsb, IdentifyAndInformation) {
    UsbChip c;
    Bytes identify(263, 0);
    identify[0] = 0xA2;
    std::string text = "USB DBG KX563 & ISP";
    std::copy(text.begin(), text.end(), identify.begin() + 1);
    // The text names KX563 while the chip is a KX561, and it is still acknowledged.
    EXPECT_EQ(c.send(identify), (Bytes{0, 0}));

    auto info = c.send({0xAF, 0x00});
    // Information record: byte 0 is the status, bytes 2 to 9 the identity labSpec gave, bytes 11
    // to 13 the version 2.20 as 2, 2, 0, and byte 14 the chip type.
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(Bytes(info.begin() + 2, info.begin() + 10),
              (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(Bytes(info.begin() + 11, info.begin() + 14), (Bytes{2, 2, 0}));
    EXPECT_EQ(info[14], 0x46);  // KX561's chip-type byte 'F'
}

TEST(Kx56xUsb, DataFlashRoundTripIsScrambledOnTheWireOnly) {
    UsbChip c;  // KX561: 2 KB DataFlash
    auto data = test::pattern(2048, 3);
    auto wire = test::scrambled(data, kKey);
    ASSERT_EQ(c.send(usbKey()), (Bytes{0, 0}));
    // DataFlash erase: bytes 2-3 hold a little-endian length, here 0x1000, which is twice the
    // 2048-byte DataFlash.
    ASSERT_EQ(c.send({0xB5, 0, 0x00, 0x10, 0, 0, 0, 0}), (Bytes{0, 0}));
    for (std::uint32_t at = 0; at < 2048; at += 256) {
        // DataFlash write: length 0x0100 in bytes 2-3 and the offset in bytes 4-7, then 256 data
        // bytes, 264 bytes in all.
        Bytes f{0xB6, 0, 0x00, 0x01, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8), 0, 0};
        f.insert(f.end(), wire.begin() + at, wire.begin() + at + 256);
        ASSERT_EQ(c.send(f), (Bytes{0, 0}));
    }
    // The DataFlash holds the plain data, so the key was removed on the way in.
    EXPECT_EQ(c.chip.dataFlashSnapshot(), data);
    Bytes readBack;
    for (std::uint32_t at = 0; at < 2048; at += 256) {
        auto part = c.send(
            {0xB7, 0, 0x00, 0x01, static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8), 0, 0});
        ASSERT_EQ(part.size(), 256u);
        readBack.insert(readBack.end(), part.begin(), part.end());
    }
    // The read-back comes out scrambled again and equals the bytes that were sent.
    EXPECT_EQ(readBack, wire);
    // Writing again without an erase is refused.
    Bytes again{0xB6, 0, 0x00, 0x01, 0, 0, 0, 0};
    again.resize(264, 0x00);
    EXPECT_EQ(c.send(again), (Bytes{0x01, 0x00}));
}

TEST(Kx56xSerial, HandshakeDownloadAndEndOverAByteStream) {
    LabChip chip(test::labSpec("KX565"));
    Kx56xBootLoader loader(chip, LabTransport::kSerial);
    auto image = test::pattern(600);
    auto wire = test::scrambled(image, kKey);

    // The stray 0x61 is followed by the real frame's own 0x61. The expected output shows the noise
    // draws no reply and does not hide the first frame.
    Bytes stream{0x00, 0xFF, 0x61};  // line noise before the first frame
    auto add = [&](const Bytes& f) { stream.insert(stream.end(), f.begin(), f.end()); };
    add(serial(0x55));
    add(serial(0xAF));
    add(serial(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]}));
    add(serial(0xA9));
    for (std::size_t at = 0; at < wire.size(); at += 256) {
        // The 600 bytes go as 256, 256 and 88 bytes, giving three Program and three Verify frames.
        add(serial(0xA8, Bytes(wire.begin() + at, wire.begin() + std::min(at + 256, wire.size()))));
    }
    for (std::size_t at = 0; at < wire.size(); at += 256) {
        add(serial(0xA7, Bytes(wire.begin() + at, wire.begin() + std::min(at + 256, wire.size()))));
    }
    add(serial(0xA5));

    EngineOutput out;
    for (auto b : stream) {  // one byte at a time, as a slow line delivers it
        loader.receive(std::span(&b, 1), out);
    }
    // The 0x55 handshake is answered by the single byte 0xAA, before any key has been sent.
    Bytes expected{0xAA};
    Bytes info(18, 0);
    std::copy(chip.spec().identity.begin(), chip.spec().identity.end(), info.begin() + 2);
    info[11] = 2;
    info[12] = 2;
    // 0x65 is the KX565 chip-type byte; byte 13 of the version stays 0.
    info[14] = 0x65;
    expected.insert(expected.end(), info.begin(), info.end());
    // Eight 00 00 acknowledgements: Key, Erase, three Program and three Verify. End adds none.
    for (int i = 0; i < 2 + 3 + 3; ++i) {
        expected.insert(expected.end(), {0, 0});
    }
    EXPECT_EQ(out.bytes, expected);
    auto flash = chip.flashSnapshot();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(Kx56xSerial, LoneSyncByteOnAQuietLineIsAnswered) {
    LabChip chip(test::labSpec("KX561"));
    Kx56xBootLoader loader(chip, LabTransport::kSerial);
    EngineOutput out;
    // This frame is cut off right after its code byte, before any length bytes.
    Bytes half{0x61, 0x9E, 0x55};
    loader.receive(half, out);
    loader.lineIdle(out);  // a torn frame is dropped silently
    EXPECT_TRUE(out.bytes.empty());
    // A single 0x61 followed by an idle line gets the same 0xAA as the 0x55 handshake frame.
    Bytes lone{0x61};
    loader.receive(lone, out);
    loader.lineIdle(out);
    EXPECT_EQ(out.bytes, (Bytes{0xAA}));
}

TEST(Kx56xSerial, DataFlashFrameOf4KOnA2KChipKeepsOnlyWhatFits) {
    LabChip chip(test::labSpec("KX561"));
    Kx56xBootLoader loader(chip, LabTransport::kSerial);
    auto data = test::pattern(4096, 9);
    auto wire = test::scrambled(data, kKey);
    // Serial DataFlash payload: a 16-bit length (0x1000 = 4096), four offset bytes, then the data.
    // It lacks the extra byte the USB form carries after the code.
    Bytes write{0x00, 0x10, 0, 0, 0, 0};
    write.insert(write.end(), wire.begin(), wire.end());
    EngineOutput out;
    loader.receive(serial(0xA6, {kKey[0], kKey[1], kKey[2], kKey[3]}), out);
    // Erase length 0x0800 = 2048, the size of the KX561 DataFlash.
    loader.receive(serial(0xB5, {0x00, 0x08, 0, 0, 0, 0}), out);
    loader.receive(serial(0xB6, write), out);
    // Three acknowledgements: Key, erase and write.
    ASSERT_EQ(out.bytes, (Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(chip.dataFlashSnapshot(), Bytes(data.begin(), data.begin() + 2048));

    out.bytes.clear();
    loader.receive(serial(0xB7, {0x00, 0x10, 0, 0, 0, 0}), out);
    // The read returns all 4096 bytes requested; only the first 2048 are checked against the
    // stored data.
    ASSERT_EQ(out.bytes.size(), 4096u);
    EXPECT_TRUE(std::equal(wire.begin(), wire.begin() + 2048, out.bytes.begin()));
}

}  // namespace
}  // namespace zyn::sim
