/*
 * Turns broker messages about the panel into stored state and into camera snapshots sent over FTP.
 * OnMessage picks a handler by topic, and the handler updates a field or maps the event to a photo
 * code for StartPhotoEventThread. A worker thread then checks the code against the enabled list in
 * ProcessPhotoEvent before UploadPhoto fetches a frame and sends it. Workers share one list,
 * guarded with stop_ by workersLock_, and the destructor joins them after leaving the connection.
 * Photo settings and account states have locks of their own, held only briefly, so a slow upload
 * does not block message handling.
 */
#include "api/clients/EventManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "api/clients/ImageReceiver.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/AccessValues.h"
#include "common/payloads/CallValues.h"
#include "common/payloads/DeviceEventModel.h"
#include "common/payloads/FaceDetectionEventModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/FtpClient.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"

namespace {

// A code must be in this table and also in enabledEvents_ before a photo is uploaded; settings
// naming a code outside it have no effect.
const int32_t kPhotoEvents[] = {100, 101, 201, 401, 400, 202, 501, 500, 203, 600,
                                601, 105, 108, 104, 700, 703, 704, 705, 200, 302};

// Kept in step with OnMessage: each topic here has its branch there.
const TopicId kTopics[] = {
    TOPIC_DEVICE_INFO,
    TOPIC_EVENTS_ACCESS,
    TOPIC_EVENTS_SIP,
    TOPIC_EVENTS_CALL,
    TOPIC_EVENTS_DEVICE,
    TOPIC_EVENTS_FACEDETECTION,
    TOPIC_EVENTS_SIP_REGISTRATION,
    TOPIC_CONTROLS_SCRIPT_SIGNAL,
    TOPIC_SETTINGS_PHOTOEVENTS_GET,
    TOPIC_SETTINGS_PHOTOEVENTS_FTP_GET,
};

// Stored in Registration::state, whose default 0 makes both accounts start as unregistered.
enum RegistrationState { kUnregistered = 0, kRegistered = 1, kFailed = 2 };

bool Is(const char* topic, TopicId id) {
    return strcmp(topic, Topic(id)) == 0;
}

}  // namespace

// std::stoi ignores what follows the digits, so "12a" reads as 12 and passes, while "10000" does
// not. Empty text makes it throw, which ends as false.
bool IsApartmentId(const std::string& text) {
    try {
        return std::stoi(text) < 10000;
    } catch (const std::exception& error) {
        Log("[W] can't convert apart id: %s", error.what());
        return false;
    }
}

EventManager::EventManager(std::shared_ptr<MqttConnection> connection,
                           std::shared_ptr<ImageReceiver> images, int32_t deviceInfoDelayMs)
    : images_(std::move(images)),
      connection_(std::move(connection)),
      deviceInfoDelayMs_(deviceInfoDelayMs) {
    for (TopicId id : kTopics) {
        topics_.insert(Topic(id));
    }
    // Comes last, when the topics and members are ready, because messages may arrive from here on.
    // The connection is given a plain this, which the destructor has to take back.
    connection_->AddHandler(this);
}

EventManager::~EventManager() {
    // No message starts a thread once the manager has left the connection.
    connection_->RemoveHandler(this);
    // The list is moved out under the lock and joined without it. A worker takes workersLock_ in
    // SleepUnlessStopping and in the upload's stopped check, so joining with the lock held would
    // deadlock.
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(workersLock_);
        stop_ = true;
        workers.swap(workers_);
    }
    // Wakes device-info threads out of their delay; a running upload learns of the stop through
    // options.stopped instead.
    stopping_.notify_all();
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

// Setting done is the last thing a worker does, so the join is short even though the caller holds
// workersLock_. Ended threads stay in the list until the next start or the destructor.
void EventManager::ReapWorkers() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// The wait releases workersLock_ and tests stop_ first, so a stop set before the call is not
// missed and a spurious wake-up sleeps on. wait_for returns the value of stop_: false after the
// full delay, which becomes true here.
bool EventManager::SleepUnlessStopping(int32_t ms) {
    std::unique_lock<std::mutex> lock(workersLock_);
    return !stopping_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool EventManager::IsPhotoEvent(int32_t code) {
    return std::find(std::begin(kPhotoEvents), std::end(kPhotoEvents), code) !=
           std::end(kPhotoEvents);
}

// An unknown code gives true because nothing was dropped. False also covers a stopping manager and
// a thread that could not be started. Whether the code is enabled is checked later, on the worker.
bool EventManager::StartPhotoEventThread(int32_t code) {
    // A code outside the table would end its thread at once.
    if (!IsPhotoEvent(code)) {
        return true;
    }
    // Held from the stop_ test to push_back. Otherwise two callers could both take the last place,
    // or the destructor could empty the list just before a new thread is added and never join it.
    std::lock_guard<std::mutex> lock(workersLock_);
    if (stop_) {
        return false;
    }
    // Must come before the count, so that uploads already ended give up their places.
    ReapWorkers();
    // Device-info workers are in the same list but have photo false and take no place. With three
    // uploads running a fourth starts; with four the next event is dropped.
    const auto running = std::count_if(workers_.begin(), workers_.end(),
                                       [](const Worker& worker) { return worker.photo; });
    if (running >= kMaxPhotoThreads) {
        Log("[W] photo event %d dropped, too many uploads", code);
        return false;
    }
    // Shared by the thread and its list entry, so the flag lives as long as either needs it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([this, code, done] {
            ProcessPhotoEvent(code);
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), done, true});
    } catch (const std::exception& error) {
        Log("[W] process event thread exception: %s", error.what());
        return false;
    }
    return true;
}

// Runs the delay on a worker so that the caller is not held up for it. Each call starts a worker
// of its own, whatever the number of uploads.
void EventManager::OnConnected() {
    std::lock_guard<std::mutex> lock(workersLock_);
    if (stop_) {
        return;
    }
    ReapWorkers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // If the thread can't be started, this request is lost without a log line; the next
    // OnConnected call tries again.
    try {
        std::thread thread([this, done] {
            RequestDeviceInfoThread();
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), done, false});
    } catch (const std::exception&) {
    }
}

void EventManager::RequestDeviceInfoThread() {
    // A stop during the delay ends the thread without publishing.
    if (!SleepUnlessStopping(deviceInfoDelayMs_)) {
        return;
    }
    Log("[I] EventManager connected, send request to get device info and digital input state");
    connection_->Publish(Topic(TOPIC_DEVICE_INFO_REFRESH), UnixTimeText().c_str(), 0);
}

// Body of a photo worker. Exceptions are caught here because one leaving a thread function would
// end the whole process. The code is tested again since this method can also be called directly.
void EventManager::ProcessPhotoEvent(int32_t code) {
    try {
        if (!IsPhotoEvent(code)) {
            return;
        }
        bool enabled = false;
        {
            // Covers just the lookup; UploadPhoto takes the same non-recursive mutex and would
            // deadlock if it were still held.
            std::lock_guard<std::mutex> lock(photoLock_);
            enabled = std::find(enabledEvents_.begin(), enabledEvents_.end(), code) !=
                      enabledEvents_.end();
        }
        if (enabled) {
            UploadPhoto(code);
        } else {
            Log("[I] message %d not allowed", code);
        }
    } catch (const std::exception& error) {
        Log("[W] process event thread exception: %s", error.what());
    }
}

// Blocks for the whole transfer. Each step runs only if the one before it succeeded. A missing
// host or frame returns 0 silently, a failed FTP step returns 0 with a warning.
int EventManager::UploadPhoto(int32_t code) {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
    std::string dir;
    {
        // Copied in one go, so an upload does not mix the old host with a new password when
        // settings arrive meanwhile.
        std::lock_guard<std::mutex> lock(photoLock_);
        host = ftpHost_;
        port = ftpPort_;
        user = ftpUser_;
        password = ftpPassword_;
        dir = ftpDir_;
    }
    if (host.empty()) {
        return 0;
    }
    // Taken before connecting, so the picture is close to the event and no session is opened
    // without one.
    const std::vector<uint8_t> frame = images_->GetJpegFrame();
    if (frame.empty()) {
        return 0;
    }
    FtpClient::Options options;
    options.brokerLog = false;
    options.append = false;
    // A single point in time 30000 ms ahead, set once for the session rather than per step.
    // Waiting for the frame is not counted.
    options.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPhotoUploadBoundMs);
    // A manager going away does not wait for a slow server.
    options.stopped = [this] {
        // Must not be called by a thread that already holds workersLock_.
        std::lock_guard<std::mutex> lock(workersLock_);
        return stop_;
    };
    FtpClient ftp(user, password, options);
    if (!ftp.Connect(host, port)) {
        Log("[W] can't connect to ftp server %s:%d", host.c_str(), port);
        return 0;
    }
    if (!ftp.Login()) {
        Log("[W] can't login at ftp server");
        return 0;
    }
    if (!ftp.ChangeDirectory(dir)) {
        Log("[W] can't set dir %s at ftp server", dir.c_str());
        return 0;
    }
    if (!ftp.SendFile(MakePhotoFileName(code), frame)) {
        Log("[W] can't send file to ftp server");
        return 0;
    }
    return 1;
}

// Builds code, local time as 14 digits, and the eth0 address, joined by underscores: code 101
// gives "101_", the digits, "_", the address and ".jpg". localtime_r is used because several
// workers may build names at once.
std::string EventManager::MakePhotoFileName(int32_t code) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    std::string address;
    std::string mac;
    // Without an address the name still works and ends in "_.jpg".
    if (!GetInterfaceAddress("eth0", address, mac)) {
        address.clear();
    }
    return std::to_string(code) + "_" + stamp + "_" + address + ".jpg";
}

// Copies the account's state and error together under the lock, then builds the text without it.
std::string EventManager::GetSipRegistrationStatus(int32_t account) const {
    Registration registration;
    {
        std::lock_guard<std::mutex> lock(registrationLock_);
        registration = accounts_[account == 1 ? 0 : 1];
    }
    switch (registration.state) {
        case kRegistered:
            return "registered";
        case kUnregistered:
            return "unregistered";
        case kFailed: {
            std::string text = "failed. error:";
            // A timeout gives "failed. error:408"; a reason not listed leaves nothing after the
            // colon.
            switch (registration.error) {
                case END_REASON_REGISTER_FORBIDDEN:
                    return text + "403";
                case END_REASON_REGISTER_NOT_FOUND:
                    return text + "404";
                case END_REASON_REGISTER_TIMEOUT:
                    return text + "408";
                case END_REASON_REGISTER_SERVER_ERROR:
                    return text + "500";
                case END_REASON_REGISTER_UNKNOWN:
                    return text + "0";
                default:
                    return text;
            }
        }
        default:
            return "";
    }
}

// Leaves the old error codes in place. They are read only in state kFailed, and OnRegistration
// stores a new reason whenever it sets that state.
void EventManager::ResetSipRegistrationStates() {
    std::lock_guard<std::mutex> lock(registrationLock_);
    accounts_[0].state = kUnregistered;
    accounts_[1].state = kUnregistered;
}

std::string EventManager::PhotoHost() const {
    std::lock_guard<std::mutex> lock(photoLock_);
    return ftpHost_;
}

uint16_t EventManager::PhotoPort() const {
    std::lock_guard<std::mutex> lock(photoLock_);
    return ftpPort_;
}

std::vector<int32_t> EventManager::EnabledPhotoEvents() const {
    std::lock_guard<std::mutex> lock(photoLock_);
    return enabledEvents_;
}

// The text is built from pointer and length, so the payload needs no terminating zero. Returns 0
// whatever became of the message.
int EventManager::OnMessage(const char* topic, const char* payload, int length) {
    const std::string text(payload, static_cast<size_t>(length));
    if (Is(topic, TOPIC_DEVICE_INFO)) {
        // Photo 302 is started once in the manager's lifetime: the flag is never cleared, so
        // device information after a reconnect starts no other.
        if (!deviceInfoSeen_) {
            StartPhotoEventThread(302);
            deviceInfoSeen_ = true;
        }
    } else if (Is(topic, TOPIC_EVENTS_ACCESS)) {
        OnAccess(text);
    } else if (Is(topic, TOPIC_EVENTS_SIP)) {
        OnSip(text);
    } else if (Is(topic, TOPIC_EVENTS_CALL)) {
        OnCall(text);
    } else if (Is(topic, TOPIC_EVENTS_DEVICE)) {
        OnDevice(text);
    } else if (Is(topic, TOPIC_EVENTS_FACEDETECTION)) {
        RequestParams params;
        int32_t state = 0;
        if (params.Parse(text) && params.GetInt("state", state) && state == kFaceDetected) {
            StartPhotoEventThread(600);
        }
    } else if (Is(topic, TOPIC_CONTROLS_SCRIPT_SIGNAL)) {
        RequestParams params;
        int32_t signal = 0, address = 0, origin = 0;
        // The address and origin must be present as integers, but their values play no part.
        if (params.Parse(text) && params.GetInt("signal", signal) &&
            params.GetInt("address", address) && params.GetInt("origin", origin) &&
            signal == SCRIPT_SIGNAL_EXIT_BUTTON_OPEN) {
            StartPhotoEventThread(104);
        }
    } else if (Is(topic, TOPIC_EVENTS_SIP_REGISTRATION)) {
        OnRegistration(text);
    } else if (Is(topic, TOPIC_SETTINGS_PHOTOEVENTS_FTP_GET)) {
        OnPhotoFtpSettings(text);
    } else if (Is(topic, TOPIC_SETTINGS_PHOTOEVENTS_GET)) {
        OnPhotoEventSettings(text);
    }
    return 0;
}

// Maps an access state to a photo code. The id key is required but may be empty, and that splits
// the opened cases: a card gives 100 without an id and 101 with one, a code gives 401 without and
// 400 with one.
void EventManager::OnAccess(const std::string& payload) {
    RequestParams params;
    int32_t state = 0;
    std::string id;
    if (!params.Parse(payload) || !params.GetInt("state", state) || !params.GetString("id", id)) {
        return;
    }
    int32_t outs = 0;
    switch (state) {
        case ACCESS_STATE_CARD_OPENED:
        case ACCESS_STATE_EXTERNAL_CARD_OPENED:
            StartPhotoEventThread(id.empty() ? 100 : 101);
            break;
        case ACCESS_STATE_CARD_REFUSED:
        case ACCESS_STATE_EXTERNAL_CARD_REFUSED:
            StartPhotoEventThread(201);
            break;
        case ACCESS_STATE_CODE_OPENED:
            StartPhotoEventThread(id.empty() ? 401 : 400);
            break;
        case ACCESS_STATE_CODE_REFUSED:
            StartPhotoEventThread(202);
            break;
        case ACCESS_STATE_HANDSET_OPENED:
            StartPhotoEventThread(105);
            break;
        case ACCESS_STATE_API_OPENED:
            // Only the presence of outs counts, not its value.
            if (params.GetInt("outs", outs)) {
                StartPhotoEventThread(108);
            }
            break;
        default:
            break;
    }
}

// Starts photo 700 once per ringing call. callFlagA_ remembers it for the VoIP types, callFlagB_
// for the line type. The first ringing for id "12" starts a photo and sets the flag, a second
// starts none, and an ended event clears both flags for the next call.
void EventManager::OnSip(const std::string& payload) {
    RequestParams params;
    int32_t state = 0, reason = 0, type = 0;
    std::string id;
    if (!params.Parse(payload) || !params.GetInt("state", state) ||
        !params.GetInt("reason", reason) || !params.GetString("id", id) ||
        !params.GetInt("type", type)) {
        return;
    }
    switch (state) {
        case SIP_EVENT_ENDED:
            callFlagA_ = false;
            callFlagB_ = false;
            break;
        case SIP_EVENT_FAILED:
            // A failed second-account call starts its photo without looking at the flags or
            // changing them.
            if (type == CALL_TYPE_VOIP_SECOND_ACCOUNT && IsApartmentId(id)) {
                StartPhotoEventThread(700);
            }
            break;
        case SIP_EVENT_RINGING:
            if (!IsApartmentId(id)) {
                break;
            }
            if (type == CALL_TYPE_VOIP || type == CALL_TYPE_VOIP_SECOND_ACCOUNT ||
                type == CALL_TYPE_LOCAL_VOIP) {
                if (!callFlagA_) {
                    StartPhotoEventThread(700);
                }
                callFlagA_ = true;
            } else if (type == CALL_TYPE_LINE) {
                if (!callFlagB_) {
                    StartPhotoEventThread(700);
                }
                callFlagB_ = true;
            }
            break;
        case SIP_EVENT_ANSWERED:
            // Clears just the line flag, so a line ringing after this gets its photo, while
            // further VoIP ringing still does not.
            if (type == CALL_TYPE_VOIP_SECOND_ACCOUNT) {
                callFlagB_ = false;
            }
            break;
        default:
            break;
    }
}

void EventManager::OnCall(const std::string& payload) {
    RequestParams params;
    int32_t state = 0;
    if (!params.Parse(payload) || !params.GetInt("state", state)) {
        return;
    }
    switch (state) {
        case CALL_EVENT_CONCIERGE_DIALLED:
            StartPhotoEventThread(703);
            break;
        case CALL_EVENT_OUTSIDE_BUTTON_DIALLED:
            StartPhotoEventThread(704);
            break;
        case CALL_EVENT_SOS_DIALLED:
            StartPhotoEventThread(705);
            break;
        // Clears the same flags as the ended event in OnSip, so whichever topic reports the end
        // first readies the next call.
        case CALL_EVENT_ENDED:
        case CALL_EVENT_LEG_CLOSED:
            callFlagA_ = false;
            callFlagB_ = false;
            break;
        default:
            break;
    }
}

// The event and the state are read independently, as a message may carry either or both.
void EventManager::OnDevice(const std::string& payload) {
    RequestParams params;
    if (!params.Parse(payload)) {
        return;
    }
    int32_t event = 0;
    if (params.GetInt("event", event) && event == DEVICE_EVENT_DISMANTLING) {
        StartPhotoEventThread(200);
    }
    int32_t state = 0;
    if (params.GetInt("state", state)) {
        // Replaces the whole word, so a bit missing from the message is cleared. Atomic because
        // GetDeviceState reads it without a lock.
        deviceState_.store(state);
    }
}

void EventManager::OnRegistration(const std::string& payload) {
    RequestParams params;
    int32_t state = 0, reason = 0, type = 0;
    if (!params.Parse(payload) || !params.GetInt("state", state) ||
        !params.GetInt("reason", reason) || !params.GetInt("type", type)) {
        return;
    }
    std::lock_guard<std::mutex> lock(registrationLock_);
    // Only the low byte selects the case: 0x0103 is handled as 0x03.
    switch (state & 0xFF) {
        case SIP_EVENT_FAILED:
            // State and reason are stored together, since GetSipRegistrationStatus turns the
            // reason into the error number.
            if (type == SIP_ACCOUNT_FIRST) {
                accounts_[0] = {kFailed, reason};
            } else if (type == SIP_ACCOUNT_SECOND) {
                accounts_[1] = {kFailed, reason};
            }
            break;
        case SIP_EVENT_REGISTERED:
            if (type == SIP_ACCOUNT_FIRST) {
                // The first account registering resets the second, but not the other way round.
                // The second shows as registered only if its own message comes later.
                accounts_[0].state = kRegistered;
                accounts_[1].state = kUnregistered;
            } else if (type == SIP_ACCOUNT_SECOND) {
                accounts_[1].state = kRegistered;
            }
            break;
        // Idle resets both accounts, whichever type the message names.
        case SIP_EVENT_IDLE:
            accounts_[0].state = kUnregistered;
            accounts_[1].state = kUnregistered;
            break;
        default:
            break;
    }
}

void EventManager::OnPhotoFtpSettings(const std::string& payload) {
    RequestParams params;
    params.Parse(payload);
    // Held while the fields are read, because user, password and dir are written straight into the
    // members that UploadPhoto copies.
    std::lock_guard<std::mutex> lock(photoLock_);
    std::string address;
    std::string host;
    uint16_t port = ftpPort_;
    if (!params.GetString("address", address) || !SplitHostPort(address, host, port)) {
        Log("[W] ftp image server settings received, but can't parse address");
        return;
    }
    // Host and port change together, and only after the address was split successfully; a bad
    // address leaves all settings as they were.
    ftpHost_ = host;
    ftpPort_ = port;
    if (!params.GetString("user", ftpUser_) || !params.GetString("password", ftpPassword_) ||
        !params.GetString("dir", ftpDir_)) {
        Log("[W] ftp image server settings received, but can't parse address");
    }
}

void EventManager::OnPhotoEventSettings(const std::string& payload) {
    RequestParams params;
    params.Parse(payload);
    std::vector<int32_t> events;
    const bool whole = params.GetIntList("photoEvents", events);
    // A message with the key replaces the whole list, even when not every entry could be read; an
    // empty list turns all photos off. Without the key the current list stays.
    if (params.Has("photoEvents")) {
        std::lock_guard<std::mutex> lock(photoLock_);
        enabledEvents_ = events;
    }
    if (!whole) {
        Log("[W] ftp image event settings parsing failed");
    }
}
