#pragma once
// One probe operation at a time, each on a worker thread of its own, so the
// window never waits on the probe. While one runs, a further request is
// turned away with the wait line. The owner's thread calls every member;
// the worker only runs the job and then `ended`, which tells the owner
// (posted, never waiting) to call finish().

#include <functional>
#include <thread>

#include "linkutility/core/operation_port.h"

namespace zyn::linkutility {

class OperationRunner {
  public:
    using Job = std::function<void()>;

    explicit OperationRunner(OperationPort& port) : port_(port) {}
    // Waits for a running job: the probe is not closed under it.
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // From start() until finish().
    bool busy() const { return busy_; }
    // While busy: logs "There is a cmd executing,please wait..." and returns true.
    bool refuseWhileBusy();
    // Runs job and then ended on a new worker; false while busy.
    bool start(Job job, Job ended);
    // After `ended` ran: joins the worker and clears busy.
    void finish();

  private:
    OperationPort& port_;
    std::thread worker_;
    bool busy_ = false;
};

}  // namespace zyn::linkutility
