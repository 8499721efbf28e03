/*
 * Serves a SimDeviceModel through a mounted FunctionFS instance. start writes the descriptor and
 * empty strings blocks to ep0, then launches one thread for ep0 events and one per served endpoint
 * file. OUT threads pass each packet read to onOut; IN threads ask onIn for a packet and either
 * write it or wait on the wake counter or deadline. Every model call holds modelMutex_. stop sets
 * stopping_, bumps the wake counter and signals each thread with a real-time signal until its
 * finished flag is set, then joins the threads and closes the files.
 */
#include "sim/gadget/functionfs_device.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zyn::sim::gadget {
namespace {

// Buffers hold one full-speed packet, so each read or write moves at most 64 bytes.
constexpr std::size_t kPacket = 64;  // full speed

// Little-endian, e.g. 16 becomes 10 00 00 00.
void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Blocking endpoint calls are ended by this signal when the device stops:
// FunctionFS endpoint files cannot be polled.
int interruptSignal() {
    // SIGRTMIN is not a compile-time constant in glibc, hence a function.
    return SIGRTMIN + 2;
}

// Does nothing; it exists only so the signal interrupts a blocked read or write instead of killing
// the process.
void ignoreInterrupt(int) {}

// New threads inherit the creating thread's mask; unblocking ensures pthread_kill reaches the
// serving thread.
void acceptInterrupt() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interruptSignal());
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// One write call; a short write counts as failure.
bool writeWhole(int fd, std::span<const std::uint8_t> bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// Counts descriptors by bLength, stopping at a length under 2. The header's length covers its own
// 16 bytes, e.g. interface plus two endpoints is 9+7+7 = 23 bytes, so length is 39 and the count
// is 3.
std::vector<std::uint8_t> functionFsDescriptors(std::span<const std::uint8_t> descriptors) {
    std::uint32_t count = 0;
    for (std::size_t at = 0; at + 2 <= descriptors.size() && descriptors[at] >= 2; at += descriptors[at]) {
        ++count;
    }
    std::vector<std::uint8_t> out;
    putLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    putLe32(out, static_cast<std::uint32_t>(16 + descriptors.size()));
    putLe32(out, FUNCTIONFS_HAS_FS_DESC);
    putLe32(out, count);
    out.insert(out.end(), descriptors.begin(), descriptors.end());
    return out;
}

FunctionFsDevice::FunctionFsDevice(std::unique_ptr<SimDeviceModel> model, EndpointPlan plan,
                                   std::filesystem::path mount, std::function<void()> leftBus)
    : mount_(std::move(mount)),
      leftBus_(std::move(leftBus)),
      plan_(std::move(plan)),
      model_(std::move(model)) {
    // The model gets its bus context before any serving thread can call it.
    model_->attach(*this);
}

FunctionFsDevice::~FunctionFsDevice() {
    stop();
}

void FunctionFsDevice::start() {
    // Installed process-wide before any thread is started.
    struct sigaction action {};
    action.sa_handler = ignoreInterrupt;  // no SA_RESTART: the blocked call returns EINTR
    sigemptyset(&action.sa_mask);
    ::sigaction(interruptSignal(), &action, nullptr);

    const auto ep0 = mount_ / "ep0";
    control_ = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (control_ < 0) {
        throw std::runtime_error("cannot open " + ep0.string() + ": " + std::strerror(errno));
    }
    std::vector<std::uint8_t> strings;
    putLe32(strings, FUNCTIONFS_STRINGS_MAGIC);
    putLe32(strings, 16);
    putLe32(strings, 0);  // no strings
    putLe32(strings, 0);  // in no language
    // Descriptors must precede strings; the strings block is a bare 16-byte header.
    if (!writeWhole(control_, functionFsDescriptors(plan_.descriptors)) || !writeWhole(control_, strings)) {
        throw std::runtime_error("FunctionFS refused the descriptors: " + std::string(std::strerror(errno)));
    }
    auto launch = [this](auto body) {
        // Flags live on the heap so the pointer a thread holds stays valid as the vector grows.
        finished_.push_back(std::make_unique<std::atomic<bool>>(false));
        auto* done = finished_.back().get();
        threads_.emplace_back([body, done] {
            acceptInterrupt();
            body();
            *done = true;
        });
    };
    launch([this] { serveControl(); });
    // Endpoint files ep1, ep2, ... follow the descriptors' order.
    std::size_t index = 0;
    // Starts past the interface descriptor. index counts fillers too and is incremented before
    // naming the file, so the first endpoint descriptor maps to ep1. A throw here leaves started
    // threads and open files to stop, which the destructor calls.
    for (std::size_t at = plan_.descriptors[0]; at + 7 <= plan_.descriptors.size();
         at += plan_.descriptors[at]) {
        const std::uint8_t address = plan_.descriptors[at + 2];
        if (!plan_.served[index++]) {
            continue;
        }
        const auto file = mount_ / ("ep" + std::to_string(index));
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
        }
        endpoints_.push_back(fd);
        if (address & 0x80) {
            launch([this, address, fd] { serveIn(address, fd); });
        } else {
            launch([this, address, fd] { serveOut(address, fd); });
        }
    }
}

void FunctionFsDevice::stop() {
    // stopping_ makes every loop exit at its next check, and the wake bump frees IN threads
    // waiting in waitForWake.
    stopping_ = true;
    {
        std::lock_guard lock(wakeMutex_);
        ++wakes_;
    }
    woken_.notify_all();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        // A signal landing just before a thread enters read is lost, so it is resent every 5 ms
        // until that thread's flag is set; threads_ and finished_ share indices.
        while (!*finished_[i]) {
            pthread_kill(threads_[i].native_handle(), interruptSignal());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        threads_[i].join();
    }
    threads_.clear();
    finished_.clear();
    for (int fd : endpoints_) {
        ::close(fd);
    }
    endpoints_.clear();
    // Calling stop again finds nothing to join and control_ already -1.
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
}

void FunctionFsDevice::replaceModel(std::unique_ptr<SimDeviceModel> model) {
    // Held so that no serving thread is inside the old model while it is destroyed.
    std::lock_guard lock(modelMutex_);
    model_ = std::move(model);
    model_->attach(*this);
}

void FunctionFsDevice::wake() {
    {
        std::lock_guard lock(wakeMutex_);
        // A counter rather than a flag: a wake between onIn and waitForWake still differs from the
        // thread's seen value.
        ++wakes_;
    }
    woken_.notify_all();
}

void FunctionFsDevice::wakeAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(wakeMutex_);
        // Keeps the earliest deadline, e.g. 50 ms then 20 ms leaves 20 ms.
        wakeAt_ = std::min(wakeAt_, std::chrono::steady_clock::now() + delay);
    }
    woken_.notify_all();
}

void FunctionFsDevice::leaveBus() {
    if (leftBus_) {
        leftBus_();
    }
}

void FunctionFsDevice::waitForWake(std::uint64_t& seen) {
    std::unique_lock lock(wakeMutex_);
    for (;;) {
        // Returns on a new wake (updating seen), on stop, or once the deadline passes; the
        // deadline is reset to max so it fires once.
        if (wakes_ != seen || stopping_) {
            seen = wakes_;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (wakeAt_ <= now) {
            wakeAt_ = std::chrono::steady_clock::time_point::max();
            return;
        }
        woken_.wait_until(lock, wakeAt_);
    }
}

void FunctionFsDevice::serveControl() {
    std::array<usb_functionfs_event, 4> events{};
    while (!stopping_) {
        // Up to four events per read.
        const ssize_t n = ::read(control_, events.data(), sizeof(events));
        if (n < 0) {
            // EINTR retries at once so stopping_ is rechecked; other errors back off 10 ms.
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(usb_functionfs_event); ++i) {
            const auto& event = events[i];
            switch (event.type) {
                case FUNCTIONFS_DISABLE: {
                    std::lock_guard lock(modelMutex_);
                    model_->onPortReset();
                    break;
                }
                case FUNCTIONFS_SUSPEND:
                case FUNCTIONFS_RESUME: {
                    std::lock_guard lock(modelMutex_);
                    model_->onPower(event.type == FUNCTIONFS_RESUME);
                    break;
                }
                case FUNCTIONFS_SETUP:
                    // Stalled by answering in the wrong direction.
                    if (event.u.setup.bRequestType & 0x80) {
                        [[maybe_unused]] auto r = ::read(control_, nullptr, 0);
                    } else {
                        [[maybe_unused]] auto r = ::write(control_, nullptr, 0);
                    }
                    break;
                default:
                    break;
            }
        }
        wake();  // a new configuration may have answers waiting
    }
}

void FunctionFsDevice::serveOut(std::uint8_t address, int fd) {
    std::array<std::uint8_t, kPacket> packet{};
    while (!stopping_) {
        const ssize_t n = ::read(fd, packet.data(), packet.size());
        if (n < 0) {
            // Disabled (unplugged, reset): the next read waits for the host.
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if (n == 0) {
            continue;  // a zero-length packet only ends a transfer the model already delimits
        }
        // Locked only around the model call, never across the blocking read.
        std::lock_guard lock(modelMutex_);
        model_->onOut(address, std::span<const std::uint8_t>(packet.data(), static_cast<std::size_t>(n)));
    }
}

void FunctionFsDevice::serveIn(std::uint8_t address, int fd) {
    std::array<std::uint8_t, kPacket> packet{};
    std::uint64_t seen = 0;
    while (!stopping_) {
        SimReply reply;
        {
            std::lock_guard lock(modelMutex_);
            reply = model_->onIn(address, packet);
        }
        // Any kind other than kDone means there is nothing to send yet; the thread waits, then
        // asks again.
        if (reply.kind != SimReply::Kind::kDone) {
            waitForWake(seen);
            continue;
        }
        // A packet the host no longer takes (unplugged, reset) is lost, as on the wire.
        while (::write(fd, packet.data(), reply.length) < 0 && errno == EINTR && !stopping_) {
        }
    }
}

}  // namespace zyn::sim::gadget
