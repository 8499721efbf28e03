/*
 * Turns each AppPort notification into a change to the pending Batch. record applies the change
 * under the mutex and posts flush only when no flush is already waiting, so every call between two
 * event-loop turns merges into one batch. Counters, progress, status, running state, device list
 * and panel changes only set viewChanged, because the sink reads those values from the model
 * itself.
 */
#include "isptool/shell/gui_app_port.h"

namespace zyn::isp::shell {

void GuiAppPort::record(const std::function<void(Batch&)>& change) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        change(pending_);
        // The first call after a flush sets posted_; later calls just add to pending_ until flush
        // clears it. The post is made after the lock is released.
        post = !posted_;
        posted_ = true;
    }
    if (post) {
        // A queued call makes flush run in the event loop of the thread this object lives on, even
        // when record is called on that same thread.
        QMetaObject::invokeMethod(this, &GuiAppPort::flush, Qt::QueuedConnection);
    }
}

void GuiAppPort::flush() {
    Batch batch;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken out and posted_ cleared under the lock. The sink then runs unlocked,
        // and any record made during it starts a fresh batch and posts again.
        batch = std::move(pending_);
        pending_ = Batch{};
        posted_ = false;
    }
    // With no sink set, the batch is dropped.
    if (sink_) {
        sink_(batch);
    }
}

void GuiAppPort::logLineAdded(std::size_t index, const LogLine& line) {
    record([&](Batch& b) { b.log.push_back({LogChange::Kind::kAdded, index, -1, line}); });
}

void GuiAppPort::logLineReplaced(std::size_t index, const LogLine& line) {
    record([&](Batch& b) { b.log.push_back({LogChange::Kind::kReplaced, index, -1, line}); });
}

void GuiAppPort::logSelectionChanged(int index) {
    // A selection change uses the third field for the index; the line index is unused and set to
    // 0.
    record([&](Batch& b) { b.log.push_back({LogChange::Kind::kSelected, 0, index, {}}); });
}

void GuiAppPort::logCleared() {
    record([](Batch& b) { b.log.push_back({LogChange::Kind::kCleared, 0, -1, {}}); });
}

void GuiAppPort::countersChanged(const CounterValues&) {
    viewChanged();
}

void GuiAppPort::progressChanged(int) {
    viewChanged();
}

void GuiAppPort::statusTextChanged(const std::string&) {
    viewChanged();
}

void GuiAppPort::runningChanged(bool) {
    viewChanged();
}

void GuiAppPort::deviceListChanged() {
    viewChanged();
}

// The view's refresh shows the panel on the tab again.
void GuiAppPort::panelChanged(std::int32_t) {
    viewChanged();
}

void GuiAppPort::viewChanged() {
    record([](Batch& b) { b.viewChanged = true; });
}

void GuiAppPort::messageRequested(const std::string& caption, MessageIcon icon, const std::string& text) {
    record([&](Batch& b) { b.messages.push_back({caption, icon, text}); });
}

void GuiAppPort::operationFinished(Operation operation, bool success) {
    record([&](Batch& b) { b.finished.push_back({operation, success}); });
}

void GuiAppPort::deviceProgressChanged(std::uint32_t number, int percent) {
    record([&](Batch& b) {
        // A device keeps a single entry: progress (3, 40) followed by (3, 70) leaves only (3, 70),
        // and the device keeps its first position in the list.
        for (auto& [device, value] : b.deviceProgress) {
            if (device == number) {
                value = percent;
                return;
            }
        }
        b.deviceProgress.emplace_back(number, percent);
    });
}

void GuiAppPort::deviceFinished(const DeviceResult& result) {
    record([&](Batch& b) { b.deviceResults.push_back(result); });
}

}  // namespace zyn::isp::shell
