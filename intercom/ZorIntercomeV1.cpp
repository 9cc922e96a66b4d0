// The intercom program: builds the broker connection, the serial link to the peripheral board and
// the services in their fixed order, starts them and waits for SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <memory>
#include <mutex>
#include <thread>

#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/SystemHelper.h"
#include "intercom/DataMigrationsService.h"
#include "intercom/access/AccessManagementService.h"
#include "intercom/access/ApartmentsRangesService.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/accounts/UsersRightsService.h"
#include "intercom/backup/BackupService.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "intercom/board/FactoryIdReader.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/board/PeriphBoardUpdateService.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/cloud/HttpsCertificateUpload.h"
#include "intercom/cloud/IotCloudBridge.h"
#include "intercom/logs/SysLogReader.h"
#include "intercom/logs/WorkLog.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "startup/RemoteSyslogSettings.h"

namespace {

constexpr const char* kAccount = "ZorIntercomeV1";

// The objects of the running program, in the order they are built.
struct Services {
    std::unique_ptr<MqttConnection> connection;
    std::unique_ptr<UartModule> board;
    std::unique_ptr<GeneralSettingsService> settings;
    std::unique_ptr<NetworkSettingsService> network;
    std::unique_ptr<TimeSettingsService> time;
    std::unique_ptr<CallersAliasesService> aliases;
    std::unique_ptr<ApartmentsRangesService> ranges;
    std::unique_ptr<DoorControlService> doors;
    std::unique_ptr<CallProcessingService> calls;
    std::unique_ptr<AccessManagementService> access;
    std::unique_ptr<PeriphBoardManagementService> boardManagement;
    std::unique_ptr<PeriphBoardUpdateService> boardUpdate;
    std::unique_ptr<MqttAuthService> auth;
    std::unique_ptr<UsersRightsService> users;
    std::unique_ptr<SysLogReader> sysLog;
    std::unique_ptr<DisplayImageTransfer> displayImage;
    std::unique_ptr<IotCloudBridge> cloud;
    std::unique_ptr<BackupService> backup;
    std::unique_ptr<CertUploader> certUploader;
    std::unique_ptr<FactoryIdProvisioning> factoryId;
    std::unique_ptr<DataMigrationsService> migrations;
};

// The remote syslog sender starts with the record's settings. The record is read once per run:
// its conversion from older layouts must not run twice.
void CreateRemoteSyslog(GeneralSettingsService& settings) {
    std::lock_guard<std::recursive_mutex> guard(settings.Lock());
    StartRemoteSyslog(settings.Record().syslog);
}

// Deletes the services in the system's shutdown order. The board's receive thread ends first, so
// no frame reaches a service being deleted; each service leaves the connection's handlers before
// it goes, so no broker message does either.
void StopServices(Services& s) {
    if (s.board) {
        s.board->StopReceiveThread();
    }
    RemoteSyslog::Destroy();
    WorkLog::Destroy();
    s.cloud.reset();
    // The users service hands requests to the account service: it leaves the connection first.
    s.users.reset();
    // A restore works on the account, settings and board services: it goes before them.
    s.backup.reset();
    s.auth.reset();
    s.factoryId.reset();
    s.displayImage.reset();
    s.boardUpdate.reset();
    // Searches still running may open a door: none reaches the board service once it is gone.
    if (s.doors) {
        s.doors->SetBoardLink(nullptr);
    }
    s.boardManagement.reset();
    // Before the settings, network and alias services its downgrade works on.
    s.migrations.reset();
    s.access.reset();
    s.calls.reset();
    s.doors.reset();
    s.aliases.reset();
    s.ranges.reset();
    s.time.reset();
    s.network.reset();
    s.settings.reset();
    s.board.reset();
    s.sysLog.reset();
    s.certUploader.reset();
    SetLogConnection(nullptr);
    s.connection.reset();
}

}  // namespace

int main() {
#ifdef __GLIBC__
    // Large buffers (a directory's body, a batch's conflict index) always get their own mapping
    // and go back to the system when freed, instead of raising the threshold and staying in the
    // heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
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
    SetLogAnswerTopic(TOPIC_DEVICE_ANSWERS);
    s.board = std::make_unique<UartModule>();
    s.settings = std::make_unique<GeneralSettingsService>(*s.connection, s.board.get());
    CreateRemoteSyslog(*s.settings);
    // Before the time settings: the first time record takes what the network record hands over.
    s.network = std::make_unique<NetworkSettingsService>(*s.connection);
    s.time = std::make_unique<TimeSettingsService>(*s.connection);
    s.aliases = std::make_unique<CallersAliasesService>(*s.connection, *s.settings);
    s.ranges = std::make_unique<ApartmentsRangesService>(*s.connection);
    s.doors = std::make_unique<DoorControlService>(*s.settings, *s.connection);
    s.calls = std::make_unique<CallProcessingService>(*s.settings, *s.connection, *s.board,
                                                      *s.aliases, *s.ranges, *s.doors);
    s.access = std::make_unique<AccessManagementService>(*s.settings, *s.connection, *s.board,
                                                         *s.aliases, s.ranges->GetList(), *s.doors);
    s.boardManagement = std::make_unique<PeriphBoardManagementService>(
        *s.settings, *s.connection, *s.board, s.time.get(), s.calls.get());
    s.doors->SetBoardLink(s.boardManagement.get());
    s.boardUpdate = std::make_unique<PeriphBoardUpdateService>(*s.settings, *s.connection, *s.board,
                                                               s.boardManagement.get());
    s.auth = std::make_unique<MqttAuthService>(s.settings.get(), s.boardManagement.get());
    s.users = std::make_unique<UsersRightsService>(*s.connection, *s.auth, *s.settings);
    s.sysLog = std::make_unique<SysLogReader>(*s.connection);
    s.displayImage =
        std::make_unique<DisplayImageTransfer>(*s.board, *s.settings, s.connection.get());
    // After the picture transfer, which serves its picture requests.
    s.cloud = std::make_unique<IotCloudBridge>(*s.settings, *s.connection, *s.aliases, *s.time,
                                               *s.board, *s.doors, s.displayImage.get());
    {
        BackupCollaborators with;
        with.general = s.settings.get();
        with.network = s.network.get();
        with.time = s.time.get();
        with.connection = s.connection.get();
        with.auth = s.auth.get();
        with.board = s.boardManagement.get();
        with.image = s.displayImage.get();
        s.backup = std::make_unique<BackupService>(with, BackupService::kAliasesRebootDelayMs,
                                                   BackupWaits::FromEnvironment());
    }
    s.certUploader = std::make_unique<CertUploader>(*s.connection);
    s.factoryId =
        std::make_unique<FactoryIdProvisioning>(*s.connection, s.boardManagement.get(), *s.board);
    s.migrations = std::make_unique<DataMigrationsService>(*s.settings, *s.network, s.time.get(),
                                                           *s.connection, s.boardManagement.get(),
                                                           *s.aliases, s.ranges.get(), *s.board);
    WorkLog::Create(s.settings.get(), *s.connection);

    // The account files wait for the board's identity; a stop signal meanwhile ends that wait.
    std::thread signalWaiter([&stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        SystemHelper::CancelWaitDeviceData();
    });
    s.board->StartReceiveThread();
    s.boardManagement->Start();
    s.boardUpdate->Start();
    s.auth->Init();
    s.connection->Start(kAccount);

    signalWaiter.join();
    StopServices(s);
    Log("[W] \033[0;31mprogram termination abnormally!\033[0;39m");
    CloseSystemLog();
    return 255;  // the system's exit(-1)
}
