// The configuration program: makes the operating system follow the stored settings (log daemon,
// remote syslog, time zone, NTP, LAN, VPN, VLANs, routes and firewall), follows the settings
// topics and declares the system ready for the other programs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/SystemReady.h"
#include "log/Log.h"
#include "platform/os/CommandRunner.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "startup/StartupOperations.h"
#include "storage/NetworkSettingsStorage.h"
#include "storage/SettingsStorage.h"
#include "storage/TimeSettingsStorage.h"
#include "sysconfig/CommonSettingsHandler.h"
#include "sysconfig/NetworkSettingsHandler.h"
#include "sysconfig/SyslogSettings.h"
#include "sysconfig/TimeSettingsHandler.h"

namespace {

constexpr const char* kIdent = "Tuner";
constexpr const char* kAccount = "Marlisk";

std::atomic<bool> g_running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Wakes the main loop on a stop; an ended command wakes it through SIGCHLD.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
    StopRunning();
    g_running.store(false);
    const int saved = errno;
    ssize_t written = write(g_stopPipe[1], "x", 1);
    (void)written;
    errno = saved;
}

void OnChildEnded(int) {}

void InstallSignalHandlers() {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_stopPipe[0] = g_stopPipe[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // SIGCHLD is taken only while the main loop waits, so no other thread's call is interrupted
    // (the command runner starts its commands with no signal blocked).
    struct sigaction child {};
    child.sa_handler = &OnChildEnded;
    child.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// Sleeps until a stop or the end of a command started in the background, and reaps those.
void RunUntilStopped() {
    sigset_t waiting;
    pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
    sigdelset(&waiting, SIGCHLD);
    while (g_running.load()) {
        struct pollfd stop = {g_stopPipe[0], POLLIN, 0};
        ppoll(&stop, g_stopPipe[0] >= 0 ? 1 : 0, nullptr, &waiting);
        ReapCommands();
    }
}

// PANEL_LAN_WAITS=<address ms>,<link ms> shortens the LAN waits for tests; unset on the device.
LanWaits LanWaitsFromEnvironment() {
    LanWaits waits;
    const char* text = getenv("PANEL_LAN_WAITS");
    unsigned address = 0;
    unsigned link = 0;
    if (text != nullptr && sscanf(text, "%u,%u", &address, &link) == 2) {
        waits.addressLimitMs = address;
        waits.linkLimitMs = link;
    }
    return waits;
}

}  // namespace

int main() {
    InstallSignalHandlers();
    StartLogSinks(kIdent, true);
    Log("[C] \n\n/*************    Marlisk start    ***********************/\n");

    auto settings = std::make_unique<SettingsStorage>(true, MainSettingsMigrations);
    settings->Load();
    InitSyslogd(*settings);
    StartRemoteSyslog(*settings);
    SetSystemReady(false);
    LogDeviceUuid();

    SetHostTagFromCurrentDeviceData();

    auto connection = std::make_unique<MqttConnection>();
    SetLogConnection(connection.get());
    auto network = std::make_unique<NetworkSettingsStorage>(true);
    network->Load();
    auto time = std::make_unique<TimeSettingsStorage>(true);
    time->Load();

    auto common = std::make_unique<CommonSettingsHandler>(*connection, *settings);
    auto networkHandler = std::make_unique<NetworkSettingsHandler>(*connection, *settings, *network,
                                                                   LanWaitsFromEnvironment());
    auto timeHandler = std::make_unique<TimeSettingsHandler>(*connection, *time, *settings);
    connection->Start(kAccount);

    Startup::Set(*timeHandler);
    networkHandler->EnableFirewall();
    SetSystemReady(true);

    RunUntilStopped();

    timeHandler.reset();
    networkHandler.reset();
    common.reset();
    time.reset();
    network.reset();
    settings.reset();
    SetLogConnection(nullptr);
    connection.reset();
    CloseSystemLog();
    RemoteSyslog::Destroy();
    return 0;
}
