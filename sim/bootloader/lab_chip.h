#pragma once
// One lab chip: the facts of its catalogue model and the state that a real
// chip keeps across boot-loader sessions (code flash, DataFlash, identity,
// version, KX55x configuration word and record, KX32 option bytes). The
// boot-loader engines drive it; the memory store saves it.
//
// Memory is kept descrambled. Flash erases to 0xFF, DataFlash to the chip's
// erased value (0x00 on KX54x chips and the KX555, else 0xFF); both can only
// be programmed where erased, so a tool that skips the erase fails as it
// would on silicon.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zyn::sim {

enum class BootLoaderFamily : std::uint8_t { kKX56x, kKX55x };

// What the outside ISP library's own commands (0xC0-0xC3) find on a chip.
enum class LibraryOptionStore : std::uint8_t {
    kNone,
    kKx57xWord,        // 0xC1 writes the 2-byte KX57x configuration word
    kKx32OptionBytes,  // 0xC0/0xC1 read and write the 12 KX32 option bytes; read protection
};

struct LibraryCommandSupport {
    LibraryOptionStore options = LibraryOptionStore::kNone;
    bool debugStart = false;  // 0xC3 starts debug / simulation
};

inline constexpr std::uint8_t kErased = 0xFF;

struct LabChipSpec {
    std::string name;  // catalogue model name, e.g. "KX561"
    BootLoaderFamily family = BootLoaderFamily::kKX56x;
    std::uint8_t chipType = 0;          // catalogue chipid
    std::uint8_t reportedChipType = 0;  // what the information record / search answer reports (0 = none)
    std::uint32_t flashSize = 0;
    std::uint32_t dataFlashSize = 0;
    std::uint32_t dataFlashAddress = 0;  // eepromStartAddr (KX55x frames use its low 16 bits)
    std::uint32_t eraseBlock = 0;        // code flash erase granularity
    bool networkCapable = false;
    std::uint8_t dataFlashErased = kErased;
    std::vector<unsigned> serialBauds;  // line speeds the serial boot loader hears; the first is its own
    LibraryCommandSupport library;
    bool startReadProtected = false;  // KX32: the read protection byte starts at 0x00
    std::array<std::uint8_t, 8> identity{};
    std::array<std::uint8_t, 3> version{};  // boot-loader version digits X, Y, Z of "X.YZ"
    std::uint16_t rawVersion = 0;           // KX55x 0xBB answer; defaults to 0xXYZ0
};

// KX55x configuration record as the 0xBA frame writes it.
struct Kx55xConfigRecord {
    bool written = false;
    std::array<std::uint8_t, 8> bytes{};
};

class LabChip {
  public:
    explicit LabChip(LabChipSpec spec);

    const LabChipSpec& spec() const { return spec_; }

    // Code flash. Addresses are byte offsets from 0.
    void eraseFlash(std::uint32_t address, std::uint32_t length);
    void eraseAllFlash();
    // False (nothing written) when the range is out of bounds or not erased.
    bool programFlash(std::uint32_t address, std::span<const std::uint8_t> data);
    // Offset of the first byte that differs, or -1. `maskHeaderWord` leaves the
    // KX56x option word at offset 20..23 out of the comparison.
    std::int64_t compareFlash(std::uint32_t address, std::span<const std::uint8_t> data,
                              bool maskHeaderWord) const;
    bool flashRangeValid(std::uint32_t address, std::uint32_t length) const;

    // DataFlash; offsets from its start.
    void eraseDataFlash(std::uint32_t offset, std::uint32_t length);
    bool programDataFlash(std::uint32_t offset, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> readDataFlash(std::uint32_t offset, std::uint32_t length) const;

    // KX55x configuration word (0xB8 / 0xB9). A word can be written once per
    // erase of the first flash block, as the chip keeps it in that block's
    // option area; otherwise the write is refused and the old word stays.
    bool writeConfigWord(std::uint16_t word);
    std::uint16_t configWord() const;
    void setConfigRecord(std::span<const std::uint8_t, 8> record);
    Kx55xConfigRecord configRecord() const;

    // KX57x: the configuration word as 0xC1 sends it, kept without the
    // once-per-erase rule of the KX55x word.
    void setConfigWord(std::uint16_t word);

    // KX32 option bytes in the order 0xC0 answers them: read protection, 0,
    // user options, 0, DATA0, 0, DATA1, 0, WRP0-WRP3. Read protection 0xA5
    // means not protected.
    using OptionBytes = std::array<std::uint8_t, 12>;
    static constexpr std::uint8_t kNotProtected = 0xA5;
    OptionBytes optionBytes() const;
    void setOptionBytes(const OptionBytes& bytes);
    // Erases flash and DataFlash, then lifts the read protection (0xA5).
    void removeReadProtection();

    // Read protection as the configuration selects it: KX32 read protection
    // byte other than 0xA5; KX56x option word bits 23-12 all clear in the
    // image header word; KX55x configuration bit 15 clear.
    bool readProtected() const;

    // Whole memories, for the store and for tests.
    std::vector<std::uint8_t> flashSnapshot() const;
    std::vector<std::uint8_t> dataFlashSnapshot() const;
    // Replaces memory from a saved file; a shorter file leaves the rest erased,
    // a longer one is cut. Does not count as a change.
    void loadFlash(std::span<const std::uint8_t> bytes);
    void loadDataFlash(std::span<const std::uint8_t> bytes);

    // Counters that move whenever flash or DataFlash changes.
    std::uint64_t flashGeneration() const;
    std::uint64_t dataFlashGeneration() const;

  private:
    LabChipSpec spec_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> dataFlash_;
    std::uint64_t flashGen_ = 0;
    std::uint64_t dataFlashGen_ = 0;
    std::uint16_t configWord_ = 0xFFFF;
    bool configWritable_ = true;
    Kx55xConfigRecord record_;
    OptionBytes optionBytes_;
};

}  // namespace zyn::sim
