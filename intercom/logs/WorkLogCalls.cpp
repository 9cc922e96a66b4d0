// The calling log's legs of a call: filled from the call's parameters, opened and closed by the
// call events, each close with its record and notice lines.
#include <cstdio>
#include <cstring>

#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/EndReasonTexts.h"
#include "common/payloads/SipCallModel.h"
#include "common/text/HistoryEvents.h"
#include "intercom/logs/WorkLog.h"
#include "log/Log.h"

namespace {

// The end-reason texts are found by the reason's low byte.
constexpr int kReasonTextMask = 0xff;

}  // namespace

// Runs under stateLock_, as the call processing comes in on another thread than the broker events.
// Only the legs the kind names are refilled; an unknown kind still renews the end-to-end id and
// the start time but touches no leg.
void WorkLog::SetCallingParams(const char* k, const char* v, const char* secondV, int kind,
                               const char* endToEndId) {
    std::lock_guard<std::mutex> guard(stateLock_);
    snprintf(endToEndId_, sizeof endToEndId_, "%s", endToEndId != nullptr ? endToEndId : "");
    // The full duration of the general lines counts from here, the placing of the call, while a
    // leg's own seconds count from its answer.
    callStart_ = clocks_.milliseconds();
    auto fill = [](CallLeg& leg, const char* key, const char* number) {
        // Emptying the whole leg first removes the start, duration and closed flag of an earlier
        // call; a closed flag left over would be taken by GeneralEnding for a leg of this call.
        // Null texts become empty ones and long ones are cut to the field.
        leg = CallLeg{};
        snprintf(leg.k, sizeof leg.k, "%s", key != nullptr ? key : "");
        snprintf(leg.v, sizeof leg.v, "%s", number != nullptr ? number : "");
    };
    switch (kind) {
        case CALL_LEG_VOIP:
            fill(legs_[kVoipLeg], k, v);
            break;
        case CALL_LEG_LOCAL_VOIP:
            fill(legs_[kLocalLeg], k, v);
            break;
        case CALL_LEG_LINE:
            fill(legs_[kLineLeg], k, v);
            break;
        case CALL_LEG_INCOMING:
            fill(legs_[kIncomingLeg], k, v);
            break;
        case CALL_LEG_RELAYED_INCOMING:
            fill(legs_[kRelayedLeg], k, v);
            break;
        // Both legs carry the same alias and differ in the number: the first goes to the VoIP leg,
        // the second to the local one.
        case CALL_LEG_DUAL:
            fill(legs_[kVoipLeg], k, v);
            fill(legs_[kLocalLeg], k, secondV);
            break;
        default:
            break;
    }
}

uint32_t WorkLog::Seconds(const CallLeg& leg) const {
    // A start of 0 stands for a leg never answered and gives 0 seconds. The unsigned subtraction
    // stays right when the 32-bit counter wraps: start 4294967000 and now 1704 give 2000 ms, so 2
    // s. Parts of a second are dropped.
    return leg.start == 0 ? 0 : (clocks_.milliseconds() - leg.start) / 1000;
}

// Opens the leg, or opens it again: an unanswered event puts the start back to 0, an answered one
// starts the count now. The texts, the duration and the closed flag stay as they are.
void WorkLog::Activate(Leg leg, bool answered) {
    legs_[leg].active = true;
    legs_[leg].start = answered ? clocks_.milliseconds() : 0;
}

void WorkLog::CloseLeg(Leg leg, int kind) {
    CallLeg& l = legs_[leg];
    const uint32_t seconds = Seconds(l);
    // The record takes the alias and number that SetCallingParams stored, so the leg must still
    // hold them here.
    AddCallingRecord(l.k, l.v, kind, seconds);
    // Kept apart from the start because GeneralEnding reads it after ResetLeg has cleared the
    // start. The active flag is left to the caller, who resets the leg once its lines are written.
    l.duration = seconds;
    l.closed = true;
}

// Both formats must take the same three texts in the same order: reason, end-to-end id, alias. The
// seconds come from the caller, measured before the leg was closed.
void WorkLog::EndingLine(const char* reject, const char* ending, const char* reason,
                         const CallLeg& leg, uint32_t seconds) {
    ::Log(seconds == 0 ? reject : ending, reason, endToEndId_, leg.k);
}

void WorkLog::GeneralEndingLine(const char* k, uint32_t seconds) {
    ::Log(
        "[N] General ending call: end-to-end id: %s, alias: %s, full duration: %d s, call "
        "duration: %d s",
        endToEndId_, k, static_cast<int>((clocks_.milliseconds() - callStart_) / 1000),
        static_cast<int>(seconds));
}

void WorkLog::OnSipPickup(const char* payload, int length) {
    SipCallModel call;
    if (!call.FromJsonString(payload, length)) {
        return;
    }
    // A relayed leg that was not filled has an empty key, which would equal an empty id; the first
    // test keeps such a pickup from opening it.
    if (call.id->value[0] != '\0' && strcmp(call.id->value, legs_[kRelayedLeg].k) == 0) {
        Activate(kRelayedLeg, true);
        ::Log("[H] EVENT:%d:%s", HISTORY_EVENT_HANDSET_PICKED_UP, "Analog handset was picked up");
    }
}

void WorkLog::OnCallEvent(const char* payload, int length) {
    CallEventModel event;
    // A payload that cannot be read leaves all legs as they were.
    if (!event.FromJsonString(payload, length)) {
        return;
    }
    const int state = event.state->value;
    switch (state) {
        case CALL_EVENT_RINGING:
        case CALL_EVENT_SETTING_UP:
            OnCallDialling(event);
            return;
        case CALL_EVENT_ANSWERED:
            OnCallAnswered(event);
            return;
        case CALL_EVENT_RELAYED_TO_LINE:
            if (event.number->value[0] != '\0') {
                // Opened without a start: the time begins with the pickup in OnSipPickup or with
                // the answer of a line call in OnCallAnswered.
                Activate(kRelayedLeg, false);
            }
            return;
        case CALL_EVENT_PICKED_UP_BY_PANEL:
            if (event.number->value[0] != '\0') {
                Activate(kIncomingLeg, true);
            }
            return;
        case CALL_EVENT_ENDED:
        case CALL_EVENT_FAILED:
        case CALL_EVENT_LEG_CLOSED:
            // The mask keeps the lookup within 0 to 255, so a reason of 0x110 finds the text of
            // 0x10.
            OnCallClosed(state, event.type->value,
                         EndReasonTexts(event.reason->value & kReasonTextMask));
            return;
        default:
            return;
    }
}

void WorkLog::OnCallDialling(const CallEventModel& event) {
    const int type = event.type->value;
    const bool voip = IsVoipFirstCallType(type);
    const bool line = HasLineLegCallType(type);
    // The two exact types are tested before the wider VoIP group, so that a type belonging to both
    // opens the legs meant for it and not just the VoIP leg.
    if (type == CALL_TYPE_LOCAL_VOIP) {
        Activate(kLocalLeg, false);
    } else if (type == CALL_TYPE_DUAL) {
        Activate(kVoipLeg, false);
        Activate(kLocalLeg, false);
    } else if (voip) {
        Activate(kVoipLeg, false);
    } else if (line) {
        Activate(kLineLeg, false);
    }
    if (voip || line) {
        ::Log("[H] EVENT:%d:%s:%s:%s:%s", HISTORY_EVENT_APARTMENT_DIALLED, event.id->value,
              voip ? "false" : "true", event.number->value, "Dial to apartment");
    }
}

// Starts the time of the legs that OnCallDialling opened. A leg not opened before is opened here,
// since Activate sets both the flag and the start.
void WorkLog::OnCallAnswered(const CallEventModel& event) {
    const int type = event.type->value;
    const bool voip = IsVoipFirstCallType(type);
    const bool line = HasLineLegCallType(type);
    const char* e2e = endToEndId_;
    if (type == CALL_TYPE_LOCAL_VOIP) {
        Activate(kLocalLeg, true);
        ::Log("[N] Start local VoIP call: end-to-end id: %s, alias: %s", e2e, event.id->value);
    } else if (type == CALL_TYPE_DUAL) {
        Activate(kVoipLeg, true);
        // Both legs of a dual call count from this one event.
        Activate(kLocalLeg, true);
    } else if (voip) {
        Activate(kVoipLeg, true);
        ::Log("[N] Start VoIP call: end-to-end id: %s, alias: %s", e2e, event.id->value);
    }
    if (voip) {
        ::Log("[H] EVENT:%d:%s", HISTORY_EVENT_SIP_PICKED_UP,
              "Handset was picked up by SIP device");
    } else if (line) {
        // With a relayed leg open, the line's answer belongs to that leg: only its start is set
        // and the line leg stays closed, so the conversation gets one record, not two.
        if (legs_[kRelayedLeg].active) {
            legs_[kRelayedLeg].start = clocks_.milliseconds();
        } else {
            Activate(kLineLeg, true);
            ::Log("[N] Start AT call: end-to-end id: %s, alias: %s", e2e, event.id->value);
        }
        ::Log("[H] EVENT:%d:%s", HISTORY_EVENT_HANDSET_PICKED_UP, "Analog handset was picked up");
    }
}

// A closed leg touches only the legs of its call type, while an ended or failed call closes each
// one still active. The order matters: the legs leave their durations and closed flags first, and
// the general line is built from them.
void WorkLog::OnCallClosed(int state, int type, const char* reason) {
    const bool end = state == CALL_EVENT_ENDED || state == CALL_EVENT_FAILED;
    const bool voip = IsVoipFirstCallType(type);
    if ((type == CALL_TYPE_LOCAL_VOIP || end) && legs_[kLocalLeg].active) {
        CloseWithLine(kLocalLeg, CALL_LEG_LOCAL_VOIP, state, reason,
                      "[N] Reject local VoIP by %s: end-to-end id: %s, alias: %s",
                      "[N] Ending local VoIP by %s: end-to-end id: %s, alias: %s");
    }
    if (end || (voip && type != CALL_TYPE_LOCAL_VOIP)) {
        CloseVoipLegs(state, reason, voip);
    }
    if (end || HasLineLegCallType(type)) {
        CloseLineLegs(state, reason);
    }
    if (!end) {
        return;
    }
    GeneralEnding(state);
    // Only after GeneralEnding, which still needs the aliases, durations and closed flags.
    // Clearing them here keeps the next call from counting legs of this one.
    for (CallLeg& leg : legs_) {
        leg = CallLeg{};
    }
}

void WorkLog::CloseVoipLegs(int state, const char* reason, bool voip) {
    CallLeg& incoming = legs_[kIncomingLeg];
    if (incoming.active) {
        // The incoming leg writes its general line here itself, so its closed flag is put back to
        // what it was; GeneralEnding does not look at this leg.
        const bool wasClosed = incoming.closed;
        const uint32_t seconds = Seconds(incoming);
        CloseLeg(kIncomingLeg, CALL_LEG_INCOMING);
        incoming.closed = wasClosed;
        GeneralEndingLine(incoming.k, seconds);
        ResetLeg(kIncomingLeg);
    }
    // For other call types the relayed leg is left to CloseLineLegs. When it is closed here, the
    // reset clears its active flag, so CloseLineLegs, which follows at a call's end, writes no
    // second record.
    if (legs_[kRelayedLeg].active && voip) {
        CloseWithLine(kRelayedLeg, CALL_LEG_RELAYED_INCOMING, state, reason,
                      "[N] Reject VoIP by %s: end-to-end id: %s, alias: %s",
                      "[N] Ending VoIP by %s: end-to-end id: %s, alias: %s");
    }
    if (legs_[kVoipLeg].active) {
        CloseWithLine(kVoipLeg, CALL_LEG_VOIP, state, reason,
                      "[N] Reject VoIP by %s: end-to-end id: %s, alias: %s",
                      "[N] Ending VoIP by %s: end-to-end id: %s, alias: %s");
    }
}

void WorkLog::CloseLineLegs(int state, const char* reason) {
    // A relayed leg closed on the line side gets its record and its general line, but no ending
    // line with a reason.
    if (legs_[kRelayedLeg].active) {
        const uint32_t seconds = Seconds(legs_[kRelayedLeg]);
        CloseLeg(kRelayedLeg, CALL_LEG_RELAYED_INCOMING);
        GeneralEndingLine(legs_[kRelayedLeg].k, seconds);
        ResetLeg(kRelayedLeg);
    }
    if (legs_[kLineLeg].active) {
        const uint32_t seconds = Seconds(legs_[kLineLeg]);
        CloseLeg(kLineLeg, CALL_LEG_LINE);
        // The ending line with the reason is written only when the leg closes by itself; when the
        // whole call ends or fails, the record and the general line suffice.
        if (state == CALL_EVENT_LEG_CLOSED) {
            EndingLine("[N] Reject AT call by %s: end-to-end id: %s, alias: %s",
                       "[N] Ending AT call by %s: end-to-end id: %s, alias: %s", reason,
                       legs_[kLineLeg], seconds);
        }
        ResetLeg(kLineLeg);
    }
}

// Chooses the line by the closed flags, which outlive ResetLeg. For a call placed 45 s ago whose
// VoIP leg closed unanswered and whose line leg then lasted 30 s, it gives full 45, first 0 and
// second 30.
void WorkLog::GeneralEnding(int state) {
    const CallLeg& v = legs_[kVoipLeg];
    const CallLeg& l = legs_[kLocalLeg];
    const CallLeg& a = legs_[kLineLeg];
    const int full = static_cast<int>((clocks_.milliseconds() - callStart_) / 1000);
    const char* twoLegs =
        "[N] General ending call: end-to-end id: %s, alias: %s, full duration: %d s, first call "
        "duration: %d s, second call duration: %d s";
    // The pairs come before the single legs; otherwise a call with two closed legs would show only
    // the first.
    if (v.closed && l.closed) {
        ::Log(twoLegs, endToEndId_, v.k, full, static_cast<int>(v.duration),
              static_cast<int>(l.duration));
    } else if (v.closed && a.closed) {
        ::Log(twoLegs, endToEndId_, v.k, full, static_cast<int>(v.duration),
              static_cast<int>(a.duration));
    } else if (v.closed) {
        GeneralEndingLine(v.k, v.duration);
    } else if (l.closed) {
        GeneralEndingLine(l.k, l.duration);
    } else if (a.closed) {
        GeneralEndingLine(a.k, a.duration);
    } else if (state == CALL_EVENT_FAILED) {
        // No leg was closed, so the alias comes from the stored call parameters and the duration
        // is 0. An ended call in the same state gets no general line.
        if (v.k[0] != '\0') {
            GeneralEndingLine(v.k, 0);
        } else if (a.k[0] != '\0') {
            GeneralEndingLine(a.k, 0);
        }
    }
}

void WorkLog::CloseWithLine(Leg leg, int kind, int state, const char* reason, const char* reject,
                            const char* ending) {
    // Read before CloseLeg, which sets the flag for good.
    const bool wasClosed = legs_[leg].closed;
    const uint32_t seconds = Seconds(legs_[leg]);
    CloseLeg(leg, kind);
    // The record is added in any case; only the line is left out, when the call ends normally and
    // the leg had closed before. A failed call still writes it.
    if (!(state == CALL_EVENT_ENDED && wasClosed)) {
        EndingLine(reject, ending, reason, legs_[leg], seconds);
    }
    ResetLeg(leg);
}

// Keeps the closed flag, the duration and the texts, as GeneralEnding reads them afterwards.
void WorkLog::ResetLeg(Leg leg) {
    legs_[leg].active = false;
    legs_[leg].start = 0;
}
