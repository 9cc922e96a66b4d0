#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/clients/AliasesClient.h"
#include "api/clients/ApartmentsRangesClient.h"
#include "api/clients/BackupCheckThread.h"
#include "api/clients/BackupClient.h"
#include "api/clients/CameraUpdateClient.h"
#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/clients/ImageReceiver.h"
#include "api/clients/LogsClient.h"
#include "api/clients/NetworkListsClient.h"
#include "api/server/ApiErrors.h"
#include "api/server/ApiRouter.h"
#include "api/server/PathHelpers.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/SecretMask.h"
#include "common/text/WaitPair.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"

void MakeDefaultHeaders(std::unordered_map<std::string, std::string>& headers) {
    for (const auto& header : DefaultResponseHeaders()) {
        headers[header.first] = header.second;
    }
}

bool GetIntParameter(const ParamMap& parameters, const std::string& name, int32_t& value) {
    auto found = parameters.find(name);
    if (found == parameters.end()) {
        return false;
    }
    const char* text = found->second.c_str();
    char* end = nullptr;
    errno = 0;
    long long number = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

namespace {

// PANEL_UPDATE_WAITS=<chunk ms>,<result ms> lengthens the firmware waits for tests on a loaded
// machine; unset on the device.
std::shared_ptr<CameraUpdateClient> MakeCameraUpdateClient(
    const std::shared_ptr<MqttConnection>& connection) {
    int chunk = 0;
    int result = 0;
    if (ReadWaitPair("PANEL_UPDATE_WAITS", chunk, result)) {
        return std::make_shared<CameraUpdateClient>(connection, chunk, result);
    }
    return std::make_shared<CameraUpdateClient>(connection);
}

// PANEL_PEER_BOUNDS=<firmware ms>,<sound ms> shortens the bounds of the transfers from outside
// servers for tests; unset on the device.
void ReadPeerBounds(int64_t& firmwareMs, int32_t& soundMs) {
    int firmware = 0;
    int sound = 0;
    if (ReadWaitPair("PANEL_PEER_BOUNDS", firmware, sound)) {
        firmwareMs = firmware;
        soundMs = sound;
    }
}

// PANEL_FIRST_ANSWER_WAITS=<look-up ms>,<first log chunk ms> lengthens the waits for the
// intercom's answers that read a whole file (a look-up or a page of a full directory, the first
// chunk of a long log), for tests on a loaded machine; unset on the device.
void ReadFirstAnswerWaits(AliasesClientWaits& aliases, LogsClientWaits& logs) {
    int lookup = 0;
    int firstChunk = 0;
    if (ReadWaitPair("PANEL_FIRST_ANSWER_WAITS", lookup, firstChunk)) {
        aliases.filterMs = lookup;
        aliases.pageMs = lookup;
        logs.firstChunkMs = firstChunk;
    }
}

}  // namespace

ApiController::ApiController(std::shared_ptr<ApiRouter> router,
                             std::shared_ptr<MqttConnection> connection)
    : ApiController(std::move(router),
                    std::make_shared<EventManager>(connection, std::make_shared<ImageReceiver>()),
                    connection) {}

ApiController::ApiController(std::shared_ptr<ApiRouter> router,
                             std::shared_ptr<EventManager> events,
                             std::shared_ptr<MqttConnection> connection)
    : router_(std::move(router)),
      connection_(std::move(connection)),
      eventManager_(std::move(events)) {
    deviceIo_ = std::make_shared<DeviceIoClient>(connection_);
    AliasesClientWaits aliasesWaits;
    LogsClientWaits logsWaits;
    ReadFirstAnswerWaits(aliasesWaits, logsWaits);
    aliasesClient_ = std::make_shared<AliasesClient>(connection_, aliasesWaits);
    rangesClient_ = std::make_shared<ApartmentsRangesClient>(connection_);
    networkLists_ = std::make_shared<NetworkListsClient>(connection_);
    cameraUpdateClient_ = MakeCameraUpdateClient(connection_);
    ReadPeerBounds(firmwareBoundMs_, soundBoundMs_);
    const BackupWaits backupWaits = BackupWaits::FromEnvironment();
    backupClient_ =
        std::make_shared<BackupClient>(connection_, backupWaits.backupMs, backupWaits.restoreMs);
    callControl_ = std::make_unique<CallControlClient>(connection_);
    logsClient_ = std::make_shared<LogsClient>(connection_, logsWaits);
    settingsCache_ = std::make_shared<SettingsCache>(
        connection_, [this] { OnSipSettingsChanged(); },
        [this](const ApiUserList& users) { OnUserList(users); });
    // The mode and output script changes wait for their sections as every settings change does.
    SettingsCache* cache = settingsCache_.get();
    deviceIo_->SetSectionSender(
        [cache](TopicId topic, const std::string& settingsJson, const std::string& user) {
            return cache->SendSection(topic, settingsJson, user);
        });
    // The secure card data is answered by the intercom's taking, as the situations are.
    DeviceIoClient* io = deviceIo_.get();
    settingsCache_->SetCommandSender(
        [io](TopicId topic, const std::string& text) { return io->SendCommand(topic, text); });
    if (!emergencyHelper_.Init()) {
        Log("[E] can't init EmergencyHelper");
    }
    RegisterApartmentRoutes();
    RegisterEntryRoutes(kKeyEntries);
    RegisterEntryRoutes(kCodeEntries);
    RegisterApartmentRangeRoutes();
    RegisterNetworkRoutes();
    RegisterDoorRoutes();
    RegisterSettingsRoutes();
    RegisterActionRoutes();
    backupCheckThread_ = std::make_unique<BackupCheckThread>(
        [this] { return IsBackupDue(); },
        [this] { backupClient_->RequestBackup(true, true, false, ""); });
    // A list that comes later still rebuilds the tokens through the cache.
    settingsCache_->RequestUserList();
}

ApiController::~ApiController() {
    // Waits for a scheduled backup under way, never for the next check.
    backupCheckThread_.reset();
    // The cache leaves the connection first: no user list reaches a controller being destroyed.
    deviceIo_->SetSectionSender(nullptr);
    settingsCache_->SetCommandSender(nullptr);
    settingsCache_.reset();
}

void ApiController::OnUserList(const ApiUserList& users) {
    static const int32_t kApiUserRole = FindCodeByName("api_user", RoleTable());
    const std::string passwordFile = DevicePath(kPasswordFile);
    ApiRouter::Accounts authentication;
    ApiRouter::Accounts authorization;
    for (const ApiUserAccount& user : users) {
        std::string password = LookupPasswdFileEntry(passwordFile, user.name);
        // A locked account (created by a restore) logs in once a password is set.
        if (!OpensLogin(password)) {
            continue;
        }
        authentication.emplace_back(user.name, password);
        if (user.role == kApiUserRole) {
            authorization.emplace_back(user.name, password);
        }
    }
    router_->SetAuthenticationTokens(authentication);
    router_->SetAuthorizationTokens(authorization);
}

void ApiController::OnSipSettingsChanged() {
    eventManager_->ResetSipRegistrationStates();
}

bool ApiController::IsBackupDue() {
    return ::IsBackupDue(settingsCache_->GetFtpBackupSettings(), time(nullptr));
}

void ApiController::Post(const std::string& path, HttpDispatcher handler) {
    registrations_.emplace_back("POST", path);
    router_->Post(path, TellBrokerAway(std::move(handler)));
}

void ApiController::Get(const std::string& path, HttpDispatcher handler) {
    registrations_.emplace_back("GET", path);
    router_->Get(path, TellBrokerAway(std::move(handler)));
}

void ApiController::Patch(const std::string& path, HttpDispatcher handler) {
    registrations_.emplace_back("PATCH", path);
    router_->Patch(path, TellBrokerAway(std::move(handler)));
}

void ApiController::ChangeRoute(const std::string& method, const std::string& path, Section section,
                                SectionChange (ApiController::*handler)(HttpRequest&)) {
    registrations_.emplace_back(method, path);
    HttpDispatcher change = [this, section, handler](HttpRequest& request) {
        return (this->*handler)(request).Answer(*settingsCache_, section, request, StartReply(503));
    };
    router_->AddRoute(method, ApiRouter::kPrefix + path, TellBrokerAway(std::move(change)),
                      ApiRoute::Runs::kOnLoop);
}

void ApiController::OrderedChangeRoute(const std::string& path,
                                       const std::vector<Section>& sections,
                                       HttpDispatcher handler) {
    Patch(path,
          [this, topics = SetTopicsOf(sections),
           handler = std::move(handler)](HttpRequest& request) -> HttpResponse {
              const SectionTurns::Hold turn = settingsCache_->TryTakeSections(topics);
              if (!turn.Held()) {
                  return BusyReply(kSectionBusySeconds);
              }
              return handler(request);
          });
}

void ApiController::Delete(const std::string& path, HttpDispatcher handler) {
    registrations_.emplace_back("DELETE", path);
    router_->Delete(path, TellBrokerAway(std::move(handler)));
}

void ApiController::Upload(const std::string& path, UploadChunkCallback chunk) {
    registrations_.emplace_back("UPLOAD", path);
    router_->AddUploadRoute(path, std::move(chunk));
}

// A change or a read that failed while the broker is away (it restarts after an account or syslog
// change) says so, and when to try again: a change is a 503, not sent.
HttpDispatcher ApiController::TellBrokerAway(HttpDispatcher handler) {
    return [this, handler = std::move(handler)](HttpRequest& request) {
        HttpResponse response = handler(request);
        // Every route says a change its keeper could not store the same way; a route that told
        // what is full keeps its own words.
        if (response.status == 507 && response.body.empty()) {
            response.SetBody(StorageFullJson());
        }
        const bool brokerAway =
            connection_ != nullptr && connection_->IsStarted() && !connection_->IsConnected();
        // A change that failed with the broker away was not sent: it can be made again later.
        if (response.status == 500 && brokerAway && request.method != "GET") {
            response.status = 503;
        }
        if ((response.status == 500 || response.status == 503) && brokerAway) {
            response.headers["Retry-After"] = std::to_string(kBrokerAwaySeconds);
            if (response.body.empty() || response.BodyText() == MakeErrorJson(API_ERROR_INTERNAL)) {
                response.SetBody(MakeErrorJsonWithDetail(
                    API_ERROR_INTERNAL,
                    "no broker connection: it restarts after an account or syslog change"));
            }
        }
        return response;
    };
}

HttpDispatcher ApiController::Bind(HttpResponse (ApiController::*handler)(HttpRequest&)) {
    return [this, handler](HttpRequest& request) { return (this->*handler)(request); };
}

HttpDispatcher ApiController::Bind(HttpResponse (ApiController::*handler)(HttpRequest&,
                                                                          const EntryKind&),
                                   const EntryKind& kind) {
    const EntryKind* const of = &kind;
    return [this, handler, of](HttpRequest& request) { return (this->*handler)(request, *of); };
}
