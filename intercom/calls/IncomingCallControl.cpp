// The call processing service's two steps of a SIP call coming into the panel: the accept step of
// "controls/sip/incoming" and the start step of "events/sip" state 7.
#include <string>

#include "common/payloads/CallValues.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "intercom/calls/UkdProcessing.h"
#include "log/Log.h"

// Accept returns nothing, so its outcome is read back from the state it leaves behind. The panel
// takes the call only when idle and not mode locked; otherwise Accept is not run and the busy
// answer further down may follow.
void CallProcessingService::AcceptIncomingCall(const char* alias, const char* endToEndId) {
    Log("[I] CallProcessingService::AcceptIncomingCall");
    IncomingCallProcessing& incoming = Incoming();
    const std::string key = alias != nullptr ? alias : "";
    if (GetCallState() == kIdle && !modeLocked_.load()) {
        if (!key.empty())
            SetIncomingAlias(key.c_str());
        if (lineCheckActive_.load()) {
            // The incoming call takes the line over from the check.
            dialler_->Reset();
            PublishLineStatus(LINE_STATUS_BUSY);
        }
        if (voltageCheckPending_.load())
            RepeatVoltageFrame();
        incoming.Accept(key.c_str(), endToEndId);
        Log("[N] General start call: end-to-end id: %s, alias: %s",
            dialler_->GetEndToEndId().c_str(), key.c_str());
    }
    // A fresh accepting state means that the answer has been handled in Accept or is left to its
    // alias search, so no busy answer may follow. When Accept ended in kFailed, control falls
    // through and RejectBusy also returns that state to kIdle.
    if (incoming.IsAccepting())
        return;
    incoming.RejectBusy();
    Log("[I] CallProcessingService::AcceptIncomingCall. line busy");
    Log("[N] Reject incoming call to AT by panel: end-to-end id: %s, alias: %s",
        dialler_->GetEndToEndId().c_str(), key.c_str());
}

// Returns 0 when the call is refused and 1 once the start step has run. A 1 does not promise a
// placed leg: StartCall can still end in kFailed, and a relay to the line is finished later by the
// alias search.
int CallProcessingService::StartIncomingCall(const char* alias) {
    Log("[I] CallProcessingService::StartIncomingCall");
    IncomingCallProcessing& incoming = Incoming();
    const std::string key = alias != nullptr ? alias : "";
    bool refused = false;
    // IsAccepting is also false when the accept step is older than kStateLifetimeMs, so a start
    // that comes too late is refused here.
    if (!incoming.IsAccepting()) {
        // A refusal answers this caller only: a call in progress goes on.
        incoming.Refuse();
        Log("[I] CallProcessingService::StartIncomingCall. line error ");
        refused = true;
    } else if (incoming.IsRelayedToLine() || incoming.IsPickedUp() || panelState_.load() != kIdle ||
               modeLocked_.load()) {
        incoming.Refuse();
        Log("[I] CallProcessingService::StartIncomingCall. line busy");
        refused = true;
    }
    if (refused) {
        Log("[N] Reject incoming call by panel: end-to-end id: %s, alias: %s",
            dialler_->GetEndToEndId().c_str(), key.c_str());
        return 0;
    }
    {
        // The lock covers the notifier only and is released before StartCall runs.
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (notifier_ && notifier_->IsPlaying())
            notifier_->StopLeg(true);
    }
    incoming.StartCall(key.c_str());
    return 1;
}
