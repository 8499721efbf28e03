// The outside library's own commands and the KX32 read protection, through
// the KX56x engine with hand-built frames on both transports.
#include "sim/bootloader/library_commands.h"

#include <gtest/gtest.h>

#include "sim/bootloader/boot_loaders.h"
#include "sim/bootloader/tests/lab_test_chips.h"

namespace zyn::sim {
namespace {

using test::Bytes;

// Used by the Key frames and to scramble kImage; every memory test here sends this same key.
constexpr std::uint8_t kKey[4] = {0x2B, 0x7E, 0x15, 0x16};
// The option bytes a KX32 chip reports until they are written, returned after the two status bytes
// of 0xC0. Bytes 1, 3, 5 and 7 are zero here and in every accepted write.
const Bytes kDefaultOptionBytes{0xA5, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes operator+(Bytes a, const Bytes& b) {
    // a is taken by value, so the result is a new vector.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes le16(std::size_t v) {
    // Low byte first: 0x1000 gives 00 10.
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// One command in both transports' shapes.
struct Frame {
    const char* name;
    // Sent exactly as it stands; Bench::exchange adds the serial framing around serialPayload
    // using code.
    Bytes usb;
    Bytes serialPayload;  // goes into 61 9E code len payload
    std::uint8_t code;
};

Bytes usbChunk(std::uint8_t code, const Bytes& data) {
    // The offset field is always zero, so these frames target offset 0.
    return Bytes{code} + le16(data.size()) + Bytes{0, 0, 0, 0} + data;
}

Frame libraryFrame(std::uint8_t code, const Bytes& payload = {}) {
    // Library commands share one shape: on USB the code, a 16-bit length and the payload; on
    // serial just the payload.
    return {"library", Bytes{code} + le16(payload.size()) + payload, payload, code};
}

// Eight scrambled bytes, used for Program and Verify at offset 0.
const Bytes kImage = test::scrambled(test::pattern(8), kKey);

// The commands a read-protected KX32 chip refuses.
std::vector<Frame> memoryCommands() {
    // Tests rely on this order by index: 0 Key, 1 Erase, 2 Program, 5 DataFlash erase. The
    // DataFlash write differs by transport: 256 bytes with length 0x0100 on USB, 4096 bytes with
    // 0x1000 on serial.
    return {
        {"Key", {0xA6, kKey[0], kKey[1], kKey[2], kKey[3]}, {kKey[0], kKey[1], kKey[2], kKey[3]}, 0xA6},
        {"Erase", {0xA9, 0, 0, 0, 0}, {}, 0xA9},
        {"Program", usbChunk(0xA8, kImage), kImage, 0xA8},
        {"Verify", usbChunk(0xA7, kImage), kImage, 0xA7},
        {"Verify without configuration", usbChunk(0xA3, kImage), kImage, 0xA3},
        {"DataFlash erase", {0xB5, 0, 0x00, 0x10, 0, 0, 0, 0}, le16(1024) + Bytes{0, 0, 0, 0}, 0xB5},
        {"DataFlash write", Bytes{0xB6, 0, 0x00, 0x01, 0, 0, 0, 0} + Bytes(256, 0x11),
         le16(0x1000) + Bytes{0, 0, 0, 0} + Bytes(0x1000, 0x11), 0xB6},
        {"DataFlash read", {0xB7, 0, 0x00, 0x01, 0, 0, 0, 0}, le16(0x1000) + Bytes{0, 0, 0, 0}, 0xB7},
        {"write configuration", Bytes{0xC1} + le16(12) + kDefaultOptionBytes, kDefaultOptionBytes, 0xC1},
    };
}

// A catalogue chip behind its engine on one transport.
struct Bench {
    Bench(const std::string& model, LabTransport t, bool readProtected = false)
        : chip(spec(model, readProtected)), loader(makeBootLoader(chip, t, {})), transport(t) {}

    static LabChipSpec spec(const std::string& model, bool readProtected) {
        // Unlike labSpec, this leaves version and identity at their defaults and can ask for a
        // read-protected start.
        LabOptions options;
        options.chip = model;
        options.readProtected = readProtected;
        std::string error;
        auto setup = prepareLabChip(labCatalogue(), options, "test", error);
        EXPECT_TRUE(setup) << error;
        return setup ? setup->spec : LabChipSpec{};
    }

    EngineOutput exchange(const Frame& f) {
        EngineOutput out;
        // USB gets one whole transfer closed by endOfTransfer. Serial gets the frame 61 9E code
        // length payload in a single receive, with no idle.
        if (transport == LabTransport::kUsb) {
            loader->receive(f.usb, out);
            loader->endOfTransfer(out);
        } else {
            loader->receive(Bytes{0x61, 0x9E, f.code} + le16(f.serialPayload.size()) + f.serialPayload, out);
        }
        return out;
    }
    Bytes send(const Frame& f) { return exchange(f).bytes; }
    Bytes library(std::uint8_t code, const Bytes& payload = {}) { return send(libraryFrame(code, payload)); }
    // Information is 0xAF plus one zero byte on USB, and an empty payload on serial.
    Bytes information() { return send({"information", {0xAF, 0}, {}, 0xAF}); }

    LabChip chip;
    std::unique_ptr<BootLoaderEngine> loader;
    LabTransport transport;
};

const LabTransport kTransports[] = {LabTransport::kUsb, LabTransport::kSerial};

TEST(LibraryCommands, Kx32OptionBytesAreReadAndWritten) {
    const Bytes written{0xA5, 0, 0xDF, 0, 0x12, 0, 0x34, 0, 0xFE, 0xFD, 0xFB, 0xF7};
    for (const char* model : {"KX32F103", "KX32V101"}) {
        for (auto transport : kTransports) {
            SCOPED_TRACE(std::string(model) + (transport == LabTransport::kUsb ? " USB" : " serial"));
            Bench b(model, transport);
            // 0xC0 answers 00 00 followed by the 12 option bytes.
            EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + kDefaultOptionBytes);
            EXPECT_EQ(b.library(0xC1, written), (Bytes{0, 0}));
            EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + written);

            Bytes padded = written;
            // Byte 3 is one of the zero bytes, so setting it makes an otherwise valid write fail.
            padded[3] = 0x01;
            for (const auto& bad : {Bytes(written.begin(), written.end() - 1), padded}) {
                EXPECT_EQ(b.library(0xC1, bad), (Bytes{1, 0})) << "wrong length or padding";
            }
            EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + written) << "refused writes change nothing";
        }
    }
}

TEST(LibraryCommands, Kx57xKeepsItsConfigurationWord) {
    for (auto transport : kTransports) {
        Bench b("KX575", transport);
        // Payload 34 12 is stored little-endian as 0x1234. A three-byte payload is refused and the
        // stored word is kept.
        EXPECT_EQ(b.library(0xC1, {0x34, 0x12}), (Bytes{0, 0}));
        EXPECT_EQ(b.chip.configWord(), 0x1234);
        EXPECT_EQ(b.library(0xC1, {0x34, 0x12, 0x00}), (Bytes{1, 0}));
        EXPECT_EQ(b.chip.configWord(), 0x1234);
    }
}

TEST(LibraryCommands, ChipsRefuseTheCommandsTheyLack) {
    struct Case {
        const char* model;
        std::uint8_t code;
        Bytes payload;
    };
    const Case cases[] = {
        {"KX561", 0xC0, {}},    {"KX561", 0xC1, {0x34, 0x12}},
        {"KX561", 0xC2, {}},    {"KX561", 0xC3, {}},
        {"KX575", 0xC0, {}},    {"KX575", 0xC2, {}},
        {"KX32F103", 0xC3, {}}, {"KX32V103", 0xC1, {0x34, 0x12}},
    };
    for (const auto& c : cases) {
        for (auto transport : kTransports) {
            Bench b(c.model, transport);
            // Flash is filled with a pattern so that any erase by the refused command would show
            // at byte 0. pattern(1)[0] equals pattern(64)[0] because each byte depends only on its
            // index and the seed.
            b.chip.loadFlash(test::pattern(64));
            auto out = b.exchange(libraryFrame(c.code, c.payload));
            EXPECT_EQ(out.bytes, (Bytes{1, 0})) << c.model << " " << int(c.code);
            EXPECT_TRUE(out.notices.empty());
            EXPECT_EQ(b.chip.flashSnapshot()[0], test::pattern(1)[0]) << "nothing erased";
        }
    }
}

TEST(LibraryCommands, ReadProtectionRefusesTheMemoryUntilRemoved) {
    for (auto transport : kTransports) {
        SCOPED_TRACE(transport == LabTransport::kUsb ? "USB" : "serial");
        Bench b("KX32F103", transport);
        auto commands = memoryCommands();
        ASSERT_EQ(b.send(commands[0]), (Bytes{0, 0}));  // Key
        ASSERT_EQ(b.send(commands[1]), (Bytes{0, 0}));  // Erase
        ASSERT_EQ(b.send(commands[2]), (Bytes{0, 0}));  // Program
        ASSERT_EQ(b.send(commands[5]), (Bytes{0, 0}));  // DataFlash erase
        // The DataFlash is set directly on the chip rather than through the engine, so its content
        // is known for the later checks.
        b.chip.loadDataFlash(test::pattern(1024));
        const auto image = b.chip.flashSnapshot();

        Bytes protect = kDefaultOptionBytes;
        protect[0] = 0x00;
        // Clearing option byte 0 turns read protection on; after that, the key accepted earlier no
        // longer lets memory commands through.
        ASSERT_EQ(b.library(0xC1, protect), (Bytes{0, 0}));
        EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + protect);
        for (const auto& f : commands) {
            EXPECT_EQ(b.send(f), (Bytes{1, 0})) << f.name << " while protected, key held";
        }
        EXPECT_EQ(b.chip.flashSnapshot(), image);
        EXPECT_EQ(b.chip.dataFlashSnapshot(), test::pattern(1024));
        auto info = b.information();
        ASSERT_EQ(info.size(), 18u);
        EXPECT_EQ(info[0], 0);
        // The information record is still answered while the chip is protected, with chip type
        // 0x30.
        EXPECT_EQ(info[14], 0x30);

        // 0xC2 removes protection by erasing flash and DataFlash to 0xFF and restoring the default
        // option bytes.
        EXPECT_EQ(b.library(0xC2), (Bytes{0, 0}));
        EXPECT_EQ(b.chip.flashSnapshot(), Bytes(65536, 0xFF));
        EXPECT_EQ(b.chip.dataFlashSnapshot(), Bytes(1024, 0xFF));
        EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + kDefaultOptionBytes);
        EXPECT_EQ(b.send(commands[0]), (Bytes{0, 0})) << "Key works again";
    }
}

TEST(LibraryCommands, ChipStartsReadProtectedWhenAsked) {
    Bench b("KX32V103", LabTransport::kUsb, true);
    EXPECT_TRUE(b.chip.readProtected());
    Bytes expected = Bytes({0, 0}) + kDefaultOptionBytes;
    // Index 2 is the first option byte after the two status bytes; a chip started read-protected
    // reports it as 0x00.
    expected[2] = 0x00;
    EXPECT_EQ(b.library(0xC0), expected);
    EXPECT_EQ(b.send(memoryCommands()[0]), (Bytes{1, 0}));
    EXPECT_EQ(b.library(0xC2), (Bytes{0, 0}));
    EXPECT_EQ(b.send(memoryCommands()[0]), (Bytes{0, 0}));
}

TEST(LibraryCommands, StartDebugIsReportedAndTheChipKeepsServing) {
    struct Case {
        const char* model;
        bool starts;
    };
    const Case cases[] = {{"KX565", true},  {"KX569", true},  {"KX571", true},
                          {"KX579C", true}, {"KX561", false}, {"KX32F103", false}};
    for (const auto& c : cases) {
        for (auto transport : kTransports) {
            Bench b(c.model, transport);
            // On a model with debug start, 0xC3 is acknowledged with one notice naming the model;
            // on the rest it is refused with no notice. Either way, the next information request
            // still gets 18 bytes.
            auto out = b.exchange(libraryFrame(0xC3));
            EXPECT_EQ(out.bytes, (c.starts ? Bytes{0, 0} : Bytes{1, 0})) << c.model;
            EXPECT_EQ(out.notices, c.starts
                                       ? std::vector<std::string>{std::string(c.model) + " debug started"}
                                       : std::vector<std::string>{})
                << c.model;
            EXPECT_EQ(b.information().size(), 18u) << c.model << " still answers";
        }
    }
}

TEST(LibraryCommands, OversizedUsbLibraryFrameIsRefused) {
    Bench b("KX32F103", LabTransport::kUsb);
    EngineOutput out;
    Bytes frame =
        Bytes{0xC1} + le16(LibraryCommands::kMaxPayload + 1) + Bytes(LibraryCommands::kMaxPayload + 1, 0);
    // Only receive is called, with no endOfTransfer, and the oversized length already draws the 01
    // 00 refusal.
    b.loader->receive(frame, out);
    EXPECT_EQ(out.bytes, (Bytes{1, 0}));
    // The option bytes are still the defaults, so nothing from the refused frame was written.
    EXPECT_EQ(b.library(0xC0), Bytes({0, 0}) + kDefaultOptionBytes);
}

}  // namespace
}  // namespace zyn::sim
