// The camera firmware updater program: answers discovery datagrams from its start and, once the
// system is ready, burns the camera firmware blocks sent over the broker.
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/SystemReady.h"
#include "log/Log.h"
#include "services/shell/SmallProcess.h"
#include "services/updater/DiscoveryResponder.h"
#include "services/updater/UpdaterHandler.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "startup/StartupOperations.h"
#include "storage/SettingsStorage.h"

namespace {

constexpr const char* kIdent = "Updater";
constexpr const char* kAccount = "Updater";

void OnStopSignal(int) {
    CancelWaitForSystemReady();
    StopRunning();
    ClearRunFlag();
}

}  // namespace

int main() {
    // Discovery does not wait for the system: it starts first, before the ready wait.
    StartDiscoveryResponder();
    SetRunFlag();
    InstallStopSignals(&OnStopSignal);
    OpenProgramLog(kIdent, "Updater", false);
    if (WaitForSystemReadyWhileRunning() == 0) {
        return -1;
    }

    SettingsStorage settings(true, MainSettingsMigrations);
    settings.Load();
    StartRemoteSyslog(settings);
    SetHostTagFromCurrentDeviceData();
    MqttConnection connection;
    UpdaterHandler handler(connection, settings);
    connection.Start(kAccount);

    SleepWhileRunning();
    CloseSystemLog();
    RemoteSyslog::Destroy();
    return 0;
}
