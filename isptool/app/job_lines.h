#pragma once
// A job's record log copied into the model's as its lines come: each line
// whole in the model's log, the text a job appends to its own last line
// appended to that line's copy (the model's last line may be another job's).

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "isptool/core/record_log.h"

namespace zyn::isp {

class JobLineCopy {
  public:
    // `device`: the number the copies are tagged with, 0 for none.
    JobLineCopy(RecordLog& to, std::uint32_t device) : to_(to), device_(device) {}

    void added(std::size_t index, const LogLine& line);
    void changed(std::size_t index, const LogLine& line);

  private:
    RecordLog& to_;
    std::uint32_t device_;
    // The job's line index -> the copy's index and the text copied so far.
    std::map<std::size_t, std::pair<std::size_t, std::string>> copied_;
};

}  // namespace zyn::isp
