// The notification sound program: waits until the system is ready, then plays the notification
// sounds on three audio-out publishers and stores and deletes uploaded sounds.
#include <memory>

#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/SystemReady.h"
#include "log/Log.h"
#include "services/shell/SmallProcess.h"
#include "services/sound/NotifyHandler.h"
#include "services/sound/SoundUploadHandler.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "startup/StartupOperations.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr const char* kIdent = "Sound";
constexpr const char* kAccount = "Chimora";

// Kept in process-wide pointers so that the shutdown routine finds whatever was made.
MqttConnection* g_connection = nullptr;
SettingsStorage* g_settings = nullptr;
NotifyHandler* g_notify = nullptr;
SoundUploadHandler* g_upload = nullptr;

void OnStopSignal(int) {
    CancelWaitForSystemReady();
    ClearRunFlag();
}

void Shutdown() {
    delete g_notify;
    g_notify = nullptr;
    delete g_upload;
    g_upload = nullptr;
    SetLogConnection(nullptr);
    delete g_connection;
    g_connection = nullptr;
    delete g_settings;
    g_settings = nullptr;
    CloseSystemLog();
    RemoteSyslog::Destroy();
}

}  // namespace

int main() {
    // Set before the signals are taken, so that a stop during start-up is not lost.
    SetRunFlag();
    InstallStopSignals(&OnStopSignal);
    OpenProgramLog(kIdent, "Chimora", true);
    if (WaitForSystemReadyWhileRunning() == 0) {
        return 1;
    }

    g_connection = new MqttConnection();
    SetLogConnection(g_connection);
    SetLogAnswerTopic(TOPIC_SOUND_ANSWERS);
    g_settings = new SettingsStorage(true, MainSettingsMigrations);
    g_settings->Load();
    g_notify = new NotifyHandler(*g_settings, *g_connection);
    g_upload = new SoundUploadHandler(*g_connection);
    // Ready before connected: a sound asked for at once finds its audio outputs.
    if (!g_notify->Init()) {
        Shutdown();
        return 1;
    }
    g_connection->Start(kAccount);
    StartRemoteSyslog(*g_settings);
    SetHostTagFromCurrentDeviceData();

    SleepWhileRunning();
    Shutdown();
    return 0;
}
