#include "isptool/shell/usb_notifier.h"

#include <QSocketNotifier>

#include "kx375dll/kx375.h"
#include "platform/devif/event_loop.h"

namespace zyn::isp::shell {
namespace {

// The notification routine is a plain C routine: it reaches the model
// through the one notifier that installed it.
UsbNotifier* g_notifier = nullptr;
constexpr std::uint32_t kNotifySlot = 1;

}  // namespace

UsbNotifier::UsbNotifier(IspApp& app, QObject* parent)
    : QObject(parent),
      app_(app),
      notifier_(
          new QSocketNotifier(platform::EventLoop::forThisThread().pollFd(), QSocketNotifier::Read, this)) {
    g_notifier = this;
    // A runtime folder that is not the user's own cannot be watched; the
    // program then works on without arrival and removal.
    KX375SetDeviceNotify(kNotifySlot, nullptr, &UsbNotifier::routine);
    connect(notifier_, &QSocketNotifier::activated, this,
            [] { platform::EventLoop::forThisThread().dispatch(); });
}

UsbNotifier::~UsbNotifier() {
    KX375SetDeviceNotify(kNotifySlot, nullptr, nullptr);
    g_notifier = nullptr;
}

void UsbNotifier::routine(std::uint32_t event) {
    // Arrival (3) and removal complete (0); removal pending is not acted on.
    if (g_notifier == nullptr || (event != 3 && event != 0)) {
        return;
    }
    g_notifier->app_.usbDeviceEvent(event == 3 ? DeviceEvent::kArrival : DeviceEvent::kRemoval);
}

}  // namespace zyn::isp::shell
