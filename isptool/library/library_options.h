#pragma once
// Set ISP option: the process-wide ISP option record, filled from the panel
// of the current series and the view, with the tool's log routines and
// language, handed to the outside library before every library operation.

#include <functional>
#include <mutex>

#include "isptool/core/record_log.h"
#include "isptool/core/session_port.h"
#include "isptool/library/isp_library.h"
#include "isptool/panels/isp_option_record.h"
#include "isptool/panels/panel_state.h"

namespace zyn::isp {

// What the record is filled from, read from the view when it is needed.
struct IspOptionSource {
    SeriesPanels panels;
    IspOptionInputs inputs;  // the routine slots and language are filled in here
};

class LibraryOptions {
  public:
    LibraryOptions(IspLibrary& library, RecordLog& log, SessionPort& port,
                   std::function<IspOptionSource()> collect);

    // Fills the record and hands it to the library; true when the library
    // took it. A refusal shows "Set isp option failure."; without a chip
    // nothing is sent.
    bool setIspOption();

    IspOptionRecord record() const;
    IspLibrary& library() { return library_; }
    RecordLog& log() { return log_; }
    SessionPort& port() { return port_; }

  private:
    IspLibrary& library_;
    RecordLog& log_;
    SessionPort& port_;
    std::function<IspOptionSource()> collect_;
    mutable std::mutex mutex_;
    IspOptionRecord record_;  // never cleared: fields of other series keep their values
};

}  // namespace zyn::isp
