// zynlink: the probe utility's operations from a terminal, with the same log
// lines as the dialog (or JSON lines with --json). The exit status is one of
// the suite's (platform/cli/exit_codes.h): success, the operation failed, or
// a command line that cannot be understood.

#include <CLI/CLI.hpp>
#include <functional>
#include <map>

#include "linkutility/cli/cli_port.h"
#include "linkutility/core/probe_operations.h"
#include "platform/cli/exit_codes.h"
#include "platform/cli/json_line.h"

using namespace zyn::linkutility;

int main(int argc, char** argv) {
    CLI::App app{"ZYN-Link probe utility: query, erase, program, verify, reset and read KX32F103 chips"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zynlink " ZYN_VERSION);  // ZYN_VERSION: cmake/ZynPackage.cmake

    std::string speed = "high";
    app.add_option("--speed", speed, "SWD clock speed")
        ->check(CLI::IsMember({"high", "middle", "low"}))
        ->capture_default_str();

    CliPort port;
    app.add_flag("--json", port.json,
                 "Print one JSON object a line for each event and a summary (see docs/json-events.md)");
    ProbeOperations operations(probixApi(), port);
    // Each subcommand callback only stores the operation here; require_subcommand(1) means exactly
    // one is set, and nothing touches the chip until run() after parsing, once speed and firmware
    // are copied into the settings.
    std::function<ResultPicture()> run;

    app.add_subcommand("info", "show the chip's UID, version and flash size")->callback([&] {
        run = [&] { return operations.queryChipInfo(); };
    });
    app.add_subcommand("erase", "erase the whole chip")->callback([&] {
        run = [&] { return operations.eraseChip(); };
    });
    app.add_subcommand("reset", "reset the chip so it runs")->callback([&] {
        run = [&] { return operations.resetChip(); };
    });

    std::string firmware;
    auto* program = app.add_subcommand("program", "program a firmware file (.hex or .bin)");
    program->add_option("FILE", firmware, "firmware file")->required();
    program->callback([&] { run = [&] { return operations.program(); }; });
    auto* verify = app.add_subcommand("verify", "verify the chip against a firmware file");
    verify->add_option("FILE", firmware, "firmware file")->required();
    verify->callback([&] { run = [&] { return operations.verify(); }; });

    // Filled only by the run subcommand's flags; they stay false for every other subcommand.
    bool erase = false, programFlag = false, verifyFlag = false, reset = false;
    std::string protectAfter = "none";
    auto* runCommand = app.add_subcommand("run",
                                          "execute the checked operations in order: erase, program, verify, "
                                          "reset, then switch read protection");
    runCommand->add_flag("--erase", erase, "erase the whole chip first");
    runCommand->add_flag("--program", programFlag, "program FILE");
    runCommand->add_flag("--verify", verifyFlag, "verify against FILE");
    runCommand->add_flag("--reset", reset, "reset and run at the end");
    runCommand
        ->add_option("--protect-after", protectAfter,
                     "afterwards: enable read protection, or disable it (only without program/verify; "
                     "this erases a protected chip)")
        ->check(CLI::IsMember({"none", "enable", "disable"}))
        ->capture_default_str();
    runCommand->add_option("FILE", firmware, "firmware file for --program / --verify");
    runCommand->callback([&] {
        // Each checked flag adds its bit, e.g. --erase --verify gives kFlagErase | kFlagVerify.
        int flags = (erase ? kFlagErase : 0) | (programFlag ? kFlagProgram : 0) |
                    (verifyFlag ? kFlagVerify : 0) | (reset ? kFlagReset : 0);
        if (flags == 0) {
            // Thrown from inside parsing, so it reaches the ParseError handler below and exits as
            // bad input.
            throw CLI::ValidationError("run", "choose at least one of --erase, --program, --verify, --reset");
        }
        // This only chooses enable over disable; whether the protect step runs at all is the
        // second argument to executeChecked.
        operations.settings.enableProtectAfterwards = protectAfter == "enable";
        // "none" leaves the step out; the dialog always has one of its two radios on.
        run = [&, flags] { return operations.executeChecked(flags, protectAfter != "none"); };
    });

    std::string protectAction;
    auto* protect = app.add_subcommand("protect", "query or switch the chip's read protection");
    protect->add_option("ACTION", protectAction, "query, on or off (off erases the chip)")
        ->required()
        ->check(CLI::IsMember({"query", "on", "off"}));
    protect->callback([&] {
        run = [&] {
            if (protectAction == "on") {
                return operations.enableReadProtection();
            }
            if (protectAction == "off") {
                return operations.disableReadProtection();
            }
            // "query" is the only value left after the check, so it falls through to here.
            return operations.queryReadProtection();
        };
    });

    std::string address, size, output;
    auto* read = app.add_subcommand("read", "read chip memory: ADDR and SIZE in hex digits without 0x");
    read->add_option("ADDR", address, "start address, e.g. 8000000 or 1FFFF800")->required();
    read->add_option("SIZE", size, "byte count, e.g. 10000")->required();
    read->add_option("-o,--output", output, "write the bytes to this file instead of a hex dump");
    read->callback([&] {
        if (!output.empty()) {
            // Makes showMemory write the bytes to this file instead of printing them.
            port.memoryFile = output;
        }
        // ADDR and SIZE go through as the hex digit strings the user typed; interpreting them is
        // left to readChipFlash.
        run = [&] { return operations.readChipFlash(address, size); };
    });

    using namespace zyn::platform;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error and returns its code; --help and --version
        // return 0, so only real parse errors become kExitBadInput.
        int code = app.exit(e);
        return code == 0 ? kExitSuccess : kExitBadInput;
    }
    // The IsMember check admits only three values, so this gives high 0, middle 1 and low 2.
    operations.settings.clockSpeedIndex = speed == "high" ? 0 : speed == "middle" ? 1 : 2;
    operations.settings.firmwarePath = firmware;
    ResultPicture picture = run();
    // A read that succeeded on the chip but could not be saved to the output file still exits as a
    // device failure.
    const int status =
        picture == ResultPicture::success && !port.memoryWriteFailed ? kExitSuccess : kExitDeviceFailed;
    if (port.json) {
        // front() is the single parsed subcommand, e.g. "read", written as the last JSON line
        // after all the event lines.
        writeJsonLine(stdout, JsonLine("summary")
                                  .add("command", app.get_subcommands().front()->get_name())
                                  .add("exit", status)
                                  .add("result", exitCodeName(status)));
    }
    return status;
}
