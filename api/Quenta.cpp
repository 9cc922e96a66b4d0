// The REST API program: waits until the system is ready, then serves the API over HTTP (port 8088,
// PANEL_HTTP_PORT in local runs and tests; PANEL_HTTP_ADDRESS, when set, the one IPv4 address it
// listens on) until SIGINT.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/clients/EventManager.h"
#include "api/clients/ImageReceiver.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "api/server/PathHelpers.h"
#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/StopSignal.h"
#include "common/system/SystemReady.h"
#include "log/Log.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "startup/StartupOperations.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr const char* kIdent = "Quenta";
constexpr uint16_t kHttpPort = 8088;

std::atomic<int> g_stop{0};
// The server a SIGINT must wake while the service loop runs; null outside the loop.
std::mutex g_wakeLock;
HttpListener* g_wakeTarget = nullptr;

// SIGINT is blocked in every thread and taken here, so whichever thread it was sent to, the
// service loop wakes at once instead of at its next network event.
void WatchInterrupt(sigset_t signals) {
    int taken = 0;
    if (sigwait(&signals, &taken) != 0) {
        return;
    }
    CancelWaitForSystemReady();
    // Every request waiting for a peer ends now, answered busy.
    StopSignal::Raise();
    g_stop.store(1);
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (g_wakeTarget != nullptr) {
        g_wakeTarget->Cancel();
    }
}

// Before any other thread exists, so that all of them inherit the blocked signal.
bool InstallInterruptWatcher() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
        return false;
    }
    try {
        std::thread(WatchInterrupt, signals).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return false;
    }
    return true;
}

void SetWakeTarget(HttpListener* server) {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    g_wakeTarget = server;
}

uint16_t HttpPort() {
    const char* text = getenv("PANEL_HTTP_PORT");
    if (text == nullptr || *text == '\0') {
        return kHttpPort;
    }
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    return *end == '\0' && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kHttpPort;
}

// Every interface on the device; the local run keeps the API on the loopback address.
std::string HttpAddress() {
    const char* text = getenv("PANEL_HTTP_ADDRESS");
    return text != nullptr ? text : "";
}

// PANEL_UPLOAD_WAITS=<idle ms>,<total ms> shortens the upload limits and
// PANEL_HTTP_WAITS=<keep-alive>,<head>,<body idle>,<body total> (ms) the others, for tests; both
// unset on the device.
std::shared_ptr<HttpListener> MakeHttpListener() {
    const char* text = getenv("PANEL_UPLOAD_WAITS");
    unsigned idle = 0;
    unsigned total = 0;
    std::shared_ptr<HttpListener> server;
    if (text != nullptr && sscanf(text, "%u,%u", &idle, &total) == 2 && idle > 0 && total > 0) {
        server = std::make_shared<HttpListener>(HttpPort(), "", HttpAddress(), idle, total);
    } else {
        server = std::make_shared<HttpListener>(HttpPort(), "", HttpAddress());
    }
    text = getenv("PANEL_HTTP_WAITS");
    HttpTimeouts waits;
    unsigned keepAlive = 0;
    unsigned head = 0;
    if (text != nullptr && sscanf(text, "%u,%u,%u,%u", &keepAlive, &head, &idle, &total) == 4 &&
        keepAlive > 0 && head > 0 && idle > 0 && total > 0) {
        waits.keepAliveMs = keepAlive;
        waits.headMs = head;
        waits.bodyIdleMs = idle;
        waits.bodyTotalMs = total;
        server->SetTimeouts(waits);
    }
    return server;
}

}  // namespace

int main() {
    // A client that goes away mid-answer must not end the program.
    signal(SIGPIPE, SIG_IGN);
    OpenProgramLog(kIdent, "Quenta", false);
    if (!InstallInterruptWatcher()) {
        Log("[E] failed to install SIGINT handler");
    }
    if (!WaitForSystemReady()) {
        exit(-1);
    }

    {
        // Read only: the intercom program owns the record.
        auto store = std::make_unique<SettingsStorage>(true, MainSettingsMigrations);
        store->Load();
        StartRemoteSyslog(*store);
    }
    SetHostTagFromCurrentDeviceData();

    auto images = std::make_shared<ImageReceiver>();
    if (!images->Start()) {
        Log("[E] can't start image receiver");
    }
    auto server = MakeHttpListener();
    auto connection = std::make_shared<MqttConnection>();
    auto events = std::make_shared<EventManager>(connection, images);
    auto router = std::make_shared<ApiRouter>(server, "", "");
    // PANEL_LOGIN_FREE_REFUSALS raises the refused logins an address makes before it is slowed,
    // for tests that walk every route with wrong credentials; unset on the device.
    if (const char* refusals = getenv("PANEL_LOGIN_FREE_REFUSALS")) {
        router->SetFreeRefusals(static_cast<uint32_t>(strtoul(refusals, nullptr, 10)));
    }
    auto controller = std::make_shared<ApiController>(router, events, connection);
    connection->Start(kIdent);
    router->Get("/image",
                [&images](HttpRequest& request) { return HandleImageRequest(*images, request); });

    int status = 0;
    if (!server->Start()) {
        Log("[E] can't start HTTP server");
        status = 1;
    } else {
        SetWakeTarget(server.get());
        while (g_stop.load() == 0 && server->Service() >= 0) {
        }
        SetWakeTarget(nullptr);
        Log("[I] shutdown...");
    }
    // The requests in hand end, at once, before the objects their handlers use go.
    StopSignal::Raise();
    server->Stop();
    // The controller before the router, the router (which leaves the server) before the server.
    controller.reset();
    router.reset();
    events.reset();
    connection.reset();
    server.reset();
    images.reset();
    // Last, on every way out: the parts above may still log, and the sender's worker is joined.
    CloseSystemLog();
    RemoteSyslog::Destroy();
    return status;
}
