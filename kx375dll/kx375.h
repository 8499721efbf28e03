/* The KX375 USB device API (libkx375.so): 36 plain C functions over the
 * devices that zynlinkd serves.
 *
 * A device argument is a slot number 0..15 (a device opened with
 * KX375OpenDevice) or an open handle, 16 or more, such as one returned by
 * zyn::platform::openDeviceInterface() on a path from KX375GetDeviceName.
 * Results are non-zero for success unless a function says otherwise.
 * Length arguments hold the byte count on entry and the count moved on
 * return; a transfer cut off by its time-out succeeds with the count moved.
 *
 * Notifications (KX375SetDeviceNotify): the routine is called on a thread of
 * the library, one at a time, and may be called until KX375SetDeviceNotify
 * with a null routine returns (except when that call is made from the routine
 * itself). A program need not run any loop for them, and may return from main
 * with them registered. (A C++ thread of this project that asked for its
 * zyn::platform::EventLoop before registering gets its routines called on
 * itself, while it runs that loop; it changes or stops them from itself.) */
#ifndef ZYN_KX375_H
#define ZYN_KX375_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX375_EXPORT __attribute__((visibility("default")))

typedef void* KX375_HANDLE;
#define KX375_INVALID_HANDLE ((KX375_HANDLE)(intptr_t)-1)

/* Called with a pointer to the 8 bytes of an interrupt packet. */
typedef void (*KX375_INT_ROUTINE)(uint8_t* buffer);
/* Called with 3 (arrival), 1 (removal pending) or 0 (removal complete). */
typedef void (*KX375_NOTIFY_ROUTINE)(uint32_t event);

KX375_EXPORT KX375_HANDLE KX375OpenDevice(uint32_t iIndex);
KX375_EXPORT int KX375CloseDevice(uint32_t iIndex);
KX375_EXPORT char* KX375GetDeviceName(uint32_t iIndex);
KX375_EXPORT uint32_t KX375GetVersion(void);
KX375_EXPORT uint32_t KX375GetDrvVersion(void);
KX375_EXPORT uint32_t KX375DriverCommand(uint32_t iIndex, void* ioCommand);
KX375_EXPORT int KX375ResetDevice(uint32_t iIndex);
KX375_EXPORT uint32_t KX375GetUsbID(uint32_t iIndex);

KX375_EXPORT int KX375GetDeviceDescr(uint32_t iIndex, void* oBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375GetConfigDescr(uint32_t iIndex, void* oBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375GetStatus(uint32_t iIndex, uint32_t* iStatus);

KX375_EXPORT int KX375ReadData(uint32_t iIndex, void* oBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375WriteData(uint32_t iIndex, void* iBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375WriteAuxData(uint32_t iIndex, void* iBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375ReadInter(uint32_t iIndex, void* oBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375ReadEndP(uint32_t iIndex, uint32_t iPipeNum, void* oBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375WriteEndP(uint32_t iIndex, uint32_t iPipeNum, void* iBuffer, uint32_t* ioLength);
KX375_EXPORT int KX375WriteRead(uint32_t iIndex, void* iBuffer, void* oBuffer, uint32_t* ioLength);

KX375_EXPORT int KX375AbortInter(uint32_t iIndex);
KX375_EXPORT int KX375AbortRead(uint32_t iIndex);
KX375_EXPORT int KX375AbortWrite(uint32_t iIndex);
KX375_EXPORT int KX375AbortEndPRead(uint32_t iIndex, uint32_t iPipeNum);
KX375_EXPORT int KX375AbortEndPWrite(uint32_t iIndex, uint32_t iPipeNum);
KX375_EXPORT int KX375ResetInter(uint32_t iIndex);
KX375_EXPORT int KX375ResetRead(uint32_t iIndex);
KX375_EXPORT int KX375ResetWrite(uint32_t iIndex);
KX375_EXPORT int KX375ResetAux(uint32_t iIndex);

KX375_EXPORT int KX375SetTimeout(uint32_t iIndex, uint32_t iWriteTimeout, uint32_t iReadTimeout);
KX375_EXPORT int KX375SetTimeoutEx(uint32_t iIndex, uint32_t iWriteTimeout, uint32_t iReadTimeout,
                                   uint32_t iAuxTimeout, uint32_t iInterTimeout);
KX375_EXPORT int KX375SetExclusive(uint32_t iIndex, uint32_t iExclusive);
KX375_EXPORT int KX375SetBufUpload(uint32_t iIndex, uint32_t iEnableOrClear);
KX375_EXPORT int32_t KX375QueryBufUpload(uint32_t iIndex);
KX375_EXPORT int KX375SetBufDownload(uint32_t iIndex, uint32_t iEnableOrClear);
KX375_EXPORT int32_t KX375QueryBufDownload(uint32_t iIndex);

KX375_EXPORT int KX375SetIntRoutine(uint32_t iIndex, KX375_INT_ROUTINE iIntRoutine);
KX375_EXPORT int KX375SetDeviceNotify(uint32_t iIndex, const char* iDeviceID,
                                      KX375_NOTIFY_ROUTINE iNotifyRoutine);

#ifdef __cplusplus
}
#endif

#endif
