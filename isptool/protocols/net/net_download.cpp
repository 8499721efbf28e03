/*
 * Runs the network download of the one selected KX56x device. registerNetWorker puts a shared
 * NetContext into the session's routines: createNetSockets opens the listening TCP socket and
 * stores it as sockTcp, and the worker runs NetDownload. NetDownload loads the image, sizes the
 * progress, flushes the address caches and runs NetDeviceSequence. That sequence may first give
 * the device a new address, then sends Start, has the device connect to the listener, runs the TCP
 * frames, and ends with Stop or Run whenever Start was acknowledged. The result is logged and
 * reported through ReportDeviceResult.
 */
#include "isptool/protocols/net/net_download.h"

#include <thread>
#include <vector>

#include "isptool/core/text_format.h"
#include "isptool/protocols/exchange/worker_support.h"
#include "isptool/protocols/net/net_exchange.h"

namespace zyn::isp {
namespace {

#define TR(en, zh) ZYN_TR(s.log().chinese(), en, zh)

constexpr int kListenBacklog = 2;
constexpr std::chrono::milliseconds kArpSettle{200};

// Null when sockTcp is empty or holds some other transport; NetDeviceSequence then counts the
// connection as failed.
platform::NetSocket* listenerOf(DownloadSession& s) {
    auto* listen = dynamic_cast<NetListenSocket*>(s.sockTcp.get());
    return listen != nullptr ? &listen->socket() : nullptr;
}

// A failed listen is reported like a failed open; on either failure sockTcp keeps what it held.
bool createListenSocket(DownloadSession& s, NetContext& net) {
    platform::NetSocket socket;
    int error = CreateNetSocket(net.settings, platform::NetSocket::Kind::kTcp, socket);
    if (error == 0) {
        error = socket.listen(kListenBacklog);
    }
    if (error != 0) {
        reportSocketFailure(s.log(), net.settings, platform::NetSocket::Kind::kTcp, error);
        return false;
    }
    s.sockTcp = std::make_unique<NetListenSocket>(std::move(socket));
    return true;
}

// Steps 5 to 8: the TCP frames on the device's connection.
bool runFrames(DownloadSession& s, NetExchange& ex, Progress& progress, std::span<std::uint8_t> image,
               std::size_t length) {
    // Order: Key draws the key, then Erase and Program unless only verifying, then Verify, then
    // End. Progress steps match progressTotalNet: with c chunks, Key + Erase + c + c + End = 2c +
    // 3, and verify-only gives Key + c + End = c + 2.
    const bool verifyOnly = s.blVerifyOnly != 0;
    DownloadKey key{};
    bool ok = SendNetControlCommand(ex, kNetCodeKey, progress, key);
    if (ok && !verifyOnly) {
        s.log().AddLogLine(kLogDefault, "%s", TR("Erasing...", "擦除中..."));
        ok = SendNetControlCommand(ex, kNetCodeErase, progress, key);
        s.log().AppendToLogLine(RecordLog::kLastLine, "%s",
                                ok ? TR(" complete", "完成") : TR(" failure", "失败"));
        if (ok) {
            ScrambleImage(image, length, key);
            ok = TransferNetImage(ex, kNetCodeProgram, image.first(length), progress);
        }
    } else if (ok) {
        // Verify-only still scrambles with the fresh key, because Verify sends the image in the
        // same scrambled form Program would.
        ScrambleImage(image, length, key);
    }
    if (ok) {
        // bVerifySet picks the Verify that includes the configuration bits.
        const std::uint8_t verify = s.options.bVerifySet != 0 ? kNetCodeVerifyAll : kNetCodeVerifyNoConfig;
        ok = TransferNetImage(ex, verify, image.first(length), progress);
    }
    // End goes out after a failure too, so the chip leaves its session.
    const bool ended = SendNetControlCommand(ex, kNetCodeEnd, progress, key);
    // A failed End fails the device even when every earlier frame was acknowledged.
    return ok && ended;
}

}  // namespace

bool NetDeviceSequence(DownloadSession& s, NetContext& net, std::span<std::uint8_t, kNetFrameSize> frame,
                       Progress& progress, std::span<std::uint8_t> image, std::size_t length) {
    RecordLog& log = s.log();
    // dwNetDevIndex counts from 0; the log counts devices from 1.
    const int devNo = s.dwNetDevIndex + 1;
    log.AddLogLine(kLogDefault, TR("Device No.%d is started to download", "第%d号设备开始下载"), devNo);

    bool ok = true;
    bool started = false;
    // A failed address change skips Start, so neither Stop nor Run is sent afterwards.
    if (net.blIsSetIpAddr && !SetDeviceAddress(s, net)) {
        log.AddLogLine(kLogDefault, "%s", TR("Set ip failure", "设置IP失败"));
        ok = false;
    }
    if (ok) {
        if (s.blVerifyOnly != 0) {
            log.AddLogLine(kLogDefault, TR("No.% d device starts verify ...", "第%d号设备开始校验..."),
                           devNo);
        }
        // Only a Start that returns 0 leads to Connect and to the closing Stop or Run.
        ok = started = NetCommand(s, net, kNetStart) == 0;
    }
    if (started) {
        platform::NetSocket* listener = listenerOf(s);
        platform::NetSocket conn =
            listener != nullptr ? ConnectDevice(s, net, *listener) : platform::NetSocket();
        if (conn.valid()) {
            NetExchange ex{log, conn, frame, &s.port(), &s.state().g_blStopReq};
            ok = runFrames(s, ex, progress, image, length);
            conn.close();
        } else {
            ok = false;
        }
        // Its result is ignored. It is sent after every acknowledged Start, even when no
        // connection came, and the device's outcome rests on the frames alone.
        NetCommand(s, net, net.runAfterDownload ? kNetRun : kNetStop);
    }
    if (ok) {
        log.AddLogLine(kLogBlue, TR("%d# device download end", "第%d号设备下载完成"), devNo);
    } else {
        log.AddLogLine(kLogRed, TR("%d# device download failure", "第%d号设备下载失败"), devNo);
    }
    s.ReportDeviceResult(ok);
    return ok;
}

void NetDownload(DownloadSession& s, NetContext& net) {
    WorkerRound round(s);
    const ChipDesc* chip = s.state().g_pCurChip;
    SessionImages images(s);
    WorkImage work;
    // When the image cannot be loaded, nothing is logged or reported from here.
    if (loadKX56xImage(s, images, work)) {
        Progress progress{0, progressTotalNet(work.length, s.blVerifyOnly != 0)};
        s.BeginRound();
        // One zeroed 4116-byte buffer serves every frame of the device.
        std::vector<std::uint8_t> frame(kNetFrameSize, 0);
        // A device that has just taken a new address must not be looked
        // for at its old hardware address.
        FlushArpCaches();
        std::this_thread::sleep_for(kArpSettle);
        s.log().AddLogLine(kLogGreen, TR("Via net download %s firmware", ">>>> 通过网络下载%s程序"),
                           chip->name.c_str());
        NetDeviceSequence(s, net, std::span<std::uint8_t, kNetFrameSize>(frame.data(), kNetFrameSize),
                          progress, work.span(), work.length);
    }
}

// Both lambdas hold the shared NetContext, so it lives as long as the routines that use it.
void registerNetWorker(SessionRoutines& routines, std::shared_ptr<NetContext> net) {
    routines.workers[Family::kNetwork] = [net](DownloadSession& s) { NetDownload(s, *net); };
    routines.createNetSockets = [net](DownloadSession& s) { return createListenSocket(s, *net); };
}

}  // namespace zyn::isp
