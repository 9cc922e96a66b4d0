// The state machine of both kinds of call leg: every "events/sip" message, from the SIP agent for
// VoIP legs and from the panel itself for handset-line legs.
#include <cstdint>
#include <string>

#include "common/payloads/CallEventModel.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/EndReasonTexts.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"

namespace {

const char* const kEndingVoip = "[N] Ending VoIP call by %s: end-to-end id: %s, alias: %s";
const char* const kRejectVoip = "[N] Reject VoIP call by %s: end-to-end id: %s, alias: %s";
const char* const kRejectAt = "[N] Reject AT call by %s: end-to-end id: %s, alias: %s";
const char* const kEndingAt = "[N] Ending AT call by %s: end-to-end id: %s, alias: %s";
const char* const kEndingIncomingToAt =
    "[N] Ending incoming call to AT by %s: end-to-end id: %s, alias: %s";
const char* const kGeneralStart = "[N] General start call: end-to-end id: %s, alias: %s";

// The pending types after which a failed first leg ends the call, and those that go on to the
// other leg.
bool EndsWithFirstLeg(unsigned pending) {
    return pending == CALL_TYPE_VOIP || pending == CALL_TYPE_VOIP_SECOND_ACCOUNT;
}

bool GoesOnToOtherLeg(unsigned pending) {
    return pending == CALL_TYPE_LINE || pending == CALL_TYPE_VOIP_AND_LINE;
}

}  // namespace

// Holds one event together with the call state, panel state and pending type as they were before
// any handler ran. Handlers branch on this snapshot, so storing to panelState_ or resetting the
// dialler within a step does not change which branch is taken. A handler that needs the present
// value loads it again, as OnLineLegFailed does after NextLeg.
struct CallProcessingService::SipStep {
    int state;
    int type;
    int reason;
    std::string number;
    std::string id;
    bool voip;
    bool line;
    unsigned callState;
    unsigned panel;
    unsigned pending;
    const char* reasonText;
    std::string endToEndId;

    bool IncomingHolds() const { return CallProcessingService::IncomingHolds(callState); }
    // A log line of the leg: the reason's text, the call's end-to-end id and the event's id.
    void LogLeg(const char* format) const {
        ::Log(format, reasonText, endToEndId.c_str(), id.c_str());
    }
};

// Parses one message, takes the snapshot and hands it to the handler of its state. A null payload
// or one that does not parse is dropped without an event, and an unknown state reaches no handler.
void CallProcessingService::OnSipEvents(const char* payload) {
    SipEventModel model;
    if (payload == nullptr || !model.FromJsonString(payload, -1))
        return;
    const int type = model.type->value;
    // The reason is cut to one byte: 3 stays 3, while -1 would become 255 and 256 would become 0.
    const int reason = static_cast<uint8_t>(model.reason->value);
    const SipStep step{model.state->value,
                       type,
                       reason,
                       model.number->value,
                       model.id->value,
                       IsVoipFirstCallType(type),
                       IsLineFirstCallType(type),
                       GetCallState(),
                       panelState_.load(),
                       dialler_->PendingType(),
                       EndReasonTexts(reason),
                       dialler_->GetEndToEndId()};
    // Turns false only when a VoIP leg ends under a line conversation; the first-ring mark is then
    // left as it is. The check after the switch calls GetCallState again because the handler may
    // have changed the state since the snapshot.
    bool tail = true;

    switch (step.state) {
        case SIP_EVENT_CLOSED:
            PublishLegEvent(step, CALL_EVENT_LEG_CLOSED, step.reason);
            break;
        case SIP_EVENT_FAILED:
            OnLegFailed(step);
            break;
        case SIP_EVENT_ENDED:
            tail = OnLegEnded(step);
            break;
        case SIP_EVENT_PROGRESS:
        case SIP_EVENT_RINGING:
            OnLegRinging(step);
            break;
        case SIP_EVENT_ANSWERED:
            OnLegAnswered(step);
            break;
        case SIP_EVENT_INCOMING:
            if (step.voip && StartIncomingCall(step.id.c_str()) == 1)
                dialler_->SetCurrentType(CALL_TYPE_VOIP);
            break;
        case SIP_EVENT_SETTING_UP:
            if (!step.IncomingHolds() && step.voip)
                OnVoipLegSettingUp(step);
            break;
        default:
            break;
    }
    // A panel back at rest forgets the dual call's first ring.
    if (tail && GetCallState() == kIdle)
        dualFirstRing_.store(false);
}

void CallProcessingService::PublishLegEvent(const SipStep& step, int state, int reason) {
    PublishCallEvent(connection_, state, "", step.number.c_str(), step.id.c_str(), step.type,
                     reason);
}

void CallProcessingService::StopIncoming(int reason) {
    // The lock covers both the test and the call, so code that takes the same mutex cannot replace
    // incoming_ between them. Without an incoming call nothing happens.
    std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
    if (incoming_)
        incoming_->Stop(reason);
}

// Narrows a both-legs call to the leg that is left: CALL_TYPE_VOIP_AND_LINE with CALL_TYPE_LINE
// given becomes CALL_TYPE_LINE. Any other current type is kept, so a single-leg call passes
// through unchanged.
void CallProcessingService::KeepRemainingLeg(int remainingType) {
    if (dialler_->CurrentType() == CALL_TYPE_VOIP_AND_LINE)
        dialler_->SetCurrentType(static_cast<unsigned>(remainingType));
}

void CallProcessingService::OnLegFailed(const SipStep& step) {
    if (step.voip)
        OnVoipLegFailed(step);
    else if (step.line)
        OnLineLegFailed(step);
    if (step.type == CALL_TYPE_BLOCKED)
        step.LogLeg("[N] Reject incoming call to %s: end-to-end id: %s, alias: %s");
    // Runs after every failed leg, also for a type that is neither VoIP nor line.
    StopIncoming(step.reason);
}

void CallProcessingService::OnVoipLegFailed(const SipStep& step) {
    DialedNumberProcessing& dialler = *dialler_;
    if (step.IncomingHolds() || step.panel == kVoipRinging) {
        PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
        step.LogLeg(kEndingVoip);
        panelState_.store(kIdle);
    } else if (step.panel == kIdle) {
        // On an idle panel the pending type decides: it either ends the call or moves the dialler
        // to the other leg. With no VoIP leg placed, the failure changes nothing here.
        if (dialler.VoipLegPlaced() && EndsWithFirstLeg(step.pending)) {
            dialler.Reset();
            PublishLegEvent(step, CALL_EVENT_FAILED, END_REASON_NONE);
            step.LogLeg(kRejectVoip);
        } else if (dialler.VoipLegPlaced() && GoesOnToOtherLeg(step.pending)) {
            // No event goes out, since the call continues with the other leg.
            dialler.NextLeg(true);
            step.LogLeg(kRejectVoip);
        }
    } else if (step.panel == kVoipTalking) {
        PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
        CancelLineCall(END_REASON_PANEL);
        panelState_.store(kIdle);
        step.LogLeg(kEndingVoip);
    } else if (step.panel == kBothRinging) {
        panelState_.store(kLineTalking);
        // One leg of two has failed, so the report is LEG_CLOSED rather than FAILED, and the
        // current type shrinks to the line leg.
        KeepRemainingLeg(CALL_TYPE_LINE);
        PublishLegEvent(step, CALL_EVENT_LEG_CLOSED, step.reason);
    }
}

void CallProcessingService::OnLineLegFailed(const SipStep& step) {
    DialedNumberProcessing& dialler = *dialler_;
    if (step.callState == kIncomingRelayed) {
        CancelLineCall(END_REASON_PANEL);
        // FAILED is published only when NextLeg returns 1. The panel state is loaded afresh
        // because cancelling the line or moving the dialler may have changed it already.
        if (dialler.NextLeg(false) == 1 && panelState_.load() != kIdle)
            PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
        Log(kEndingIncomingToAt, step.reasonText, step.endToEndId.c_str(), IncomingAlias().c_str());
        panelState_.store(kIdle);
    } else if (step.callState == kIncomingPickedUp) {
        CancelLineCall(step.reason);
        if (dialler.NextLeg(false) == 1)
            PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
        panelState_.store(kIdle);
    } else if (step.panel == kIdle) {
        // For a line leg the two groups swap roles compared with OnVoipLegFailed: a pending VoIP
        // type moves the dialler on, while a pending line or both-legs type resets it and
        // publishes the failure.
        if (dialler.LineLegPlaced() && EndsWithFirstLeg(step.pending)) {
            dialler.NextLeg(false);
            step.LogLeg(kRejectAt);
        } else if (dialler.LineLegPlaced() && GoesOnToOtherLeg(step.pending)) {
            dialler.Reset();
            PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
            step.LogLeg(kRejectAt);
        }
    } else if (step.panel == kVoipRinging || step.panel == kBothRinging) {
        // The VoIP leg is still there, so nothing is published, and a panel at kBothRinging falls
        // back to kVoipRinging.
        panelState_.store(kVoipRinging);
        KeepRemainingLeg(CALL_TYPE_VOIP);
        step.LogLeg(kRejectAt);
    } else if (step.panel == kLineRinging || step.panel == kLineTalking) {
        CancelLineCall(step.reason);
        // The failure is published when NextLeg returns 1 and only logged otherwise. The panel
        // goes idle in both cases.
        if (dialler.NextLeg(false) == 1)
            PublishLegEvent(step, CALL_EVENT_FAILED, step.reason);
        else
            step.LogLeg(kRejectAt);
        panelState_.store(kIdle);
    }
}

bool CallProcessingService::OnLegEnded(const SipStep& step) {
    if (step.voip)
        return OnVoipLegEnded(step);
    if (step.line)
        OnLineLegEnded(step);
    return true;
}

bool CallProcessingService::OnVoipLegEnded(const SipStep& step) {
    DialedNumberProcessing& dialler = *dialler_;
    auto incomingLog = [&] {
        Log(step.reason == END_REASON_RING_TIMEOUT_RECEIVER
                ? "[N] Reject incoming call by %s: end-to-end id: %s, alias: %s"
                : "[N] Ending incoming call by %s: end-to-end id: %s, alias: %s",
            step.reasonText, step.endToEndId.c_str(), IncomingAlias().c_str());
    };
    if (step.callState == kIncomingRelayed) {
        KeepRemainingLeg(CALL_TYPE_LINE);
        StopIncoming(step.reason);
        PublishLegEvent(step, CALL_EVENT_ENDED, END_REASON_NONE);
        panelState_.store(kIdle);
        incomingLog();
    } else if (step.callState == kIncomingPickedUp) {
        StopIncoming(step.reason);
        CancelLineCall(END_REASON_PANEL);
        PublishLegEvent(step, CALL_EVENT_ENDED, step.reason);
        incomingLog();
        panelState_.store(kIdle);
    } else if (step.panel == kVoipRinging) {
        StopIncoming(step.reason);
        std::string second;
        // Settles the type before NextLeg runs: without a second number in the alias the call
        // becomes a plain VoIP one, unless it is already on the second account.
        if (!DialedNumberProcessing::SecondNumberOf(dialler.AliasValue(), &second) &&
            dialler.CurrentType() != CALL_TYPE_VOIP_SECOND_ACCOUNT) {
            dialler.SetCurrentType(CALL_TYPE_VOIP);
        }
        if (dialler.NextLeg(true) == 1)
            PublishLegEvent(step, CALL_EVENT_ENDED, step.reason);
        panelState_.store(kIdle);
    } else if (step.panel == kVoipTalking) {
        StopIncoming(step.reason);
        CancelLineCall(END_REASON_PANEL);
        PublishLegEvent(step, CALL_EVENT_ENDED, step.reason);
        panelState_.store(kIdle);
    } else if (step.panel == kLineTalking) {
        // The conversation on the handset line goes on: the panel state stays, and no event is
        // published.
        KeepRemainingLeg(CALL_TYPE_LINE);
        return false;
    } else if (step.panel == kBothRinging) {
        panelState_.store(kLineTalking);
        KeepRemainingLeg(CALL_TYPE_LINE);
        PublishLegEvent(step, CALL_EVENT_LEG_CLOSED, step.reason);
    }
    return true;
}

void CallProcessingService::OnLineLegEnded(const SipStep& step) {
    const bool lineHeld = step.panel == kLineRinging || step.panel == kLineTalking;
    // Done up front for the branches below that end the call. With both legs ringing and no
    // incoming call held, the incoming object is left alone.
    if (step.IncomingHolds() || lineHeld)
        StopIncoming(step.reason);
    if (step.callState == kIncomingRelayed) {
        PublishLegEvent(step, CALL_EVENT_ENDED, END_REASON_NONE);
        Log(kEndingIncomingToAt, EndReasonTexts(END_REASON_ENDED_BY_RECEIVER),
            step.endToEndId.c_str(), IncomingAlias().c_str());
        panelState_.store(kIdle);
    } else if (step.callState == kIncomingPickedUp) {
        PublishLegEvent(step, CALL_EVENT_ENDED, END_REASON_NONE);
        panelState_.store(kIdle);
    } else if (lineHeld) {
        if (step.panel == kLineRinging)
            KeepRemainingLeg(CALL_TYPE_VOIP);
        PublishLegEvent(step, CALL_EVENT_ENDED, END_REASON_NONE);
        Log(kEndingAt, step.reasonText, step.endToEndId.c_str(), IncomingAlias().c_str());
        panelState_.store(kIdle);
    } else if (step.panel == kBothRinging) {
        panelState_.store(kVoipTalking);
        // The VoIP leg is left, so only the log records the end of the line leg.
        KeepRemainingLeg(CALL_TYPE_VOIP);
        Log("[N] Reject AT call by panel: end-to-end id: %s, alias: %s", step.endToEndId.c_str(),
            step.id.c_str());
    }
}

// Moves the panel according to the legs that have rung so far. Progress and ringing both arrive
// here: for a plain VoIP call the first takes the panel from kIdle to kVoipRinging, and the second
// then matches no branch, so RINGING is not published again.
void CallProcessingService::OnLegRinging(const SipStep& step) {
    const std::string apartment = dialler_->Apartment();
    if (!apartment.empty())
        SetIncomingAlias(apartment.c_str());
    // While an incoming call holds, no RINGING is published. A relayed call only gets its type
    // widened when the event's type includes a line leg, and a picked-up one ignores the ring.
    if (step.callState == kIncomingRelayed) {
        if (HasLineLegCallType(step.type))
            dialler_->SetCurrentType(CALL_TYPE_VOIP_AND_LINE);
    } else if (step.callState == kIncomingPickedUp) {
    } else if (step.panel == kIdle && step.voip) {
        panelState_.store(kVoipRinging);
        PublishLegEvent(step, CALL_EVENT_RINGING, END_REASON_NONE);
        // Marks the first ring of a dual call, so that the next one can be told from it.
        if (step.pending == CALL_TYPE_DUAL)
            dualFirstRing_.store(true);
    } else if (step.panel == kIdle && step.line) {
        panelState_.store(kLineRinging);
        PublishLegEvent(step, CALL_EVENT_RINGING, END_REASON_NONE);
    } else if (step.panel == kVoipRinging && step.type == CALL_TYPE_DUAL && dualFirstRing_.load()) {
        // The second ring of a dual call is published once, with the panel kept at kVoipRinging.
        // This branch must stand before the line test, which could otherwise take the same event
        // and move the panel to kBothRinging.
        PublishLegEvent(step, CALL_EVENT_RINGING, END_REASON_NONE);
        dualFirstRing_.store(false);
    } else if (step.panel == kVoipRinging && step.line) {
        panelState_.store(kBothRinging);
        PublishLegEvent(step, CALL_EVENT_RINGING, END_REASON_NONE);
    } else if (step.panel == kLineRinging && step.voip) {
        panelState_.store(kBothRinging);
        PublishLegEvent(step, CALL_EVENT_RINGING, END_REASON_NONE);
    }
}

void CallProcessingService::OnLegAnswered(const SipStep& step) {
    DialedNumberProcessing& dialler = *dialler_;
    bool keepAnalog;
    {
        // The lock is held only to copy the flag, not across the cancelling and publishing below.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        keepAnalog = settings_.Record().common.keepAnalogCalling != 0;
    }
    if (step.voip) {
        // With analog calling kept, the handset line of a both-legs call rings on.
        if (!(keepAnalog && step.pending == CALL_TYPE_VOIP_AND_LINE)) {
            dialler.Reset();
            CancelLineCall(END_REASON_VOIP_PICKED_UP);
        }
        if (step.panel != kVoipTalking)
            Log(kGeneralStart, step.endToEndId.c_str(), step.id.c_str());
        panelState_.store(kVoipTalking);
        // With analog calling kept the line may still be ringing, so the type is not narrowed.
        if (!keepAnalog)
            KeepRemainingLeg(CALL_TYPE_VOIP);
    } else if (step.line) {
        dialler.Reset();
        CancelSipCall(END_REASON_AT_PICKED_UP);
        panelState_.store(kLineTalking);
        KeepRemainingLeg(CALL_TYPE_LINE);
        if (step.callState == kLineRinging)
            Log(kGeneralStart, step.endToEndId.c_str(), step.id.c_str());
    } else {
        // An answer of neither kind puts the panel at rest, yet it is still published below.
        panelState_.store(kIdle);
    }
    PublishLegEvent(step, CALL_EVENT_ANSWERED, END_REASON_NONE);
}

// Covers three panel states: idle and VoIP ringing lead to kVoipRinging, line ringing to
// kBothRinging. In other states, such as a conversation, the event changes nothing.
void CallProcessingService::OnVoipLegSettingUp(const SipStep& step) {
    if (step.panel == kIdle || step.panel == kVoipRinging) {
        panelState_.store(kVoipRinging);
        PublishLegEvent(step, CALL_EVENT_SETTING_UP, END_REASON_NONE);
    } else if (step.panel == kLineRinging) {
        panelState_.store(kBothRinging);
        PublishLegEvent(step, CALL_EVENT_SETTING_UP, END_REASON_NONE);
    }
}
