#pragma once
// Probix: the ZYN-Link probe library. Thirteen plain C functions; each runs
// one exchange (or one fixed sequence) with the probe and returns a result
// code, 0 meaning success. One caller at a time is expected; calls from
// several threads are serialised.

#include <stdint.h>

#if defined(__GNUC__)
#define PROBIX_EXPORT __attribute__((visibility("default")))
#else
#define PROBIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes shared by the functions (each lists the ones it can return).
enum {
    PROBIX_OK = 0,
    PROBIX_UNEXPECTED_REPLY = 1,
    PROBIX_NO_PROBE = 2,
    PROBIX_MISSING_ARGUMENT = 3,  // McuCompilerSWD_CheckReadPro: protection on
    PROBIX_NO_IMAGE = 4,          // McuCompilerSWD_CheckReadPro: protection off
    PROBIX_SETUP_REFUSED = 5,
    PROBIX_TRANSFER_FAILED = 6,
    PROBIX_NO_MEMORY = 12,
    PROBIX_ROUTINE_FAILED = 104,
    PROBIX_ERROR_REPLY = 10001,
    PROBIX_TIMEOUT = 10002,
};

// The largest firmware files McuCompilerSWD_Download takes: a binary image
// fills at most the image buffer; Intel HEX text may spend 15 characters on a
// data byte (a one-byte record with its line end) for data within 0x4B000
// bytes. Larger files are refused (4) after reading one byte past the limit.
enum {
    PROBIX_MAX_BINARY_FILE = 614400,
    PROBIX_MAX_HEX_FILE = 0x4B000 * 16,
};

// 0 found and opened, 1 not found or not usable. Drops any handle held before.
PROBIX_EXPORT int McuCompilerSWD_OpenDevice(void);
// Always 0.
PROBIX_EXPORT int McuCompilerSWD_CloseDevice(void);
// 0 (version = major * 10 + minor; an unexpected reply leaves it unchanged), 2, 3 (null), 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_GetDeviceVersion(int* version);
// 0 when the probe echoes both values, else 1; 2, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_SetChipType(int chipType, int clockSpeed);
// 3 read protection on, 4 off; 1, 2, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_CheckReadPro(void);
// 0 (and the target is reset), 1, 2, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_EnableReadPro(void);
// 0 (and the target is reset), 1, 2, 10001, 10002. The target erases its flash.
PROBIX_EXPORT int McuCompilerSWD_DisableReadPro(void);
// 0, 1, 2, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_Reset(void);
// Erases the whole target flash: 0, 1, 2, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_Clear(void);
// mode 0 program, 1 verify, 2 program and verify. The flash routine (descriptor
// of up to 64 bytes, then code) is needed by modes 0 and 2 only.
// 0, 2, 3, 4, 5, 6, 12, 104, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_Download(int mode, int chipType, int addressChoice, const char* firmwarePath,
                                          const unsigned char* routineDescriptor, int descriptorLength,
                                          const unsigned char* routineCode, int codeLength);
// Reads length bytes from start into buffer (which must hold length bytes).
// 0, 2, 3 (length 0 or null pointer), 5, 10001, 10002.
PROBIX_EXPORT int McuCompilerSWD_ReadDevMemory(uint32_t start, uint32_t length, unsigned char* buffer,
                                               uint32_t* readLength);
// Copies the 16-byte chip information record; info length becomes 16. 0, 2, 3 (null), 10002.
PROBIX_EXPORT int McuCompilerSWD_GetChipInfo(unsigned char* info, int* infoLength);
// Sends the switch-to-RV request without waiting for a reply: 0, 2, 10002.
PROBIX_EXPORT int McuCompilerSWD_ResetToRV(void);

#ifdef __cplusplus
}
#endif
