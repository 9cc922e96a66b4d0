/*
 * Applies the stored time record to the system and keeps watching the clock. A start-up call or a
 * settings message copies the record under the store's lock, writes the zone file, then either
 * starts ntpd or leaves the clock to the custom date. A periodic timer saves the custom time and
 * publishes day or night when the state changes. A marker file records that a time source was
 * chosen here, and a one-shot timer restarts Postrel after some switches back to network time.
 * StartupSet must run once, since it alone starts the periodic timer.
 */
#include "sysconfig/TimeSettingsHandler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/runtime/Timer.h"
#include "common/system/AtomicFile.h"
#include "common/system/SystemHelper.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorage.h"
#include "shared/settings/DateTimeSetModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SettingsSet.h"
#include "shared/settings/TimeSettingsModel.h"
#include "storage/SettingsStorage.h"
#include "storage/TimeSettingsStorage.h"
#include "sysconfig/AppliedAnswers.h"
#include "sysconfig/ShellCommands.h"
#include "sysconfig/SysconfigClock.h"
#include "sysconfig/VpnClient.h"

namespace {

constexpr const char* kZoneFolder = "/storage0/zoneinfo";
constexpr const char* kZoneFile = "/storage0/zoneinfo/localtime";
constexpr const char* kCustomFile = "/storage0/zoneinfo/customDateTime";
constexpr const char* kNtpMarker = "/var/custom.ntpservice";
constexpr const char* kNtpPid = "/var/run/ntpd.pid";
constexpr const char* kCustomMarker = "customDateTime";
constexpr uint32_t kAfterKillMs = 100;
constexpr uint32_t kPidWaitMs = 1000;

WallClock g_systemClock;

// TZif numbers are stored with the most significant byte first: 3600 (0x0E10) becomes 00 00 0E 10.
void PutBig32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Magic, version, 15 reserved bytes and six counts make 44 bytes. The counts must match what
// follows, or a reader loses its place: one type and one indicator of each kind, as PutType writes
// them, and charcnt bytes of designation including its closing zero.
void PutHeader(std::string& out, uint32_t timecnt, uint32_t charcnt) {
    out += "TZif2";
    out.append(15, '\0');
    PutBig32(out, 1);  // isutcnt
    PutBig32(out, 1);  // isstdcnt
    PutBig32(out, 0);  // leapcnt
    PutBig32(out, timecnt);
    PutBig32(out, 1);  // typecnt
    PutBig32(out, charcnt);
}

// The order is fixed by the format: type record, designation, then the two indicators. A negative
// offset is stored in two's complement, so -3600 becomes FF FF F1 F0.
void PutType(std::string& out, int32_t offset, const std::string& designation) {
    PutBig32(out, static_cast<uint32_t>(offset));
    out.push_back('\0');  // isdst
    out.push_back('\0');  // desigidx
    out += designation;
    out.push_back('\0');
    out.push_back('\0');  // standard/wall
    out.push_back('\0');  // UT/local
}

// Blocks the caller for 100 ms, or for 1.1 s plus the commands when the pid file stays. A daemon
// killed with -9 cannot remove its own pid file, so that is done here.
void StopNtpd() {
    RunShellCommand({"killall", "ntpd"});
    Clock().SleepMs(kAfterKillMs);
    if (SystemHelper::FileExists(kNtpPid)) {
        Clock().SleepMs(kPidWaitMs);
        if (SystemHelper::FileExists(kNtpPid)) {
            RunShellCommand({"killall", "-9", "ntpd"});
            RunShellCommand({"rm", "-f", kNtpPid});
        }
    }
}

// The length is bounded by the field size, because a text that fills the whole field has no
// closing zero.
std::string BlockText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace

time_t WallClock::Now() {
    return ::time(nullptr);
}

bool WallClock::LocalTime(time_t time, struct tm* out) {
    return localtime_r(&time, out) != nullptr;
}

bool WallClock::SetTime(long time) {
    return DateTimeHelper::SetTime(time);
}

namespace Startup {
void Set(TimeSettingsHandler& handler) {
    handler.StartupSet();
}
}  // namespace Startup

TimeSettingsHandler::TimeSettingsHandler(MqttConnection& connection, TimeSettingsStorage& store,
                                         SettingsStorage& settings, WallClock* clock,
                                         const TimeWaits& waits)
    : connection_(connection),
      store_(store),
      settings_(settings),
      clock_(clock != nullptr ? clock : &g_systemClock),
      waits_(waits) {
    topics_.insert(Topic(TOPIC_SETTINGS_TIME_GET));
    topics_.insert(Topic(TOPIC_DATETIME_CURRENT_SET));
    // Only this program writes the zone files; others read them.
    std::string folder = DevicePath(kZoneFolder);
    // The folder already exists on later starts, so EEXIST is not an error.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        Log("[E] TimeSettingsHandler. Can't create %s", kZoneFolder);
    }
    // A folder left writable for all by an earlier version is closed too.
    chmod(folder.c_str(), 0755);
    dayNightTimer_ =
        std::make_unique<Timer>(waits_.firstTickMs, &TimeSettingsHandler::OnTick, this);
    restartTimer_ = std::make_unique<OneShotTimer>(
        waits_.restartMs, [](void*) { SystemHelper::RestartPostrel(); }, nullptr);
    // Registered last, once the topics and both timers that message handling relies on exist.
    connection_.AddHandler(this);
}

TimeSettingsHandler::~TimeSettingsHandler() {
    // Leaves the connection before the timers go, because Delayed uses restartTimer_. The timers
    // are destroyed here and not with the other members, since night_ and publish_ are declared
    // after them and would be gone first.
    connection_.RemoveHandler(this);
    restartTimer_.reset();
    dayNightTimer_.reset();
}

bool TimeSettingsHandler::CustomEnabled() {
    std::lock_guard<std::recursive_mutex> guard(store_.Lock());
    return store_.Record().customDateTimeEnabled != 0;
}

bool TimeSettingsHandler::RestartPending() const {
    return !restartTimer_->IsStoped();
}

int TimeSettingsHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (payload == nullptr || length < 0) {
        return 0;
    }
    if (StrEqual(topic, Topic(TOPIC_SETTINGS_TIME_GET), -1)) {
        TimeSettingsModel received;
        if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
            return 0;
        }
        return Delayed(received);
    }
    if (StrEqual(topic, Topic(TOPIC_DATETIME_CURRENT_SET), -1)) {
        FieldRead read;
        auto* section = new DateTimeSetModel();
        SettingsChangeModel change(section);
        int origin = 0;
        char user[32] = {};
        if (!change.FromJsonString(payload, length, read) ||
            !change.GetOrigin(&origin, user, sizeof user) || !section->Validate(read)) {
            LogSettingsRefused(topic, read);
            return 0;
        }
        // A valid request counts as handled even when the custom date is switched off and the
        // clock stays as it was; only a clock that was set gets the line with the user's name.
        if (SetCustomDateTime(section->customDateTime->value)) {
            Log("[I] Custom date time changed. Username:%s, From:%s", user,
                ChangeOriginNames::Get(origin));
        }
        return 1;
    }
    return 0;
}

void TimeSettingsHandler::StartupSet() {
    TimeSettingsRecord record;
    {
        // The record is copied so that file writes, commands and waits below run without the lock.
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        record = store_.Record();
    }
    std::string pool = BlockText(record.ntpPool, sizeof record.ntpPool);
    WriteZone(record.timezone);
    int32_t custom = 0;
    if (!record.customDateTimeEnabled) {
        SetNtpServer(pool.c_str());
    } else if (!LoadCustomDateTime(&custom)) {
        Log("[E] Can't get custom time on system startup.");
        SetNtpServer(pool.c_str());
    } else if (clock_->SetTime(custom)) {
        Log("[I] Startup::Set custom date time : %d", custom);
        // This order matters: SetNtpServer with an empty text deletes the marker, so the custom
        // marker is written after it. The new marker also makes a later empty call stop ntpd again
        // instead of returning early.
        SetNtpServer("");
        WriteNtpMarker(kCustomMarker);
    } else {
        SetNtpServer(pool.c_str());
    }
    // Makes the first tick with a valid clock publish its state even if it is day, which night_
    // set to false would otherwise treat as no change.
    publish_ = true;
    night_ = false;
    dayNightTimer_->Start();
}

// Compares and stores under the lock, then applies the copy outside it. A changed section goes
// through zone file, time source and, if needed, the delayed restart; an equal one retries at most
// the zone file.
int TimeSettingsHandler::Delayed(TimeSettingsModel& received) {
    TimeSettingsRecord record;
    bool restart = false;
    bool again = false;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        TimeSettingsRecord& stored = store_.Record();
        TimeSettingsModel current(&stored);
        if (current.Equals(&received)) {
            // The same section again: a zone file that could not be written is tried again.
            if (zoneWord_.load() == AppliedWord::kApplied) {
                // Sent again for a change: it is in effect already.
                AnswerApplied(connection_, Topic(TOPIC_SETTINGS_TIME_GET), AppliedWord::kApplied);
                return 1;
            }
            again = true;
        } else {
            // Must be decided before CloneTo overwrites the old flag. A restart is due only when
            // the custom date is switched off while a cloud connection is configured: host, port
            // above 0, and either TLS or both user name and password. A host and port with a user
            // name but no password and no TLS gives no restart.
            if (stored.customDateTimeEnabled && !received.customDateTimeEnabled->value) {
                // Taken while store_ is already locked, so code that needs both locks must take
                // them in this order to avoid a deadlock.
                std::lock_guard<std::recursive_mutex> settingsGuard(settings_.Lock());
                const IotCloudBlock& cloud = settings_.Record().iot_cloud;
                bool credentials = strnlen(cloud.username, sizeof cloud.username) > 0 &&
                                   strnlen(cloud.password, sizeof cloud.password) > 0;
                restart = strnlen(cloud.host, sizeof cloud.host) > 0 && cloud.port > 0 &&
                          (cloud.use_tls || credentials);
            }
            // If the record does not take the values, the function leaves before any file, daemon
            // or timer is touched.
            if (!received.CloneTo(&stored)) {
                return 0;
            }
        }
        record = stored;
    }
    WriteZone(record.timezone);
    if (again) {
        return 1;
    }
    // Switching the custom date on does not move the clock; it runs on from the current time until
    // SetCustomDateTime sets another.
    if (record.customDateTimeEnabled) {
        SetNtpServer("");
        WriteNtpMarker(kCustomMarker);
    } else {
        SetNtpServer(BlockText(record.ntpPool, sizeof record.ntpPool).c_str());
    }
    if (restart) {
        Log("[I] TimeSettingsHandler::Delayed restart of Postrel");
        restartTimer_->Start();
    }
    return 1;
}

bool TimeSettingsHandler::SetCustomDateTime(int32_t time) {
    int32_t zone;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        if (!store_.Record().customDateTimeEnabled) {
            return false;
        }
        // Needed only for the log line, where it is added to the UTC seconds to show local time:
        // with 7200, 12:00 UTC reads 14:00.
        zone = store_.Record().timezone;
    }
    int32_t stored = 0;
    // The old value comes from the file, which the tick refreshes, so it can lag the clock by
    // about one interval. A missing or invalid file just means no line about the change.
    if (LoadCustomDateTime(&stored) && stored != time) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", "Custom datetime", "customDateTime",
            DateTimeHelper::ConvertTimestampToDateTimeUTC(static_cast<long>(stored) + zone).c_str(),
            DateTimeHelper::ConvertTimestampToDateTimeUTC(static_cast<long>(time) + zone).c_str());
    }
    if (!clock_->SetTime(time)) {
        Log("[E] Error set custom date time: %d", time);
        return false;
    }
    // Saved at once, so that a restart before the next tick does not bring the earlier time back.
    SaveCustomDateTime();
    Log("[I] Set custom date time: %d", time);
    return true;
}

void TimeSettingsHandler::OnTick(void* self) {
    static_cast<TimeSettingsHandler*>(self)->OnDayNightTimer();
}

// Publishes only when the state changes or publish_ asks for it, so a normal tick is silent. The
// first run also moves the timer from its short first interval to the regular one.
void TimeSettingsHandler::OnDayNightTimer() {
    uint32_t day;
    uint32_t nightStart;
    bool custom;
    {
        std::lock_guard<std::recursive_mutex> guard(store_.Lock());
        day = store_.Record().dayStart;
        nightStart = store_.Record().nightStart;
        custom = store_.Record().customDateTimeEnabled != 0;
    }
    // After a restart the custom clock resumes from the last saved tick; time spent switched off
    // is not counted.
    if (custom) {
        SaveCustomDateTime();
    }
    time_t now = clock_->Now();
    struct tm local {};
    // The sign is tested first, because a negative time cast to unsigned would turn into a huge
    // one.
    if (now >= 0 && DateTimeHelper::ValidateTimestamp(static_cast<unsigned long>(now)) &&
        clock_->LocalTime(now, &local)) {
        // Seconds since local midnight, cut to the minute: 06:30:45 gives 23400.
        uint32_t c = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60);
        bool isNight = false;
        // With day at 21600 (06:00) and night at 79200 (22:00) the night spans midnight, so 82800
        // (23:00) and 18000 (05:00) both count as night. With night at 3600 and day at 28800 it
        // lies within one date and both limits must hold. Equal values mean day all the time.
        if (day < nightStart) {
            isNight = c >= nightStart || c < day;
        } else if (day > nightStart) {
            isNight = c >= nightStart && c < day;
        }
        if (isNight) {
            if (publish_ || !night_) {
                night_ = true;
                publish_ = false;
                connection_.Publish(Topic(TOPIC_EVENTS_NIGHTTIME_STARTED), "1", 1);
                Log("[I] Night time started");
            }
        } else if (publish_ || night_) {
            night_ = false;
            publish_ = false;
            connection_.Publish(Topic(TOPIC_EVENTS_DAYTIME_STARTED), "1", 1);
            Log("[I] Day time started");
        }
    } else {
        // Without a valid clock nothing is published, and the first tick that has one announces
        // its state afresh, even if it is the same as before.
        publish_ = true;
    }
    dayNightTimer_->SetInterval(waits_.tickMs);
}

// Builds the file in memory: a version 1 block, a version 2 block with 64-bit times and a text
// footer for times after the last transition. For 7200 the designation is "+02" and the footer
// "<+02>-2:00".
std::string TimeSettingsHandler::TimeZoneFileBytes(int32_t seconds) {
    int32_t hours = seconds / 3600;
    // Both divisions round toward zero, so minutes carry the sign of the offset: -16200 gives -4
    // hours and -30 minutes.
    int32_t minutes = (seconds % 3600) / 60;
    char designation[16];
    if (hours == 0) {
        snprintf(designation, sizeof designation, "GMT");
    } else {
        snprintf(designation, sizeof designation, "%c%02d", hours > 0 ? '+' : '-',
                 hours > 0 ? hours : -hours);
    }
    std::string name = designation;
    uint32_t charcnt = static_cast<uint32_t>(name.size() + 1);
    std::string out;
    // Version 2 readers skip this first block, but it must still be well formed, as its counts
    // tell them how far to skip.
    PutHeader(out, 0, charcnt);
    PutType(out, seconds, name);
    PutHeader(out, 1, charcnt);
    // One transition at -2^59: the type holds from the beginning of time.
    out += std::string("\xF8\x00\x00\x00\x00\x00\x00\x00", 8);
    // Index of the type that the transition switches to, the only one there is.
    out.push_back('\0');
    PutType(out, seconds, name);
    char footer[64];
    int absMinutes = minutes < 0 ? -minutes : minutes;
    // The footer follows the POSIX TZ rule, which counts hours west of Greenwich as positive, so
    // the sign is the reverse of the designation's: -16200 gives "<-04>4:30".
    if (hours != 0) {
        snprintf(footer, sizeof footer, "\n<%c%02d>%d:%02d\n", hours > 0 ? '+' : '-',
                 hours > 0 ? hours : -hours, -hours, absMinutes);
    } else {
        // An hour of zero printed as a number would lose its sign, so it is chosen as text: 1800
        // gives "-00:30" and -1800 gives "00:30".
        snprintf(footer, sizeof footer, "\n<GMT0>%s:%02d\n", minutes > 0 ? "-00" : "00",
                 absMinutes);
    }
    out += footer;
    return out;
}

bool TimeSettingsHandler::SetupTimeZone(int32_t seconds) {
    if (!DateTimeHelper::ValidateTimeZone(seconds)) {
        Log("[E] ValidateTimeZone, error secs:%d", seconds);
        return false;
    }
    Log("[I] SetupTimeZone, secs:%d", seconds);
    std::string bytes = TimeZoneFileBytes(seconds);
    // Replaced whole: the old zone stays when the new one cannot be written, and a link at the
    // path is replaced, never written through.
    if (!ReplaceFileAtomically(kZoneFile, bytes.data(), bytes.size(), 0644)) {
        // Logging may change errno, and WriteZone reads it afterwards to choose the failure word.
        const int failure = errno;
        Log("[E] SetupTimeZone '%s', error", kZoneFile);
        errno = failure;
        return false;
    }
    return true;
}

void TimeSettingsHandler::WriteZone(int32_t seconds) {
    // A refused offset returns before any file is written, so an errno left from earlier work must
    // not pass for the reason.
    errno = 0;
    // Kept for Delayed, which writes the file again for an equal section unless this says applied.
    zoneWord_ = SetupTimeZone(seconds) ? AppliedWord::kApplied : FailedWriteWord(errno);
    AnswerApplied(connection_, Topic(TOPIC_SETTINGS_TIME_GET), zoneWord_.load());
}

void TimeSettingsHandler::OnConnected() {
    AnswerReady(connection_);
}

bool TimeSettingsHandler::IsValidNtpServer(const char* text) {
    // A leading '-' would be read by ntpd as an option. "pool.ntp.org" passes; a text with a space
    // or a colon does not, which also rules out IPv6 addresses.
    if (text == nullptr || text[0] == '\0' || text[0] == '-' || strlen(text) > 63) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-') {
            return false;
        }
    }
    return true;
}

void TimeSettingsHandler::WriteNtpMarker(const char* text) {
    WriteTextFile(kNtpMarker, text, 0600);
}

void TimeSettingsHandler::SetNtpServer(const char* server) {
    if (server == nullptr || server[0] == '\0') {
        // No marker means no time source was set through here, so the kill and its waits are
        // skipped.
        if (!SystemHelper::FileExists(kNtpMarker)) {
            return;
        }
        StopNtpd();
        unlink(DevicePath(kNtpMarker).c_str());
        return;
    }
    std::string line;
    // This text is only for the log; the command itself runs from separate arguments. When it does
    // not fit, the server name alone is logged.
    FormatWithin(line, 255, "/usr/sbin/ntpd -p %s &", server);
    if (line.empty()) {
        line = server;
    }
    // Only a host name or an address reaches ntpd's command line.
    if (!IsValidNtpServer(server)) {
        Log("[E] Start ntpd `%s, error", line.c_str());
        return;
    }
    WriteNtpMarker(server);
    // A running daemon keeps the server it was started with, so it has to end before the new one
    // starts.
    StopNtpd();
    Log("[I] Start ntpd `%s`...", line.c_str());
    if (!StartShellCommand({"/usr/sbin/ntpd", "-p", server})) {
        Log("[E] Start ntpd `%s, error", line.c_str());
    }
}

void TimeSettingsHandler::SaveCustomDateTime() {
    int32_t now = static_cast<int32_t>(clock_->Now());
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first, whatever the processor's byte order: 1700000000 (0x6553F100) is
        // stored as 00 F1 53 65. LoadCustomDateTime reads it back the same way.
        bytes[i] = static_cast<uint8_t>((static_cast<uint32_t>(now) >> (8 * i)) & 0xFF);
    }
    if (!ReplaceFileAtomically(kCustomFile, reinterpret_cast<const char*>(bytes), sizeof bytes,
                               0644)) {
        Log("[E] SaveCustomDateTime '%s', error", kCustomFile);
    }
}

// Fails on a missing or short file, a negative value or a timestamp outside the valid range, and
// then leaves the caller's variable unchanged.
bool TimeSettingsHandler::LoadCustomDateTime(int32_t* time) {
    FileStorage file(kCustomFile, true);
    uint8_t bytes[4] = {};
    if (!file.IsOpen() || !file.SetCurrentPosition(0) || file.Read(bytes, sizeof bytes) != 4) {
        return false;
    }
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    int32_t signedValue = static_cast<int32_t>(value);
    if (signedValue < 0 ||
        !DateTimeHelper::ValidateTimestamp(static_cast<unsigned long>(signedValue))) {
        return false;
    }
    *time = signedValue;
    return true;
}
