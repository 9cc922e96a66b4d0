// The snapshot program: waits until the system is ready, answers the cloud side's snapshot requests
// and drains the two bitmap image subscribers until a signal ends it.
#include <sched.h>

#include <atomic>
#include <cstdint>

#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/SystemReady.h"
#include "log/Log.h"
#include "platform/lumaret/LumaretImage.h"
#include "services/images/SnapshotProvider.h"
#include "services/images/VideoSettingsHandler.h"
#include "services/shell/SmallProcess.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "startup/StartupOperations.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr const char* kIdent = "Images";
constexpr const char* kAccount = "Pictora";
constexpr uint32_t kGrayscaleType = 2;
constexpr uint32_t kColorType = 1;
constexpr uint32_t kDrainWaitUs = 500000;

MqttConnection* g_connection = nullptr;
ImageSubscriber* g_grayscale = nullptr;
ImageSubscriber* g_color = nullptr;
// The settings copy and the services are never destroyed: they stay until the process ends.
SettingsStorage* g_settings = nullptr;
VideoSettingsHandler* g_video = nullptr;
SnapshotProvider* g_snapshots = nullptr;
std::atomic<bool> g_stop{false};

// Only flags here: the shutdown deletes objects and closes the log, which a signal handler must
// not do; the main thread notices the flag in its waits and its drain loop.
void OnStopSignal(int) {
    CancelWaitForSystemReady();
    StopRunning();
    ClearRunFlag();
    g_stop.store(true);
}

void Shutdown() {
    if (g_grayscale != nullptr) {
        RemoveImageSubscriber(g_grayscale);
        g_grayscale = nullptr;
    }
    if (g_color != nullptr) {
        RemoveImageSubscriber(g_color);
        g_color = nullptr;
    }
    SetLogConnection(nullptr);
    delete g_connection;
    g_connection = nullptr;
    CloseSystemLog();
    RemoteSyslog::Destroy();
}

int Terminate() {
    Log("[W] \033[0;31mprogram termination abnormally!\033[0;39m");
    Shutdown();
    return 1;
}

void Drain(ImageSubscriber* subscriber) {
    if (HasImageEvent(subscriber, kDrainWaitUs) != 0) {
        ImageFrameInfo* info = nullptr;
        uint8_t* data = nullptr;
        PopImageFrame(ImageFrameQueue(subscriber), &info, &data, subscriber);
        ReleaseImageEvent(subscriber);
    }
    sched_yield();
}

}  // namespace

int main() {
    // Set before the signals are taken, so that a stop during start-up is not lost.
    SetRunFlag();
    InstallStopSignals(&OnStopSignal);
    OpenProgramLog(kIdent, "Pictorel", true);
    if (WaitForSystemReadyWhileRunning() == 0 || g_stop.load()) {
        return Terminate();
    }
    LogDeviceUuid();
    if (g_stop.load()) {
        return Terminate();
    }

    g_connection = new MqttConnection();
    SetLogConnection(g_connection);
    g_settings = new SettingsStorage(true, MainSettingsMigrations);
    g_settings->Load();
    g_video = new VideoSettingsHandler(*g_connection, *g_settings);
    g_snapshots = new SnapshotProvider(*g_connection, *g_video);
    if (g_stop.load()) {
        return Terminate();
    }
    StartRemoteSyslog(*g_settings);
    SetHostTagFromCurrentDeviceData();

    g_grayscale = AddImageSubscriber("Images_grayscale_bmp", &kGrayscaleType, 1);
    if (g_grayscale == nullptr) {
        Log("[E] GrayscaleBitmapImageSubscriber == NULL");
        Shutdown();
        return 1;
    }
    g_color = AddImageSubscriber("Images_yuv420_bmp", &kColorType, 1);
    if (g_color == nullptr) {
        Log("[E] ColorBitmapImageSubscriber == NULL");
        Shutdown();
        return 1;
    }
    // Ready before connected: a snapshot asked for at once finds its image subscriber.
    if (!g_snapshots->Init()) {
        Shutdown();
        return 1;
    }
    g_connection->Start(kAccount);

    ResumeImage(g_grayscale);
    ResumeImage(g_color);
    Log("[I] Start ImageProcessTask");
    while (!g_stop.load()) {
        Drain(g_grayscale);
        Drain(g_color);
    }
    return Terminate();
}
