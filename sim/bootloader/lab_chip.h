#pragma once
// One lab chip: the facts of its catalogue model and the state that a real
// chip keeps across boot-loader sessions (code flash, DataFlash, identity,
// version, KX55x configuration word and record). The boot-loader engines
// drive it; the memory store saves it.
//
// Memory is kept descrambled. Flash and DataFlash erase to 0xFF and can
// only be programmed where erased, so a tool that skips the erase fails as it
// would on silicon.

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zyn::sim {

enum class BootLoaderFamily : std::uint8_t { kKX56x, kKX55x };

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
    std::array<std::uint8_t, 8> identity{};
    std::array<std::uint8_t, 3> version{};  // boot-loader version digits X, Y, Z of "X.YZ"
    std::uint16_t rawVersion = 0;           // KX55x 0xBB answer; defaults to 0xXYZ0
};

inline constexpr std::uint8_t kErased = 0xFF;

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

    // Read protection as the configuration selects it: KX56x option word bits
    // 23-12 all clear in the image header word; KX55x configuration bit 15 clear.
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
};

}  // namespace zyn::sim
