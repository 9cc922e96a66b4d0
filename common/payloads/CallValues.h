// The numbers the call payloads carry: the states of "events/call", "events/sip" and the panel's
// incoming-call answers, the call types, the end reasons, the leg kinds of the work log's calling
// records and the handset-line check's kinds and results. Every process compares and writes them
// by these names.
#pragma once

// "state" of "events/call": a step of the call as the panel publishes it.
enum CallEventState : int {
    CALL_EVENT_NONE = 0,                    // no call event yet
    CALL_EVENT_TYPING = 1,                  // a number is typed, or a gate-mode house was accepted
    CALL_EVENT_ENDED = 2,                   // the call ended, or a leg ended for good
    CALL_EVENT_ANSWERED = 3,                // a leg was answered
    CALL_EVENT_SOS_DIALLED = 4,             // the SOS button started a call
    CALL_EVENT_CONCIERGE_DIALLED = 5,       // the concierge button started a call
    CALL_EVENT_OUTSIDE_BUTTON_DIALLED = 6,  // the outside button dialled its number
    CALL_EVENT_RINGING = 7,                 // a leg rings
    CALL_EVENT_RELAYED_TO_LINE = 8,         // an incoming SIP call goes on to a handset line
    CALL_EVENT_PICKED_UP_BY_PANEL = 9,      // an incoming SIP call was taken by the panel itself
    CALL_EVENT_APARTMENT_BLOCKED = 10,      // the dialled apartment is blocked
    CALL_EVENT_FAILED = 11,                 // a leg failed or was rejected before an answer
    CALL_EVENT_NOT_FOUND = 12,              // no alias, or a wrong dial number
    CALL_EVENT_CODE_TYPING = 13,            // an unlock code is typed
    CALL_EVENT_LEG_CLOSED = 14,             // a leg was closed
    CALL_EVENT_SETTING_UP = 15,             // a VoIP leg is being set up
    CALL_EVENT_PLACED = 16,                 // a call was placed
};

// "state" of "events/sip": a call leg's change, from the SIP agent for VoIP legs and from the panel
// for handset-line legs; "events/sip/registration" carries the registration states.
enum SipEventState : int {
    SIP_EVENT_IDLE = 0,
    SIP_EVENT_FAILED = 1,  // a leg failed before an answer; a registration failed
    SIP_EVENT_REGISTERED = 2,
    SIP_EVENT_ENDED = 3,
    SIP_EVENT_PROGRESS = 4,  // the leg rings, as with SIP_EVENT_RINGING
    SIP_EVENT_RINGING = 5,
    SIP_EVENT_ANSWERED = 6,
    SIP_EVENT_INCOMING = 7,  // a SIP call comes into the panel
    SIP_EVENT_SETTING_UP = 9,
    SIP_EVENT_UNREGISTERED = 10,
    SIP_EVENT_CLOSED = 11,
};

// "state" of the panel's answer on "events/sip/incoming": whether it relays an incoming SIP call to
// a handset line.
enum IncomingAnswer : int {
    INCOMING_ANSWER_REFUSED = 1,
    INCOMING_ANSWER_RELAYED = 2,
    INCOMING_ANSWER_BUSY = 8,  // the panel holds a call already
};

// "type" of calls: the call type ("ct") of an alias record, which decides the legs a number places,
// and the type a leg's events carry.
enum CallType : int {
    CALL_TYPE_VOIP = 0,           // VoIP leg to the first number (the first SIP account)
    CALL_TYPE_LINE = 1,           // handset-line leg; also the type of every handset-line event
    CALL_TYPE_VOIP_AND_LINE = 2,  // VoIP to the first number and the line to the second at once
    // VoIP to the first number, the line to the second after the delay (the default delays).
    CALL_TYPE_VOIP_THEN_LINE_10S = 3,
    CALL_TYPE_VOIP_THEN_LINE_20S = 4,
    CALL_TYPE_VOIP_THEN_LINE_30S = 5,
    CALL_TYPE_VOIP_THEN_LINE_60S = 6,
    CALL_TYPE_VOIP_THEN_LINE_120S = 7,
    // The line to the first number, VoIP to the second after the delay.
    CALL_TYPE_LINE_THEN_VOIP_10S = 8,
    CALL_TYPE_LINE_THEN_VOIP_20S = 9,
    CALL_TYPE_LINE_THEN_VOIP_30S = 10,
    CALL_TYPE_LINE_THEN_VOIP_60S = 11,
    CALL_TYPE_LINE_THEN_VOIP_120S = 12,
    CALL_TYPE_VOIP_SECOND_ACCOUNT = 64,  // VoIP through the second SIP account
    CALL_TYPE_LOCAL_VOIP = 100,          // the local VoIP leg
    CALL_TYPE_BLOCKED = 101,             // the apartment is blocked: nothing is placed
    CALL_TYPE_DUAL = 120,                // remote and local VoIP legs at once
};

// The call types with a later leg; the dial delays are indexed from the first of them.
inline bool IsVoipThenLineCallType(int type) {
    return type >= CALL_TYPE_VOIP_THEN_LINE_10S && type <= CALL_TYPE_VOIP_THEN_LINE_120S;
}

inline bool IsLineThenVoipCallType(int type) {
    return type >= CALL_TYPE_LINE_THEN_VOIP_10S && type <= CALL_TYPE_LINE_THEN_VOIP_120S;
}

// "type" of "events/sip/registration" and of the SIP agent's registration events: the account.
enum SipAccountType : int {
    SIP_ACCOUNT_FIRST = CALL_TYPE_VOIP,
    SIP_ACCOUNT_SECOND = CALL_TYPE_VOIP_SECOND_ACCOUNT,
};

// The call types whose first leg is VoIP, and those whose first leg is the handset line.
inline bool IsVoipFirstCallType(int type) {
    return type == CALL_TYPE_VOIP || type == CALL_TYPE_VOIP_AND_LINE ||
           IsVoipThenLineCallType(type) || type == CALL_TYPE_VOIP_SECOND_ACCOUNT ||
           type == CALL_TYPE_LOCAL_VOIP || type == CALL_TYPE_DUAL;
}

inline bool IsLineFirstCallType(int type) {
    return type == CALL_TYPE_LINE || IsLineThenVoipCallType(type);
}

// The call types with a handset-line leg.
inline bool HasLineLegCallType(int type) {
    return IsLineFirstCallType(type) || type == CALL_TYPE_VOIP_AND_LINE;
}

// The call types whose alias carries a handset-line number beside its SIP number.
inline bool HasLineNumberCallType(int type) {
    return type >= CALL_TYPE_LINE && type <= CALL_TYPE_LINE_THEN_VOIP_120S;
}

// The call types that place a second leg after a delay.
inline bool HasLaterLegCallType(int type) {
    return IsVoipThenLineCallType(type) || IsLineThenVoipCallType(type);
}

// The types an alias may carry; any other counts as CALL_TYPE_VOIP.
inline bool IsKnownCallType(unsigned type) {
    return type <= CALL_TYPE_LINE_THEN_VOIP_120S || type == CALL_TYPE_VOIP_SECOND_ACCOUNT ||
           type == CALL_TYPE_LOCAL_VOIP || type == CALL_TYPE_BLOCKED || type == CALL_TYPE_DUAL;
}

// "reason" of call events and of "controls/sip/cancel" and "controls/sip/cancel/alias"; the texts
// are in EndReasonTexts.
enum EndReason : int {
    END_REASON_NONE = 0,
    END_REASON_RING_REJECT_CALLER = 1,
    END_REASON_AT_PICKED_UP = 2,
    END_REASON_RING_TIMEOUT_CALLER = 3,
    END_REASON_ANSWERED_ON_ANOTHER_LINE = 4,
    END_REASON_APARTMENT_BLOCKED_CALLER = 5,
    END_REASON_RING_TIMEOUT_RECEIVER = 6,
    END_REASON_APARTMENT_BLOCKED_RECEIVER = 7,
    END_REASON_ERROR_CALLER = 8,
    END_REASON_ERROR_RECEIVER = 9,
    END_REASON_CALL_TIMEOUT_CALLER = 10,
    END_REASON_CALL_TIMEOUT_RECEIVER = 11,
    END_REASON_RING_REJECT_RECEIVER = 12,
    END_REASON_ENDED_BY_CALLER = 13,
    END_REASON_ENDED_BY_RECEIVER = 14,
    END_REASON_SOS_CALLER = 15,
    END_REASON_CONCIERGE_CALLER = 16,
    END_REASON_SOS_RECEIVER = 18,
    END_REASON_CONCIERGE_RECEIVER = 19,
    END_REASON_LINE_BUSY_RECEIVER = 20,
    END_REASON_LINE_BUSY_CALLER = 21,
    END_REASON_DEFERRED_TO_SECOND_NUMBER = 22,
    END_REASON_SIP_ACCOUNT_CHANGED_CALLER = 23,
    END_REASON_REBOOT_CALLER = 24,
    END_REASON_PRE_CANCEL = 25,
    END_REASON_EMERGENCY_MODE_CALLER = 26,
    END_REASON_CUSTOM_MODE_CALLER = 27,
    END_REASON_CANCELED_FROM_API_CALLER = 28,
    END_REASON_CANCELED_FROM_WEB_CALLER = 29,
    END_REASON_OPEN_DOOR_TIMER_CALLER = 30,
    END_REASON_API_CHECK_CALLER = 31,
    END_REASON_PANEL = 32,
    END_REASON_EMERGENCY_MODE_RECEIVER = 33,
    END_REASON_CUSTOM_MODE_RECEIVER = 34,
    END_REASON_CANCELED_FROM_API_RECEIVER = 35,
    END_REASON_CANCELED_FROM_WEB_RECEIVER = 36,
    END_REASON_OPEN_DOOR_TIMER_RECEIVER = 37,
    END_REASON_API_CHECK_RECEIVER = 38,
    // Cancel requests without a direction: the call processing makes them a caller's or a
    // receiver's reason before anything shows them.
    END_REASON_CANCEL_FROM_API = 39,
    END_REASON_CANCEL_FROM_WEB = 40,
    END_REASON_CANCEL_BY_OPEN_DOOR_TIMER = 41,
    END_REASON_VOIP_PICKED_UP = 42,
    END_REASON_REBOOT_RECEIVER = 43,
    END_REASON_SIP_ACCOUNT_CHANGED_RECEIVER = 44,
    // The SIP agent's registration results.
    END_REASON_UNREGISTERING = 101,
    END_REASON_REGISTER_FORBIDDEN = 102,
    END_REASON_REGISTER_NOT_FOUND = 103,
    END_REASON_REGISTER_TIMEOUT = 104,
    END_REASON_REGISTER_SERVER_ERROR = 105,
    END_REASON_REGISTER_UNKNOWN = 106,
};

// The leg kinds of the work log's calling records: the call types of the legs placed, and two kinds
// of their own for incoming calls.
enum CallLegKind : int {
    CALL_LEG_VOIP = CALL_TYPE_VOIP,
    CALL_LEG_LINE = CALL_TYPE_LINE,
    CALL_LEG_LOCAL_VOIP = CALL_TYPE_LOCAL_VOIP,
    CALL_LEG_DUAL = CALL_TYPE_DUAL,
    CALL_LEG_RELAYED_INCOMING = 250,  // an incoming SIP call relayed to a handset line
    CALL_LEG_INCOMING = 251,          // an incoming SIP call picked up by the panel
};

// "type" of "device/ukd/check": the kind of check asked for.
enum LineCheckKind : int {
    LINE_CHECK_READABLE = 1,  // the answers carry readable messages
};

// "status" of "device/ukd/status": the result of a handset-line check.
enum LineCheckStatus : int {
    LINE_STATUS_FAILED = 0,
    LINE_STATUS_ERROR = 1,
    LINE_STATUS_BUSY = 2,
    LINE_STATUS_BLOCKED = 3,
    LINE_STATUS_NOT_FOUND = 4,
    LINE_STATUS_OUT_OF_RANGE = 5,
};
