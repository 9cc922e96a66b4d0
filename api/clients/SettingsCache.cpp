#include "api/clients/SettingsCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/ClearAreas.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/text/SecretMask.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/settings/SettingsCheck.h"
#include "intercom/settings/SettingsSet.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "storage/MainSettingsRecord.h"

namespace {

// The answers of the other programs (lines on their own answer topics), compared whole.
constexpr char kImageUploaded[] = R"({"p":0,"m":"Display image uploaded"})";
constexpr char kSoundUploaded[] = R"({"p":0,"m":"File successfully uploaded"})";
constexpr char kSoundDeleted[] = R"({"p":0,"m":"File successfully deleted"})";

constexpr int32_t kAdminRole = 255;
constexpr char kDeviceModel[] = "QX-5050";
constexpr int32_t kDefaultMtu = 1500;

// The get topic of a settings section's set topic ("settings/sip/set" -> "settings/sip/get").
std::string GetTopicOf(TopicId setTopic) {
    std::string topic = Topic(setTopic);
    const std::string suffix = "/set";
    if (topic.size() > suffix.size() &&
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0) {
        topic.replace(topic.size() - suffix.size(), suffix.size(), "/get");
    }
    return topic;
}

bool IsSectionTopic(const char* topic) {
    const size_t length = std::strlen(topic);
    return std::strncmp(topic, "settings/", 9) == 0 && length > 4 &&
           std::strcmp(topic + length - 4, "/get") == 0;
}

// A record with its own parser: parsed into a copy of the cached record and stored whole, only
// when it parsed. A broken message never replaces the last good copy the GETs answer from.
template <typename Record>
bool ParseInto(LockedRecord<Record>& target, const std::string& payload) {
    Record record = target.Get();
    record.FromMqttJson(payload);
    if (!record.IsValid()) {
        return false;
    }
    target.Set(std::move(record));
    return true;
}

const ApiUserAccount* FindUser(const ApiUserList& users, const std::string& name) {
    for (const ApiUserAccount& user : users) {
        if (user.name == name) {
            return &user;
        }
    }
    return nullptr;
}

// The accounts service's error lines (the "m" text of the intercom's answer lines) that end a
// request of the account routes without the change.
constexpr char kAddUserInvalid[] = "[E] AddUser. Username is invalid";
constexpr char kAddPasswordInvalid[] = "[E] AddUser. Password is invalid";
constexpr char kAddUserFull[] = "[E] AddUser. Account files are full";
constexpr char kPasswordError[] = "[E] SetUserPassword error";
constexpr char kPasswordErrorAgain[] = "[E] SetUserPassword error 0";
constexpr char kNoSuchUser[] = "[E] SetUserPassword. No such user";
constexpr char kLastAdmin[] = "[E] DeleteUser. The last admin cannot be deleted";
constexpr char kRightsNotUpdated[] = "[E] No updated users rights";
constexpr char kRightsNotStored[] =
    "[E] UpdateUsersRights. Rights table not stored, nothing changed";
// The rights table keeps no rights for the account at its place in the list, or under its name.
constexpr char kRightsNotKept[] = "[E] UpdateUsersRights. Rights cannot be kept, nothing changed";
constexpr char kCommitRightsNotKept[] =
    "[E] MqttAuthService::CommitChanges. Rights cannot be kept, nothing changed";
constexpr char kAccountPasswordFile[] = "/storage0/Postrel.passwd";

// The text of an answer line; "" for anything else.
std::string AccountLine(const std::string& payload) {
    std::string line;
    RequestParams(payload).GetString("m", line);
    return line;
}

// A line saying that the operation's change could not be stored or its accounts read.
bool IsCommitFailure(const std::string& line, const char* operation) {
    return line.rfind("[E] MqttAuthService::CommitChanges. ", 0) == 0 ||
           line == std::string("[E] ") + operation + ". Accounts cannot be read";
}

}  // namespace

ApiUserList ParseUserList(const std::string& text) {
    ApiUserList users;
    ReadUserList(text, users);
    return users;
}

bool ReadUserList(const std::string& text, ApiUserList& users) {
    users.clear();
    RequestParams list;
    if (!list.Parse(text) || !list.Has("")) {
        return false;
    }
    const std::vector<RequestParams> items = list.GetObjectVector("");
    for (const RequestParams& item : items) {
        ApiUserAccount account;
        if (item.GetString("name", account.name) && item.GetInt("role", account.role) &&
            item.GetUInt("rights", account.rights)) {
            users.push_back(std::move(account));
        }
    }
    // Entries of which none is an account: not a list of this system's.
    return !(users.empty() && list.values[""] != "[]");
}

bool CheckMaxLength64(const std::string& text) {
    return text.size() <= 64;
}

SettingsCache::SettingsCache(std::shared_ptr<MqttConnection> connection,
                             SipChangedCallback onSipSettingsChanged, UserListCallback onUserList,
                             int32_t verdictWaitMs)
    : connection_(std::move(connection)),
      onSipSettingsChanged_(std::move(onSipSettingsChanged)),
      onUserList_(std::move(onUserList)),
      verdictWaitMs_(verdictWaitMs),
      checkScratch_(std::make_unique<MainSettingsRecord>()) {
    // The main network before its section: no addresses, the usual MTU.
    ApiLanSettings lan;
    lan.mtu = kDefaultMtu;
    lan_.Set(std::move(lan));
    SubscribeTopics();
    connection_->AddHandler(this);
}

SettingsCache::~SettingsCache() {
    // First, so that no message reaches a cache being taken apart.
    connection_->RemoveHandler(this);
}

void SettingsCache::SubscribeTopics() {
    static const TopicId kTopics[] = {
        TOPIC_SETTINGS_UPDATES_FTP_GET,
        TOPIC_SETTINGS_BACKUP_GET,
        TOPIC_SETTINGS_PHOTOEVENTS_FTP_GET,
        TOPIC_SETTINGS_PHOTOEVENTS_GET,
        TOPIC_SETTINGS_SYSLOG_GET,
        TOPIC_SETTINGS_COMMON_GET,
        TOPIC_SETTINGS_LAN_GET,
        TOPIC_DEVICE_INFO,
        TOPIC_USERS_LIST,
        TOPIC_SETTINGS_SECURITY_GET,
        TOPIC_DEVICE_ANSWERS,
        TOPIC_SOUND_ANSWERS,
        TOPIC_SETTINGS_SIP_GET,
        TOPIC_SETTINGS_DISPLAY_GET,
        TOPIC_SETTINGS_WIEGANDREADER_GET,
        TOPIC_SETTINGS_NFCREADER_GET,
        TOPIC_SETTINGS_FACEDETECTION_GET,
        TOPIC_SETTINGS_AUDIO_GET,
        TOPIC_SETTINGS_AUDIOAPP_GET,
        TOPIC_SETTINGS_AUDIONOTIFY_GET,
        TOPIC_SETTINGS_AUDIORTSP_GET,
        TOPIC_SETTINGS_VIDEO_GET,
        TOPIC_SETTINGS_QVNEVENTS204_GET,
        TOPIC_SETTINGS_INCOMING_GET,
        TOPIC_SETTINGS_TIME_GET,
        TOPIC_SETTINGS_WEBRTC_GET,
        TOPIC_SETTINGS_OSD_GET,
        TOPIC_SETTINGS_UKD_GET,
        TOPIC_SETTINGS_PORTS_GET,
        TOPIC_SETTINGS_MODE_FREEPASSAGE_GET,
        TOPIC_SETTINGS_MOTIONDETECTION_GET,
        TOPIC_SETTINGS_BLE_GET,
        // Watched for the verdicts of their changes only.
        TOPIC_SETTINGS_DEVICEIO_GET,
        TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_GET,
        TOPIC_SETTINGS_MODE_DOOROPENANYKEY_GET,
        TOPIC_SETTINGS_MODE_UKDNOTIFY_GET,
    };
    for (TopicId id : kTopics) {
        topics_.insert(Topic(id));
    }
}

template <typename Record, typename Reader>
void SettingsCache::ReadKeys(LockedRecord<Record>& target, const std::string& payload, Reader read,
                             const char* warning) {
    RequestParams params(payload);
    Record record = target.Get();
    const bool complete = read(params, record);
    target.Set(std::move(record));
    if (!complete) {
        Log("%s", warning);
    }
}

int SettingsCache::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 1;
    }
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    auto warnUnless = [](bool valid, const char* warning) {
        if (!valid) {
            Log("%s", warning);
        }
    };

    if (is(TOPIC_SETTINGS_COMMON_GET)) {
        warnUnless(ParseInto(common_, text), "[W] error while parsing common settings");
    } else if (is(TOPIC_DEVICE_INFO)) {
        HandleDeviceInfo(text);
    } else if (is(TOPIC_SETTINGS_LAN_GET)) {
        warnUnless(ParseInto(lan_, text), "[W] error while parsing lan settings");
    } else if (is(TOPIC_USERS_LIST)) {
        HandleUserList(text);
    } else if (is(TOPIC_SETTINGS_SECURITY_GET)) {
        warnUnless(ParseInto(security_, text), "[W] error while parsing password policy settings");
    } else if (is(TOPIC_DEVICE_ANSWERS)) {
        accountWatch_.Put(AccountWatch::Kind::kLine, text);
        logSlot_.Put(text);
    } else if (is(TOPIC_SOUND_ANSWERS)) {
        soundSlot_.Put(text);
    } else if (is(TOPIC_SETTINGS_SIP_GET)) {
        HandleSip(text);
    } else if (is(TOPIC_SETTINGS_DISPLAY_GET)) {
        warnUnless(ParseInto(display_, text), "[W] error while parsing display settings");
    } else if (is(TOPIC_SETTINGS_SYSLOG_GET)) {
        HandleSyslog(text);
    } else if (is(TOPIC_SETTINGS_UPDATES_FTP_GET)) {
        ReadKeys(
            ftpUpdate_, text,
            [](const RequestParams& p, ApiFtpUpdateSettings& r) {
                return p.GetString("address", r.address) && p.GetString("user", r.user) &&
                       p.GetString("password", r.password) && p.GetString("dir", r.dir) &&
                       p.GetString("file", r.file);
            },
            "[W] ftp update settings parse failed");
    } else if (is(TOPIC_SETTINGS_BACKUP_GET)) {
        ReadKeys(
            ftpBackup_, text,
            [](const RequestParams& p, ApiFtpBackupSettings& r) {
                return p.GetString("address", r.address) && p.GetString("user", r.user) &&
                       p.GetString("password", r.password) && p.GetString("dir", r.dir) &&
                       p.GetInt("recurrenceMode", r.recurrenceMode) && p.GetBool("mon", r.mon) &&
                       p.GetBool("tue", r.tue) && p.GetBool("wed", r.wed) &&
                       p.GetBool("thu", r.thu) && p.GetBool("fri", r.fri) &&
                       p.GetBool("sat", r.sat) && p.GetBool("sun", r.sun) &&
                       p.GetInt("hours", r.hours) && p.GetInt("minutes", r.minutes) &&
                       p.GetInt("dayOfMonth", r.dayOfMonth);
            },
            "[W] ftp backup settings parse failed");
    } else if (is(TOPIC_SETTINGS_PHOTOEVENTS_FTP_GET)) {
        ReadKeys(
            photoEvents_, text,
            [](const RequestParams& p, ApiPhotoEventsSettings& r) {
                return p.GetString("address", r.address) && p.GetString("user", r.user) &&
                       p.GetString("password", r.password) && p.GetString("dir", r.dir);
            },
            "[W] ftp image server settings parse failed");
    } else if (is(TOPIC_SETTINGS_PHOTOEVENTS_GET)) {
        HandlePhotoEvents(text);
    } else if (is(TOPIC_SETTINGS_WIEGANDREADER_GET)) {
        ReadKeys(
            wiegand_, text,
            [&text](const RequestParams&, ApiWiegandReaderSettings& r) {
                return r.FromMqttJson(text);
            },
            "[W] wiegand settings parse failed");
    } else if (is(TOPIC_SETTINGS_NFCREADER_GET)) {
        ReadKeys(
            nfcReader_, text,
            [](const RequestParams& p, ApiNfcReaderSettings& r) {
                return p.GetInt("periodReadingMs", r.periodReadingMs) &&
                       p.GetBool("disablesl3", r.disablesl3) &&
                       p.GetInt("codeLength", r.codeLength) &&
                       p.GetBool("reverseDataOrder", r.reverseDataOrder) &&
                       p.GetBool("findReverseCode", r.findReverseCode) &&
                       p.GetBool("useUidLength", r.useUidLength);
            },
            "[W] nfc reader settings parse failed");
    } else if (is(TOPIC_SETTINGS_FACEDETECTION_GET)) {
        warnUnless(ParseInto(faceDetection_, text), "[W] face detection settings parse failed");
    } else if (is(TOPIC_SETTINGS_MOTIONDETECTION_GET)) {
        warnUnless(ParseInto(motion_, text), "[W] motion detection settings parse failed");
    } else if (is(TOPIC_SETTINGS_AUDIO_GET)) {
        warnUnless(ParseInto(systemAudio_, text), "[W] system audio settings parse failed");
    } else if (is(TOPIC_SETTINGS_AUDIOAPP_GET)) {
        warnUnless(ParseInto(audioApp_, text), "[W] app audio settings parse failed");
    } else if (is(TOPIC_SETTINGS_AUDIONOTIFY_GET)) {
        warnUnless(ParseInto(notifyAudio_, text), "[W] notify speaker settings parse failed");
    } else if (is(TOPIC_SETTINGS_AUDIORTSP_GET)) {
        warnUnless(ParseInto(rtspAudio_, text), "[W] rtsp audio settings parse failed");
    } else if (is(TOPIC_SETTINGS_VIDEO_GET)) {
        warnUnless(ParseInto(video_, text), "[W] error while parsing video settings");
    } else if (is(TOPIC_SETTINGS_QVNEVENTS204_GET)) {
        ReadKeys(
            doorLeftOpenSeconds_, text,
            [](const RequestParams& p, int32_t& seconds) { return p.GetInt("seconds", seconds); },
            "[W] door left open timeout parse failed");
    } else if (is(TOPIC_SETTINGS_INCOMING_GET)) {
        ReadKeys(
            incoming_, text,
            [](const RequestParams& p, ApiIncomingSettings& r) {
                return p.GetBool("proxyToUkd", r.proxyToUkd) &&
                       p.GetString("ownNumber", r.ownNumber);
            },
            "[W] incoming call settings parse failed");
    } else if (is(TOPIC_SETTINGS_TIME_GET)) {
        warnUnless(ParseInto(time_, text), "[W] error while parsing time settings");
    } else if (is(TOPIC_SETTINGS_WEBRTC_GET)) {
        ReadKeys(
            webrtc_, text,
            [](const RequestParams& p, ApiWebrtcSettings& r) {
                return p.GetString("stunAddress", r.stunAddress) &&
                       p.GetString("stunUsername", r.stunUsername) &&
                       p.GetString("stunPassword", r.stunPassword);
            },
            "[W] webrtc settings parse failed");
    } else if (is(TOPIC_SETTINGS_OSD_GET)) {
        warnUnless(ParseInto(osd_, text), "[W] error while parsing osd settings");
    } else if (is(TOPIC_SETTINGS_UKD_GET)) {
        warnUnless(ParseInto(ukd_, text), "[W] error while parsing ukd settings");
    } else if (is(TOPIC_SETTINGS_PORTS_GET)) {
        warnUnless(ParseInto(ports_, text), "[W] ports settings parse failed");
    } else if (is(TOPIC_SETTINGS_BLE_GET)) {
        warnUnless(ParseInto(ble_, text), "[W] ble settings parse failed");
    } else if (is(TOPIC_SETTINGS_MODE_FREEPASSAGE_GET)) {
        warnUnless(ParseInto(freePassage_, text), "[W] free passage mode settings parse failed");
    }
    // After the record: a change answered as taken is what the next GET shows.
    if (IsSectionTopic(topic)) {
        watch_.Arrived(topic, text);
    }
    return 1;
}

void SettingsCache::HandleDeviceInfo(const std::string& payload) {
    // Every key on its own: a missing one leaves its field, and no warning.
    RequestParams p(payload);
    ApiDeviceInfo info = deviceInfo_.Get();
    p.GetString("product", info.product);
    p.GetString("uuid", info.uuid);
    p.GetString("serial_number", info.serial_number);
    p.GetString("mac", info.mac);
    p.GetString("periph_board_rev", info.periph_board_rev);
    p.GetString("camera_sw", info.camera_sw);
    p.GetInt("worktime", info.worktime);
    p.GetInt("camera_hw", info.camera_hw);
    p.GetInt("board_hw", info.board_hw);
    deviceInfo_.Set(std::move(info));
    std::string copy = payload;
    deviceInfoSlot_.Put(copy);
}

void SettingsCache::HandleUserList(std::string& payload) {
    // The accounts service masks the passwords itself; a publisher that does not must still not
    // get one into the logs, nor a line of any length.
    Log("[I] received user list: %s", MaskJsonForLog(payload).c_str());
    // A broken list would empty the logins: the last good one stays.
    ApiUserList users;
    if (!ReadUserList(payload, users)) {
        Log("[E] user list refused: not an account list");
        return;
    }
    if (onUserList_) {
        onUserList_(users);
    }
    accountWatch_.Put(AccountWatch::Kind::kList, payload);
    usersListSlot_.Put(payload);
}

void SettingsCache::HandleSip(const std::string& payload) {
    if (!ParseInto(sip_, payload)) {
        Log("[W] error while parsing sip settings");
        return;
    }
    // The first section after start is the one there was; only later ones are changes.
    if (!sipSettingsSeen_) {
        sipSettingsSeen_ = true;
    } else if (onSipSettingsChanged_) {
        onSipSettingsChanged_();
    }
}

void SettingsCache::HandleSyslog(const std::string& payload) {
    RequestParams p(payload);
    ApiSyslogSettings settings = syslog_.Get();
    const bool complete = p.GetString("server", settings.server) &&
                          p.GetString("protocol", settings.protocol) &&
                          p.GetInt("level", settings.level);
    syslog_.Set(settings);
    if (!complete) {
        Log("[W] syslog settings parse failed");
        return;
    }
    RemoteSyslog::UpdateSettings(settings.server.c_str(), settings.protocol.c_str(),
                                 settings.level);
}

void SettingsCache::HandlePhotoEvents(const std::string& payload) {
    RequestParams p(payload);
    RequestParams events = RequestParams::FromMember(p, "photoEvents");
    ApiPhotoEventsSettings settings = photoEvents_.Get();
    const bool complete = events.GetIntList("", settings.events);
    photoEvents_.Set(std::move(settings));
    if (!complete) {
        Log("[W] ftp image event settings parsing failed");
    }
}

void SettingsCache::OnConnected() {
    Publish(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText(), 0);
}

// Requests and changes go out not retained: the broker would hand a kept one to its receiver again
// at every start, undoing what changed since. Only a section's owner keeps its state.
int SettingsCache::Publish(const char* topic, const std::string& text, int flag) {
    return connection_->Publish(topic, text.c_str(), flag);
}

int SettingsCache::PublishOnce(const char* topic, const std::string& text) {
    return connection_->PublishRaw(topic, 0, text.data(), static_cast<int>(text.size()), 0);
}

int SettingsCache::PublishRaw(const char* topic, const std::vector<uint8_t>& data, int flag) {
    return connection_->PublishRaw(topic, flag, data.data(), static_cast<int>(data.size()), 1);
}

ApiUserList SettingsCache::RequestUserList() {
    std::lock_guard<std::mutex> one(usersListTurn_);
    // Only an answer to this request counts: a list left from before (say with the broker down)
    // would be taken for one.
    usersListSlot_.Clear();
    const bool sent = Publish(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText(), 0) == 0;
    // A request that did not go out on a connection not yet started (the controller asks before
    // the program starts it) has nobody to answer it: no wait. The connection asks again once it
    // is up. A connection under way asks at its connect, so that wait can end.
    if (!sent && !connection_->IsStarted()) {
        return ApiUserList();
    }
    std::string text = usersListSlot_.Wait(kUserListWaitMs);
    return text.empty() ? ApiUserList() : ParseUserList(text);
}

SettingsVerdict SettingsCache::Unchanged() {
    SettingsVerdict verdict;
    verdict.kind = SettingsVerdict::kUnchanged;
    return verdict;
}

SettingsVerdict SettingsCache::NoSection() {
    // Nothing to start the change from: the keeper has not published its section.
    SettingsVerdict verdict;
    verdict.kind = SettingsVerdict::kNoVerdict;
    return verdict;
}

SettingsVerdict SettingsCache::PublishOnly(TopicId topic, const std::string& text) {
    SettingsVerdict verdict;
    verdict.kind =
        Publish(Topic(topic), text, 0) == 0 ? SettingsVerdict::kTaken : SettingsVerdict::kNotSent;
    return verdict;
}

// Checked with the intercom's own rules first: a change it would refuse is not sent at all.
bool SettingsCache::PassesIntercomCheck(TopicId topic, const std::string& settingsJson,
                                        SettingsVerdict& refusal) {
    if (CheckSettingsSet(topic, settingsJson, refusal.field, refusal.reason, *checkScratch_)) {
        return true;
    }
    refusal.kind = SettingsVerdict::kRefused;
    refusal.section = topic;
    LogSettingsRefused(Topic(topic));
    return false;
}

SettingsVerdict SettingsCache::SendSettings(TopicId topic, const std::string& settingsJson,
                                            const std::string& userName) {
    LaterVerdict* scope = LaterVerdict::Current();
    if (scope != nullptr && !scope->pending_) {
        return SendWithoutWaiting(topic, settingsJson, userName, *scope);
    }
    const SectionTurns::Hold turn = sectionTurns_.Take({topic});
    SettingsVerdict verdict;
    if (!PassesIntercomCheck(topic, settingsJson, verdict)) {
        return verdict;
    }
    const std::string getTopic = GetTopicOf(topic);
    if (watch_.Holds(getTopic, settingsJson)) {
        verdict.kind = SettingsVerdict::kUnchanged;
        return verdict;
    }
    verdict.kind = PublishAndWait(Topic(topic), ChangeEnvelope(userName, settingsJson), getTopic,
                                  settingsJson);
    return verdict;
}

HttpResponse SettingsCache::SendSettingsLater(TopicId topic, const std::string& settingsJson,
                                              const std::string& userName,
                                              const VerdictAnswer& answer) {
    LaterVerdict later;
    const SettingsVerdict verdict = SendSettings(topic, settingsJson, userName);
    return later.Answer(verdict, answer);
}

SettingsVerdict SettingsCache::SendWithoutWaiting(TopicId topic, const std::string& settingsJson,
                                                  const std::string& userName,
                                                  LaterVerdict& scope) {
    SectionTurns::Hold turn = sectionTurns_.Take({topic});
    SettingsVerdict verdict;
    if (!PassesIntercomCheck(topic, settingsJson, verdict)) {
        return verdict;
    }
    const std::string getTopic = GetTopicOf(topic);
    if (watch_.Holds(getTopic, settingsJson)) {
        verdict.kind = SettingsVerdict::kUnchanged;
        return verdict;
    }
    const char* setTopic = Topic(topic);
    auto pending = std::make_shared<LaterVerdict::Pending>();
    pending->later = std::make_shared<DeferredAnswer>(DeferredAnswer::Clock::now() +
                                                      std::chrono::milliseconds(verdictWaitMs_));
    // The turn goes with the wait and comes back with the verdict, before the answer leaves.
    auto kept = std::make_shared<SectionTurns::Hold>(std::move(turn));
    sectionTurns_.HandOff(*kept);
    const uint64_t ticket = watch_.ExpectLater(
        getTopic, settingsJson,
        [this, pending, kept, setTopic, getTopic, shown = settingsJson](bool met) {
            SettingsVerdict outcome;
            outcome.kind = met ? SettingsVerdict::kTaken : SettingsVerdict::kNoVerdict;
            if (!met) {
                Log("[E] %s: the section did not come back with the change (%s differs)", setTopic,
                    watch_.FirstDifference(getTopic, shown).c_str());
            }
            kept->Release();
            pending->Settle(outcome);
        });
    if (ticket == 0) {
        kept->Release();
        verdict.kind = PublishAndWait(setTopic, ChangeEnvelope(userName, settingsJson), getTopic,
                                      settingsJson);
        return verdict;
    }
    if (PublishOnce(setTopic, ChangeEnvelope(userName, settingsJson)) != 0 &&
        watch_.Cancel(ticket)) {
        Log("[E] %s not sent: no broker connection", setTopic);
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    // A verdict taken from the watch just now completes the answer on its own thread.
    pending->later->SetExpiry([this, ticket] {
        watch_.Expire(ticket);
        return true;
    });
    pending->abandon = [this, ticket] { watch_.Expire(ticket); };
    scope.pending_ = std::move(pending);
    // Taken for now: the answer waits for the real verdict.
    verdict.kind = SettingsVerdict::kTaken;
    return verdict;
}

SettingsVerdict::Kind SettingsCache::PublishAndWait(const char* topic, const std::string& text,
                                                    const std::string& getTopic,
                                                    const std::string& shown) {
    // Registered before the publish: the section may come back before the wait begins.
    const uint64_t ticket = watch_.Expect(getTopic, shown);
    if (PublishOnce(topic, text) != 0) {
        watch_.Cancel(ticket);
        Log("[E] %s not sent: no broker connection", topic);
        return SettingsVerdict::kNotSent;
    }
    if (ticket != 0 && watch_.Wait(ticket, verdictWaitMs_)) {
        return SettingsVerdict::kTaken;
    }
    Log("[E] %s: the section did not come back with the change (%s differs)", topic,
        watch_.FirstDifference(getTopic, shown).c_str());
    return SettingsVerdict::kNoVerdict;
}

SettingsVerdict SettingsCache::SetFtpUpdateSettings(const std::string& address,
                                                    const std::string& user,
                                                    const std::string& password,
                                                    const std::string& dir, const std::string& file,
                                                    const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("address", address)
        .AddString("user", user)
        .AddString("password", password)
        .AddString("dir", dir)
        .AddString("file", file);
    return SendSettings(TOPIC_SETTINGS_UPDATES_FTP_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetFtpBackupSettings(const ApiFtpBackupSettings& s,
                                                    const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("address", s.address)
        .AddString("user", s.user)
        .AddString("password", s.password)
        .AddString("dir", s.dir)
        .AddInt("recurrenceMode", s.recurrenceMode)
        .AddBool("mon", s.mon)
        .AddBool("tue", s.tue)
        .AddBool("wed", s.wed)
        .AddBool("thu", s.thu)
        .AddBool("fri", s.fri)
        .AddBool("sat", s.sat)
        .AddBool("sun", s.sun)
        .AddInt("hours", s.hours)
        .AddInt("minutes", s.minutes)
        .AddInt("dayOfMonth", s.dayOfMonth);
    return SendSettings(TOPIC_SETTINGS_BACKUP_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetWebrtcSettings(const ApiWebrtcSettings& s,
                                                 const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("stunAddress", s.stunAddress)
        .AddString("stunUsername", s.stunUsername)
        .AddString("stunPassword", s.stunPassword);
    return SendSettings(TOPIC_SETTINGS_WEBRTC_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetSyslogSettings(const std::string& server,
                                                 const std::string& protocol, int32_t level,
                                                 const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("server", server).AddString("protocol", protocol).AddInt("level", level);
    return SendSettings(TOPIC_SETTINGS_SYSLOG_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetNfcSecureSettings(const ApiNfcSecureSettings& s,
                                                    const std::string& userName) {
    JsonStringBuilder json;
    json.AddInt("aesSector", s.aesSector)
        .AddInt("aesBlock", s.aesBlock)
        .AddString("keyHex", s.keyHex);
    SettingsVerdict refusal;
    if (!PassesIntercomCheck(TOPIC_SETTINGS_NFCSECURE_SET, json.Finish(), refusal)) {
        return refusal;
    }
    // Handed to the board, never kept: no section comes back.
    return PublishOnly(TOPIC_SETTINGS_NFCSECURE_SET, ChangeEnvelope(userName, json.Finish()));
}

SettingsVerdict SettingsCache::SetIncomingSettings(const ApiIncomingSettings& s,
                                                   const std::string& userName) {
    JsonStringBuilder json;
    json.AddBool("proxyToUkd", s.proxyToUkd).AddString("ownNumber", s.ownNumber);
    return SendSettings(TOPIC_SETTINGS_INCOMING_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetWiegandReaderSettings(const ApiWiegandReaderSettings& s,
                                                        const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_WIEGANDREADER_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetNfcReaderSettings(const ApiNfcReaderSettings& s,
                                                    const std::string& userName) {
    JsonStringBuilder json;
    json.AddInt("periodReadingMs", s.periodReadingMs)
        .AddBool("disablesl3", s.disablesl3)
        .AddInt("codeLength", s.codeLength)
        .AddBool("reverseDataOrder", s.reverseDataOrder)
        .AddBool("findReverseCode", s.findReverseCode)
        .AddBool("useUidLength", s.useUidLength);
    return SendSettings(TOPIC_SETTINGS_NFCREADER_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetAudioSettings(const std::string& settingsJson,
                                                const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_AUDIO_SET, settingsJson, userName);
}

SettingsVerdict SettingsCache::SetAudioAppSettings(const std::string& settingsJson,
                                                   const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_AUDIOAPP_SET, settingsJson, userName);
}

SettingsVerdict SettingsCache::SetAudioNotifySettings(const ApiNotifyAudioSettings& s,
                                                      const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_AUDIONOTIFY_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetAudioRtspSettings(const ApiRtspAudioSettings& s,
                                                    const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_AUDIORTSP_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetPortsSettings(const ApiPortsSettings& s,
                                                const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_PORTS_SET, s.ToMqttJson(), userName);
}

HttpResponse SettingsCache::SetPortsSettingsLater(const ApiPortsSettings& s,
                                                  const std::string& userName,
                                                  const VerdictAnswer& answer) {
    return SendSettingsLater(TOPIC_SETTINGS_PORTS_SET, s.ToMqttJson(), userName, answer);
}

SettingsVerdict SettingsCache::SetBleSettings(const ApiBleSettings& s,
                                              const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_BLE_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetFreePassageSettings(const ApiFreePassageSettings& s, int active,
                                                      const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_MODE_FREEPASSAGE_SET, s.ToMqttJson(active), userName);
}

SettingsVerdict SettingsCache::SetSecuritySettings(const ApiPasswordPolicy& policy,
                                                   const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_SECURITY_SET, policy.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetFaceDetectionSettings(const ApiFaceDetectionSettings& s,
                                                        const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_FACEDETECTION_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetSipSettings(const ApiSipSettings& s, bool lenient,
                                              const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_SIP_SET, s.ToMqttJson(lenient), userName);
}

SettingsVerdict SettingsCache::SetVideoSettings(const ApiVideoSettings& s,
                                                const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_VIDEO_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetMotionDetectionSettings(const ApiMotionDetectionSettings& s,
                                                          const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_MOTIONDETECTION_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetLanSettings(const ApiLanSettings& s,
                                              const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_LAN_SET, s.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetDisplaySettings(const ApiDisplaySettings& s,
                                                  const std::string& userName) {
    ApiDisplaySettings copy = s;
    return SendSettings(TOPIC_SETTINGS_DISPLAY_SET, copy.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetPhotoEventsSettings(
    const std::string& address, const std::string& user, const std::string& password,
    const std::string& dir, const std::vector<int32_t>& events, const std::string& userName) {
    const LaterVerdict::Blocking twoSections;
    const SectionTurns::Hold turn =
        sectionTurns_.Take({TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, TOPIC_SETTINGS_PHOTOEVENTS_SET});
    JsonStringBuilder server;
    server.AddString("address", address)
        .AddString("user", user)
        .AddString("password", password)
        .AddString("dir", dir);
    SettingsVerdict verdict =
        SendSettings(TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, server.Finish(), userName);
    if (!verdict.Ok()) {
        return verdict;
    }
    JsonStringBuilder codes(true);
    codes.AddIntItemsFrom(events);
    JsonStringBuilder json;
    json.AddRawValue("photoEvents", codes.Finish());
    return SendSettings(TOPIC_SETTINGS_PHOTOEVENTS_SET, json.Finish(), userName);
}

SettingsVerdict SettingsCache::SetCommonSettings(const ApiCommonSettings& settings,
                                                 const std::string& userName) {
    return SendSettings(TOPIC_SETTINGS_COMMON_SET, settings.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetUkdSettings(const ApiUkdSettings& settings,
                                              const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_UKD_SET});
    // The record read from the section may hold less than the text shows: compared as records.
    if (settings.Equals(ukd_.Get())) {
        return Unchanged();
    }
    return SendSettings(TOPIC_SETTINGS_UKD_SET, settings.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetOsdSettings(const ApiOsdSettings& settings,
                                              const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_OSD_SET});
    if (settings == osd_.Get()) {
        return Unchanged();
    }
    return SendSettings(TOPIC_SETTINGS_OSD_SET, settings.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetTimeSettings(const std::string& ntpPool,
                                               const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_TIME_SET});
    ApiTimeSettings copy = time_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.ntpPool = ntpPool;
    return SendSettings(TOPIC_SETTINGS_TIME_SET, copy.ToMqttJson(), userName);
}

SettingsVerdict SettingsCache::SetDateTime(const ApiTimeSettings& settings,
                                           const std::string& userName) {
    // The clock is set only once the section took the change.
    const LaterVerdict::Blocking clockAfter;
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_TIME_SET});
    SettingsVerdict verdict =
        SendSettings(TOPIC_SETTINGS_TIME_SET, settings.ToMqttJson(), userName);
    if (!verdict.Ok()) {
        return verdict;
    }
    // The clock is the system program's: it answers nothing, so only a failed send is known.
    JsonStringBuilder dateTime;
    dateTime.AddInt("customDateTime", settings.customDateTime);
    if (PublishOnly(TOPIC_DATETIME_CURRENT_SET, ChangeEnvelope(userName, dateTime.Finish())).kind ==
        SettingsVerdict::kNotSent) {
        verdict.kind = SettingsVerdict::kNotSent;
    }
    return verdict;
}

SettingsVerdict SettingsCache::SetCallDurations(int32_t ringingSecs, int32_t callSecs,
                                                const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.ringingDurationMaxSecs = ringingSecs;
    copy.callDurationMaxSecs = callSecs;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetSosButton(bool enabled, const std::string& number,
                                            const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.sosButtonEnable = enabled;
    copy.sosNumber = number;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetConciergeButton(bool enabled, const std::string& number,
                                                  const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.conciergeButtonEnable = enabled;
    copy.conciergeNumber = number;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetExternalButton(int32_t input, const std::string& number,
                                                 const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.discreteInputForOutsideButton = input;
    copy.outsideButtonNumber = number;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetOutputsSet(int32_t outputs, const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.outputsSet = outputs;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetDtmfSettings(int32_t codeLength, int32_t outMode,
                                               const std::string& code1, const std::string& code2,
                                               const std::string& code3, const std::string& outCode,
                                               bool internalEnabled, const std::string& userName) {
    const SectionTurns::Hold turn = sectionTurns_.Take({TOPIC_SETTINGS_COMMON_SET});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.dtmfCodeLen = codeLength;
    copy.dtmfOutMode = outMode;
    copy.dtmfCode1 = code1;
    copy.dtmfCode2 = code2;
    copy.dtmfCode3 = code3;
    copy.dtmfOutCode = outCode;
    copy.internalDtmfEnabled = internalEnabled;
    return SetCommonSettings(copy, userName);
}

SettingsVerdict SettingsCache::SetDoorLeftOpenTimeout(int32_t seconds,
                                                      const std::string& expectedScripts) {
    SettingsVerdict verdict;
    const std::string getTopic = Topic(TOPIC_SETTINGS_DEVICEIO_GET);
    if (expectedScripts.empty() || watch_.Holds(getTopic, expectedScripts)) {
        verdict.kind = SettingsVerdict::kUnchanged;
        return verdict;
    }
    JsonStringBuilder json;
    json.AddInt("seconds", seconds);
    verdict.kind = PublishAndWait(Topic(TOPIC_SETTINGS_QVNEVENTS204_SET), json.Finish(), getTopic,
                                  expectedScripts);
    return verdict;
}

bool SettingsCache::RefreshDeviceInfo() {
    std::lock_guard<std::mutex> one(deviceInfoTurn_);
    deviceInfoSlot_.Clear();
    Publish(Topic(TOPIC_DEVICE_INFO_REFRESH), UnixTimeText(), 0);
    return !deviceInfoSlot_.Wait(kSectionWaitMs).empty();
}

SettingsVerdict SettingsCache::RequestFactoryReset(int32_t ignoredMembers,
                                                   const std::string& userName) {
    JsonStringBuilder json;
    json.AddString("name", kDeviceModel)
        .AddInt("area", CLEAR_AREA_FACTORY_RESET)
        .AddInt("ignoredMembers", ignoredMembers)
        .AddInt("whichIsInterface", CHANGE_ORIGIN_API)
        .AddString("whoIsUser", userName);
    return PublishOnly(TOPIC_DEVICE_CLEAR, json.Finish());
}

bool SettingsCache::UploadDisplayImage(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    JsonStringBuilder bitmap(true);
    bitmap.AddIntItems(image);
    JsonStringBuilder json;
    json.AddRawValue("bitmap", bitmap.Finish());
    logSlot_.Clear();
    Publish(Topic(TOPIC_IMAGE_UPLOAD), json.Finish(), 0);
    return logSlot_.Wait(kImageWaitMs) == kImageUploaded;
}

bool SettingsCache::UploadSoundFile(const std::vector<uint8_t>& sound, const std::string& name) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    auto entry = SoundNotifyEventTable().find(name);
    if (entry == SoundNotifyEventTable().end()) {
        return false;
    }
    soundSlot_.Clear();
    PublishRaw(entry->second.uploadTopic.c_str(), sound, 0);
    return soundSlot_.Wait(kSoundWaitMs) == kSoundUploaded;
}

bool SettingsCache::DeleteSoundFile(const std::string& name) {
    std::lock_guard<std::mutex> one(logSlotTurn_);
    auto entry = SoundNotifyEventTable().find(name);
    if (entry == SoundNotifyEventTable().end()) {
        return false;
    }
    JsonStringBuilder json;
    json.AddInt("msg", entry->second.number);
    soundSlot_.Clear();
    Publish(Topic(TOPIC_SOUND_DELETE), json.Finish(), 0);
    return soundSlot_.Wait(kSoundWaitMs) == kSoundDeleted;
}

SettingsVerdict::Kind SettingsCache::SendAccountRequest(TopicId topic, const std::string& text,
                                                        const AccountWatch::Judge& judge) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    accountWatch_.Open();
    // Account requests are never retained: the broker would keep the password and hand the
    // request to the accounts service again at its next connection.
    if (PublishOnce(Topic(topic), text) != 0) {
        accountWatch_.Close();
        return SettingsVerdict::kNotSent;
    }
    // The service takes requests in order, so the list asked now comes after the change, as does
    // the one the service publishes once the account files hold it.
    PublishOnce(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText());
    const bool decided = accountWatch_.Wait(accountVerdictWaitMs_, judge);
    accountWatch_.Close();
    return decided ? SettingsVerdict::kTaken : SettingsVerdict::kNoVerdict;
}

SettingsVerdict SettingsCache::AddUser(const ApiUserAccount& account) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    SettingsVerdict verdict;
    verdict.kind = SendAccountRequest(
        TOPIC_USERS_ADD, account.ToMqttJson(),
        [&](AccountWatch::Kind kind, const std::string& text) {
            if (kind == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                if (line == kAddUserInvalid || line == kAddPasswordInvalid) {
                    verdict.field = line == kAddUserInvalid ? "account" : "password";
                    verdict.reason = line;
                    return true;
                }
                if (line == kAddUserFull || IsCommitFailure(line, "AddUser")) {
                    verdict.field = line == kCommitRightsNotKept ? "rights" : "";
                    verdict.reason = line;
                    return true;
                }
                return false;
            }
            // A list from before the change lacks the account: only one that has it counts.
            const ApiUserList list = ParseUserList(text);
            const ApiUserAccount* user = FindUser(list, account.name);
            return user != nullptr && user->role == account.role && user->rights == account.rights;
        });
    if (verdict.kind == SettingsVerdict::kTaken && !verdict.reason.empty()) {
        verdict.kind = SettingsVerdict::kRefused;
    }
    return verdict;
}

SettingsVerdict SettingsCache::SetUserRights(const ApiUserAccount& account) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    JsonStringBuilder list(true);
    list.AddItem(account.ToMqttJson());
    SettingsVerdict verdict;
    verdict.kind =
        SendAccountRequest(TOPIC_USERS_LIST_RIGHTS, list.Finish(),
                           [&](AccountWatch::Kind kind, const std::string& text) {
                               if (kind == AccountWatch::Kind::kLine) {
                                   const std::string line = AccountLine(text);
                                   if (line == kRightsNotKept) {
                                       verdict.field = "rights";
                                   }
                                   if (line == kRightsNotKept || line == kRightsNotUpdated ||
                                       line == kRightsNotStored) {
                                       verdict.reason = line;
                                       return true;
                                   }
                                   return false;
                               }
                               const ApiUserList users = ParseUserList(text);
                               const ApiUserAccount* user = FindUser(users, account.name);
                               return user != nullptr && user->rights == account.rights;
                           });
    if (verdict.kind == SettingsVerdict::kTaken && !verdict.reason.empty()) {
        verdict.kind = SettingsVerdict::kRefused;
    }
    return verdict;
}

SettingsCache::DeleteUserResult SettingsCache::DeleteUser(const std::string& name) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    const ApiUserList users = RequestUserList();
    if (users.empty()) {
        return kDeleteNoList;
    }
    const ApiUserAccount* user = FindUser(users, name);
    if (user == nullptr) {
        return kDeleteNoSuchUser;
    }
    if (user->role == kAdminRole) {
        return kDeleteAdmin;
    }
    JsonStringBuilder json;
    json.AddString("old_name", name);
    bool refused = false;
    const SettingsVerdict::Kind kind = SendAccountRequest(
        TOPIC_USERS_DELETE, json.Finish(), [&](AccountWatch::Kind k, const std::string& text) {
            if (k == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                refused = line == kLastAdmin || IsCommitFailure(line, "DeleteUser");
                return refused;
            }
            ApiUserList list;
            return ReadUserList(text, list) && FindUser(list, name) == nullptr;
        });
    if (kind == SettingsVerdict::kNotSent) {
        return kDeleteNotSent;
    }
    if (kind != SettingsVerdict::kTaken) {
        return kDeleteNoVerdict;
    }
    return refused ? kDeleteNotStored : kUserDeleted;
}

SettingsCache::PasswordResult SettingsCache::SetUserPassword(const std::string& name,
                                                             const std::string& oldPassword,
                                                             const std::string& newPassword) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    const ApiPasswordPolicy policy = security_.Get();
    if (newPassword.size() < static_cast<size_t>(std::max<int32_t>(policy.pwdMinLength, 0)) ||
        (policy.pwdComplexity && !IsComplexPassword(newPassword))) {
        return kPasswordInsecure;
    }
    const ApiUserList users = RequestUserList();
    if (users.empty()) {
        return kPasswordNoList;
    }
    if (FindUser(users, name) == nullptr) {
        return kPasswordNoSuchUser;
    }
    JsonStringBuilder json;
    json.AddString("name", name)
        .AddString("old_pass", oldPassword)
        .AddString("new_pass", newPassword);
    PasswordResult result = kPasswordChanged;
    const std::string passwordFile = DevicePath(kAccountPasswordFile);
    const SettingsVerdict::Kind kind =
        SendAccountRequest(TOPIC_USERS_SET_PASSWORD, json.Finish(),
                           [&](AccountWatch::Kind k, const std::string& text) {
                               if (k == AccountWatch::Kind::kLine) {
                                   const std::string line = AccountLine(text);
                                   if (line == kPasswordError) {
                                       result = kPasswordRefused;
                                   } else if (line == kPasswordErrorAgain) {
                                       result = kPasswordRefusedAgain;
                                   } else if (line == kNoSuchUser) {
                                       result = kPasswordNoSuchUser;
                                   } else if (IsCommitFailure(line, "SetUserPassword")) {
                                       result = kPasswordNotStored;
                                   } else {
                                       return false;
                                   }
                                   return true;
                               }
                               // The list hides passwords; the file the logins are checked against
                               // holds it.
                               return LookupPasswdFileEntry(passwordFile, name) == newPassword;
                           });
    if (kind == SettingsVerdict::kNotSent) {
        return kPasswordNotSent;
    }
    return kind == SettingsVerdict::kTaken ? result : kPasswordNoVerdict;
}
