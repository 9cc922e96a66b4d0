// The REST application object: owns the settings cache and the broker clients, registers every
// route of the API on the router, holds the settings block functions that a section route and the
// configuration import share, and keeps the router's token lists in step with the broker accounts.
// Handlers run on several threads at once: each client's requests take turns, a route that looks
// before it changes holds its client's turn across both, and a change made on a copy of a cached
// section holds that section's turn to its verdict. Nested, they are taken in this order: the
// upload state, the directory's or the output scripts' turn, sections, a client's own turns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/clients/BusyTurn.h"
#include "api/clients/CallControlClient.h"
#include "api/clients/EmergencyHelper.h"
#include "api/clients/SettingsCache.h"
#include "api/handlers/BlockStatus.h"
#include "api/handlers/EntryKind.h"
#include "api/handlers/SectionChange.h"
#include "api/server/HttpTypes.h"
#include "common/text/SoundUploadLimits.h"

class AliasesClient;
class ApartmentsRangesClient;
class ApiRouter;
class BackupCheckThread;
class BackupClient;
class CameraUpdateClient;
class DeviceIoClient;
class EventManager;
class LogsClient;
class MqttConnection;
class NetworkListsClient;

// Fills the header map with the default response headers (JSON content type).
void MakeDefaultHeaders(std::unordered_map<std::string, std::string>& headers);
// A path parameter's leading, optionally signed decimal number that fits 32 signed bits; false
// when the parameter is absent, has no leading number or is out of range.
bool GetIntParameter(const ParamMap& parameters, const std::string& name, int32_t& value);
// The login, password and first server of a configuration document's SIP account block, applied
// to the account only when the whole block is taken: 204, or 400 with the account unchanged.
int32_t ApplySipAccountBlock(const RequestParams& block, ApiSipAccount& account);

class ApiController {
public:
    // The broker password file: "name:password" lines, the passwords as given.
    static constexpr const char* kPasswordFile = "/storage0/Postrel.passwd";

    // A settings block applied with the REST user's name: an HTTP status, or a whole reply, each
    // with the key a refusal named.
    using BlockFunction = std::function<BlockOutcome(const RequestParams&, const ChangeBy&)>;
    using BlockReplyFunction = std::function<BlockReply(const RequestParams&, const std::string&)>;
    // A request body answered whole.
    using BodyFunction = std::function<HttpResponse(const std::string&)>;
    // Method and path (without "/v1") of each registration, in registration order.
    using Registrations = std::vector<std::pair<std::string, std::string>>;

    // Registers every route and asks for the account list (waiting for it on this thread).
    ApiController(std::shared_ptr<ApiRouter> router, std::shared_ptr<EventManager> events,
                  std::shared_ptr<MqttConnection> connection);
    // With an event manager of its own, whose image receiver has no frames.
    ApiController(std::shared_ptr<ApiRouter> router, std::shared_ptr<MqttConnection> connection);
    ~ApiController();
    ApiController(const ApiController&) = delete;
    ApiController& operator=(const ApiController&) = delete;

    // Every account with a password line may authenticate; only api_user accounts are
    // authorized. Runs on the broker callback thread; each list replaces the previous one whole.
    void OnUserList(const ApiUserList& users);
    // A SIP section change after the first: the registration states shown are stale.
    void OnSipSettingsChanged();

    SettingsCache& Settings() { return *settingsCache_; }
    const Registrations& RegisteredRoutes() const { return registrations_; }
    // The path of each block route (see BlockRoute) with the sections its block changes.
    using BlockRegistrations = std::vector<std::pair<std::string, std::vector<Section>>>;
    const BlockRegistrations& RegisteredBlocks() const { return blockRegistrations_; }

    // The schedule of the cached FTP backup settings names the current local minute.
    bool IsBackupDue();

    CallControlClient& CallControl() { return *callControl_; }
    DeviceIoClient& DeviceIo() { return *deviceIo_; }
    EventManager& Events() { return *eventManager_; }
    // The directory's client, shared with the handlers that keep it past a request.
    const std::shared_ptr<AliasesClient>& Aliases() const { return aliasesClient_; }

    // The route handlers by family, each family in one file; ApiRoutes.cpp holds the route table.

    // Accounts and the password policy: /settings/account, /settings/security
    // (AccountHandlers.cpp).
    HttpResponse OnGetAccounts(HttpRequest& request);
    HttpResponse OnAddAccount(HttpRequest& request);
    HttpResponse OnDeleteAccount(HttpRequest& request);
    HttpResponse OnChangePassword(HttpRequest& request);
    HttpResponse OnChangeRights(HttpRequest& request);
    SectionChange OnSetPasswordPolicy(HttpRequest& request);

    // System actions: status, reboot, reset, version, firmware update, emergency playback, backup
    // and restore (SystemHandlers.cpp).
    HttpResponse OnCheckStatus(HttpRequest& request);
    HttpResponse OnRegStatus(HttpRequest& request);
    HttpResponse OnReboot(HttpRequest& request);
    HttpResponse OnReset(HttpRequest& request);
    HttpResponse OnVersion(HttpRequest& request);
    HttpResponse OnFirmwareUpdate(HttpRequest& request);
    HttpResponse OnStartEmergency(HttpRequest& request);
    HttpResponse OnStopEmergency(HttpRequest& request);
    HttpResponse OnBackup(HttpRequest& request);
    HttpResponse OnRestore(HttpRequest& request);

    // Calls: /call (CallHandlers.cpp).
    HttpResponse OnCallStart(HttpRequest& request);
    HttpResponse OnCallStop(HttpRequest& request);

    // Doors: /doors (DoorHandlers.cpp).
    HttpResponse OnGetDoors(HttpRequest& request);
    HttpResponse OnGetDoor(HttpRequest& request);
    HttpResponse OnSetDoorState(HttpRequest& request);
    HttpResponse OnOpenDoor(HttpRequest& request);
    HttpResponse OnGetDoorParam(HttpRequest& request);
    HttpResponse OnSetDoorParam(HttpRequest& request);

    // Operating modes; the ones without a door number act on door 1 (ModeHandlers.cpp).
    HttpResponse OnStartCustom(HttpRequest& request);
    HttpResponse OnStartExtreme(HttpRequest& request);
    HttpResponse OnStopSituation(HttpRequest& request);
    HttpResponse OnStartAutoKeyCollection(HttpRequest& request);
    HttpResponse OnStopAutoKeyCollection(HttpRequest& request);
    HttpResponse OnStartDoorOpenAnyKey(HttpRequest& request);
    HttpResponse OnStopDoorOpenAnyKey(HttpRequest& request);
    SectionChange OnStartFreePassage(HttpRequest& request);
    SectionChange OnStopFreePassage(HttpRequest& request);
    HttpResponse OnStartUkdNotify(HttpRequest& request);
    HttpResponse OnStopUkdNotify(HttpRequest& request);
    HttpResponse OnGetOperatingMode(HttpRequest& request);

    // The apartments of the directory with their keys and codes: /apartments,
    // /settings/apartments/apply, the deletes of /rfids_apartment and /codes_apartment
    // (ApartmentHandlers.cpp).
    HttpResponse OnAddApartment(HttpRequest& request);
    HttpResponse OnGetApartment(HttpRequest& request);
    HttpResponse OnPatchApartment(HttpRequest& request);
    HttpResponse OnDeleteApartment(HttpRequest& request);
    HttpResponse OnDeleteApartments(HttpRequest& request);
    HttpResponse OnGetApartments(HttpRequest& request);
    HttpResponse OnApplyApartmentSettings(HttpRequest& request);
    // An apartment's keys, or its codes.
    HttpResponse OnAddApartmentEntries(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnDeleteApartmentEntries(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnClearApartmentEntries(HttpRequest& request, const EntryKind& kind);

    // The handset-line checks: /settings/analog/line_voltage, /analog_handset_status
    // (LineCheckHandlers.cpp).
    HttpResponse OnStartLineVoltage(HttpRequest& request);
    HttpResponse OnStopLineVoltage(HttpRequest& request);
    HttpResponse OnLineVoltageRange(HttpRequest& request);
    HttpResponse OnHandsetStatus(HttpRequest& request);

    // Public keys and codes, and the listings of every key and code: /rfids*, /codes*
    // (KeyCodeHandlers.cpp).
    HttpResponse OnAddEntry(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnAddEntryPack(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnGetEntry(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnPatchEntry(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnDeleteEntry(HttpRequest& request, const EntryKind& kind);
    HttpResponse OnListEntries(HttpRequest& request, const EntryKind& kind, EntryListing listing);

    // Apartment ranges kept by the intercom: /apart_ranges (RangeHandlers.cpp).
    HttpResponse OnAddApartmentRange(HttpRequest& request);
    HttpResponse OnGetApartmentRanges(HttpRequest& request);
    HttpResponse OnDeleteApartmentRanges(HttpRequest& request);
    HttpResponse OnGetApartmentRange(HttpRequest& request);
    HttpResponse OnDeleteApartmentRange(HttpRequest& request);

    // VLANs and static routes kept by the system configuration program; ping and traceroute:
    // /vlans, /routes, /network_utility (NetworkListHandlers.cpp).
    HttpResponse OnGetVlans(HttpRequest& request);
    HttpResponse OnAddVlan(HttpRequest& request);
    HttpResponse OnDeleteVlan(HttpRequest& request);
    HttpResponse OnGetRoutes(HttpRequest& request);
    HttpResponse OnAddRoute(HttpRequest& request);
    HttpResponse OnDeleteRoute(HttpRequest& request);
    HttpResponse OnRunNetworkUtility(HttpRequest& request);

    // The main network text form and the firewall: /main_network, /firewall (NetworkHandlers.cpp).
    static HttpResponse MainNetworkAnswer(const ApiLanSettings& lan);
    SectionChange OnSetMainNetwork(HttpRequest& request);
    SectionChange OnSetFirewall(HttpRequest& request);

    // The SIP section's text and JSON forms: /sip (SipHandlers.cpp).
    static HttpResponse SipTextAnswer(const ApiSipSettings& sip);
    SectionChange OnSetSip(HttpRequest& request);
    SectionChange OnSetSipSeparate(HttpRequest& request);

    // The directory and the apartments' line settings as semicolon tables: /aliases
    // (AliasTableHandlers.cpp). Each import's chunk callback collects, the POST of the same path
    // answers from the import state the upload left.
    HttpResponse OnExportAliases(HttpRequest& request);
    HttpResponse OnExportAliasSettings(HttpRequest& request);
    bool OnAliasImportChunk(int event, const std::vector<uint8_t>& bytes);
    HttpResponse OnImportAliases(HttpRequest& request);
    // The line settings table's rows are collected, then applied at the end.
    bool OnAliasSettingsImportChunk(int event, const std::vector<uint8_t>& bytes);
    HttpResponse OnImportAliasSettings(HttpRequest& request);

    // The logs of the intercom: the system log filtered by the body, calls and passages: /log
    // (LogHandlers.cpp).
    HttpResponse OnGetSystemLog(HttpRequest& request);
    HttpResponse OnPostSystemLog(HttpRequest& request);
    HttpResponse OnGetCallingLog(HttpRequest& request);
    HttpResponse OnGetPassingLog(HttpRequest& request);
    HttpResponse ReadSystemLog(const std::string& body);

    // The configuration document: written from the cache, applied block after block: /configuration
    // (ConfigurationHandlers.cpp, ConfigurationExport.cpp, ConfigurationImport.cpp).
    HttpResponse ExportConfiguration(HttpRequest& request);
    HttpResponse PatchConfigurationHandler(HttpRequest& request);
    // 204, or the status of the first refused block with its text in error; applied names the
    // blocks taken before it ("; applied: ...", "" when none was).
    int32_t ImportConfiguration(const RequestParams& document, const std::string& user,
                                std::string& error, std::string& applied);

    // Uploads of the display picture and the notification sounds (UploadHandlers.cpp): each chunk
    // callback collects, the POST of the same path acts on what it holds.
    bool OnImageChunk(int event, const std::vector<uint8_t>& bytes);
    HttpResponse OnUploadImage(HttpRequest& request);
    bool OnSoundChunk(int event, const std::vector<uint8_t>& bytes);
    HttpResponse OnUploadSound(HttpRequest& request);
    HttpResponse OnDeleteSound(HttpRequest& request);

    // Settings sections: the cached section's REST form, or a change checked and published
    // (SectionHandlers.cpp). The GETs are cached routes (ApiRoutes.cpp).
    static HttpResponse NotifySpeakerVolumeAnswer(const ApiNotifyAudioSettings& notify);
    static HttpResponse EndConversationSoundAnswer(const ApiNotifyAudioSettings& notify);
    HttpResponse OnGetFillAnalogTables(HttpRequest& request);
    HttpResponse OnPostFillAnalogTables(HttpRequest& request);
    HttpResponse FillAnalogTables(const std::string& body);
    HttpResponse OnSetDoorLeftOpenTimeout(HttpRequest& request);
    HttpResponse OnSetVideo(HttpRequest& request);
    SectionChange OnSetMotionDetection(HttpRequest& request);
    HttpResponse OnSetSipAudio(HttpRequest& request);
    HttpResponse OnSetAnalogAudio(HttpRequest& request);
    HttpResponse OnSetSystemAudio(HttpRequest& request);
    SectionChange OnSetWebrtcAudio(HttpRequest& request);
    SectionChange OnSetNotifySpeakerVolume(HttpRequest& request);
    SectionChange OnSetEndConversationSound(HttpRequest& request);
    SectionChange OnSetRtspAudio(HttpRequest& request);
    HttpResponse OnSetMifareSl3(HttpRequest& request);
    SectionChange OnSetPorts(HttpRequest& request);
    SectionChange OnSetOsd(HttpRequest& request);
    SectionChange OnSetAnalog(HttpRequest& request);

    // Settings that reach past the settings cache: the card reader block and the discrete output
    // logic (DeviceSettingsHandlers.cpp).
    BlockOutcome ApplyNfcReaderBlock(const RequestParams& block, const ChangeBy& user);
    HttpResponse OnGetDiscreteOutputLogic(HttpRequest& request);
    HttpResponse OnSetDiscreteOutputLogic(HttpRequest& request);

    // Settings blocks, shared by the section routes and the configuration import
    // (SettingsBlocks.cpp).
    BlockOutcome ApplySyslogBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyFtpImageBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyFtpUpdateBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyFtpBackupBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyDtmfBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyCallBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyIncomingCallBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyDisplayBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyNtpBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyWiegandBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyFaceDetectionBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyAudioBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyWebrtcBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyPortsBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyBleBlock(const RequestParams& block, const ChangeBy& user);
    BlockOutcome ApplyRelaysBlock(const RequestParams& block, const ChangeBy& user);

    // The button blocks: /settings/sos, /settings/concierge, /settings/external (ButtonBlocks.cpp).
    BlockReply ApplySosButtonBlock(const RequestParams& block, const std::string& user);
    BlockReply ApplyConciergeButtonBlock(const RequestParams& block, const std::string& user);
    BlockReply ApplyExternalButtonBlock(const RequestParams& block, const std::string& user);

private:
    // Applies a configuration document through the blocks the section routes use.
    friend class ConfigurationImport;

    // The route table, family by family (ApiRoutes.cpp).
    void RegisterApartmentRoutes();
    // The routes of public keys, or of codes.
    void RegisterEntryRoutes(const EntryKind& kind);
    void RegisterApartmentRangeRoutes();
    void RegisterNetworkRoutes();
    void RegisterDoorRoutes();
    void RegisterSettingsRoutes();
    void RegisterActionRoutes();

    // Registration (ApiController.cpp). These routes run on the server's workers.
    void Post(const std::string& path, HttpDispatcher handler);
    void Get(const std::string& path, HttpDispatcher handler);
    void Patch(const std::string& path, HttpDispatcher handler);
    void Delete(const std::string& path, HttpDispatcher handler);
    void Upload(const std::string& path, UploadChunkCallback chunk);
    // A route that changes one section (see SectionChange), in that section's turn: it waits for
    // nothing, so it runs on the server's loop.
    void ChangeRoute(const std::string& method, const std::string& path, Section section,
                     SectionChange (ApiController::*handler)(HttpRequest&));
    // A PATCH whose change spans several sections, each made once the one before it was taken
    // (several verdicts in order): on a worker, holding every section's turn from the start, and
    // answered busy at once while another change holds one, so that no worker sleeps in line.
    void OrderedChangeRoute(const std::string& path, const std::vector<Section>& sections,
                            HttpDispatcher handler);
    // A change of several sections told to come back: about one verdict wait.
    static constexpr int32_t kSectionBusySeconds = 3;
    // A GET answered from the settings cache alone: one record copied under its lock by its
    // getter and written out by a function that sees nothing else. Nothing there can wait, so it
    // runs on the server's loop, where no route waiting for a peer holds it up. `write` gives the
    // body of a record that has arrived (else 500); `answer` the whole reply.
    template <typename Record>
    void CachedRoute(const std::string& path, Record (SettingsCache::*read)() const,
                     std::string (*write)(const Record&));
    template <typename Record>
    void CachedRoute(const std::string& path, Record (SettingsCache::*read)() const,
                     HttpResponse (*answer)(const Record&));
    // Binds a handler of this controller.
    HttpDispatcher Bind(HttpResponse (ApiController::*handler)(HttpRequest&));
    // A handler of keys or codes, told the kind.
    HttpDispatcher Bind(HttpResponse (ApiController::*handler)(HttpRequest&, const EntryKind&),
                        const EntryKind& kind);
    // Routes of the settings blocks (SettingsBlocks.cpp).
    BlockFunction BindBlock(BlockOutcome (ApiController::*block)(const RequestParams&,
                                                                 const ChangeBy&));
    // A PATCH route that hands its parsed body to a block changing `sections`; the display and
    // card reader refusals get their error bodies. emptyParseError: a body that is no JSON object
    // gets no error body. The block waits for its section's turn without a thread (one section)
    // or, changing several one after another, is an OrderedChangeRoute.
    void BlockRoute(const std::string& path, std::vector<Section> sections,
                    BlockFunction ApiController::*block, bool emptyParseError = false);
    // The handler with what a 5xx while the broker is away adds: Retry-After and, for an empty
    // body or a bare internal error, the reason.
    HttpDispatcher TellBrokerAway(HttpDispatcher handler);
    // The broker's restart after an account change (7.5 s), rounded up.
    static constexpr int kBrokerAwaySeconds = 8;
    // The same for a block that answers whole.
    HttpDispatcher BlockReplyRoute(BlockReplyFunction ApiController::*block);
    // ButtonBlocks.cpp.
    enum class Button { kSos, kConcierge, kExternal };
    BlockReply ApplyButtonBlock(const RequestParams& block, const std::string& user, Button button);

    // The firmware image's pieces as the FTP download hands them over: one block is held back so
    // that the last block sent can be marked (SystemHandlers.cpp).
    bool OnFirmwareChunk(int status, const uint8_t* data, size_t length);
    void ResetFirmwareTransfer();
    // The table imports (AliasTableHandlers.cpp). One line of the alias table into a pending row;
    // the header and bad lines are skipped.
    void ReadAliasLine(std::string line);
    // The pending rows to the directory once a batch is full, or all of them when final.
    bool SendAliasRows(bool final);
    // Sends the collected line settings rows; the result and detail stay for the reply.
    bool ApplyAliasSettingsImport();
    void ReadAliasSettingsLines();

    std::shared_ptr<ApiRouter> router_;
    std::shared_ptr<MqttConnection> connection_;
    std::shared_ptr<EventManager> eventManager_;
    std::shared_ptr<DeviceIoClient> deviceIo_;
    std::shared_ptr<AliasesClient> aliasesClient_;
    std::shared_ptr<ApartmentsRangesClient> rangesClient_;
    std::shared_ptr<NetworkListsClient> networkLists_;
    std::unique_ptr<CallControlClient> callControl_;
    std::shared_ptr<CameraUpdateClient> cameraUpdateClient_;
    std::shared_ptr<BackupClient> backupClient_;
    // One firmware update at a time: its held-back block and the camera client's block count. A
    // second one while it runs is told to come back instead of waiting.
    BusyTurn firmwareTurn_;
    std::vector<uint8_t> pendingFirmwareChunk_;
    int32_t firmwareChunkKind_ = 1;
    // Set when a block did not reach the camera updater (refused or not acknowledged).
    bool firmwareBlockFailed_ = false;
    // What a firmware update (its download and the camera's verdict) and an emergency sound's
    // download take at most, as their clients are told.
    static constexpr int64_t kFirmwareBoundMs = 60000;
    static constexpr int32_t kSoundBoundMs = 10000;
    int64_t firmwareBoundMs_ = kFirmwareBoundMs;
    int32_t soundBoundMs_ = kSoundBoundMs;
    EmergencyHelper emergencyHelper_;
    std::shared_ptr<SettingsCache> settingsCache_;
    // The check itself, its stop flag and its next check time.
    std::unique_ptr<BackupCheckThread> backupCheckThread_;
    Registrations registrations_;
    BlockRegistrations blockRegistrations_;

    std::shared_ptr<LogsClient> logsClient_;
    // Upload state. The picture's buffer holds one byte over its only size, the sound's stops
    // growing past the largest sound: enough to refuse a larger one.
    static constexpr size_t kDisplayImageBytes = 65078;
    static constexpr size_t kSoundUploadLimit = kLargestSoundUpload;
    static constexpr size_t kAliasBatchRows = 5000;
    // A batch also goes out before its text would pass the intercom's limit for aliases/add (the
    // envelope around the rows takes far less than the margin).
    static constexpr size_t kAliasBatchBytes = 1024 * 1024 - 4096;
    static constexpr size_t kMaxAliasLineBytes = 4096;
    // The upload state below: the chunks of the one upload and its POST, on whichever threads
    // they run. A POST that carried no upload never touches it.
    std::mutex uploadMutex_;
    std::vector<uint8_t> displayImage_;
    std::vector<uint8_t> soundUpload_;
    // The alias table: its incomplete last line and the rows not yet sent.
    std::string aliasImportText_;
    std::vector<std::string> aliasImportRows_;
    size_t aliasImportBytes_ = 0;
    bool aliasHeaderPending_ = false;
    // Lines read and rows sent so far, to name a refused row and what went in before it.
    size_t aliasImportLines_ = 0;
    size_t aliasImportSent_ = 0;
    // Import state: one table upload at a time. The result is shared by both alias imports.
    int32_t importResult_ = 0;
    std::string importErrorDetail_;
    // The line settings table: its incomplete last line, rows by apartment key (first kept).
    std::string aliasSettingsText_;
    std::map<std::string, std::string> aliasSettingsRows_;
    bool aliasSettingsHeaderPending_ = false;
    bool aliasSettingsRowError_ = false;

    BlockFunction applySyslogBlock_;
    BlockFunction applyFtpImageBlock_;
    BlockFunction applyFtpUpdateBlock_;
    BlockFunction applyFtpBackupBlock_;
    BlockFunction applyDtmfBlock_;
    BlockReplyFunction applySosButtonBlock_;
    BlockReplyFunction applyExternalButtonBlock_;
    BlockReplyFunction applyConciergeButtonBlock_;
    BlockFunction applyCallBlock_;
    BlockFunction applyIncomingCallBlock_;
    BlockFunction applyDisplayBlock_;
    BlockFunction applyNtpBlock_;
    BlockFunction applyNfcReaderBlock_;
    BlockFunction applyWiegandBlock_;
    BlockFunction applyFaceDetectionBlock_;
    BlockFunction applyAudioBlock_;
    BlockFunction applyWebrtcBlock_;
    BlockFunction applyPortsBlock_;
    BlockFunction applyBleBlock_;
    BlockFunction applyRelaysBlock_;
    BodyFunction fillAnalogTables_;
    BodyFunction readSystemLog_;
};
