/*
 * Keeps a calling log and a passing log, each as a pending list in memory and a JSON file, and
 * serves them over the broker. Broker events and the static entry points build records, Append
 * queues them and starts a one-shot timer, and Store later merges the queue into the file. The
 * retrieve and clear topics work on the file. Three kinds of lock are involved: g_instanceLock for
 * the single instance, stateLock_ around message handling, and one lock in each LogFile for its
 * list and file.
 */
#include "intercom/logs/WorkLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "common/payloads/AccessEventModel.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/AtomicFile.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/HistoryEvents.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/periph/BoardOutputs.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorage.h"

namespace {

// The static entry points hold this lock for the whole call, not just while reading the pointer,
// so Destroy cannot take the instance away and delete it under a running call.
std::mutex g_instanceLock;
WorkLog* g_instance = nullptr;

constexpr const char* kCallingLogPath = "/storage0/CallingLog.dat";
constexpr const char* kPassingLogPath = "/storage0/PassingLog.dat";
constexpr mode_t kLogFileMode = 0644;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr char kDeleteChar = 0x7f;

class WebLogMessageModel : public JsonObject {
public:
    WebLogMessageModel() {
        message = InsertValue("message", "", 256, false);
        level = InsertValue("level", static_cast<unsigned char>(LOG_INFO), true);
    }
    JsonStringField* message;
    JsonUCharField* level;
};

std::string LocalTimeText() {
    time_t now = time(nullptr);
    struct tm local {};
    // The reentrant form fills the caller's own struct, so threads stamping records at the same
    // time do not share a buffer. The text has 19 characters and fits the 32 bytes with its
    // terminator.
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &local);
    return text;
}

// The whole file (at most the log's limit) as text; empty when it cannot be read.
std::string ReadLogFile(const char* path) {
    FileStorage file(path, true);
    std::string text;
    if (!file.IsOpen()) {
        return text;
    }
    text.resize(WorkLog::kFileLimit);
    int64_t count = file.Read(text.data(), text.size());
    // A failed read gives a negative count, which must not reach the cast, where it would turn
    // into a huge size.
    text.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return text;
}

}  // namespace

void WorkLog::Create(GeneralSettingsService* settings, MqttConnection& connection,
                     uint32_t storeDelayMs, Clocks clocks) {
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        if (g_instance != nullptr) {
            return;
        }
    }
    // Made outside the instance lock: joining the broker takes the connection's handler lock,
    // which a message in dispatch holds while it logs through that instance lock.
    auto* log = new WorkLog(settings, connection, storeDelayMs, std::move(clocks));
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        // Checked again because another caller may have installed its instance while the lock was
        // released. The later one is then deleted, again outside the lock.
        if (g_instance == nullptr) {
            g_instance = log;
            return;
        }
    }
    delete log;
}

void WorkLog::Destroy() {
    ::Log("[I] WorkLog::Destroy");
    WorkLog* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        instance = g_instance;
        g_instance = nullptr;
    }
    // Deleted after the lock is released: the destructor leaves the broker, and waiting there for
    // a dispatch that itself needs the instance lock would hang both.
    delete instance;
}

void WorkLog::AddCalling(const char* k, const char* v, int kind, uint32_t seconds) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr) {
        ::Log("[E] WorkLog::AddCalling. service not started");
        return;
    }
    g_instance->AddCallingRecord(k, v, kind, seconds);
}

void WorkLog::AddPassing(int accessKind, const char* k, const char* message, uint8_t outs,
                         bool refused) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr) {
        ::Log("[E] WorkLog::AddPassing. service not started");
        return;
    }
    g_instance->AddPassingRecord(accessKind, k, message, outs, refused);
}

void WorkLog::StoreCallingParams(const char* k, const char* v, const char* secondV, int kind,
                                 const char* endToEndId) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (g_instance == nullptr) {
        ::Log("[E] WorkLog::StoreCallingParams. service not started");
        return;
    }
    g_instance->SetCallingParams(k, v, secondV, kind, endToEndId);
}

int WorkLog::Deliver(const char* topic, const char* payload, int length) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    // Without an instance the result is 0, the same as for a topic that OnMessage does not handle.
    return g_instance != nullptr ? g_instance->OnMessage(topic, payload, length) : 0;
}

WorkLog::WorkLog(GeneralSettingsService* settings, MqttConnection& connection,
                 uint32_t storeDelayMs, Clocks clocks)
    : connection_(connection), settings_(settings), clocks_(std::move(clocks)) {
    // Each missing clock is filled in separately, so a caller may supply just one of them. This
    // has to come before the loop below, which dereferences clocks_.timers.
    if (!clocks_.milliseconds) {
        clocks_.milliseconds = [] { return DateTimeHelper::GetMiliseconds(); };
    }
    if (!clocks_.localTime) {
        clocks_.localTime = LocalTimeText;
    }
    if (clocks_.timers == nullptr) {
        clocks_.timers = &TimerClock::Steady();
    }
    calling_.path = kCallingLogPath;
    // The factory is what tells the two logs apart: Append, Store and PublishLogFile work on any
    // LogFile and get a list of the right record type from here.
    calling_.makeList = [] { return new CallingLogList(); };
    passing_.path = kPassingLogPath;
    passing_.makeList = [] { return new PassingLogList(); };
    for (LogFile* log : {&calling_, &passing_}) {
        log->pending.reset(log->makeList());
        // The timer keeps the address of the LogFile and hands it back to OnStoreTimer, so the
        // LogFile must stay in place for as long as its timer exists.
        log->timer = std::make_unique<OneShotTimer>(storeDelayMs, &WorkLog::OnStoreTimer, log,
                                                    *clocks_.timers);
    }
    // A topic needs both an entry here and a branch in OnMessage, and the set is complete before
    // the handler joins the connection.
    for (TopicId id :
         {TOPIC_LOGS_CALLING_RETRIEVE, TOPIC_LOGS_CALLING_CLEAR, TOPIC_LOGS_PASSING_RETRIEVE,
          TOPIC_LOGS_PASSING_CLEAR, TOPIC_EVENTS_CALL, TOPIC_EVENTS_ACCESS,
          TOPIC_EVENTS_FACEDETECTION, TOPIC_CONTROLS_SIP_PICKUP, TOPIC_LOGS_MESSAGE_WEB}) {
        topics_.insert(Topic(id));
    }
    connection_.AddHandler(this);
}

WorkLog::~WorkLog() {
    // Leaving the broker comes first, so that no further message adds records while the lists are
    // being flushed.
    connection_.RemoveHandler(this);
    // Records not yet written are stored now rather than lost.
    for (LogFile* log : {&calling_, &passing_}) {
        {
            std::lock_guard<std::mutex> guard(log->lock);
            // Set under the lock that Store holds while reading it: a store running on the timer
            // has either finished by now or will see the flag and not restart a timer that is
            // about to go.
            log->closing = true;
        }
        // The lock is free at this point because the timer's callback takes it; holding it while
        // waiting for a running callback would never end.
        log->timer.reset();
        Store(*log);
    }
}

// Takes over the record: it belongs to the pending list once Add accepts it and is deleted here
// otherwise, so callers must not touch it afterwards.
void WorkLog::Append(LogFile& log, JsonObject* record) {
    std::lock_guard<std::mutex> guard(log.lock);
    // The delay runs from the first record not yet stored: a restart on every record would keep
    // a steady stream of events from ever reaching the file.
    const bool first = log.pending->Count() == 0;
    // A full list makes room by dropping its oldest record, never the new one.
    if (!log.pending->ValidateCount()) {
        // One below the limit leaves exactly one free place for the new record.
        log.pending->TrimToNewest(static_cast<int>(WorkLogList::kLimit) - 1);
    }
    if (!log.pending->Add(record)) {
        delete record;
    }
    if (first) {
        log.timer->Start();
    }
}

void WorkLog::AddCallingRecord(const char* k, const char* v, int kind, uint32_t seconds) {
    // Calls of 0 or 1 second count as unanswered and are stored with the value 2 and no minutes.
    // Longer ones are stored with 1 and their minutes rounded up: 2 seconds give 1, 60 give (60 +
    // 59) / 60 = 1, and 61 give 2.
    const bool answered = seconds > 1;
    Append(
        calling_,
        new CallingLogRecord(
            clocks_.localTime().c_str(), k, v, static_cast<unsigned char>(kind), answered ? 1 : 2,
            static_cast<unsigned char>(
                answered ? (seconds + kSecondsPerMinute - 1) / kSecondsPerMinute : 0)));
}

void WorkLog::AddPassingRecord(int accessKind, const char* k, const char* message, uint8_t outs,
                               bool refused) {
    Append(passing_,
           new PassingLogRecord(clocks_.localTime().c_str(), static_cast<unsigned char>(accessKind),
                                k, message, outs, refused));
}

void WorkLog::OnStoreTimer(void* log) {
    Store(*static_cast<LogFile*>(log));
}

void WorkLog::Store(LogFile& log) {
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.pending->Count() == 0) {
        return;
    }
    const std::string text = ReadLogFile(log.path);
    std::unique_ptr<WorkLogList> stored(log.makeList());
    if (text.empty() || !stored->FromJsonString(text.data(), static_cast<int>(text.size()))) {
        // A missing, empty or unparsable file counts as an empty log. Clearing also drops whatever
        // a failed parse left in the list.
        stored->ClearItems();
    }
    // The pending records are cut first, so the subtraction on the next line cannot go below zero.
    // With 3 pending, the file's own records are cut to the newest kKeptRecords - 3, which keeps
    // the total within kKeptRecords.
    log.pending->TrimToNewest(kKeptRecords);
    stored->TrimToNewest(kKeptRecords - static_cast<int>(log.pending->Count()));
    for (JsonObject* record : log.pending->items) {
        // Records are copied, not moved, so that the pending list is still intact if the file
        // cannot be replaced. They go behind the stored ones, which keeps the oldest first.
        JsonObject* copy = stored->CreateItem();
        copy->CloneFrom(record);
        if (!stored->Add(copy)) {
            delete copy;
        }
    }
    std::vector<char> out(kFileLimit);
    int length = stored->ToJsonString(out.data(), kFileLimit);
    if (!ReplaceFileAtomically(log.path, out.data(), static_cast<size_t>(length), kLogFileMode)) {
        ::Log("[E] WorkLog::Store. %s not written", log.path);
        // The records stay pending and are stored again after the delay (the file is left as
        // it was); a store at the end has no later try.
        if (!log.closing) {
            log.timer->Start();
        }
        return;
    }
    // Dropped only once the new file is in place. The lock has been held since the count was
    // checked, so no record added in between can be lost here.
    log.pending->ClearItems();
}

// Parses the file and writes it out again instead of passing its bytes on, so a missing or damaged
// file is answered with an empty list. Records still pending show up only after Store has written
// them.
void WorkLog::PublishLogFile(LogFile& log, const char* topic) {
    std::vector<char> out(kFileLimit);
    int length = 0;
    {
        // Under the log's lock, so a store in progress is never read half written.
        std::lock_guard<std::mutex> guard(log.lock);
        const std::string text = ReadLogFile(log.path);
        std::unique_ptr<WorkLogList> list(log.makeList());
        if (text.empty() || !list->FromJsonString(text.data(), static_cast<int>(text.size()))) {
            list->ClearItems();
        }
        length = list->ToJsonString(out.data(), kFileLimit);
    }
    // Published after the lock is released, so a slow connection does not hold up Append or Store.
    connection_.PublishRaw(topic, 0, out.data(), length, 0);
}

void WorkLog::Clear(LogFile& log) {
    std::lock_guard<std::mutex> guard(log.lock);
    // A file that is already gone needs no handling, since Store and PublishLogFile take a missing
    // file as an empty log.
    unlink(DevicePath(log.path).c_str());
}

int WorkLog::OnMessage(const char* topic, const char* payload, int length) {
    // Held for the whole handling, so messages are dealt with one at a time. The result is 1 for
    // each topic listed below, even when its payload does not parse, and 0 for others.
    std::lock_guard<std::mutex> guard(stateLock_);
    if (strcmp(topic, Topic(TOPIC_LOGS_CALLING_RETRIEVE)) == 0) {
        PublishLogFile(calling_, Topic(TOPIC_LOGS_CALLING));
    } else if (strcmp(topic, Topic(TOPIC_LOGS_CALLING_CLEAR)) == 0) {
        Clear(calling_);
    } else if (strcmp(topic, Topic(TOPIC_LOGS_PASSING_RETRIEVE)) == 0) {
        PublishLogFile(passing_, Topic(TOPIC_LOGS_PASSING));
    } else if (strcmp(topic, Topic(TOPIC_LOGS_MESSAGE_WEB)) == 0) {
        OnWebLogMessage(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_LOGS_PASSING_CLEAR)) == 0) {
        Clear(passing_);
    } else if (strcmp(topic, Topic(TOPIC_EVENTS_CALL)) == 0) {
        OnCallEvent(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_CONTROLS_SIP_PICKUP)) == 0) {
        OnSipPickup(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_EVENTS_ACCESS)) == 0) {
        OnAccessEvent(payload, length);
    } else if (strcmp(topic, Topic(TOPIC_EVENTS_FACEDETECTION)) == 0) {
        FaceDetectionEventModel event;
        // The parse has to come first: the && keeps the state from being read when the payload was
        // not understood.
        if (event.FromJsonString(payload, length) && event.state->value == kFaceDetected) {
            ::Log("[H] EVENT:%d:%s", HISTORY_EVENT_FACE_DETECTED,
                  "The face was detected and sent to the server");
        }
    } else {
        return 0;
    }
    return 1;
}

void WorkLog::OnWebLogMessage(const char* payload, int length) {
    WebLogMessageModel model;
    if (!model.FromJsonString(payload, length)) {
        return;
    }
    // A web text must not start a line of its own (no forged history lines or answers).
    for (char* c = model.message->value; *c != '\0'; ++c) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // compare as negative and be blanked too.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == kDeleteChar) {
            *c = ' ';
        }
    }
    // Passed as an argument to "%s" below and never as the format itself, so percent signs in the
    // text are printed as they are.
    const char* text = model.message->value;
    // The web sends syslog severities.
    switch (model.level->value) {
        case LOG_CRIT:
            ::Log("[C] %s", text);
            break;
        case LOG_ERR:
            ::Log("[E] %s", text);
            break;
        case LOG_WARNING:
            ::Log("[W] %s", text);
            break;
        case LOG_NOTICE:
            ::Log("[N] %s", text);
            break;
        case LOG_INFO:
            ::Log("[I] %s", text);
            break;
        default:
            // LOG_EMERG, LOG_ALERT, LOG_DEBUG and values outside the syslog range write nothing.
            break;
    }
}

// Turns one access event into log lines and one passing record. The switch writes the lines and
// picks accessKind and refused; the record is added once at the end for all handled states.
void WorkLog::OnAccessEvent(const char* payload, int length) {
    AccessEventModel event;
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    const char* code = event.GetCode();
    const char* id = event.id->value;
    const char* message = event.message->value;
    // An event without an id counts as public, which selects the wording and history number for
    // cards and codes.
    const bool isPublic = id[0] == '\0';
    const int outs = event.outs->value;
    const int relay = BoardOutputs::GetOutputRelayNumber(outs);
    // The record keeps the low eight outputs: 0x103 is stored as 0x03.
    const uint8_t outsByte = static_cast<uint8_t>(outs & 0xff);
    const char* e2e = endToEndId_;
    int accessKind = 0;
    bool refused = false;
    switch (event.state->value) {
        case ACCESS_STATE_CARD_OPENED:
        case ACCESS_STATE_EXTERNAL_CARD_OPENED: {
            const bool exter = event.state->value == ACCESS_STATE_EXTERNAL_CARD_OPENED;
            const char* tail = exter ? " (exter)" : "";
            if (isPublic) {
                ::Log("[N] %s. %s, relay: %d%s", "Access allowed by public RFID", message, relay,
                      tail);
                ::Log("[H] EVENT:%d:%s:%s%s", HISTORY_EVENT_PUBLIC_CARD_OPENED, code,
                      "Access allowed by public RFID", tail);
            } else {
                ::Log("[N] %s. alias: %s, %s, relay: %d%s", "Access allowed by apartment RFID", id,
                      message, relay, tail);
                ::Log("[H] EVENT:%d:%s:%s:%s%s", HISTORY_EVENT_APARTMENT_CARD_OPENED, code, id,
                      "Access allowed by apartment RFID", tail);
            }
            accessKind = exter ? SCRIPT_SRC_EXTERNAL_CARD : SCRIPT_SRC_CARD;
            break;
        }
        case ACCESS_STATE_CARD_REFUSED:
        case ACCESS_STATE_EXTERNAL_CARD_REFUSED: {
            const bool exter = event.state->value == ACCESS_STATE_EXTERNAL_CARD_REFUSED;
            const char* tail = exter ? " (exter)" : "";
            ::Log("[N] %s. %s%s", "Access by RFID blocked", message, tail);
            ::Log("[H] EVENT:%d:%s:%s%s", HISTORY_EVENT_CARD_REFUSED, code,
                  "Access by RFID blocked", tail);
            // The same kind as for an opened card; the refused flag is what sets the two apart in
            // the record.
            accessKind = exter ? SCRIPT_SRC_EXTERNAL_CARD : SCRIPT_SRC_CARD;
            refused = true;
            break;
        }
        case ACCESS_STATE_CODE_OPENED:
            ::Log("[N] %s, alias: %s, %s, relay: %d",
                  isPublic ? "Access allowed by public code" : "Access allowed by apartment code",
                  id, message, relay);
            if (isPublic) {
                ::Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_PUBLIC_CODE_OPENED, code,
                      "Access allowed by public code");
            } else {
                ::Log("[H] EVENT:%d:%s:%s:%s", HISTORY_EVENT_APARTMENT_CODE_OPENED, code, id,
                      "Access allowed by apartment code");
            }
            accessKind = SCRIPT_SRC_UNLOCK_CODE;
            break;
        case ACCESS_STATE_CODE_REFUSED:
            ::Log("[N] %s. %s", "Access by code blocked", message);
            ::Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_CODE_REFUSED, code, "Access by code blocked");
            accessKind = SCRIPT_SRC_UNLOCK_CODE;
            refused = true;
            break;
        // The history line carries the message where card and code events carry the code.
        case ACCESS_STATE_SIP_OPENED:
            ::Log("[N] General - open door: end-to-end id: %s, alias: %s", e2e, id);
            ::Log("[N] Open door by VoIP: end-to-end id: %s, alias: %s, relay: %d", e2e, id, relay);
            ::Log("[H] EVENT:%d:%s:%s:%s", HISTORY_EVENT_DTMF_OPENED, message, id,
                  "Open door by DTMF");
            accessKind = SCRIPT_SRC_SIP_UNLOCK;
            break;
        // Writes no line of its own; the refusal is kept in the passing record alone.
        case ACCESS_STATE_SIP_REFUSED:
            accessKind = SCRIPT_SRC_SIP_UNLOCK;
            refused = true;
            break;
        case ACCESS_STATE_HANDSET_OPENED:
            ::Log("[N] Open door by AT: end-to-end id: %s, alias: %s, relay: %d", e2e, id, relay);
            ::Log("[H] EVENT:%d:%s:%s", HISTORY_EVENT_HANDSET_OPENED, id,
                  "Open door by analog handset");
            accessKind = SCRIPT_SRC_HANDSET;
            break;
        // Web openings, like the IoT ones below, write a notice but no history line.
        case ACCESS_STATE_WEB_OPENED:
            ::Log("[N] Open door by Web app: %s, relay: %d", message, relay);
            accessKind = SCRIPT_SRC_WEB;
            break;
        case ACCESS_STATE_API_OPENED:
            // One pair of lines for each output bit: outs 5 has bits 0 and 2 set and gives two
            // pairs, each with its own relay. Zero or negative outs give no lines, but the record
            // is still added.
            for (int bit = 0; outs > 0 && bit < 8; ++bit) {
                if ((outs & (1 << bit)) != 0) {
                    const int bitRelay = BoardOutputs::GetOutputRelayNumber(1 << bit);
                    ::Log("[N] %s:user: %s, relay: %d", "Open door by API", message, bitRelay);
                    ::Log("[H] EVENT:%d:%d:%s", HISTORY_EVENT_API_OPENED, bitRelay,
                          "Open door by API");
                }
            }
            accessKind = SCRIPT_SRC_API;
            break;
        case ACCESS_STATE_IOT_OPENED:
            ::Log("[N] Open door by Iot: %s, relay: %d", message, relay);
            accessKind = SCRIPT_SRC_IOT;
            break;
        default:
            // Returns instead of breaking, so an unknown state leaves no passing record.
            return;
    }
    // An event that opens several outputs is still one record, with all their bits together in
    // outsByte.
    AddPassingRecord(accessKind, id, message, outsByte, refused);
}
