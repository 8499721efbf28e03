/*
 * Implements the operation port by turning each worker call into a functor queued to the panel's
 * thread. Arguments are captured by value as QStrings or copied bytes, so nothing the worker owns
 * is read after its call returns. Log lines also go to the debug output, whole, before being
 * queued.
 */
#include "linkutility/gui/gui_operation_port.h"

#include <QMetaObject>
#include <thread>
#include <vector>

#include "linkutility/core/log_line.h"
#include "linkutility/gui/main_panel.h"
#include "platform/trace/debug_trace.h"

namespace zyn::linkutility::gui {

template <class F>
void GuiOperationPort::post(F&& change) {
    // The panel is the context object, so the functor runs in the panel's event loop. Qt discards
    // a queued call whose context object was destroyed before delivery.
    QMetaObject::invokeMethod(&panel_, std::forward<F>(change), Qt::QueuedConnection);
}

void GuiOperationPort::log(const std::string& message) {
    std::string line = formatLogLine(message, std::chrono::system_clock::now());
    // The debug output gets the full stamped line, its ending included, before it is trimmed for
    // the window.
    platform::debugOutput(line);
    line.erase(line.size() - 2);  // the log box ends its own lines
    if (message.empty()) {
        line.clear();  // an empty message is only a line end
    }
    post([this, text = QString::fromStdString(line)] { panel_.appendLog(text); });
}

void GuiOperationPort::showPicture(ResultPicture picture) {
    post([this, picture] { panel_.showPicture(picture); });
}

void GuiOperationPort::setResultCollect(const std::string& text) {
    post([this, value = QString::fromStdString(text)] { panel_.setResultCollect(value); });
}

void GuiOperationPort::setInfoValue(InfoRow row, const std::string& value) {
    post([this, row, text = QString::fromStdString(value)] { panel_.setInfoValue(row, text); });
}

void GuiOperationPort::setProtectState(ProtectState state) {
    post([this, state] { panel_.setProtectState(state); });
}

void GuiOperationPort::showMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // The span may point into a buffer the worker reuses, so the bytes are copied into the functor
    // before this call returns.
    post([this, address, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
        panel_.showMemory(address, copy);
    });
}

void GuiOperationPort::clearMemory() {
    post([this] { panel_.clearMemory(); });
}

void GuiOperationPort::pause(std::chrono::milliseconds duration) {
    // Blocks only the worker thread that called it; the window's event loop keeps running.
    std::this_thread::sleep_for(duration);
}

}  // namespace zyn::linkutility::gui
