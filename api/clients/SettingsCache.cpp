/*
 * Keeps the latest settings, device data and user list received from the broker as typed records,
 * and publishes requests and changes. The constructor fills the topic list before it registers the
 * handler; from then on OnMessage picks one branch by exact topic and updates the matching record.
 * Records with their own parser mostly go through ParseInto, which stores all or nothing, while
 * ReadKeys also stores what was read before a missing key. Answers and lists are passed on to
 * slots and watches as well, and section texts go to watch_ last, which settles the changes
 * waiting on them.
 */
#include "api/clients/SettingsCache.h"

#include <cstring>
#include <utility>

#include "api/server/DeferredAnswer.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/text/SecretMask.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "storage/MainSettingsRecord.h"

namespace {

constexpr int32_t kDefaultMtu = 1500;

// The 9 is the length of "settings/" and the 4 that of "/get": "settings/x/get" passes and
// "settings/x/set" does not. A topic that passed the prefix test has at least nine characters, so
// the pointer to its tail stays inside the string.
bool IsSectionTopic(const char* topic) {
    const size_t length = std::strlen(topic);
    return std::strncmp(topic, "settings/", 9) == 0 && length > 4 &&
           std::strcmp(topic + length - 4, "/get") == 0;
}

// A record with its own parser: parsed into a copy of the cached record and stored whole, only
// when it parsed. A broken message never replaces the last good copy the GETs answer from.
template <typename Record>
bool ParseInto(LockedRecord<Record>& target, const std::string& payload) {
    // Parsing starts from the cached values and not from an empty record, and works on a copy, so
    // a reader never sees a half parsed one.
    Record record = target.Get();
    record.FromMqttJson(payload);
    if (!record.IsValid()) {
        return false;
    }
    target.Set(std::move(record));
    return true;
}

}  // namespace

// Drops the success flag: refused text and a truly empty list both come back empty. A caller that
// must tell them apart needs ReadUserList.
ApiUserList ParseUserList(const std::string& text) {
    ApiUserList users;
    ReadUserList(text, users);
    return users;
}

bool ReadUserList(const std::string& text, ApiUserList& users) {
    // Cleared before anything can fail, so after a false result the caller's earlier accounts are
    // gone; HandleUserList passes a fresh list for that reason.
    users.clear();
    RequestParams list;
    if (!list.Parse(text) || !list.Has("")) {
        return false;
    }
    const std::vector<RequestParams> items = list.GetObjectVector("");
    for (const RequestParams& item : items) {
        ApiUserAccount account;
        // An entry lacking any of the three keys is skipped without failing the list: one full
        // account beside one broken entry gives true and one account. Only when no entry is usable
        // is the text refused, except for a plain empty array, which is a valid list of nobody.
        if (item.GetString("name", account.name) && item.GetInt("role", account.role) &&
            item.GetUInt("rights", account.rights)) {
            users.push_back(std::move(account));
        }
    }
    // Entries of which none is an account: not a list of this system's.
    return !(users.empty() && list.values[""] != "[]");
}

// Counts bytes and not characters: 64 ASCII letters pass, while 33 letters of two bytes each in
// UTF-8 make 66 and fail.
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
    // Registered last, because messages may come in from here on and OnMessage needs the records
    // and topics set up. The member is used since the parameter was moved from above.
    connection_->AddHandler(this);
}

SettingsCache::~SettingsCache() {
    // First, so that no message reaches a cache being taken apart.
    connection_->RemoveHandler(this);
}

// Only fills topics_; nothing is sent to the broker here. A section whose values are cached needs
// an entry in this list and a branch in OnMessage, while one that is just watched for verdicts
// needs the entry alone.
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
        TOPIC_SYSCONFIG_ANSWERS,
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
    // The readers are chains of && that stop at the first key they cannot read. An FTP update
    // message with address and user but no password stores the new address and user, leaves dir
    // and file at their cached values even if it holds them, and logs the warning. The order of
    // the keys in a chain therefore decides what a partial message changes.
    const bool complete = read(params, record);
    target.Set(std::move(record));
    if (!complete) {
        Log("%s", warning);
    }
}

// Returns 1 on both paths, so a message that could not be parsed shows up only in the log and not
// in the result.
int SettingsCache::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 1;
    }
    // The payload is taken by its length and needs no terminator. A null payload or a length of
    // zero or less becomes an empty text, which still goes through the branches like any other.
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    auto warnUnless = [](bool valid, const char* warning) {
        if (!valid) {
            Log("%s", warning);
        }
    };

    if (is(TOPIC_SETTINGS_COMMON_GET)) {
        // When the parse fails the record keeps all its old values, unlike in the ReadKeys
        // branches below.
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
        // One answer text serves three receivers here, and the first two must have read it before
        // the slot gets it.
        accountWatch_.Put(AccountWatch::Kind::kLine, text);
        TakeNotKept(text);
        // Last: the slot takes the text.
        logSlot_.Put(text);
    } else if (is(TOPIC_SOUND_ANSWERS)) {
        soundSlot_.Put(text);
    } else if (is(TOPIC_SYSCONFIG_ANSWERS)) {
        TakeApplied(text);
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
                // Long chain, same rule: a message without "mon" updates address to recurrenceMode
                // and leaves the days from "tue" on, the time and the day of month as they were
                // cached.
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
        // This topic and the photo events topic below share the record photoEvents_. Each starts
        // from the cached record and sets only its own fields, so neither wipes out what the other
        // brought, whichever comes first.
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
        // This record has its own parser but goes through ReadKeys, so what it read is stored even
        // when it reports a failure. The lambda ignores the parsed parameters and uses the text by
        // reference, which is still alive because ReadKeys calls it before returning.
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
        // The record here is a bare number of seconds; ReadKeys needs no more of a record than
        // that it can be copied out, changed and set back.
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
        // Gets the raw text whether or not a branch above could read it, since a change is
        // compared member by member with what was published and not with the record. A branch for
        // a section must therefore leave text as it came and not hand it to a slot.
        watch_.Arrived(topic, text);
    }
    return 1;
}

// The results of the reads are ignored on purpose of the rule below, so keys after a missing one
// are still taken, unlike in the && chains of ReadKeys.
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
    // The slot takes the string it is given, and the payload is const here, so it gets a copy of
    // its own. By then the record is set, so whoever picks up the text finds the new values in it.
    std::string copy = payload;
    deviceInfoSlot_.Put(copy);
}

void SettingsCache::HandleUserList(std::string& payload) {
    // The accounts service masks the passwords itself; a publisher that does not must still not
    // get one into the logs, nor a line of any length.
    Log("[I] received user list: %s", MaskJsonForLog(payload).c_str());
    // A broken list would empty the logins: the last good one stays.
    ApiUserList users;
    // A refused list stops here: neither the callback nor the watch nor the slot gets to see it,
    // so a request waiting for a list goes on waiting.
    if (!ReadUserList(payload, users)) {
        Log("[E] user list refused: not an account list");
        return;
    }
    if (onUserList_) {
        // Called before the watch and the slot, so the accounts have been handed over by the time
        // a waiting request learns of the new list. It runs on the thread that delivered the
        // message.
        onUserList_(users);
    }
    accountWatch_.Put(AccountWatch::Kind::kList, payload);
    // Last, as the slot takes the text that the watch still had to read.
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
    // Copied and not moved, because the same settings are passed to the remote log below. An
    // incomplete message still stores the keys read so far, but the remote log keeps its former
    // target.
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
    // Starting from the cached record keeps the server address, user, password and directory that
    // come on the other topic; only the event list is replaced here.
    ApiPhotoEventsSettings settings = photoEvents_.Get();
    const bool complete = events.GetIntList("", settings.events);
    photoEvents_.Set(std::move(settings));
    if (!complete) {
        Log("[W] ftp image event settings parsing failed");
    }
}

void SettingsCache::OnConnected() {
    // Asked again at every connection, so a list that changed while the link was down is fetched
    // anew; what arrives on the user list topic goes through HandleUserList.
    Publish(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText(), 0);
}

// Requests and changes go out not retained: the broker would hand a kept one to its receiver again
// at every start, undoing what changed since. Only a section's owner keeps its state.
int SettingsCache::Publish(const char* topic, const std::string& text, int flag) {
    // Passed as a C string without a length, so this is for text only: anything after an embedded
    // zero byte would not be seen. Binary data goes through PublishRaw, which gives the size.
    return connection_->Publish(topic, text.c_str(), flag);
}

int SettingsCache::PublishOnce(const char* topic, const std::string& text) {
    // The flag is fixed at 0 and the last argument is 0, where PublishRaw below passes 1.
    return connection_->PublishRaw(topic, 0, text.data(), static_cast<int>(text.size()), 0);
}

int SettingsCache::PublishRaw(const char* topic, const std::vector<uint8_t>& data, int flag) {
    // The size is handed over as an int, so the data must not be longer than an int can count.
    return connection_->PublishRaw(topic, flag, data.data(), static_cast<int>(data.size()), 1);
}
