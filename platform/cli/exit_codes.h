#pragma once
// The exit statuses every command-line tool of the suite ends with, so a
// script or a production line reads them the same way from zynisp and
// zynlink. docs/exit-codes.md lists them for users.

namespace zyn::platform {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitDeviceFailed = 1,   // a device (or an operation on it) failed
    kExitBadInput = 2,       // the command line, a file or a value cannot be used
    kExitNoDevice = 3,       // no device was found to work on
    kExitDeviceBusy = 4,     // the device or the tool is in use elsewhere
    kExitInterrupted = 130,  // Ctrl-C or SIGTERM stopped the run (128 + SIGINT, as shells report it)
};

// The word the JSON summary gives for a status ("success", "device-failed" ...).
const char* exitCodeName(int code);

}  // namespace zyn::platform
