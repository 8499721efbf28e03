/*
 * Runs one production station for a lot. It assigns each device of a round its number and its
 * numbered image copy, and records each device's end in the lot database. numberPlan checks the
 * serial or MAC options and derives the range. LotStation::open builds the station once, and then
 * for each round prepareRound comes first. After that, either roundNotStarted gives the round's
 * numbers back, or imageFor, assigned and record are called for each device. devices_ holds the
 * current round, keyed by each device's place in the round, and prepareRound and roundNotStarted
 * clear it.
 */
#include "isptool/production/lot_station.h"

#include <unistd.h>

#include "isptool/core/file_digest.h"
#include "isptool/core/text_format.h"

namespace zyn::isp::production {
namespace {

std::string hostName() {
    char name[256] = {};
    // Passing the size minus one leaves the last byte zero, so a truncated name still ends with a
    // terminator. If gethostname fails, the name is "station".
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("station");
}

}  // namespace

Parsed<NumberPlan> numberPlan(const LotSettings& s) {
    NumberPlan plan;
    const bool zh = s.chinese;
    const auto format = parseSerialFormat(s.serialFormat, zh);
    if (!format.value) {
        return {std::nullopt, format.error};
    }
    plan.format = *format.value;
    const bool mac = plan.format.kind == SerialKind::kMac;
    // Rejects a MAC format without a pool, a pool with any other format, and a MAC format combined
    // with --serial.
    if (mac != !s.macPool.empty() || (mac && !s.serial.empty())) {
        return {std::nullopt,
                ZYN_TR(zh, "--mac-pool goes with --serial-format mac, and --serial with the other formats",
                       "--mac-pool 需与 --serial-format mac 一起使用, --serial 用于其他格式")};
    }
    if (s.serialAt.empty()) {
        return {
            std::nullopt,
            ZYN_TR(zh, "--serial and --mac-pool need --serial-at ADDR: where the number goes in the image",
                   "--serial 与 --mac-pool 需要 --serial-at ADDR: 序号在映像中的位置")};
    }
    const auto at = parseAddress(s.serialAt, zh);
    if (!at.value) {
        return {std::nullopt, at.error};
    }
    plan.address = *at.value;
    if (mac) {
        const auto pool = parseMacPool(s.macPool, zh);
        if (!pool.value) {
            return {std::nullopt, pool.error};
        }
        plan.start = pool.value->first;
        // The pool's last address is counted inclusively. For example, a first address of 0x100
        // with a count of 16 gives 0x10F as the last.
        plan.last = pool.value->first + pool.value->count - 1;
        return {plan, {}};
    }
    const auto start = parseSerialStart(s.serial, zh);
    if (!start.value) {
        return {std::nullopt, start.error};
    }
    plan.start = start.value->start;
    plan.step = start.value->step;
    // For decimal formats, the range ends at the largest value the format can show.
    plan.last = formatLimit(plan.format);
    if (plan.start > plan.last) {
        return {std::nullopt, formatText(ZYN_TR(zh, "--serial %s does not fit %s (at most %llu)",
                                                "--serial %s 超出 %s 的范围 (最大 %llu)"),
                                         s.serial.c_str(), s.serialFormat.c_str(),
                                         static_cast<unsigned long long>(plan.last))};
    }
    return {plan, {}};
}

std::unique_ptr<LotStation> LotStation::open(const LotSettings& settings, const std::string& image,
                                             const ChipDesc& chip, std::string& error) {
    std::unique_ptr<LotStation> station(new LotStation());
    station->settings_ = settings;
    // When no station name is given, the host name is used, so each station has a name in the
    // records.
    if (station->settings_.station.empty()) {
        station->settings_.station = hostName();
    }
    station->image_ = image;
    station->chip_ = chip.name;
    if (settings.numbered()) {
        if (settings.database.empty()) {
            // Numbers must outlive the process: only a database keeps them.
            error =
                ZYN_TR(settings.chinese,
                       "--serial and --mac-pool need --lot-db FILE|URL, which keeps the numbers handed out",
                       "--serial 与 --mac-pool 需要 --lot-db FILE|URL, 用于保存已分配的序号");
            return nullptr;
        }
        auto plan = numberPlan(settings);
        if (!plan.value) {
            error = plan.error;
            return nullptr;
        }
        station->plan_ = plan.value;
        station->images_ = DeviceImages::load(image, chip, *plan.value, settings.chinese, error);
        if (!station->images_) {
            return nullptr;
        }
    } else {
        // Only unnumbered stations hash the shared image here; numbered copies get their own SHA-1
        // when each one is written.
        station->imageSha1_ = fileSha1Hex(image);
    }
    if (!settings.database.empty()) {
        station->db_ = LotDatabase::open(settings.database, error);
        if (!station->db_) {
            error = formatText(
                ZYN_TR(settings.chinese, "cannot open the lot database %s: %s", "无法打开批次数据库 %s: %s"),
                settings.database.c_str(), error.c_str());
            return nullptr;
        }
    }
    return station;
}

bool LotStation::prepareRound(const std::vector<RoundDevice>& devices, std::string& error) {
    devices_.clear();
    std::vector<std::uint64_t> numbers;
    if (plan_) {
        // Takes numbers for every device in one transaction, all or none, before any image copy is
        // written. If no numbers come back, takeNumbers has already set `error`.
        numbers = db_->takeNumbers(settings_.lot, settings_.station, {plan_->start, plan_->step, plan_->last},
                                   devices.size(), settings_.reuseVoid, error, settings_.chinese);
        if (numbers.empty()) {
            return false;
        }
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device device{devices[i].identity, std::nullopt, image_, imageSha1_};
        if (plan_) {
            const auto copy = images_->write(numbers[i], error);
            if (!copy) {
                devices_.clear();
                std::string ignored;
                // Gives back every number of the round, including numbers whose copies were
                // already written. The give-back error is dropped so that `error` keeps the write
                // failure.
                db_->giveBack(settings_.lot, numbers, ignored);
                return false;
            }
            device.number = numbers[i];
            device.file = copy->file.string();
            device.sha1 = copy->sha1;
        }
        // Keyed by the device's place in the round, not by its serial number.
        devices_[devices[i].number] = device;
    }
    return true;
}

void LotStation::roundNotStarted() {
    std::vector<std::uint64_t> numbers;
    for (const auto& [_, device] : devices_) {
        if (device.number) {
            numbers.push_back(*device.number);
        }
    }
    std::string ignored;
    if (db_ && !numbers.empty()) {
        db_->giveBack(settings_.lot, numbers, ignored);
    }
    devices_.clear();
}

std::string LotStation::imageFor(std::uint32_t device) const {
    const auto it = devices_.find(device);
    // A device that was not prepared gets the shared image.
    return it != devices_.end() ? it->second.file : image_;
}

LotStation::Assigned LotStation::assigned(std::uint32_t device) const {
    const auto it = devices_.find(device);
    if (it == devices_.end()) {
        // A device that was not prepared has no number and no identity, and its SHA-1 is the
        // shared image's.
        return {std::nullopt, {}, imageSha1_};
    }
    Assigned out{std::nullopt, it->second.identity, it->second.sha1};
    if (it->second.number) {
        out.numberText = numberText(*it->second.number, plan_->format);
    }
    return out;
}

bool LotStation::record(const DeviceEnd& end, std::string& error) {
    if (!db_) {
        // Without a database, nothing is recorded and the call counts as a success.
        return true;
    }
    const auto it = devices_.find(end.number);
    DeviceRecord r;
    r.lot = settings_.lot;
    r.station = settings_.station;
    r.path = end.path;
    // A device that was not prepared falls back to its path as its identity and to the shared
    // image's SHA-1.
    r.identity = it != devices_.end() ? it->second.identity : end.path;
    if (it != devices_.end() && it->second.number) {
        r.number = it->second.number;
        r.numberText = numberText(*r.number, plan_->format);
    }
    r.image = image_;
    r.sha1 = it != devices_.end() ? it->second.sha1 : imageSha1_;
    r.chip = chip_;
    r.success = end.success;
    r.failedStep = end.failedStep;
    // The end time is taken when this is recorded, and the start time is worked back from the
    // reported duration.
    r.ended = std::chrono::system_clock::now();
    r.started = r.ended - end.duration;
    r.duration = end.duration;
    return db_->record(r, error);
}

}  // namespace zyn::isp::production
