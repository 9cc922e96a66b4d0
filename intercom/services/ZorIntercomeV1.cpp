// The intercom program: the broker connection and the services that own the settings record.
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <mutex>

#include "common/LogSinks.h"
#include "common/MqttConnection.h"
#include "common/RemoteSyslog.h"
#include "common/SystemHelper.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "intercom/settings/SectionChanges.h"
#include "json/Log.h"

namespace {

constexpr const char* kAccount = "ZorIntercomeV1";

// The remote syslog sender starts with the record's settings. The record is read once per run:
// its conversion from older layouts must not run twice.
void CreateRemoteSyslog(GeneralSettingsService& settings) {
    std::lock_guard<std::recursive_mutex> guard(settings.Lock());
    const SyslogBlock& syslog = settings.Record().syslog;
    RemoteSyslog::Create(BlockText(syslog.server, sizeof syslog.server).c_str(),
                         BlockText(syslog.protocol, sizeof syslog.protocol).c_str(),
                         static_cast<int>(syslog.level));
}

}  // namespace

int main() {
    SystemHelper::WriteDeviceData(nullptr);

    // Termination is taken by sigwait below; blocked before any thread exists, so every thread
    // inherits the mask and no handler runs in an arbitrary context.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    StartLogSinks("Intercom", true);
    Log("[I] ZorIntercomeV1 started");

    auto connection = std::make_unique<MqttConnection>();
    SetLogConnection(connection.get());
    auto settings = std::make_unique<GeneralSettingsService>(*connection);
    CreateRemoteSyslog(*settings);

    connection->Start(kAccount);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    Log("[I] ZorIntercomeV1 stopping (signal %d)", signal);

    settings.reset();
    RemoteSyslog::Destroy();
    SetLogConnection(nullptr);
    connection.reset();
    return 0;
}
