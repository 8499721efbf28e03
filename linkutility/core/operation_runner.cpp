/*
 * Keeps at most one worker thread. busy_ is set in start() and cleared only in finish() after the
 * join, so start() never assigns over a joinable thread.
 */
#include "linkutility/core/operation_runner.h"

namespace zyn::linkutility {

OperationRunner::~OperationRunner() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool OperationRunner::refuseWhileBusy() {
    if (busy_) {
        port_.log("There is a cmd executing,please wait...");
    }
    return busy_;
}

bool OperationRunner::start(Job job, Job ended) {
    if (busy_) {
        // Returns quietly here; refuseWhileBusy() is the call that logs.
        return false;
    }
    busy_ = true;
    worker_ = std::thread([job = std::move(job), ended = std::move(ended)] {
        job();
        ended();
    });
    return true;
}

void OperationRunner::finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
    busy_ = false;
}

}  // namespace zyn::linkutility
