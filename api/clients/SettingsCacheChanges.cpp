// The settings cache's changes: each checked with the intercom's own rules, sent, and answered by
// the intercom's verdict (the section republished with the change, or its refusal).
#include "api/clients/SettingsCache.h"

#include <chrono>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/runtime/StopSignal.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "json/FieldRead.h"
#include "log/Log.h"
#include "shared/settings/DateTimeSetModel.h"
#include "shared/settings/SettingsCheck.h"
#include "shared/settings/SettingsSet.h"

namespace {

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

SettingsVerdict::Kind VerdictKind(SectionWatch::Verdict verdict) {
    switch (verdict) {
        case SectionWatch::kCarried:
            return SettingsVerdict::kTaken;
        case SectionWatch::kNotKept:
            return SettingsVerdict::kNotKept;
        case SectionWatch::kNotApplied:
            return SettingsVerdict::kNotApplied;
        case SectionWatch::kNotAppliedFull:
            return SettingsVerdict::kNotAppliedFull;
        case SectionWatch::kNone:
            break;
    }
    return SettingsVerdict::kNoVerdict;
}

}  // namespace

void SettingsCache::TakeNotKept(const std::string& answer) {
    std::string line;
    RequestParams(answer).GetString("m", line);
    const std::string section = SettingsNotKeptSection(line);
    if (!section.empty()) {
        Log("[E] %s: the change is refused, the panel's storage cannot keep it", section.c_str());
        watch_.NotKept(section, MqttCurrentTag());
    }
}

void SettingsCache::TakeApplied(const std::string& answer) {
    std::string line;
    RequestParams(answer).GetString("m", line);
    if (line == kSettingsApplierReady) {
        // The system program applies these sections: their changes wait for its word too.
        watch_.Follow(Topic(TOPIC_SETTINGS_TIME_GET));
        watch_.Follow(Topic(TOPIC_SETTINGS_LAN_GET));
        return;
    }
    std::string section;
    switch (SettingsAppliedWord(line, section)) {
        case AppliedWord::kApplied:
            watch_.Word(section, MqttCurrentTag(), SectionWatch::kCarried);
            break;
        case AppliedWord::kStorageFull:
            Log("[E] %s: the system could not apply the change, its storage is full",
                section.c_str());
            watch_.Word(section, MqttCurrentTag(), SectionWatch::kNotAppliedFull);
            break;
        case AppliedWord::kNotWritten:
            Log("[E] %s: the system could not apply the change", section.c_str());
            watch_.Word(section, MqttCurrentTag(), SectionWatch::kNotApplied);
            break;
        case AppliedWord::kNone:
            break;
    }
}

SettingsVerdict SettingsCache::Unchanged() {
    SettingsVerdict verdict;
    verdict.kind = SettingsVerdict::kUnchanged;
    return verdict;
}

SettingsVerdict SettingsCache::NoSection() {
    // Nothing to start the change from: the keeper has not published its section.
    SettingsVerdict verdict;
    verdict.kind = SettingsVerdict::kNoSection;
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
    LogSettingsRefused(Topic(topic), refusal.field, refusal.reason);
    return false;
}

SettingsVerdict SettingsCache::FormRefused(TopicId setTopic, const FieldRead& read) {
    SettingsVerdict refusal;
    refusal.kind = SettingsVerdict::kRefused;
    refusal.section = setTopic;
    refusal.field = read.Refused() ? read.Field() : "settings";
    refusal.reason = read.Refused() ? read.Reason() : "refused";
    return refusal;
}

SectionTurns::Hold SettingsCache::TakeSections(std::initializer_list<Section> sections) {
    return sectionTurns_.Take(SetTopicsOf(sections));
}

SettingsVerdict SettingsCache::SendSettings(TopicId topic, const std::string& settingsJson,
                                            const ChangeBy& by, const SettingsVerdict* refused) {
    SectionTurns::Hold turn = sectionTurns_.Take({topic});
    SettingsVerdict verdict;
    if (!turn.Held() && StopSignal::Raised()) {
        Log("[E] %s not sent: the program stops", Topic(topic));
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    if (!turn.Held()) {
        Log("[E] %s not sent: its turn cannot be waited for here", Topic(topic));
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    // Nothing goes out after the program's stop: a change given its turn then (say one in line
    // behind a change whose wait the stop ended) has its client answered busy, and would go out
    // from a section without the change before it.
    if (StopSignal::Raised()) {
        Log("[E] %s not sent: the program stops", Topic(topic));
        verdict.kind = SettingsVerdict::kNotSent;
        return verdict;
    }
    if (refused != nullptr) {
        LogSettingsRefused(Topic(topic), refused->field, refused->reason);
        return *refused;
    }
    if (!PassesIntercomCheck(topic, settingsJson, verdict)) {
        return verdict;
    }
    const std::string getTopic = GetTopicOf(topic);
    SectionWatch::ParsedChange parsed = SectionWatch::Parsed(settingsJson);
    if (watch_.Holds(getTopic, parsed) && !watch_.Unapplied(getTopic)) {
        verdict.kind = SettingsVerdict::kUnchanged;
        return verdict;
    }
    // Only the first change its LaterVerdict makes answers later.
    if (by.later != nullptr && !by.later->pending_) {
        return SendWithoutWaiting(std::move(turn), topic, settingsJson, std::move(parsed),
                                  by.userName, *by.later);
    }
    verdict.kind = PublishAndWait(Topic(topic), ChangeEnvelope(by.userName, settingsJson), getTopic,
                                  settingsJson);
    return verdict;
}

SettingsVerdict SettingsCache::SendWithoutWaiting(SectionTurns::Hold turn, TopicId topic,
                                                  const std::string& settingsJson,
                                                  SectionWatch::ParsedChange parsed,
                                                  const std::string& userName,
                                                  LaterVerdict& scope) {
    SettingsVerdict verdict;
    const std::string getTopic = GetTopicOf(topic);
    const char* setTopic = Topic(topic);
    auto pending = std::make_shared<LaterVerdict::Pending>();
    // A change that waited in line answers the answer its route returned then.
    pending->later = scope.TakeGivenAnswer();
    if (!pending->later) {
        pending->later = std::make_shared<DeferredAnswer>(
            DeferredAnswer::Clock::now() + std::chrono::milliseconds(verdictWaitMs_));
    }
    // The turn goes with the wait and comes back with the verdict, before the answer leaves.
    auto kept = std::make_shared<SectionTurns::Hold>(std::move(turn));
    sectionTurns_.HandOff(*kept);
    // The keeper's refusal comes back under the change's own tag.
    const MqttTag tag = MqttNewTag();
    const uint64_t ticket = watch_.ExpectLater(
        getTopic, std::move(parsed),
        [this, pending, kept, setTopic, getTopic, shown = settingsJson](SectionWatch::Verdict met) {
            SettingsVerdict outcome;
            outcome.kind = VerdictKind(met);
            if (met == SectionWatch::kNone) {
                Log("[E] %s: the section did not come back with the change (%s differs)", setTopic,
                    watch_.FirstDifference(getTopic, shown).c_str());
            }
            kept->Release();
            pending->Settle(outcome);
        },
        tag);
    if (ticket == 0) {
        kept->Release();
        // No object to compare: sent, and never waited for.
        verdict.kind = PublishAndWait(setTopic, ChangeEnvelope(userName, settingsJson), getTopic,
                                      settingsJson);
        return verdict;
    }
    int sent;
    {
        const TagScope tagged(tag);
        sent = PublishOnce(setTopic, ChangeEnvelope(userName, settingsJson));
    }
    if (sent != 0 && watch_.Cancel(ticket)) {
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

HttpResponse SettingsCache::ChangeInTurn(TopicId setTopic, const HttpRequest& request,
                                         TurnChange change, HttpResponse busy) {
    std::shared_ptr<DeferredAnswer> answer;
    // Made only when the change has to wait in line, before it can run.
    auto makeRest = [&](const SectionTurns::Queued& queued) -> SectionTurns::Rest {
        // Each change before it keeps the turn up to its own verdict wait at most.
        answer = std::make_shared<DeferredAnswer>(
            DeferredAnswer::Clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(verdictWaitMs_) *
                                      static_cast<int64_t>(queued.ahead + 2)));
        // Neither holds the other: the place holds the answer until the change ran.
        answer->SetExpiry([this, setTopic, place = std::weak_ptr<SectionTurns::Place>(queued.place),
                           late = std::weak_ptr<DeferredAnswer>(answer), busy = std::move(busy)] {
            std::shared_ptr<SectionTurns::Place> waiting = place.lock();
            std::shared_ptr<DeferredAnswer> unanswered = late.lock();
            if (waiting && unanswered && sectionTurns_.Withdraw(setTopic, waiting)) {
                Log("[E] %s not sent: the section stayed busy", Topic(setTopic));
                unanswered->Complete(busy);
            }
            // Else it began: what it sent expires with its own verdict wait.
            return true;
        });
        // A change whose client left leaves the line at once; one that began goes on.
        answer->SetCancel([this, setTopic, place = std::weak_ptr<SectionTurns::Place>(queued.place),
                           late = std::weak_ptr<DeferredAnswer>(answer)] {
            std::shared_ptr<SectionTurns::Place> waiting = place.lock();
            std::shared_ptr<DeferredAnswer> unanswered = late.lock();
            if (waiting && unanswered && sectionTurns_.Withdraw(setTopic, waiting)) {
                HttpResponse gone;
                gone.status = 503;
                unanswered->Complete(std::move(gone));
            }
        });
        return [answer, change,
                copy = std::make_shared<HttpRequest>(request)](SectionTurns::Hold held) {
            HttpResponse response;
            {
                LaterVerdict later(answer);
                response = change(*copy, later);
            }
            held.Release();
            if (response.later == answer) {
                return;  // the change's verdict answers it
            }
            if (response.later) {
                std::shared_ptr<DeferredAnswer> own = response.later;
                answer->SetExpiry([own] {
                    own->Expire();
                    return true;
                });
                own->DeliverTo([answer](HttpResponse late) { answer->Complete(std::move(late)); });
                return;
            }
            answer->Complete(std::move(response));
        };
    };
    const SectionTurns::Hold turn = sectionTurns_.TakeOrQueue(setTopic, makeRest);
    if (turn.Held()) {
        LaterVerdict later;
        return change(request, later);
    }
    HttpResponse response;
    response.status = 500;
    response.later = answer;
    return response;
}

SettingsVerdict::Kind SettingsCache::PublishAndWait(const char* topic, const std::string& text,
                                                    const std::string& getTopic,
                                                    const std::string& shown) {
    // Registered before the publish: the section may come back before the wait begins.
    const MqttTag tag = MqttNewTag();
    const uint64_t ticket = watch_.Expect(getTopic, shown, tag);
    int sent;
    {
        const TagScope tagged(tag);
        sent = PublishOnce(topic, text);
    }
    if (sent != 0) {
        watch_.Cancel(ticket);
        Log("[E] %s not sent: no broker connection", topic);
        return SettingsVerdict::kNotSent;
    }
    const SectionWatch::Verdict verdict =
        ticket != 0 ? watch_.Wait(ticket, verdictWaitMs_) : SectionWatch::kNone;
    if (verdict != SectionWatch::kNone) {
        return VerdictKind(verdict);
    }
    Log("[E] %s: the section did not come back with the change (%s differs)", topic,
        watch_.FirstDifference(getTopic, shown).c_str());
    return SettingsVerdict::kNoVerdict;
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
    // Handed to the board, never kept: no section comes back, the intercom's taking answers it.
    CommandSender sender;
    {
        std::lock_guard<std::mutex> lock(commandSenderLock_);
        sender = commandSender_;
    }
    const std::string text = ChangeEnvelope(userName, json.Finish());
    return sender ? sender(TOPIC_SETTINGS_NFCSECURE_SET, text)
                  : PublishOnly(TOPIC_SETTINGS_NFCSECURE_SET, text);
}

SettingsVerdict SettingsCache::SetPhotoEventsSettings(
    const std::string& address, const std::string& user, const std::string& password,
    const std::string& dir, const std::vector<int32_t>& events, const ChangeBy& by) {
    const SectionTurns::Hold turn = TakeSections({Section::kPhotoEventsFtp, Section::kPhotoEvents});
    ApiPhotoEventsSettings server;
    server.address = address;
    server.user = user;
    server.password = password;
    server.dir = dir;
    // Each section's change waits for its verdict: the second goes only once the first was taken.
    SettingsVerdict verdict = Change<Section::kPhotoEventsFtp>(server, by.userName);
    if (!verdict.Ok()) {
        return verdict;
    }
    return Change<Section::kPhotoEvents>(events, by.userName);
}

SettingsVerdict SettingsCache::SetUkdSettings(const ApiUkdSettings& settings, const ChangeBy& by) {
    const SectionTurns::Hold turn = TakeSections({Section::kUkd});
    // The record read from the section may hold less than the text shows: compared as records.
    if (settings.Equals(ukd_.Get())) {
        return Unchanged();
    }
    return Change<Section::kUkd>(settings, by);
}

SettingsVerdict SettingsCache::SetOsdSettings(const ApiOsdSettings& settings, const ChangeBy& by) {
    const SectionTurns::Hold turn = TakeSections({Section::kOsd});
    if (settings == osd_.Get()) {
        return Unchanged();
    }
    return Change<Section::kOsd>(settings, by);
}

SettingsVerdict SettingsCache::SetTimeSettings(const std::string& ntpPool, const ChangeBy& by) {
    const SectionTurns::Hold turn = TakeSections({Section::kTime});
    ApiTimeSettings copy = time_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    copy.ntpPool = ntpPool;
    return Change<Section::kTime>(copy, by);
}

SettingsVerdict SettingsCache::SetDateTime(const ApiTimeSettings& settings, const ChangeBy& by) {
    JsonStringBuilder dateTime;
    dateTime.AddInt("customDateTime", settings.customDateTime);
    const std::string dateTimeJson = dateTime.Finish();
    // A date the system program would not set is refused before the switch is sent: a custom
    // date-time switched on with a clock left as it was is no change made. (Switched off, the
    // date is not used.)
    if (settings.customDateTimeEnabled) {
        FieldRead read;
        DateTimeSetModel date;
        if (!date.FromJsonString(dateTimeJson.c_str(), static_cast<int>(dateTimeJson.size()),
                                 read) ||
            !date.Validate(read)) {
            SettingsVerdict refused;
            refused.kind = SettingsVerdict::kRefused;
            refused.section = TOPIC_DATETIME_CURRENT_SET;
            refused.field = read.Refused() ? read.Field() : "customDateTime";
            refused.reason = read.Refused() ? read.Reason() : "refused";
            LogSettingsRefused(Topic(TOPIC_DATETIME_CURRENT_SET), read);
            return refused;
        }
    }
    // The clock is set only once the section took the change: that change waits for its verdict.
    const SectionTurns::Hold turn = TakeSections({Section::kTime});
    SettingsVerdict verdict = Change<Section::kTime>(settings, by.userName);
    if (!verdict.Ok()) {
        return verdict;
    }
    // The clock is the system program's: it answers nothing, so only a failed send is known.
    if (PublishOnly(TOPIC_DATETIME_CURRENT_SET, ChangeEnvelope(by.userName, dateTimeJson)).kind ==
        SettingsVerdict::kNotSent) {
        verdict.kind = SettingsVerdict::kNotSent;
    }
    return verdict;
}

SettingsVerdict SettingsCache::ChangeCommon(const ChangeBy& by,
                                            const std::function<void(ApiCommonSettings&)>& change) {
    const SectionTurns::Hold turn = TakeSections({Section::kCommon});
    ApiCommonSettings copy = common_.Get();
    if (!copy.IsValid()) {
        return NoSection();
    }
    change(copy);
    return SetCommonSettings(copy, by);
}

SettingsVerdict SettingsCache::SetCallDurations(int32_t ringingSecs, int32_t callSecs,
                                                const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) {
        copy.ringingDurationMaxSecs = ringingSecs;
        copy.callDurationMaxSecs = callSecs;
    });
}

SettingsVerdict SettingsCache::SetSosButton(bool enabled, const std::string& number,
                                            const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) {
        copy.sosButtonEnable = enabled;
        copy.sosNumber = number;
    });
}

SettingsVerdict SettingsCache::SetConciergeButton(bool enabled, const std::string& number,
                                                  const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) {
        copy.conciergeButtonEnable = enabled;
        copy.conciergeNumber = number;
    });
}

SettingsVerdict SettingsCache::SetExternalButton(int32_t input, const std::string& number,
                                                 const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) {
        copy.discreteInputForOutsideButton = input;
        copy.outsideButtonNumber = number;
    });
}

SettingsVerdict SettingsCache::SetOutputsSet(int32_t outputs, const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) { copy.outputsSet = outputs; });
}

SettingsVerdict SettingsCache::SetDtmfSettings(int32_t codeLength, int32_t outMode,
                                               const std::string& code1, const std::string& code2,
                                               const std::string& code3, const std::string& outCode,
                                               bool internalEnabled, const ChangeBy& by) {
    return ChangeCommon(by, [&](ApiCommonSettings& copy) {
        copy.dtmfCodeLen = codeLength;
        copy.dtmfOutMode = outMode;
        copy.dtmfCode1 = code1;
        copy.dtmfCode2 = code2;
        copy.dtmfCode3 = code3;
        copy.dtmfOutCode = outCode;
        copy.internalDtmfEnabled = internalEnabled;
    });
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
