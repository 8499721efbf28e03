#pragma once
// The download worker that runs a download through the outside ISP
// library, and its DataFlash step.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "isptool/core/download_session.h"
#include "isptool/library/library_options.h"

namespace zyn::isp {

struct LibraryWorkerEnvironment {
    LibraryOptions* options = nullptr;
    // The view's DataFlash file box ("" for none).
    std::function<std::string()> dataFlashFile;
    // KX57x panel: verify the download (true) or the DataFlash (false).
    std::function<bool()> kx57xVerifyFlash;
    // Writes a found IAP start into the IAP address box of the current series.
    std::function<void(std::uint32_t)> showIapStart;
};

// Thread entry given the session.
void LibraryDownload(DownloadSession& s, const LibraryWorkerEnvironment& env);

// Writes (or, verifyOnly, only verifies) the DataFlash of library device
// `index`; true when nothing was to be done or everything succeeded.
bool LibraryDataFlash(DownloadSession& s, const LibraryWorkerEnvironment& env, int index, bool verifyOnly);

// The DataFlash fill byte: erased DataFlash reads 0x00 on the KX54x series
// and on the KX55x chip of type 0x55, 0xFF elsewhere.
std::uint8_t dataFlashFill(std::int32_t series, const IspOptionRecord& record);

// Registers LibraryDownload and the library's stop call into the session.
void registerLibraryWorker(SessionRoutines& routines, std::shared_ptr<LibraryWorkerEnvironment> env);

}  // namespace zyn::isp
