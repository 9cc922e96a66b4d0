// libSaffrel: the programs' MQTT client over libmosquitto (one network thread per client, which
// runs every callback and reconnects by itself) and the local broker accounts of the programs.
#pragma once

#include <atomic>
#include <cstdint>

// Values of MqttClientContext::state.
enum MqttClientState : int {
    kMqttStateIdle = 0,        // no client, or the connection is down
    kMqttStateConnecting = 1,  // an attempt is under way
    kMqttStateConnected = 2,
};

// Results of the client calls: 0 or one of libmosquitto's error codes (mosq_err_t); these are the
// ones the library produces itself.
enum MqttResult : int {
    kMqttOk = 0,
    kMqttErrNoMem = 1,
    kMqttErrInvalid = 3,  // null context, bad topic, negative length
    kMqttErrNoConn = 4,   // no client for the context, or it is not connected right now
};

struct MqttClientContext;

// Asked on the network thread before an incoming message is copied or handed to the message
// callback, with its topic and payload length; zero drops the message there.
using MqttMessageAdmission = int (*)(MqttClientContext* ctx, const char* topic, int length);

// The caller's identity of one client. The library keeps `handle` and `state`; it never touches
// `user`. `admit`, when the caller sets it before InitMqttClient, bounds what the client takes.
// Zero-initialised by its default member initialisers.
struct MqttClientContext {
    uint32_t handle = 0;  // serial number of the current client, 0 when none was started
    void* user = nullptr;
    std::atomic<int> state{kMqttStateIdle};
    MqttMessageAdmission admit = nullptr;
};

// One received message. The payload is never null and a NUL byte follows its `length` bytes, so
// text payloads can be read as C strings; both pointers are valid during the callback only.
struct MqttMessage {
    const char* topic;
    const char* payload;
    int length;
};

using MqttClientCallback = void (*)(MqttClientContext* ctx);
using MqttMidCallback = void (*)(MqttClientContext* ctx, int mid);
using MqttMessageCallback = void (*)(MqttClientContext* ctx, const MqttMessage* message);

// Starts a client for ctx (a client that ctx already has is closed first) and returns at once; the
// network thread then connects and keeps reconnecting about once a second until CloseMqttClient.
// The environment variable PANEL_BROKER_PORT, when set, replaces `port`. `account` is the base of
// the client id (made unique per process and client); `user`/`password` may be null (no login).
// Callbacks (any may be null), all on the client's network thread, one at a time:
//   created(ctx) once when the thread starts;
//   lost(ctx) when an established connection drops (state is no longer connected);
//   connected(ctx) after each successful connection (state is already kMqttStateConnected);
//   failed(ctx) on every failed attempt (broker down, login refused, no answer);
//   subscribed(ctx, mid) and published(ctx, mid) when the broker acknowledged them;
//   message(ctx, message) for each incoming message.
// Returns kMqttOk when the thread was started.
int InitMqttClient(MqttClientContext* ctx, const char* host, int port, const char* account,
                   const char* user, const char* password, MqttClientCallback created,
                   MqttClientCallback lost, MqttClientCallback connected, MqttClientCallback failed,
                   MqttMidCallback subscribed, MqttMidCallback published,
                   MqttMessageCallback message);

// Subscribes the `count` topic filters at `qos` (count 0 sends nothing and succeeds); the
// subscribed callback comes once the broker acknowledged all of them. A message that matches
// several filters reaches the message callback once.
int MqttSubscribe(MqttClientContext* ctx, int qos, int count, const char* const* topics);
// Publishes `text` without its terminator. Safe from any thread. Nothing is queued while the
// client is not connected: the call then fails with kMqttErrNoConn.
int MqttPublish(MqttClientContext* ctx, int qos, int retain, const char* topic, const char* text);
// Publishes exactly `length` bytes (data may be null when length is 0). Same rules as MqttPublish.
int MqttPublishRaw(MqttClientContext* ctx, int qos, int retain, const char* topic, const void* data,
                   int length);

// Request tags: a program sends a request with a tag (carried as the message's MQTT 5 correlation
// data, so the payload stays as it is), and whatever the answering program publishes while it
// handles that message carries the same tag back. A requester thus knows its own answer from a
// late answer to a request it gave up on, and from another program's. 0 is no tag.
using MqttTag = uint64_t;
// A new tag, unique to this process run (a random prefix and a counter), never 0.
MqttTag MqttNewTag();
// The tag the calling thread's publishes carry: on a network thread, the tag of the message being
// handled; elsewhere 0 unless set. MqttSetCurrentTag returns the one it replaces.
MqttTag MqttCurrentTag();
MqttTag MqttSetCurrentTag(MqttTag tag);

// Send times: a publish made while the calling thread stamps its publishes carries the moment it
// was made beside the payload, on the monotonic clock every program of the panel shares, so that
// its handler can tell how long it was under way (a command may wait behind a program that was
// stopped or busy). Milliseconds; 0 is no stamp.
int64_t MqttMonotonicMs();
// The send time of the message the calling thread handles; 0 when it carries none.
int64_t MqttCurrentSentMs();
// Turns the stamping of the calling thread's publishes on or off; returns the state it replaces.
bool MqttSetStampPublishes(bool on);

// Non-zero while a client for ctx exists (from InitMqttClient until CloseMqttClient).
int MqttClientExists(MqttClientContext* ctx);
// Disconnects and releases the client of ctx and sets its state to idle; no callback of it runs
// after this returns, except the one this is called from. Harmless when there is none. From any
// thread, its own callbacks included (the network thread then finishes on its own), and
// concurrently with publishing.
void CloseMqttClient(MqttClientContext* ctx);

// Local broker account of a program: user = account + suffix; the password is derived from the
// user name with HMAC-SHA256 keyed by the device secret "/storage0/Saffrel.key" (created once,
// root-only, when missing) as 43 base64url characters. Buffers hold 64 bytes each; `password` may
// be null when only the user name is wanted. Returns 0, writing nothing, when the account is empty,
// the user name does not fit with its NUL, a name character is a blank, control or ':', or the
// secret cannot be read or created (a secret of the wrong size is reported and replaced).
int BuildMqttLocalAccountCredentials(const char* account, const char* suffix, char* user,
                                     char* password);

// Writes "user <localUser>\n<aclRules>\n\n" at `out` (NUL-terminated, the caller sizes it) and
// returns the bytes written without the NUL. Lines of aclRules that start (after blanks) with
// "#role_" are left out, so a program account never reads back as a panel user. A null or
// malformed user name writes an empty text and returns 0.
int BuildMqttLocalAccountAcl(const char* localUser, const char* aclRules, char* out);

// Creates the device secret when it is missing or damaged (from `value` mixed with fresh random
// bytes) and returns non-zero: the programs' passwords changed, so the broker files must be
// written again and the broker restarted. Returns 0 and changes nothing when a good secret exists
// (or when it cannot be written).
int StoreLocalAccountsPassword(uint64_t value);
