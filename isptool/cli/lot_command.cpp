// zynisp lot report SOURCE: a lot's yield, failures by step and by station,
// throughput per hour and first and last device, from its database (a
// SQLite file or a postgresql:// URL) or from a lot log; --plot draws the
// yield and throughput per hour into a PNG file.

#include <cstdio>

#include "isptool/cli/cli_context.h"
#include "isptool/core/text_format.h"
#include "isptool/production/lot_report.h"
#include "isptool/production/plot/lot_plot.h"

namespace zyn::isp::cli {
namespace {

struct ReportOptions {
    std::string source;
    std::string lot;
    bool json = false;
    std::string plot;
};

void run(CliContext& ctx, const ReportOptions& opt) {
    const bool zh = ctx.chinese();
    production::LotSourceRead read = production::readLotSource(opt.source, opt.lot, zh);
    if (!read.error.empty()) {
        ctx.fail(read.error);
    }
    if (read.skipped > 0) {
        ctx.error(formatText(
            ZYN_TR(zh, "%zu lines of %s are not lot lines: left out", "%zu 行不是批次记录行, 已略过 (%s)"),
            read.skipped, opt.source.c_str()));
    }
    const production::LotReport report = production::makeReport(std::move(read.records));
    if (ctx.json || opt.json) {
        std::printf("%s\n", production::reportJson(report).c_str());
    } else {
        std::printf("%s", production::reportText(report, zh).c_str());
    }
    std::fflush(stdout);
    if (!opt.plot.empty()) {
        std::string error;
        if (!production::plotReport(report, opt.plot, error)) {
            ctx.fail(error);
        }
    }
}

}  // namespace

void addLotCommand(CLI::App& app, CliContext& ctx) {
    auto* lot = app.add_subcommand("lot", "Production lots: what their records say");
    lot->require_subcommand(1);
    auto* cmd = lot->add_subcommand(
        "report", "Yield, failures by step and station, throughput per hour, first and last device of a lot");
    auto opt = std::make_shared<ReportOptions>();
    cmd->add_option("SOURCE", opt->source, "The lot database (SQLite file or postgresql:// URL) or a lot log")
        ->required();
    cmd->add_option("--lot", opt->lot, "Only this lot of the database (default: every lot)");
    cmd->add_flag("--json", opt->json, "The report as one JSON object");
    cmd->add_option("--plot", opt->plot, "Draw yield and throughput per hour into this PNG file");
    cmd->callback([&ctx, opt] { run(ctx, *opt); });
}

}  // namespace zyn::isp::cli
