// The library's exported calls. One device table and at most one open
// session at a time; every call but ZYN55x_StopOp runs under the library's
// lock, and StopOp only raises the flag the sessions check between frames.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "isptool/library/zyn55x_api.h"
#include "sim/isplib/device_table.h"
#include "sim/isplib/library_operations.h"

namespace zyn::isplib {
namespace {

// The only library state. Every field except the stop flag is touched only under mutex, and
// haveOptions gates all device work until ZYN55x_SetIspOption has run.
struct Library {
    std::mutex mutex;
    bool haveOptions = false;
    LibraryOptions options;
    SessionContext context;
    NetAccess net;
    std::vector<DeviceEntry> devices;
    std::unique_ptr<FrameSession> session;
    std::int32_t sessionIndex = -1;
    // The device whose last open failed: a tool waiting for a serial chip
    // asks again and again, and hears the failure once.
    std::int32_t unopenedIndex = -1;

    // Starts an operation: a new one is not stopped by an old request.
    void begin() { context.stop = false; }

    // Drops the open session, if any, and forgets its index so that sessionFor will not reuse it.
    void closeSession() {
        session.reset();
        sessionIndex = -1;
    }

    // The open session of the device, or a new one; null when the device
    // is not listed or does not answer.
    FrameSession* sessionFor(std::int32_t index, DeviceIdentity* identity = nullptr) {
        // With a session open, a call that asks for the identity still reopens, so the identity is
        // read from a freshly opened device.
        if (!haveOptions || index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
            return nullptr;
        }
        if (session && sessionIndex == index && identity == nullptr) {
            return session.get();
        }
        // Any other open session is closed first, keeping at most one device open at a time.
        closeSession();
        const DeviceEntry& entry = devices[static_cast<std::size_t>(index)];
        auto opened = openSession(entry, options, net, context);
        if (!opened) {
            if (unopenedIndex != index) {
                context.log.line(LogLevel::kError, "Open device failed", "设备打开失败");
                unopenedIndex = index;
            }
            return nullptr;
        }
        unopenedIndex = -1;
        DeviceIdentity found;
        // On identification failure the new session is dropped when opened goes out of scope, so
        // no session is left open.
        if (!identifyDevice(*opened, entry, options, found)) {
            return nullptr;
        }
        session = std::move(opened);
        sessionIndex = index;
        if (identity != nullptr) {
            *identity = found;
        }
        return session.get();
    }
};

// Never destroyed: a session still open at exit would otherwise close its
// device through libraries already torn down.
Library& library() {
    static Library* instance = new Library;
    return *instance;
}

}  // namespace
}  // namespace zyn::isplib

using zyn::isplib::library;
namespace lib = zyn::isplib;

extern "C" {

uint32_t ZYN55x_RegisterLogLine(ZYN55X_LOG_LINE routine) {
    return lib::registerLogLine(routine);
}

uint32_t ZYN55x_RegisterLogAppend(ZYN55X_LOG_APPEND routine) {
    return lib::registerLogAppend(routine);
}

int32_t ZYN55x_SetIspOption(const uint8_t* record) {
    if (record == nullptr) {
        return 0;
    }
    auto& l = library();
    std::lock_guard lock(l.mutex);
    // The caller must supply at least kSize bytes; exactly that many are read.
    l.options = lib::LibraryOptions(
        std::span<const std::uint8_t, zyn::isp::isp_record::kSize>(record, zyn::isp::isp_record::kSize));
    l.haveOptions = true;
    // New options clear the failed-open memory, so the next failure is logged again.
    l.unopenedIndex = -1;
    l.context.log = lib::LibraryLog(l.options.logToken(), l.options.logAppendToken(), l.options.chinese());
    l.net.configure(l.options.adapterAddress());
    return 1;
}

// Every call first closes any session and empties the device list, so even a call made before the
// options are set leaves nothing open.
int32_t ZYN55x_EnumDevices(uint8_t* table, int32_t capacity, uint8_t* family, uint8_t* model,
                           uint32_t* notServed) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    l.closeSession();
    l.devices.clear();
    l.unopenedIndex = -1;
    if (!l.haveOptions) {
        return 0;
    }
    switch (l.options.interface()) {
        case lib::Interface::kUsb:
            l.devices = lib::enumerateUsb(l.options, l.context);
            break;
        case lib::Interface::kSerial:
            l.devices = lib::enumerateSerial(l.options);
            break;
        case lib::Interface::kNetwork:
            l.devices = lib::enumerateNetwork(l.options, l.net, l.context);
            break;
    }
    // The list is capped at ZYN55X_MAX_DEVICES and then at the caller's capacity. For example, 5
    // devices found with a capacity of 3 copies 3 records, trims the list to 3 and returns 3. A
    // negative capacity or null table yields 0.
    if (l.devices.size() > ZYN55X_MAX_DEVICES) {
        l.devices.resize(ZYN55X_MAX_DEVICES);
    }
    const auto count =
        table == nullptr
            ? 0
            : std::min<std::size_t>(l.devices.size(), static_cast<std::size_t>(std::max(capacity, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        const auto record = lib::deviceRecord(l.devices[i]);
        std::memcpy(table + i * ZYN55X_DEVICE_RECORD_SIZE, record.data(), record.size());
    }
    // Trimming keeps indexes the caller never received from reaching sessionFor.
    l.devices.resize(count);
    if (family != nullptr) {
        *family = l.devices.empty() ? 0 : l.devices.front().identity.family;
    }
    if (model != nullptr) {
        *model = l.devices.empty() ? 0 : l.devices.front().identity.model;
    }
    // A serial listing does not probe the ports, so it leaves the caller's
    // preset (the tool hands its routing flag in) as it is.
    if (notServed != nullptr && l.options.interface() != lib::Interface::kSerial) {
        *notServed =
            std::any_of(l.devices.begin(), l.devices.end(), [](const auto& d) { return d.notServed; });
    }
    return static_cast<int32_t>(count);
}

// Asking for the identity forces a reopen, and the identity found is stored in the entry so that
// later device records carry it.
int32_t ZYN55x_GetIspDeviceInfor(int32_t index, uint8_t* record) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    lib::DeviceIdentity identity;
    if (l.sessionFor(index, &identity) == nullptr) {
        return 0;
    }
    auto& entry = l.devices[static_cast<std::size_t>(index)];
    entry.identity = identity;
    if (record != nullptr) {
        const auto bytes = lib::deviceRecord(entry);
        std::memcpy(record, bytes.data(), bytes.size());
    }
    return 1;
}

namespace {

// A null image is accepted only with zero length. The session is closed whether programming
// succeeds or not.
int32_t runImage(int32_t index, const uint8_t* image, uint32_t length, bool verifyOnly) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    if (image == nullptr && length != 0) {
        return 0;
    }
    auto* session = l.sessionFor(index);
    if (session == nullptr) {
        return 0;
    }
    const bool ok = lib::programImage(*session, l.options, l.context.log, {image, length}, verifyOnly);
    l.closeSession();  // the chip has left its boot loader
    return ok ? 1 : 0;
}

}  // namespace

int32_t ZYN55x_FlashProgramB(int32_t index, const uint8_t* image, uint32_t length, int32_t, int32_t, int32_t,
                             int32_t) {
    return runImage(index, image, length, false);
}

int32_t ZYN55x_FlashVerifyB(int32_t index, const uint8_t* image, uint32_t length, int32_t, int32_t, int32_t,
                            int32_t) {
    return runImage(index, image, length, true);
}

// Data may be null only for an erase-only call or when the length is zero.
int32_t ZYN55x_WriteDataFlash(int32_t index, uint32_t offset, uint32_t* length, const uint8_t* data,
                              int32_t eraseOnly) {
    if (length == nullptr || (data == nullptr && eraseOnly == 0 && *length != 0)) {
        return 0;
    }
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    const uint32_t asked = *length;
    *length = 0;
    auto* session = l.sessionFor(index);
    if (session == nullptr) {
        return 0;
    }
    // Erase-only calls may come without data: only the length counts then.
    std::vector<std::uint8_t> blank;
    std::span<const std::uint8_t> bytes;
    if (data != nullptr) {
        bytes = {data, asked};
    } else {
        blank.assign(asked, l.options.erasedDataFlashByte());
        bytes = blank;
    }
    uint32_t done = 0;
    const bool ok =
        lib::writeDataFlash(*session, l.options, l.context.log, offset, bytes, eraseOnly != 0, done);
    *length = done;
    return ok ? 1 : 0;
}

// All or nothing: the length stays at zero unless the whole requested range is read.
int32_t ZYN55x_ReadDataFlash(int32_t index, uint32_t offset, uint32_t* length, uint8_t* buffer) {
    if (length == nullptr || (buffer == nullptr && *length != 0)) {
        return 0;
    }
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    const uint32_t asked = *length;
    *length = 0;
    auto* session = l.sessionFor(index);
    if (session == nullptr ||
        !lib::readDataFlash(*session, l.options, l.context.log, offset, {buffer, asked})) {
        return 0;
    }
    *length = asked;
    return 1;
}

int32_t ZYN55x_IspEnd(int32_t index, int32_t mode) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    auto* session = l.sessionFor(index);
    if (session == nullptr) {
        return 0;
    }
    // The chip is told to run its program only when mode is 1 and the options allow running after
    // download.
    session->end(mode == 1 && l.options.runAfterDownload());
    l.closeSession();
    return 1;
}

// Takes no lock, so it can reach an operation that is holding the mutex; the next locked call
// clears the flag again through begin.
void ZYN55x_StopOp(void) {
    library().context.stop = true;
}

// The session is closed even when no session could be opened or the command fails.
int32_t ZYN55x_IspSumilat(int32_t index) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    auto* session = l.sessionFor(index);
    const bool ok = session != nullptr && session->statusCommand(0xC3, {}, {});
    l.closeSession();  // the chip now runs its program under the debugger
    return ok ? 1 : 0;
}

// Unlike the program and end calls, this leaves the session open for further commands.
int32_t ZYN55x_IspRemoveProtect(int32_t index) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    auto* session = l.sessionFor(index);
    if (session == nullptr) {
        return 0;
    }
    l.context.log.step("Remove protection...", "解除保护中...");
    return l.context.log.finish(session->statusCommand(0xC2, {}, {})) ? 1 : 0;
}

// The 12-byte reply is split into three 4-byte parts: bytes 0-3 go to header, 4-7 to data and 8-11
// to wrp. The two reserved outputs are zero-filled, and the session stays open.
int32_t ZYN55xIsp_ReadConfig(int32_t index, uint8_t* header, uint8_t* data, uint8_t* wrp, uint8_t* reserved24,
                             uint8_t* reserved20) {
    auto& l = library();
    std::lock_guard lock(l.mutex);
    l.begin();
    auto* session = l.sessionFor(index);
    std::array<std::uint8_t, 12> bytes{};
    if (session == nullptr || !session->statusCommand(0xC0, {}, bytes)) {
        return 0;
    }
    for (auto* out : {header, data, wrp}) {
        if (out != nullptr) {
            const std::size_t at = out == header ? 0 : out == data ? 4 : 8;
            std::memcpy(out, bytes.data() + at, 4);
        }
    }
    if (reserved24 != nullptr) {
        std::memset(reserved24, 0, 24);
    }
    if (reserved20 != nullptr) {
        std::memset(reserved20, 0, 20);
    }
    return 1;
}

}  // extern "C"
