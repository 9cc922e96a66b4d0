// The state machine of both kinds of call leg: every "events/sip" message, from the SIP agent for
// VoIP legs and from the panel itself for handset-line legs.
#include <cstdint>
#include <string>

#include "common/payloads/CallEventModel.h"
#include "common/payloads/EndReasonTexts.h"
#include "intercom/calls/CallEvents.h"
#include "intercom/calls/CallProcessingService.h"
#include "intercom/calls/DialedNumberProcessing.h"
#include "intercom/calls/IncomingCallProcessing.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/Log.h"

namespace {

bool IsVoipClass(int type) {
    switch (type) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 64:
        case 100:
        case 120:
            return true;
        default:
            return false;
    }
}

bool IsLineClass(int type) {
    return type == 1 || (type >= 8 && type <= 12);
}

struct SipEvent {
    int state;
    int type;
    int reason;
    std::string number;
    std::string id;
};

}  // namespace

void CallProcessingService::OnSipEvents(const char* payload) {
    SipEventModel model;
    if (payload == nullptr || !model.FromJsonString(payload, -1))
        return;
    const SipEvent e{model.state->value, model.type->value,
                     static_cast<uint8_t>(model.reason->value), model.number->value,
                     model.id->value};
    const bool voip = IsVoipClass(e.type);
    const bool line = IsLineClass(e.type);
    DialedNumberProcessing& dialler = *dialler_;
    const char* reasonText = EndReasonTexts(e.reason);
    const std::string endToEndId = dialler.GetEndToEndId();
    auto event = [&](int state, int reason) {
        PublishCallEvent(connection_, state, "", e.number.c_str(), e.id.c_str(), e.type, reason);
    };
    auto logWith = [&](const char* format, const char* text) {
        Log(format, text, endToEndId.c_str(), e.id.c_str());
    };
    auto stopIncoming = [&](int reason) {
        std::lock_guard<std::recursive_mutex> lock(objectsMutex_);
        if (incoming_)
            incoming_->Stop(reason);
    };
    auto demoteDual = [&](unsigned to) {
        if (dialler.CurrentType() == 2)
            dialler.SetCurrentType(to);
    };
    const unsigned callState = GetCallState();
    const unsigned panel = panelState_.load();
    const unsigned pending = dialler.PendingType();
    bool tail = true;

    switch (e.state) {
        case 11:
            event(14, e.reason);
            break;
        case 1:
            if (voip) {
                if (callState == 5 || callState == 6) {
                    event(11, e.reason);
                    logWith("[N] Ending VoIP call by %s: end-to-end id: %s, alias: %s", reasonText);
                    panelState_.store(0);
                } else if (panel == 0) {
                    if (dialler.VoipLegPlaced() && (pending == 0 || pending == 64)) {
                        dialler.Reset();
                        event(11, 0);
                        logWith("[N] Reject VoIP call by %s: end-to-end id: %s, alias: %s",
                                reasonText);
                    } else if (dialler.VoipLegPlaced() && (pending == 1 || pending == 2)) {
                        dialler.NextLeg(true);
                        logWith("[N] Reject VoIP call by %s: end-to-end id: %s, alias: %s",
                                reasonText);
                    }
                } else if (panel == 1) {
                    event(11, e.reason);
                    logWith("[N] Ending VoIP call by %s: end-to-end id: %s, alias: %s", reasonText);
                    panelState_.store(0);
                } else if (panel == 2) {
                    event(11, e.reason);
                    CancelLineCall(32);
                    panelState_.store(0);
                    logWith("[N] Ending VoIP call by %s: end-to-end id: %s, alias: %s", reasonText);
                } else if (panel == 7) {
                    panelState_.store(4);
                    demoteDual(1);
                    event(14, e.reason);
                }
            } else if (line) {
                const char* rejectAt = "[N] Reject AT call by %s: end-to-end id: %s, alias: %s";
                if (callState == 5) {
                    CancelLineCall(32);
                    if (dialler.NextLeg(false) == 1 && panelState_.load() != 0)
                        event(11, e.reason);
                    Log("[N] Ending incoming call to AT by %s: end-to-end id: %s, alias: %s",
                        reasonText, endToEndId.c_str(), IncomingAlias().c_str());
                    panelState_.store(0);
                } else if (callState == 6) {
                    CancelLineCall(e.reason);
                    if (dialler.NextLeg(false) == 1)
                        event(11, e.reason);
                    panelState_.store(0);
                } else if (panel == 0) {
                    if (dialler.LineLegPlaced() && (pending == 0 || pending == 64)) {
                        dialler.NextLeg(false);
                        logWith(rejectAt, reasonText);
                    } else if (dialler.LineLegPlaced() && (pending == 1 || pending == 2)) {
                        dialler.Reset();
                        event(11, e.reason);
                        logWith(rejectAt, reasonText);
                    }
                } else if (panel == 1 || panel == 7) {
                    panelState_.store(1);
                    demoteDual(0);
                    logWith(rejectAt, reasonText);
                } else if (panel == 3 || panel == 4) {
                    CancelLineCall(e.reason);
                    if (dialler.NextLeg(false) == 1)
                        event(11, e.reason);
                    else
                        logWith(rejectAt, reasonText);
                    panelState_.store(0);
                }
            }
            if (e.type == 101)
                logWith("[N] Reject incoming call to %s: end-to-end id: %s, alias: %s", reasonText);
            stopIncoming(e.reason);
            break;
        case 3:
            if (voip) {
                const bool rejected = e.reason == 6;
                auto incomingLog = [&] {
                    Log(rejected ? "[N] Reject incoming call by %s: end-to-end id: %s, alias: %s"
                                 : "[N] Ending incoming call by %s: end-to-end id: %s, alias: %s",
                        reasonText, endToEndId.c_str(), IncomingAlias().c_str());
                };
                if (callState == 5) {
                    demoteDual(1);
                    stopIncoming(e.reason);
                    event(2, 0);
                    panelState_.store(0);
                    incomingLog();
                } else if (callState == 6) {
                    stopIncoming(e.reason);
                    CancelLineCall(32);
                    event(2, e.reason);
                    incomingLog();
                    panelState_.store(0);
                } else if (panel == 1) {
                    stopIncoming(e.reason);
                    std::string second;
                    if (!DialedNumberProcessing::SecondNumberOf(dialler.AliasValue(), &second) &&
                        dialler.CurrentType() != 64) {
                        dialler.SetCurrentType(0);
                    }
                    if (dialler.NextLeg(true) == 1)
                        event(2, e.reason);
                    panelState_.store(0);
                } else if (panel == 2) {
                    stopIncoming(e.reason);
                    CancelLineCall(32);
                    event(2, e.reason);
                    panelState_.store(0);
                } else if (panel == 4) {
                    demoteDual(1);
                    tail = false;
                } else if (panel == 7) {
                    panelState_.store(4);
                    demoteDual(1);
                    event(14, e.reason);
                }
            } else if (line) {
                if (callState == 5 || callState == 6 || panel == 3 || panel == 4)
                    stopIncoming(e.reason);
                const char* endingAt = "[N] Ending AT call by %s: end-to-end id: %s, alias: %s";
                if (callState == 5) {
                    event(2, 0);
                    Log("[N] Ending incoming call to AT by %s: end-to-end id: %s, alias: %s",
                        EndReasonTexts(14), endToEndId.c_str(), IncomingAlias().c_str());
                    panelState_.store(0);
                } else if (callState == 6) {
                    event(2, 0);
                    panelState_.store(0);
                } else if (panel == 3 || panel == 4) {
                    if (panel == 3)
                        demoteDual(0);
                    event(2, 0);
                    Log(endingAt, reasonText, endToEndId.c_str(), IncomingAlias().c_str());
                    panelState_.store(0);
                } else if (panel == 7) {
                    panelState_.store(2);
                    demoteDual(0);
                    Log("[N] Reject AT call by panel: end-to-end id: %s, alias: %s",
                        endToEndId.c_str(), e.id.c_str());
                }
            }
            break;
        case 4:
        case 5: {
            const std::string apartment = dialler.Apartment();
            if (!apartment.empty())
                SetIncomingAlias(apartment.c_str());
            if (callState == 5) {
                if (e.type == 1 || e.type == 2 || (e.type >= 8 && e.type <= 12))
                    dialler.SetCurrentType(2);
            } else if (callState == 6) {
            } else if (panel == 0 && voip) {
                panelState_.store(1);
                event(7, 0);
                if (pending == 120)
                    dualFirstRing_.store(true);
            } else if (panel == 0 && line) {
                panelState_.store(3);
                event(7, 0);
            } else if (panel == 1 && e.type == 120 && dualFirstRing_.load()) {
                event(7, 0);
                dualFirstRing_.store(false);
            } else if (panel == 1 && line) {
                panelState_.store(7);
                event(7, 0);
            } else if (panel == 3 && voip) {
                panelState_.store(7);
                event(7, 0);
            }
            break;
        }
        case 6: {
            bool keepAnalog;
            {
                std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
                keepAnalog = settings_.Record().common.keepAnalogCalling != 0;
            }
            if (voip) {
                if (!(keepAnalog && pending == 2)) {
                    dialler.Reset();
                    CancelLineCall(42);
                }
                if (panel != 2) {
                    Log("[N] General start call: end-to-end id: %s, alias: %s", endToEndId.c_str(),
                        e.id.c_str());
                }
                panelState_.store(2);
                if (!keepAnalog)
                    demoteDual(0);
            } else if (line) {
                dialler.Reset();
                CancelSipCall(2);
                panelState_.store(4);
                demoteDual(1);
                if (callState == 3) {
                    Log("[N] General start call: end-to-end id: %s, alias: %s", endToEndId.c_str(),
                        e.id.c_str());
                }
            } else {
                panelState_.store(0);
            }
            event(3, 0);
            break;
        }
        case 7:
            if (voip && StartIncomingCall(e.id.c_str()) == 1)
                dialler.SetCurrentType(0);
            break;
        case 9:
            if (callState != 5 && callState != 6 && voip) {
                if (panel == 0 || panel == 1) {
                    panelState_.store(1);
                    event(15, 0);
                } else if (panel == 3) {
                    panelState_.store(7);
                    event(15, 0);
                }
            }
            break;
        default:
            break;
    }
    if (tail && GetCallState() == 0)
        dualFirstRing_.store(false);
}
