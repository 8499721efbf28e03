#pragma once
// The lab probe's target: a KX32F103-like chip with 64 KiB of flash at
// 0x08000000 (also seen at 0 when booting from flash), 20 KiB of SRAM at
// 0x20000000, and the system area at 0x1FFFF000 holding the boot code, the
// flash size register, the unique ID and the option bytes. Read protection
// hides the flash from the debugger; switching it off erases the flash.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zyn::sim {

class ProbeTarget {
  public:
    static constexpr std::uint32_t kFlashBase = 0x08000000;
    static constexpr std::uint32_t kFlashSize = 0x10000;
    static constexpr std::uint32_t kPageSize = 0x400;
    static constexpr std::uint32_t kSystemBase = 0x1FFFF000;
    static constexpr std::uint32_t kSystemSize = 0x1000;
    static constexpr std::uint32_t kSramBase = 0x20000000;
    static constexpr std::uint32_t kSramSize = 0x5000;
    static constexpr std::uint32_t kFlashSizeRegister = 0x1FFFF7E0;
    static constexpr std::uint32_t kUniqueIdAddress = 0x1FFFF7E8;
    static constexpr std::uint32_t kOptionBytes = 0x1FFFF800;

    ProbeTarget();

    std::span<const std::uint8_t> flash() const { return flash_; }
    // Replaces the flash contents (from the lab's flash file); false on a wrong size.
    bool loadFlash(std::span<const std::uint8_t> bytes);

    bool readProtected() const { return readProtected_; }
    void enableReadProtection();
    // Switching protection off mass-erases the flash first, as such chips do.
    void disableReadProtection();

    void eraseAll();
    // Erases the page holding the flash offset.
    void erasePage(std::uint32_t flashOffset);
    // Programs flash bytes; programming can only clear bits, so it fails
    // (and leaves the bits it could clear cleared) where a byte was not erased.
    bool program(std::uint32_t flashOffset, std::span<const std::uint8_t> bytes);

    // Flash offset of a flash address (or of its alias at 0), if the whole
    // range lies in flash.
    static std::optional<std::uint32_t> flashOffset(std::uint32_t address, std::uint32_t length);

    // Reads memory as the debugger sees it: nullopt for unmapped ranges and
    // for the flash while it is read-protected.
    std::optional<std::vector<std::uint8_t>> read(std::uint32_t address, std::uint32_t length) const;
    bool writeSram(std::uint32_t address, std::span<const std::uint8_t> bytes);

    std::uint16_t flashSizeKb() const { return kFlashSize / 1024; }
    std::span<const std::uint8_t, 12> uniqueId() const {
        return std::span<const std::uint8_t, 12>(uniqueId_);
    }

  private:
    void refreshSystemArea();

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    std::vector<std::uint8_t> system_;
    std::array<std::uint8_t, 12> uniqueId_;
    bool readProtected_ = false;
};

}  // namespace zyn::sim
