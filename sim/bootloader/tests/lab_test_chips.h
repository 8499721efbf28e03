/*
 * Shared test helpers. labSpec prepares a catalogue chip with version "2.20" and identity
 * 0011223344556677, recording a non-fatal failure and returning a default spec if the options are
 * refused. pattern makes repeatable bytes, and scrambled XORs data with the key by index mod 4, as
 * the wire expects from offset 0.
 */
#pragma once
// Lab chips for the tests, built from the shipped catalogue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader/lab_chip.h"
#include "sim/bootloader/lab_options.h"

namespace zyn::sim::test {

inline LabChipSpec labSpec(const std::string& model, const std::string& version = "2.20") {
    LabOptions options;
    options.chip = model;
    options.version = version;
    options.identity = "0011223344556677";
    std::string error;
    auto setup = prepareLabChip(labCatalogue(), options, "test", error);
    EXPECT_TRUE(setup) << error;
    return setup ? setup->spec : LabChipSpec{};
}

inline std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 7) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The i >> 8 term shifts each 256-byte block, so the sequence does not repeat every 256
        // bytes. For example, i = 0 with seed 7 gives 0x77.
        v[i] = static_cast<std::uint8_t>((i * 31 + seed * 17 + (i >> 8)) & 0xFF);
    }
    return v;
}

inline std::vector<std::uint8_t> scrambled(std::vector<std::uint8_t> data, const std::uint8_t (&key)[4]) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] ^= key[i % 4];
    }
    return data;
}

using Bytes = std::vector<std::uint8_t>;

}  // namespace zyn::sim::test
