#pragma once
// The process-wide values the download session shares with its workers. One
// object per tool instance instead of free globals, so tests can make fresh
// ones; the members keep the tool's names. Written by one thread and polled
// by another, hence atomics.

#include <atomic>
#include <cstdint>

#include "isptool/core/chip_catalogue.h"

namespace zyn::isp {

struct IspState {
    std::atomic<bool> g_blStopReq{false};   // Stop was pressed
    std::atomic<bool> g_blUseIspLib{true};  // route KX56x / KX55x to the outside library
    std::atomic<std::int32_t> g_dwSeriesIdx{kSeriesKX56x};
    std::atomic<const ChipDesc*> g_pCurChip{nullptr};
    std::atomic<std::uint32_t> g_dwImageLen{0};  // length of the last merged image
    std::atomic<bool> g_blUserLoaded{false};
    std::atomic<bool> g_blIapLoaded{false};
};

}  // namespace zyn::isp
