/*
 * Maps each ExitCode value to the word the JSON summary gives for it; any other number, such as 77
 * in the tests, falls to the default and yields "error".
 */
#include "platform/cli/exit_codes.h"

namespace zyn::platform {

const char* exitCodeName(int code) {
    switch (code) {
        case kExitSuccess:
            return "success";
        case kExitDeviceFailed:
            return "device-failed";
        case kExitBadInput:
            return "bad-input";
        case kExitNoDevice:
            return "no-device";
        case kExitDeviceBusy:
            return "device-busy";
        case kExitInterrupted:
            return "interrupted";
        default:
            return "error";
    }
}

}  // namespace zyn::platform
