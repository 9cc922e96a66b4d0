// The intercom program: builds the broker connection, the serial link to the peripheral board and
// the services in their fixed order, starts them and waits for SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <mutex>

#include "common/LogSinks.h"
#include "common/MqttConnection.h"
#include "common/RemoteSyslog.h"
#include "common/SystemHelper.h"
#include "intercom/periph/UartModule.h"
#include "intercom/services/CallersAliasesService.h"
#include "intercom/services/PeriphBoardManagementService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "intercom/settings/SectionChanges.h"
#include "json/Log.h"

namespace {

constexpr const char* kAccount = "ZorIntercomeV1";

// The objects of the running program, in the order they are built.
struct Services {
    std::unique_ptr<MqttConnection> connection;
    std::unique_ptr<UartModule> board;
    std::unique_ptr<GeneralSettingsService> settings;
    std::unique_ptr<CallersAliasesService> aliases;
    std::unique_ptr<PeriphBoardManagementService> boardManagement;
};

// The remote syslog sender starts with the record's settings. The record is read once per run:
// its conversion from older layouts must not run twice.
void CreateRemoteSyslog(GeneralSettingsService& settings) {
    std::lock_guard<std::recursive_mutex> guard(settings.Lock());
    const SyslogBlock& syslog = settings.Record().syslog;
    RemoteSyslog::Create(BlockText(syslog.server, sizeof syslog.server).c_str(),
                         BlockText(syslog.protocol, sizeof syslog.protocol).c_str(),
                         static_cast<int>(syslog.level));
}

// Deletes the services in the system's shutdown order. The board's receive thread ends first, so
// no frame reaches a service being deleted; each service leaves the connection's handlers before
// it goes, so no broker message does either.
void StopServices(Services& s) {
    if (s.board) {
        s.board->StopReceiveThread();
    }
    RemoteSyslog::Destroy();
    s.boardManagement.reset();
    s.aliases.reset();
    s.settings.reset();
    s.board.reset();
    SetLogConnection(nullptr);
    s.connection.reset();
}

}  // namespace

int main() {
    SystemHelper::WriteDeviceData(nullptr);

    // Termination is taken by sigwait below, not by a handler that deletes objects under running
    // threads; blocked before any thread exists, so every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    StartLogSinks("Intercom", true);
    Log("[C] \n\n/*************    ZorIntercomeV1 start    ***********************/");

    Services s;
    s.connection = std::make_unique<MqttConnection>();
    SetLogConnection(s.connection.get());
    s.board = std::make_unique<UartModule>();
    s.settings = std::make_unique<GeneralSettingsService>(*s.connection, s.board.get());
    CreateRemoteSyslog(*s.settings);
    s.aliases = std::make_unique<CallersAliasesService>(*s.connection, *s.settings);
    s.boardManagement =
        std::make_unique<PeriphBoardManagementService>(*s.settings, *s.connection, *s.board);

    s.board->StartReceiveThread();
    s.boardManagement->Start();
    s.connection->Start(kAccount);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    StopServices(s);
    Log("[W] \033[0;31mprogram termination abnormally!\033[0;39m");
    CloseSystemLog();
    return 255;  // the system's exit(-1)
}
