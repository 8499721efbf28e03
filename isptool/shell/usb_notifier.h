#pragma once
// USB arrival and removal for the model: KX375SetDeviceNotify delivers its
// notifications on the UI thread's device event loop, whose descriptor a
// QSocketNotifier watches, so the model's device routine runs on the UI
// thread as the window-message routine did. One notifier at a time.

#include <QObject>

#include "isptool/app/isp_app.h"

class QSocketNotifier;

namespace zyn::isp::shell {

class UsbNotifier : public QObject {
    Q_OBJECT
  public:
    explicit UsbNotifier(IspApp& app, QObject* parent = nullptr);
    ~UsbNotifier() override;

  private:
    static void routine(std::uint32_t event);

    IspApp& app_;
    QSocketNotifier* notifier_;
};

}  // namespace zyn::isp::shell
