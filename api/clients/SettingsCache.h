// The REST API's mirror of what the other programs publish: the settings sections, the device's
// identity and the broker account list, each replaced whole by the latest message of its topic.
// The same object sends the REST user's settings changes and account requests and waits for their
// answers: a section coming back, the accounts service's word, an upload's log line.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/clients/AccountWatch.h"
#include "api/clients/CacheRecords.h"
#include "api/clients/LaterVerdict.h"
#include "api/clients/LockedRecord.h"
#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/clients/SectionRows.h"
#include "api/clients/SectionTurns.h"
#include "api/clients/SectionWatch.h"
#include "api/clients/SettingsVerdict.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiBleSettings.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/ApiDisplaySettings.h"
#include "api/converters/ApiFaceDetectionSettings.h"
#include "api/converters/ApiFreePassageSettings.h"
#include "api/converters/ApiLanSettings.h"
#include "api/converters/ApiMotionDetectionSettings.h"
#include "api/converters/ApiNotifyAudioSettings.h"
#include "api/converters/ApiOsdSettings.h"
#include "api/converters/ApiPasswordPolicy.h"
#include "api/converters/ApiPortsSettings.h"
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/converters/ApiSipSettings.h"
#include "api/converters/ApiSystemAudioSettings.h"
#include "api/converters/ApiTimeSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/converters/ApiUserAccount.h"
#include "api/converters/ApiVideoSettings.h"
#include "api/converters/ApiWiegandReaderSettings.h"
#include "api/server/HttpTypes.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "json/FieldRead.h"

class MqttConnection;
struct MainSettingsRecord;

using ApiUserList = std::vector<ApiUserAccount>;

// The accounts of a "users/list" array that carry a text "name", an integer "role" and an
// unsigned "rights", in order; the passwords stay empty. Empty for anything but a JSON array.
ApiUserList ParseUserList(const std::string& text);
// The same into users; false when the text is no JSON array, or an array none of whose entries is
// such an account (an empty array is a list).
bool ReadUserList(const std::string& text, ApiUserList& users);

// True when the text has at most 64 bytes.
bool CheckMaxLength64(const std::string& text);

// A change run in its section's turn; the changes it makes by `later` answer when their verdict
// comes.
using TurnChange = std::function<HttpResponse(const HttpRequest&, LaterVerdict& later)>;

class SettingsCache : public MqttHandler {
public:
    static constexpr int32_t kUserListWaitMs = 1000;
    static constexpr int32_t kSectionWaitMs = 1000;
    static constexpr int32_t kUserRequestWaitMs = 500;
    // An account change answers with its list once both account files and the rights table are
    // stored; the bound still leaves room for a broker that is restarted meanwhile.
    static constexpr int32_t kAccountVerdictWaitMs = 15000;
    static constexpr int32_t kSoundWaitMs = 3000;
    static constexpr int32_t kImageWaitMs = 5000;
    static constexpr int32_t kCommandWaitMs = 5000;
    // How long a change waits for its section to come back with it: the intercom answers in
    // milliseconds, a loaded machine under the sanitizers in well under a second.
    static constexpr int32_t kVerdictWaitMs = 3000;

    enum DeleteUserResult {
        kUserDeleted = 0,
        kDeleteNoList,
        kDeleteNoSuchUser,
        kDeleteAdmin,
        kDeleteNotSent,    // the publish failed
        kDeleteNotStored,  // the accounts service says its storage refused the change
        kDeleteRefused,    // the accounts service refused it otherwise
        kDeleteNoVerdict,  // no list without the account within the bound
    };
    enum PasswordResult {
        kPasswordChanged = 0,
        kPasswordInsecure,
        kPasswordNoList,
        kPasswordNoSuchUser,
        kPasswordRefused,
        kPasswordRefusedAgain,
        kPasswordNotSent,
        kPasswordNotStored,  // the accounts service says its storage refused the change
        kPasswordFailed,     // the accounts service refused it otherwise
        kPasswordNoVerdict,
    };

    using SipChangedCallback = std::function<void()>;
    using UserListCallback = std::function<void(const ApiUserList&)>;

    // Joins the connection's services; the topics are subscribed at each (re)connect.
    SettingsCache(std::shared_ptr<MqttConnection> connection,
                  SipChangedCallback onSipSettingsChanged, UserListCallback onUserList,
                  int32_t verdictWaitMs = kVerdictWaitMs);
    ~SettingsCache() override;
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;
    // Asks for the account list after every (re)connect without waiting: the answer can only
    // arrive on this very callback thread, and reaches the owner through OnMessage.
    void OnConnected() override;

    // A route that changes a section on a copy of the cached one holds its turn from the copy to
    // the verdict (see SectionTurns); the setters take it themselves too.
    [[nodiscard]] SectionTurns::Hold TakeSections(std::initializer_list<TopicId> setTopics) {
        return sectionTurns_.Take(setTopics);
    }
    [[nodiscard]] SectionTurns::Hold TakeSections(std::initializer_list<Section> sections);
    // The sections' turns when all are free now, else an empty hold: for a change of several
    // sections that is refused rather than held on a thread while another change runs.
    [[nodiscard]] SectionTurns::Hold TryTakeSections(const std::vector<TopicId>& setTopics) {
        return sectionTurns_.TryTake(setTopics);
    }
    // A change of one section made in its turn: at once on this thread when the turn is free,
    // else once the changes before it are done, on the thread that ends the last of them, with a
    // copy of the request, so that no thread sleeps in line; the answer then comes later, `busy`
    // when the turn did not come in time. `change` reads the cached section only when it runs,
    // and makes one change that answers later (see LaterVerdict) or none.
    HttpResponse ChangeInTurn(TopicId setTopic, const HttpRequest& request, TurnChange change,
                              HttpResponse busy);
    // Account requests take turns: the accounts service's lines name no request. A route that
    // looks at the list before it changes an account holds the turn across both.
    [[nodiscard]] RequestTurn::Hold TakeAccountTurn() const { return accountTurn_.Take(); }

    // Publishes the request and waits up to kUserListWaitMs for the list that answers it. Empty
    // when none came, and at once when the request could not go out on a connection not yet
    // started.
    ApiUserList RequestUserList();

    // Copies of the cached records.
    ApiCommonSettings GetCommonSettings() const { return common_.Get(); }
    ApiLanSettings GetLanSettings() const { return lan_.Get(); }
    ApiSipSettings GetSipSettings() const { return sip_.Get(); }
    ApiDisplaySettings GetDisplaySettings() const { return display_.Get(); }
    ApiSyslogSettings GetSyslogSettings() const { return syslog_.Get(); }
    ApiFtpUpdateSettings GetFtpUpdateSettings() const { return ftpUpdate_.Get(); }
    ApiFtpBackupSettings GetFtpBackupSettings() const { return ftpBackup_.Get(); }
    ApiPhotoEventsSettings GetPhotoEventsSettings() const { return photoEvents_.Get(); }
    ApiWiegandReaderSettings GetWiegandReaderSettings() const { return wiegand_.Get(); }
    ApiNfcReaderSettings GetNfcReaderSettings() const { return nfcReader_.Get(); }
    ApiFaceDetectionSettings GetFaceDetectionSettings() const { return faceDetection_.Get(); }
    ApiSystemAudioSettings GetAudioSystemSettings() const { return systemAudio_.Get(); }
    ApiAudioAppSettings GetAudioAppSettings() const { return audioApp_.Get(); }
    ApiRtspAudioSettings GetAudioRtspSettings() const { return rtspAudio_.Get(); }
    ApiPortsSettings GetPortsSettings() const { return ports_.Get(); }
    ApiBleSettings GetBleSettings() const { return ble_.Get(); }
    ApiFreePassageSettings GetFreePassageSettings() const { return freePassage_.Get(); }
    ApiVideoSettings GetVideoSettings() const { return video_.Get(); }
    ApiDeviceInfo GetDeviceInfo() const { return deviceInfo_.Get(); }
    ApiNotifyAudioSettings GetAudioNotifySettings() const { return notifyAudio_.Get(); }
    ApiIncomingSettings GetIncomingSettings() const { return incoming_.Get(); }
    ApiTimeSettings GetTimeSettings() const { return time_.Get(); }
    ApiWebrtcSettings GetWebrtcSettings() const { return webrtc_.Get(); }
    ApiOsdSettings GetOsdSettings() const { return osd_.Get(); }
    ApiUkdSettings GetUkdSettings() const { return ukd_.Get(); }
    ApiPasswordPolicy GetSecuritySettings() const { return security_.Get(); }
    ApiMotionDetectionSettings GetMotionDetectionSettings() const { return motion_.Get(); }
    int32_t GetDoorLeftOpenTimeout() const { return doorLeftOpenSeconds_.Get(); }

    // Each change goes in the settings-change envelope and is answered by the intercom's verdict:
    // kTaken once the section came back carrying it (within the verdict wait), kUnchanged at once
    // when the section already holds it (nothing sent), kNotSent when the publish failed,
    // kNoVerdict when nothing carrying it came.
    //
    // A whole change of a section from its record: the row's broker form of the record goes to
    // the row's set topic (see SectionRow); `way` is what the form asks beyond the record.
    template <Section S, typename... Way>
    SettingsVerdict Change(const typename SectionRow<S>::Record& record, const ChangeBy& by,
                           Way... way) {
        std::string text;
        FieldRead read;
        bool formed = false;
        if constexpr (FormNamesFields<SectionRow<S>>::value) {
            formed = SectionRow<S>::Form(record, text, read, way...);
        } else {
            formed = SectionRow<S>::Form(record, text, way...);
        }
        if (!formed) {
            const SettingsVerdict refused = FormRefused(SectionRow<S>::kSetTopic, read);
            return SendSettings(SectionRow<S>::kSetTopic, text, by, &refused);
        }
        return SendSettings(SectionRow<S>::kSetTopic, text, by);
    }
    // The same by the names the routes know.
    SettingsVerdict SetFtpUpdateSettings(const std::string& address, const std::string& user,
                                         const std::string& password, const std::string& dir,
                                         const std::string& file, const ChangeBy& by) {
        return Change<Section::kUpdatesFtp>({address, user, password, dir, file}, by);
    }
    SettingsVerdict SetFtpBackupSettings(const ApiFtpBackupSettings& s, const ChangeBy& by) {
        return Change<Section::kBackup>(s, by);
    }
    SettingsVerdict SetWebrtcSettings(const ApiWebrtcSettings& s, const ChangeBy& by) {
        return Change<Section::kWebrtc>(s, by);
    }
    SettingsVerdict SetSyslogSettings(const std::string& server, const std::string& protocol,
                                      int32_t level, const ChangeBy& by) {
        return Change<Section::kSyslog>({server, protocol, level}, by);
    }
    SettingsVerdict SetIncomingSettings(const ApiIncomingSettings& s, const ChangeBy& by) {
        return Change<Section::kIncoming>(s, by);
    }
    SettingsVerdict SetWiegandReaderSettings(const ApiWiegandReaderSettings& s,
                                             const ChangeBy& by) {
        return Change<Section::kWiegandReader>(s, by);
    }
    SettingsVerdict SetNfcReaderSettings(const ApiNfcReaderSettings& s, const ChangeBy& by) {
        return Change<Section::kNfcReader>(s, by);
    }
    // The "settings" object as the caller built it.
    SettingsVerdict SetAudioSettings(const std::string& settingsJson, const ChangeBy& by) {
        return Change<Section::kSystemAudio>(settingsJson, by);
    }
    SettingsVerdict SetAudioAppSettings(const std::string& settingsJson, const ChangeBy& by) {
        return Change<Section::kAudioApp>(settingsJson, by);
    }
    SettingsVerdict SetAudioNotifySettings(const ApiNotifyAudioSettings& s, const ChangeBy& by) {
        return Change<Section::kNotifyAudio>(s, by);
    }
    SettingsVerdict SetAudioRtspSettings(const ApiRtspAudioSettings& s, const ChangeBy& by) {
        return Change<Section::kRtspAudio>(s, by);
    }
    SettingsVerdict SetPortsSettings(const ApiPortsSettings& s, const ChangeBy& by) {
        return Change<Section::kPorts>(s, by);
    }
    SettingsVerdict SetBleSettings(const ApiBleSettings& s, const ChangeBy& by) {
        return Change<Section::kBle>(s, by);
    }
    SettingsVerdict SetFreePassageSettings(const ApiFreePassageSettings& s, int active,
                                           const ChangeBy& by) {
        return Change<Section::kFreePassage>(s, by, active);
    }
    SettingsVerdict SetSecuritySettings(const ApiPasswordPolicy& policy, const ChangeBy& by) {
        return Change<Section::kSecurity>(policy, by);
    }
    SettingsVerdict SetFaceDetectionSettings(const ApiFaceDetectionSettings& s,
                                             const ChangeBy& by) {
        return Change<Section::kFaceDetection>(s, by);
    }
    // lenient: how the account lines are written (see ApiSipSettings::ToMqttJson).
    SettingsVerdict SetSipSettings(const ApiSipSettings& s, bool lenient, const ChangeBy& by) {
        return Change<Section::kSip>(s, by, lenient);
    }
    SettingsVerdict SetVideoSettings(const ApiVideoSettings& s, const ChangeBy& by) {
        return Change<Section::kVideo>(s, by);
    }
    SettingsVerdict SetMotionDetectionSettings(const ApiMotionDetectionSettings& s,
                                               const ChangeBy& by) {
        return Change<Section::kMotionDetection>(s, by);
    }
    SettingsVerdict SetLanSettings(const ApiLanSettings& s, const ChangeBy& by) {
        return Change<Section::kLan>(s, by);
    }
    SettingsVerdict SetDisplaySettings(const ApiDisplaySettings& s, const ChangeBy& by) {
        return Change<Section::kDisplay>(s, by);
    }
    SettingsVerdict SetCommonSettings(const ApiCommonSettings& s, const ChangeBy& by) {
        return Change<Section::kCommon>(s, by);
    }
    // The card keys of the reader's secure sectors: a command, not a section (see
    // SetCommandSender).
    SettingsVerdict SetNfcSecureSettings(const ApiNfcSecureSettings& settings,
                                         const std::string& userName);
    // The server section, then the event codes once the server section took its change.
    SettingsVerdict SetPhotoEventsSettings(const std::string& address, const std::string& user,
                                           const std::string& password, const std::string& dir,
                                           const std::vector<int32_t>& events, const ChangeBy& by);
    // Unchanged at once when the cached record equals the change.
    SettingsVerdict SetUkdSettings(const ApiUkdSettings& settings, const ChangeBy& by);
    SettingsVerdict SetOsdSettings(const ApiOsdSettings& settings, const ChangeBy& by);
    // The cached time section with another NTP pool; kNoVerdict (nothing sent) while it is not
    // valid.
    SettingsVerdict SetTimeSettings(const std::string& ntpPool, const ChangeBy& by);
    // The section, then the date and time once the section holds the change (the clock's owner
    // answers nothing: only a failed send of it is known).
    SettingsVerdict SetDateTime(const ApiTimeSettings& settings, const ChangeBy& by);

    // Partial changes of the cached common section; kNoVerdict (nothing sent) while it is not
    // valid.
    SettingsVerdict SetCallDurations(int32_t ringingSecs, int32_t callSecs, const ChangeBy& by);
    SettingsVerdict SetSosButton(bool enabled, const std::string& number, const ChangeBy& by);
    SettingsVerdict SetConciergeButton(bool enabled, const std::string& number, const ChangeBy& by);
    SettingsVerdict SetExternalButton(int32_t input, const std::string& number, const ChangeBy& by);
    SettingsVerdict SetOutputsSet(int32_t outputs, const ChangeBy& by);
    SettingsVerdict SetDtmfSettings(int32_t codeLength, int32_t outMode, const std::string& code1,
                                    const std::string& code2, const std::string& code3,
                                    const std::string& outCode, bool internalEnabled,
                                    const ChangeBy& by);

    // The intercom rewrites the door-left-open wait of its relay scripts and publishes them again
    // only when one holds that wait: taken once the device IO section came back holding
    // expectedScripts (the rewritten scripts by name), unchanged at once when it holds them
    // already or expectedScripts is empty (no script holds the wait).
    SettingsVerdict SetDoorLeftOpenTimeout(int32_t seconds, const std::string& expectedScripts);
    // The device's factory reset and restart: taken once the intercom's line telling that it
    // started came under the request's tag, not sent when the publish failed, no verdict when
    // nothing came within kCommandWaitMs.
    SettingsVerdict RequestFactoryReset(int32_t ignoredMembers, const std::string& userName);
    SettingsVerdict RequestReboot(const std::string& userName);
    // Sends a command the intercom answers on its taking and answers its verdict.
    using CommandSender = std::function<SettingsVerdict(TopicId topic, const std::string& text)>;
    // Without one, such a command (the secure card data) counts as made once it was sent.
    void SetCommandSender(CommandSender sender);
    // A change of a section this cache keeps no record of (the modes, the output scripts): the
    // same verdict as the setters'.
    SettingsVerdict SendSection(TopicId setTopic, const std::string& settingsJson,
                                const std::string& userName) {
        return SendSettings(setTopic, settingsJson, userName);
    }
    // True when "device/info" came within kSectionWaitMs.
    bool RefreshDeviceInfo();
    // The verdict of a change that could not be built: its section never came (500).
    static SettingsVerdict NoSection();

    // Taken on the keeper's success line; refused on another answer; not sent when the publish
    // failed; no verdict when nothing answered in time.
    SettingsVerdict::Kind UploadDisplayImage(const std::vector<uint8_t>& image);
    // The name must be one of SoundNotifyEventTable.
    SettingsVerdict::Kind UploadSoundFile(const std::vector<uint8_t>& sound,
                                          const std::string& name);
    SettingsVerdict::Kind DeleteSoundFile(const std::string& name);

    // Account changes count only on the accounts service's word: taken once a users list shows
    // the change (the service confirms nothing else), refused on its error line, not sent when
    // the publish failed, no verdict after kAccountVerdictWaitMs.
    SettingsVerdict AddUser(const ApiUserAccount& account);
    SettingsVerdict SetUserRights(const ApiUserAccount& account);
    DeleteUserResult DeleteUser(const std::string& name);
    // The list masks passwords: changed once a list came after the request and the password file
    // holds the new password. The intercom is told which login asks.
    PasswordResult SetUserPassword(const std::string& name, const std::string& oldPassword,
                                   const std::string& newPassword, const std::string& requester);

protected:
    // Tests shorten the wait for an account verdict.
    void SetAccountVerdictWaitMs(int32_t limitMs) { accountVerdictWaitMs_ = limitMs; }
    // Every message this cache sends goes through here.
    virtual int Publish(const char* topic, const std::string& text, int flag);
    // A change or request whose answer comes from its owner: sent at most once, so that no
    // reconnection sends it again after it was answered, and no broker acknowledgement is awaited.
    virtual int PublishOnce(const char* topic, const std::string& text);
    virtual int PublishRaw(const char* topic, const std::vector<uint8_t>& data, int flag);

private:
    // A change of some common members made on a copy of the cached section, under its turn.
    SettingsVerdict ChangeCommon(const ChangeBy& by,
                                 const std::function<void(ApiCommonSettings&)>& change);
    void SubscribeTopics();
    // Publishes the change in the section's turn and waits for the section to come back with it;
    // once the program stops, nothing is sent (kNotSent).
    // refused: a change whose form the section refused already, answered so once its turn came.
    SettingsVerdict SendSettings(TopicId topic, const std::string& settingsJson, const ChangeBy& by,
                                 const SettingsVerdict* refused = nullptr);
    // The refusal read holds for a change of the section.
    static SettingsVerdict FormRefused(TopicId setTopic, const FieldRead& read);
    // SendSettings of a change made by a LaterVerdict, with the turn and the checks it took: a
    // change that went out is taken for now, its verdict left to `scope`.
    SettingsVerdict SendWithoutWaiting(SectionTurns::Hold turn, TopicId topic,
                                       const std::string& settingsJson,
                                       SectionWatch::ParsedChange parsed,
                                       const std::string& userName, LaterVerdict& scope);
    // Publishes text and waits for getTopic to come back showing `shown`: kTaken, kNotSent or
    // kNoVerdict.
    SettingsVerdict::Kind PublishAndWait(const char* topic, const std::string& text,
                                         const std::string& getTopic, const std::string& shown);
    // The intercom's own check of the section (logged refusal, kRefused with field and reason).
    bool PassesIntercomCheck(TopicId topic, const std::string& settingsJson,
                             SettingsVerdict& refusal);
    // For requests whose keeper answers nothing on the broker: only a failed send is known.
    SettingsVerdict PublishOnly(TopicId topic, const std::string& text);
    static SettingsVerdict Unchanged();
    // Reads keys in order into a copy of the record, stops at the first missing or mistyped one
    // and stores what was read; false (and the warning) when one was missing.
    template <typename Record, typename Reader>
    void ReadKeys(LockedRecord<Record>& target, const std::string& payload, Reader read,
                  const char* warning);
    void HandleSyslog(const std::string& payload);
    void HandlePhotoEvents(const std::string& payload);
    void HandleDeviceInfo(const std::string& payload);
    // An answer line of the intercom refusing a section's change it cannot store ends the waits
    // on that section.
    void TakeNotKept(const std::string& answer);
    // The system program's word on a section it applied (or could not) under a change's tag.
    void TakeApplied(const std::string& answer);
    void HandleSip(const std::string& payload);
    void HandleUserList(std::string& payload);
    // Publishes an account request, asks for the list after it and hands what follows to the
    // judge; kNotSent, or kTaken / kNoVerdict as the judge decided.
    SettingsVerdict::Kind SendAccountRequest(TopicId topic, const std::string& text,
                                             const AccountWatch::Judge& judge);

    std::shared_ptr<MqttConnection> connection_;
    SipChangedCallback onSipSettingsChanged_;
    UserListCallback onUserList_;
    bool sipSettingsSeen_ = false;

    LockedRecord<ApiCommonSettings> common_;
    LockedRecord<ApiLanSettings> lan_;
    LockedRecord<ApiSipSettings> sip_;
    LockedRecord<ApiDisplaySettings> display_;
    LockedRecord<ApiSyslogSettings> syslog_;
    LockedRecord<ApiFtpUpdateSettings> ftpUpdate_;
    LockedRecord<ApiFtpBackupSettings> ftpBackup_;
    LockedRecord<ApiPhotoEventsSettings> photoEvents_;
    LockedRecord<ApiWiegandReaderSettings> wiegand_;
    LockedRecord<ApiNfcReaderSettings> nfcReader_;
    LockedRecord<ApiFaceDetectionSettings> faceDetection_;
    LockedRecord<ApiSystemAudioSettings> systemAudio_;
    LockedRecord<ApiAudioAppSettings> audioApp_;
    LockedRecord<ApiRtspAudioSettings> rtspAudio_;
    LockedRecord<ApiPortsSettings> ports_;
    LockedRecord<ApiBleSettings> ble_;
    LockedRecord<ApiFreePassageSettings> freePassage_;
    LockedRecord<ApiVideoSettings> video_;
    LockedRecord<ApiDeviceInfo> deviceInfo_;

    // Each one-message slot serves one request at a time.
    std::mutex usersListTurn_;
    ReplySlot usersListSlot_;
    // One open watch at a time: held by an account request from its list check to its verdict.
    RequestTurn accountTurn_;
    AccountWatch accountWatch_;
    int32_t accountVerdictWaitMs_ = kAccountVerdictWaitMs;
    // The picture and sound uploads and deletes, answered on the log topic.
    std::mutex logSlotTurn_;
    // The intercom's answer lines and the sound service's.
    ReplySlot logSlot_;
    ReplySlot soundSlot_;
    std::mutex deviceInfoTurn_;
    ReplySlot deviceInfoSlot_;
    std::mutex commandSenderLock_;
    CommandSender commandSender_;
    // Publishes a request on the intercom's answer line turn: taken on a line holding `mark`.
    SettingsVerdict SendAnsweredByLine(TopicId topic, const std::string& text, const char* mark);

    LockedRecord<int32_t> doorLeftOpenSeconds_{0};
    const int32_t verdictWaitMs_;
    // Where changes are checked with the intercom's rules: a change of a section is checked under
    // its turn, and each section has its own block.
    std::unique_ptr<MainSettingsRecord> checkScratch_;
    SectionTurns sectionTurns_;
    SectionWatch watch_;

    LockedRecord<ApiNotifyAudioSettings> notifyAudio_;
    LockedRecord<ApiIncomingSettings> incoming_;
    LockedRecord<ApiTimeSettings> time_;
    LockedRecord<ApiWebrtcSettings> webrtc_;
    LockedRecord<ApiOsdSettings> osd_;
    LockedRecord<ApiUkdSettings> ukd_;
    LockedRecord<ApiPasswordPolicy> security_;
    LockedRecord<ApiMotionDetectionSettings> motion_;
};
