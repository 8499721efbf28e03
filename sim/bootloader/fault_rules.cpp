/*
 * Turns rule text into ChipFaultRule values and fires those rules against a chip's traffic.
 * parseFaultRule splits the text at ':' and then '@', looks the kind up in kKinds, reads the
 * trigger and its number, checks that the kind takes that trigger, then reads the parameters.
 * ChipFaultPlan gives each rule a spent flag and keeps two counters that every rule shares:
 * frames_, advanced by onFrame, and bytes_, advanced by onLineByte. An engine hands the
 * FrameFaults that onFrame merges to shapeAnswer, which empties, replaces or trims its answer.
 */
#include "sim/bootloader/fault_rules.h"

#include <charconv>

namespace zyn::sim {
namespace {

// Pairs rule text with its kind; parseFaultRule scans kKinds linearly, and the names are distinct,
// so at most one entry matches.
struct KindName {
    std::string_view name;
    ChipFaultKind kind;
};

constexpr KindName kKinds[] = {
    {"no-answer", ChipFaultKind::kNoAnswer}, {"short-ack", ChipFaultKind::kShortAck},
    {"wrong-ack", ChipFaultKind::kWrongAck}, {"reset", ChipFaultKind::kReset},
    {"unplug", ChipFaultKind::kUnplug},      {"verify-mismatch", ChipFaultKind::kVerifyMismatch},
    {"drop-byte", ChipFaultKind::kDropByte}, {"corrupt-byte", ChipFaultKind::kCorruptByte},
    {"slow", ChipFaultKind::kSlow},
};

// Accepts only text made entirely of digits in `base`. For base 16 a 0x or 0X prefix is stripped
// first, so "0x" alone is left empty and fails. A sign, trailing text or a value past 64 bits also
// fails. Example: ("1F", 16) gives 31, while ("12a", 10) stops at 'a' and gives nullopt.
std::optional<std::uint64_t> parseNumber(std::string_view text, int base) {
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads pairs of hex digits into bytes, at most 512 bytes (1024 characters). Empty or odd-length
// text, or any pair that is not two hex digits, gives nullopt. Example: "0300" gives {0x03, 0x00}.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0 || text.size() > 1024) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto b = parseNumber(text.substr(i, 2), 16);
        if (!b) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*b));
    }
    return bytes;
}

// Gives the triggers each kind may take. A rule with no @ part keeps kAlways, which only slow
// accepts, so a bare "reset" is rejected.
bool triggerAllowed(ChipFaultKind kind, ChipFaultTrigger trigger) {
    switch (kind) {
        case ChipFaultKind::kNoAnswer:
        case ChipFaultKind::kShortAck:
            return trigger == ChipFaultTrigger::kFrame || trigger == ChipFaultTrigger::kCommand ||
                   trigger == ChipFaultTrigger::kChunk;
        case ChipFaultKind::kWrongAck:
            return trigger == ChipFaultTrigger::kFrame || trigger == ChipFaultTrigger::kCommand;
        case ChipFaultKind::kReset:
        case ChipFaultKind::kUnplug:
            return trigger == ChipFaultTrigger::kFrame;
        case ChipFaultKind::kVerifyMismatch:
            return trigger == ChipFaultTrigger::kChunk;
        case ChipFaultKind::kDropByte:
        case ChipFaultKind::kCorruptByte:
            return trigger == ChipFaultTrigger::kByte || trigger == ChipFaultTrigger::kEveryByte;
        case ChipFaultKind::kSlow:
            return trigger == ChipFaultTrigger::kAlways;
    }
    return false;
}

}  // namespace

// Parameters are cut off at the first ':' before '@' is looked for. Example:
// "wrong-ack@frame=3:ack=0300" gives params "ack=0300", trigger text "frame=3" and kind text
// "wrong-ack".
std::optional<ChipFaultRule> parseFaultRule(std::string_view text, std::string& error) {
    ChipFaultRule rule;
    std::string_view params;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        params = text.substr(colon + 1);
        text = text.substr(0, colon);
    }
    std::string_view when;
    if (auto at = text.find('@'); at != std::string_view::npos) {
        when = text.substr(at + 1);
        text = text.substr(0, at);
    }

    bool known = false;
    for (const auto& k : kKinds) {
        if (k.name == text) {
            rule.kind = k.kind;
            known = true;
        }
    }
    if (!known) {
        error = "unknown fault kind '" + std::string(text) + "'";
        return std::nullopt;
    }

    if (!when.empty()) {
        auto eq = when.find('=');
        if (eq == std::string_view::npos) {
            error = "trigger '" + std::string(when) + "' needs a value (e.g. frame=5)";
            return std::nullopt;
        }
        std::string_view key = when.substr(0, eq);
        std::string_view value = when.substr(eq + 1);
        // Only cmd= is read as hexadecimal, with or without 0x; the other triggers take decimal.
        int base = 10;
        if (key == "frame") {
            rule.trigger = ChipFaultTrigger::kFrame;
        } else if (key == "chunk") {
            rule.trigger = ChipFaultTrigger::kChunk;
        } else if (key == "byte") {
            rule.trigger = ChipFaultTrigger::kByte;
        } else if (key == "every") {
            rule.trigger = ChipFaultTrigger::kEveryByte;
        } else if (key == "cmd") {
            rule.trigger = ChipFaultTrigger::kCommand;
            base = 16;
        } else {
            error = "unknown trigger '" + std::string(key) + "'";
            return std::nullopt;
        }
        auto n = parseNumber(value, base);
        // A command code must fit in a byte and may be 0. Frame, chunk and byte numbers count from
        // 1, and every=0 would make the modulo in onLineByte divide by zero, so 0 is refused for
        // all of these.
        if (!n || (rule.trigger == ChipFaultTrigger::kCommand ? *n > 0xFF : *n == 0)) {
            error = "bad trigger value '" + std::string(value) + "'";
            return std::nullopt;
        }
        rule.value = *n;
    }
    if (!triggerAllowed(rule.kind, rule.trigger)) {
        error = "fault '" + std::string(text) + "' does not take that trigger";
        return std::nullopt;
    }

    // Each comma-separated item is key=value, and a key is taken only by its own kind, so ms= on
    // no-answer is an unknown parameter. A missing '=' leaves the value empty, which then fails
    // its parse. A repeated key keeps its last value, and a trailing comma simply ends the loop.
    while (!params.empty()) {
        auto comma = params.find(',');
        std::string_view param = params.substr(0, comma);
        params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 1);
        auto eq = param.find('=');
        std::string_view key = param.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
        if (key == "ack" && rule.kind == ChipFaultKind::kWrongAck) {
            rule.ack = parseHexBytes(value).value_or(std::vector<std::uint8_t>{});
            if (rule.ack.empty()) {
                error = "ack wants hexadecimal bytes, e.g. ack=0300";
                return std::nullopt;
            }
        } else if (key == "code" && rule.kind == ChipFaultKind::kWrongAck) {
            auto n = parseNumber(value, 10);
            if (!n || *n > 0xFFFFFFFFu) {
                error = "code wants a decimal error code";
                return std::nullopt;
            }
            rule.networkCode = static_cast<std::uint32_t>(*n);
        } else if (key == "ms" && rule.kind == ChipFaultKind::kSlow) {
            auto n = parseNumber(value, 10);
            if (!n || *n > 600000) {
                error = "ms wants milliseconds up to 600000";
                return std::nullopt;
            }
            rule.delay = std::chrono::milliseconds(*n);
        } else {
            error = "unknown parameter '" + std::string(param) + "'";
            return std::nullopt;
        }
    }
    if (rule.kind == ChipFaultKind::kWrongAck && rule.ack.empty()) {
        rule.ack = {0x01, 0x00};
    }
    // ms=0 is refused here too, because a zero delay is indistinguishable from no ms= at all.
    if (rule.kind == ChipFaultKind::kSlow && rule.delay.count() == 0) {
        error = "slow needs ms=M";
        return std::nullopt;
    }
    return rule;
}

ChipFaultPlan::ChipFaultPlan(std::vector<ChipFaultRule> rules) {
    for (auto& r : rules) {
        rules_.push_back({std::move(r), false});
    }
}

// The frame is counted first, so frame=1 matches the first call. Rules are tested independently,
// so several can fire on one frame: flags combine, slow delays add up, and among wrong-ack rules
// the last one that hits sets ack and networkCode. Example: two slow:ms=100 rules delay every
// answer by 200 ms.
FrameFaults ChipFaultPlan::onFrame(std::uint8_t code, std::uint32_t chunk, bool verifyPass) {
    ++frames_;
    FrameFaults faults;
    for (auto& armed : rules_) {
        const auto& r = armed.rule;
        bool hit = false;
        switch (r.trigger) {
            case ChipFaultTrigger::kFrame:
                hit = !armed.spent && r.value == frames_;
                break;
            case ChipFaultTrigger::kChunk:
                // Chunk 0 marks a frame outside a pass. A verify-mismatch rule fires only in a
                // Verify pass, so a Program pass that reaches chunk N leaves it armed; a no-answer
                // chunk rule fires on whichever pass reaches N first.
                hit = !armed.spent && chunk != 0 && r.value == chunk &&
                      (r.kind != ChipFaultKind::kVerifyMismatch || verifyPass);
                break;
            case ChipFaultTrigger::kCommand:
                // cmd= rules are never spent and fire on every frame with that code.
                hit = r.value == code;
                break;
            case ChipFaultTrigger::kAlways:
                hit = r.kind == ChipFaultKind::kSlow;
                break;
            case ChipFaultTrigger::kByte:
            case ChipFaultTrigger::kEveryByte:
                break;
        }
        if (!hit) {
            continue;
        }
        if (r.trigger == ChipFaultTrigger::kFrame || r.trigger == ChipFaultTrigger::kChunk) {
            armed.spent = true;
        }
        switch (r.kind) {
            case ChipFaultKind::kNoAnswer:
                faults.noAnswer = true;
                break;
            case ChipFaultKind::kShortAck:
                faults.shortAck = true;
                break;
            case ChipFaultKind::kWrongAck:
                faults.ack = r.ack;
                faults.networkCode = r.networkCode;
                break;
            case ChipFaultKind::kReset:
                faults.reset = true;
                break;
            case ChipFaultKind::kUnplug:
                faults.unplug = true;
                break;
            case ChipFaultKind::kVerifyMismatch:
                faults.verifyMismatch = true;
                break;
            case ChipFaultKind::kSlow:
                faults.delay += r.delay;
                break;
            case ChipFaultKind::kDropByte:
            case ChipFaultKind::kCorruptByte:
                break;
        }
    }
    return faults;
}

// Every byte is counted, dropped ones included. byte=N fires once on the Nth byte, and every=N on
// each multiple of N (every=3 hits bytes 3, 6, 9). A drop from any rule makes the result false.
// Two corrupt rules on the same byte invert it twice, which restores it.
bool ChipFaultPlan::onLineByte(std::uint8_t& byte) {
    ++bytes_;
    bool keep = true;
    for (auto& armed : rules_) {
        const auto& r = armed.rule;
        bool hit = (r.trigger == ChipFaultTrigger::kByte && !armed.spent && r.value == bytes_) ||
                   (r.trigger == ChipFaultTrigger::kEveryByte && bytes_ % r.value == 0);
        if (!hit) {
            continue;
        }
        if (r.trigger == ChipFaultTrigger::kByte) {
            armed.spent = true;
        }
        if (r.kind == ChipFaultKind::kDropByte) {
            keep = false;
        } else if (r.kind == ChipFaultKind::kCorruptByte) {
            byte = static_cast<std::uint8_t>(~byte);
        }
    }
    return keep;
}

// No-answer empties the answer and overrides everything else. A wrong-ack replacement is applied
// before short-ack, so short-ack halves the replacement. Example: 00 00 with short-ack becomes 00,
// and a 3-byte answer keeps 1 byte.
void ChipFaultPlan::shapeAnswer(const FrameFaults& faults, std::vector<std::uint8_t>& answer) {
    if (faults.noAnswer) {
        answer.clear();
        return;
    }
    if (faults.ack) {
        answer = *faults.ack;
    }
    if (faults.shortAck && !answer.empty()) {
        answer.resize(answer.size() / 2);
    }
}

}  // namespace zyn::sim
