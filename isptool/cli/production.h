#pragma once
// The production line's rounds, for download --all and station: every USB
// boot loader given is downloaded at the same time (the model's
// downloadDevices), and each device's end is appended to the lot log.

#include <cstdint>
#include <string>
#include <vector>

#include "isptool/cli/cli_context.h"
#include "isptool/core/lot_log.h"
#include "isptool/production/lot_station.h"

namespace zyn::isp::cli {

struct LotOptions {
    std::string file;             // empty: no lot log
    std::string format = "csv";   // csv or json
    production::LotSettings lot;  // serial numbers and the lot database
};
void addLotOptions(CLI::App* cmd, LotOptions& opt);

struct RoundOutcome {
    DownloadSession::StartResult started = DownloadSession::StartResult::kRefused;
    std::uint32_t succeeded = 0;
    std::uint32_t failed = 0;
    bool lotLineLost = false;  // a device's lot line could not be written
};

// Checks the serial number and database settings against the image and the
// chip before a station waits for its first device; fails the command.
void checkLotSettings(CliContext& ctx, const LotOptions& lot, const std::string& image);

// Downloads the image (the model's user file box) into these devices at
// once and waits for all of them; each device's end goes to the lot log
// with the image's name and SHA-1 as soon as it is known. A lot line that
// cannot be written counts the device as failed (in its result event and
// the round's summary) and is an error on stderr once the round has ended.
// With serial numbers each device gets its own copy of the image; the
// numbers are taken (committed in the lot database) before any device starts.
RoundOutcome downloadRound(CliContext& ctx, const std::vector<std::uint32_t>& numbers,
                           const std::string& image, const LotOptions& lot);

}  // namespace zyn::isp::cli
