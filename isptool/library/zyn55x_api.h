/* The outside ISP library (libzyn55xisp.so) as the ISP tool imports it.
 *
 * The library talks to the chips' boot loaders itself. The tool hands it the
 * ISP option record (isptool/panels/isp_option_record.h) with
 * ZYN55x_SetIspOption before every download, device scan and listing, then
 * addresses devices by their 0-based index in the library's device table.
 * Results are non-zero for success unless a function says otherwise.
 *
 * Log routines on 64-bit platforms: the record keeps its two 4-byte routine
 * slots (offsets 0x379 and 0x37D), which cannot hold a function address
 * here. The tool registers each routine once with ZYN55x_RegisterLogLine /
 * ZYN55x_RegisterLogAppend and stores the returned 32-bit token in the slot;
 * the library resolves the token when it takes the record. A slot holding 0
 * or an unknown token means "no routine". Texts passed to the routines are
 * UTF-8.
 *
 * The library's stand-in lives in the device lab (sim/isplib); see
 * docs/isp-library.md for the protocols it speaks. */
#ifndef ZYN_ZYN55X_API_H
#define ZYN_ZYN55X_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZYN55X_EXPORT __attribute__((visibility("default")))

/* Device records filled by ZYN55x_EnumDevices and ZYN55x_GetIspDeviceInfor. */
#define ZYN55X_DEVICE_RECORD_SIZE 71
#define ZYN55X_MAX_DEVICES 16
/* Bytes of a device record the tool reads. */
#define ZYN55X_RECORD_VERSION 9       /* 4 version digits, shown "%X%X.%X%X" */
#define ZYN55X_RECORD_UID 13          /* 8 chip identity bytes */
#define ZYN55X_RECORD_PORT_NAME 21    /* zero-terminated port name (serial), 40 bytes */
#define ZYN55X_RECORD_NET_IDENTITY 61 /* 6 bytes (network) */

/* Family bytes of ZYN55x_EnumDevices. */
#define ZYN55X_FAMILY_KX56X 0x10
#define ZYN55X_FAMILY_KX55X 0x11
#define ZYN55X_FAMILY_KX54X 0x12
#define ZYN55X_FAMILY_KX57X 0x13
#define ZYN55X_FAMILY_KX32F 0x14
#define ZYN55X_FAMILY_KX32V 0x15

/* level 0 default colour, 1 error, anything else success. */
typedef void (*ZYN55X_LOG_LINE)(uint8_t level, const char* text);
/* line -1: the last line. */
typedef void (*ZYN55X_LOG_APPEND)(int32_t line, const char* text);

/* Tokens for the record's routine slots; never 0. */
ZYN55X_EXPORT uint32_t ZYN55x_RegisterLogLine(ZYN55X_LOG_LINE routine);
ZYN55X_EXPORT uint32_t ZYN55x_RegisterLogAppend(ZYN55X_LOG_APPEND routine);

/* record: the 959-byte ISP option record; copied. */
ZYN55X_EXPORT int32_t ZYN55x_SetIspOption(const uint8_t* record);

/* Fills up to `capacity` records of ZYN55X_DEVICE_RECORD_SIZE bytes for the
 * record's interface and returns their number. family/model name the
 * attached chip; *notServed is non-zero when the attached boot loader is one
 * the tool's own workers serve (USB only). */
ZYN55X_EXPORT int32_t ZYN55x_EnumDevices(uint8_t* table, int32_t capacity, uint8_t* family, uint8_t* model,
                                         uint32_t* notServed);

/* Non-zero when device `index` answers; fills its record. */
ZYN55X_EXPORT int32_t ZYN55x_GetIspDeviceInfor(int32_t index, uint8_t* record);

/* Program (erase included) or verify the merged image; the last four
 * arguments are 1, 0, 0, 0. */
ZYN55X_EXPORT int32_t ZYN55x_FlashProgramB(int32_t index, const uint8_t* image, uint32_t length, int32_t mode,
                                           int32_t reserved1, int32_t reserved2, int32_t reserved3);
ZYN55X_EXPORT int32_t ZYN55x_FlashVerifyB(int32_t index, const uint8_t* image, uint32_t length, int32_t mode,
                                          int32_t reserved1, int32_t reserved2, int32_t reserved3);

/* *length: bytes asked on entry, bytes done on return. eraseOnly 1: only
 * erase the DataFlash. */
ZYN55X_EXPORT int32_t ZYN55x_WriteDataFlash(int32_t index, uint32_t offset, uint32_t* length,
                                            const uint8_t* data, int32_t eraseOnly);
ZYN55X_EXPORT int32_t ZYN55x_ReadDataFlash(int32_t index, uint32_t offset, uint32_t* length, uint8_t* buffer);

/* Leaves the boot loader (mode 1: run the program when the record says so). */
ZYN55X_EXPORT int32_t ZYN55x_IspEnd(int32_t index, int32_t mode);

/* Asks the running operation to stop; callable from any thread. */
ZYN55X_EXPORT void ZYN55x_StopOp(void);

/* Start debug (KX56x) / start simulation (KX57x). */
ZYN55X_EXPORT int32_t ZYN55x_IspSumilat(int32_t index);
/* KX32F / KX32V: erase the chip and lift its read protection. */
ZYN55X_EXPORT int32_t ZYN55x_IspRemoveProtect(int32_t index);
/* KX32F / KX32V option bytes: header (byte 0 read protection, byte 2 user
 * options), data (bytes 0 and 2: DATA0, DATA1), WRP0-WRP3; the 24- and
 * 20-byte blocks are reserved and left zero. */
ZYN55X_EXPORT int32_t ZYN55xIsp_ReadConfig(int32_t index, uint8_t* header, uint8_t* data, uint8_t* wrp,
                                           uint8_t* reserved24, uint8_t* reserved20);

#ifdef __cplusplus
}
#endif

#endif
