/*
 * Sends log lines to a remote syslog server over UDP or TCP without making the logging thread wait
 * for the network. A log site copies the shared sender pointer, checks the level, formats the text
 * and puts it in a bounded ring queue, which SenderThread empties over one socket. Settings
 * objects are replaced as a whole under settingsLock_, and a short-lived worker thread stops and
 * starts the sender, so a caller changing them does not wait for a slow connect. Create comes
 * first, as UpdateSettings and SetHostTag do nothing without an instance; Destroy ends both
 * threads.
 */
#include "common/runtime/RemoteSyslog.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide state. Never destroyed, so log sites running during exit never meet a dead mutex.
struct Globals {
    // Where both locks are needed this one is taken first. Log sites take only pointerLock, so
    // they keep running while Destroy waits for threads under this one.
    std::mutex lock;         // Create, UpdateSettings, SetHostTag, Destroy and the ident
    std::mutex pointerLock;  // the pointer as log sites copy it; held for nothing else
    std::shared_ptr<RemoteSyslog> instance;
    std::string ident;
};

Globals& TheGlobals() {
    static Globals* globals = new Globals;
    return *globals;
}

// The returned pointer must be used, not the buffer: the GNU strerror_r may return a fixed string
// and leave the buffer untouched.
const char* ErrorText(int error, char* buffer, size_t size) {
    return strerror_r(error, buffer, size);
}

// Own IPv4 address on eth0 in dotted form, empty when it cannot be read.
void ReadOwnAddress(char (&out)[32]) {
    out[0] = '\0';
    // The socket is only a handle for the ioctl; nothing is sent through it.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return;
    }
    ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
    request.ifr_addr.sa_family = AF_INET;
    if (ioctl(probe, SIOCGIFADDR, &request) == 0) {
        sockaddr_in address;
        memcpy(&address, &request.ifr_addr, sizeof address);
        if (inet_ntop(AF_INET, &address.sin_addr, out, sizeof out) == nullptr) {
            out[0] = '\0';
        }
    }
    close(probe);
}

// Send errors go to the system log only: Log() would hand them back to this sender.
void ReportSendError(int error) {
    char buffer[128];
    syslog(LOG_WARNING, "[W] RemoteSyslog: error: %s", ErrorText(error, buffer, sizeof buffer));
}

void PrintConsoleLine(const std::string& line) {
    fputs(line.c_str(), stdout);
    // Flushed at once, because standard output is buffered in blocks when it is not a terminal.
    fflush(stdout);
}

}  // namespace

// settings_ starts with an empty object, so readers need no null check, and the queue is allocated
// once for the sender's whole life.
RemoteSyslog::RemoteSyslog(const RemoteSyslogTimings& timings)
    : timings_(timings),
      settings_(std::make_shared<const Settings>()),
      queue_(new Entry[kQueueLimit]) {}

RemoteSyslog::~RemoteSyslog() {
    Shutdown();
}

// A second call changes nothing while an instance exists. The settings are applied before the
// pointer is published, so a log site never meets a sender without them.
void RemoteSyslog::Create(const char* server, const char* protocol, int level,
                          const RemoteSyslogTimings& timings) {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> lock(globals.lock);
    if (globals.instance) {
        return;
    }
    std::shared_ptr<RemoteSyslog> sender(new RemoteSyslog(timings));
    sender->ApplySettings(server, protocol, level);
    std::lock_guard<std::mutex> pointer(globals.pointerLock);
    globals.instance = std::move(sender);
}

// A null level is passed on as -1, which keeps a missing level apart from level 0.
void RemoteSyslog::Create(const char* server, const char* protocol, const uint8_t* level) {
    Create(server, protocol, level != nullptr ? *level : -1);
}

void RemoteSyslog::UpdateSettings(const char* server, const char* protocol, int level) {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> lock(globals.lock);
    if (globals.instance) {
        globals.instance->ApplySettings(server, protocol, level);
    }
}

void RemoteSyslog::UpdateSettings(const char* server, const char* protocol, const uint8_t* level) {
    UpdateSettings(server, protocol, level != nullptr ? *level : -1);
}

// Read by SetHostTag when it builds the tag, so it has to be set before that; a later change does
// not alter a tag already made.
void RemoteSyslog::SetIdent(const char* ident) {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> lock(globals.lock);
    globals.ident = ident != nullptr ? ident : "";
}

// Without an instance the tag is not remembered, and when it cannot be formatted the former tag
// stays in force.
void RemoteSyslog::SetHostTag(const char* boardRevision, const uint8_t mac[6]) {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> lock(globals.lock);
    if (!globals.instance) {
        return;
    }
    std::string tag;
    if (FormatRemoteSyslogHostTag(boardRevision, mac, globals.ident.c_str(), tag)) {
        globals.instance->ReplaceHostTag(tag);
    }
}

void RemoteSyslog::Destroy() {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> lock(globals.lock);
    std::shared_ptr<RemoteSyslog> sender;
    {
        // Held only to take the pointer away. Shutdown joins threads, and under pointerLock that
        // would block every log site meanwhile.
        std::lock_guard<std::mutex> pointer(globals.pointerLock);
        sender = std::move(globals.instance);
    }
    // Log sites that still hold the sender only queue into it; the last of them frees it.
    if (sender) {
        sender->Shutdown();
    }
}

int RemoteSyslog::QueuedLines() {
    std::shared_ptr<RemoteSyslog> sender = Current();
    if (!sender) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(sender->queueLock_);
    return sender->queueCount_;
}

// The returned copy keeps the sender alive while the caller uses it, even if Destroy runs in
// between.
std::shared_ptr<RemoteSyslog> RemoteSyslog::Current() {
    Globals& globals = TheGlobals();
    std::lock_guard<std::mutex> pointer(globals.pointerLock);
    return globals.instance;
}

void RemoteSyslog::ApplySettings(const char* server, const char* protocol, int level) {
    // Log sites follow the new settings at once; only the sender's restart is left to the worker.
    auto next = std::make_shared<Settings>(Settings::FromConfig(server, protocol, level));
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // The tag does not come from the configuration, so it is carried over; otherwise each
        // change of settings would lose it.
        next->hostTag = settings_->hostTag;
        PublishSettingsLocked(std::move(next));
    }
    RequestWork(true);
}

void RemoteSyslog::ReplaceHostTag(const std::string& tag) {
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // Works on a copy, since the sender thread may be reading the current object without a
        // lock.
        auto next = std::make_shared<Settings>(*settings_);
        next->hostTag = tag;
        PublishSettingsLocked(std::move(next));
    }
    // The tag may be what the settings lacked: the sender must start now, not at the next change.
    RequestWork(false);
}

// Leaves a note for the worker and starts one only if none is running. The worker clears
// workerBusy_ under the same lock in which it finds no work, so a request is either seen by the
// running worker or gets a new one.
void RemoteSyslog::RequestWork(bool restart) {
    std::lock_guard<std::mutex> lock(workLock_);
    if (shuttingDown_) {
        return;
    }
    if (restart) {
        restartPending_ = true;
    } else {
        startPending_ = true;
    }
    if (workerBusy_) {
        return;
    }
    // A previous worker has left its loop already; joining it only waits for its return.
    if (worker_.joinable()) {
        // Assigning to a thread that is still joinable would end the program. The join cannot
        // deadlock under workLock_, as a worker that has cleared workerBusy_ does not take the
        // lock again.
        worker_.join();
    }
    workerBusy_ = true;
    worker_ = std::thread(&RemoteSyslog::ReconfigureWorker, this);
}

// Repeats until no request is pending: three changes of settings during one pass cause a single
// further restart.
void RemoteSyslog::ReconfigureWorker() {
    for (;;) {
        bool restart;
        {
            std::lock_guard<std::mutex> lock(workLock_);
            if (shuttingDown_ || (!restartPending_ && !startPending_)) {
                workerBusy_ = false;
                return;
            }
            // Requests that came in meanwhile fold into one pass over the latest settings.
            restart = restartPending_;
            restartPending_ = false;
            startPending_ = false;
        }
        // Must precede the start, because StartSenderIfReady does nothing while the old thread is
        // joinable.
        if (restart) {
            StopSender();
        }
        StartSenderIfReady();
    }
}

// Needs settingsLock_ held. The level is also kept in an atomic, so log sites can filter without
// that lock; incomplete settings store -1, which forwards nothing.
void RemoteSyslog::PublishSettingsLocked(std::shared_ptr<const Settings> settings) {
    forwardLevel_.store(settings->Complete() ? settings->level : -1);
    settings_ = std::move(settings);
}

std::shared_ptr<const RemoteSyslog::Settings> RemoteSyslog::CurrentSettings() {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return settings_;
}

// Runs on the worker only. sender_ needs no lock of its own, because Shutdown touches it only
// after joining the worker.
void RemoteSyslog::StartSenderIfReady() {
    if (sender_.joinable() || !CurrentSettings()->Complete()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(workLock_);
        if (shuttingDown_) {
            return;
        }
    }
    {
        // The queue is not emptied here, so lines logged since the settings became complete still
        // go out.
        std::lock_guard<std::mutex> lock(queueLock_);
        stop_.store(false);
    }
    sender_ = std::thread(&RemoteSyslog::SenderThread, this);
}

// Drops the lines still waiting, and the thread ends without sending them.
void RemoteSyslog::StopSender() {
    if (!sender_.joinable()) {
        return;
    }
    {
        // stop_ is set under the queue's lock so that the sender cannot miss the wake-up between
        // testing it and starting to wait.
        std::lock_guard<std::mutex> lock(queueLock_);
        stop_.store(true);
        queueHead_ = 0;
        queueCount_ = 0;
    }
    queueChanged_.notify_all();
    sender_.join();
}

void RemoteSyslog::Shutdown() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(workLock_);
        if (shuttingDown_) {
            return;
        }
        shuttingDown_ = true;
        restartPending_ = false;
        startPending_ = false;
        // Moved out and joined without workLock_, since the worker needs that lock to see
        // shuttingDown_ and leave. A repeated call returns at the check above, which lets both
        // Destroy and the destructor call this.
        worker = std::move(worker_);
    }
    // The worker touches the sender thread; only once it has ended may this thread do so.
    if (worker.joinable()) {
        worker.join();
    }
    StopSender();
}

// A full queue drops the new line and keeps the old ones, so a log site never waits for space.
void RemoteSyslog::Enqueue(int priority, const char* text) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queueCount_ >= kQueueLimit) {
            return;
        }
        // The first free slot lies queueCount_ places after the head and wraps round: with the
        // head in the last slot and one line queued, it is slot 0.
        Entry& entry = queue_[(queueHead_ + queueCount_) % kQueueLimit];
        entry.priority = priority;
        size_t length = strnlen(text, kRemoteSyslogLineMax);
        memcpy(entry.text, text, length);
        entry.text[length] = '\0';
        ++queueCount_;
    }
    queueChanged_.notify_one();
}

// The socket, the own address and the health record are locals of this one thread and need no
// lock. A line is taken off the queue before it is sent and is not put back, so a failed connect
// or send loses it and the next line tries afresh.
void RemoteSyslog::SenderThread() {
    int fd = -1;
    char ownAddress[32] = "";
    Clock::time_point lastActivity = Clock::now();
    ServerHealth health;
    Entry entry;
    for (;;) {
        bool idle = false;
        {
            std::unique_lock<std::mutex> lock(queueLock_);
            while (!stop_.load() && queueCount_ == 0) {
                // Without a socket there is nothing to close when idle, so the wait has no
                // deadline.
                if (fd < 0) {
                    queueChanged_.wait(lock);
                    continue;
                }
                Clock::time_point idleEnd = lastActivity + timings_.idleClose;
                if (Clock::now() >= idleEnd) {
                    idle = true;
                    break;
                }
                queueChanged_.wait_until(lock, idleEnd);
            }
            if (stop_.load()) {
                break;
            }
            if (!idle) {
                // Copied out so that connecting and sending go on without queueLock_ and log sites
                // can keep queuing.
                entry = queue_[queueHead_];
                queueHead_ = (queueHead_ + 1) % kQueueLimit;
                --queueCount_;
                lastActivity = Clock::now();
            }
        }
        if (idle) {
            // Reopened for the next line.
            close(fd);
            fd = -1;
            continue;
        }
        // Fetched for each line, so a new host tag takes effect on the next one without a restart.
        std::shared_ptr<const Settings> settings = CurrentSettings();
        if (fd < 0) {
            std::string failure;
            fd = Connect(*settings, entry.priority, failure);
            if (fd < 0) {
                if (!failure.empty()) {
                    ReportFailure(health, failure, 0);
                }
                continue;
            }
            // Read again for each new connection, so a changed address shows in the lines from
            // then on.
            ReadOwnAddress(ownAddress);
        }
        int error = 0;
        if (SendLine(fd, *settings, ownAddress, entry, error)) {
            ReportSent(health, *settings);
        } else {
            close(fd);
            fd = -1;
            // A zero error means the send was ended by a stop request, which is no failure of the
            // server.
            if (error != 0) {
                ReportFailure(health, std::string(), error);
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

// Returns a socket, or -1; with -1 an empty failure text means there is nothing to report, as with
// incomplete settings or a stop. A protocol other than "udp" is taken as TCP.
int RemoteSyslog::Connect(const Settings& settings, int priority, std::string& failure) {
    if (!settings.Complete() || RemoteSyslogPri(priority) >= 96) {
        return -1;
    }
    bool udp = settings.protocol == "udp";
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
    char service[16];
    snprintf(service, sizeof service, "%d", settings.port);
    addrinfo* found = nullptr;
    int resolved = getaddrinfo(settings.server.c_str(), service, &hints, &found);
    if (resolved != 0) {
        failure = "1.connect to " + settings.server + " failed: " + gai_strerror(resolved) + "\n";
        return -1;
    }
    int fd = -1;
    int error = 0;
    // Tries the resolved addresses in turn until one connects; if none does, the message carries
    // the error of the last one that failed.
    for (addrinfo* address = found; address != nullptr && fd < 0 && !stop_.load();
         address = address->ai_next) {
        int candidate =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
        if (candidate < 0) {
            error = errno;
            continue;
        }
        if (ConnectWithin(candidate, address->ai_addr, address->ai_addrlen, error)) {
            fd = candidate;
        } else {
            close(candidate);
        }
    }
    freeaddrinfo(found);
    if (fd < 0 && !stop_.load()) {
        char buffer[128];
        failure = "2.connect to " + settings.server +
                  " failed: " + ErrorText(error, buffer, sizeof buffer) + "\n";
    }
    return fd;
}

bool RemoteSyslog::ConnectWithin(int fd, const sockaddr* address, unsigned length, int& error) {
    if (connect(fd, address, length) == 0) {
        return true;
    }
    // The socket is non-blocking, so EINPROGRESS is the usual answer, and after EINTR the attempt
    // also goes on in the background.
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        return false;
    }
    if (!WaitWritable(fd, Clock::now() + timings_.sendTimeout)) {
        error = ETIMEDOUT;
        return false;
    }
    int result = 0;
    socklen_t size = sizeof result;
    // A socket becomes writable when the connect fails too; only SO_ERROR tells the two apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
        result = errno;
    }
    if (result != 0) {
        error = result;
        return false;
    }
    return true;
}

bool RemoteSyslog::WaitWritable(int fd, Clock::time_point deadline) {
    // Short slices so that a stop request ends a blocked connect or send quickly.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (;;) {
        if (stop_.load()) {
            return false;
        }
        // Rounded up, so 0.3 ms left still waits 1 ms instead of counting as expired. With 50 ms
        // left the polls last 20, 20 and about 10 ms.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd watch = {fd, POLLOUT, 0};
        int ready = poll(&watch, 1, static_cast<int>(std::min(left, kSlice).count()));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            // Writable or failed: the next call on the socket tells which.
            return true;
        }
    }
}

bool RemoteSyslog::SendLine(int fd, const Settings& settings, const char* ownAddress,
                            const Entry& entry, int& error) {
    if (entry.text[0] == '\0' || fd < 0) {
        return true;
    }
    char timeText[64];
    FormatRemoteSyslogTime(time(nullptr), timeText, sizeof timeText);
    char line[kRemoteSyslogLineMax + 1];
    size_t length = BuildRemoteSyslogLine(line, entry.priority, timeText, ownAddress,
                                          settings.hostTag, entry.text);
    size_t sent = 0;
    // Renewed after each successful send, so sendTimeout limits a stall and not the whole line. If
    // 120 of 300 bytes go out, the next send starts at byte 120 with a fresh deadline.
    Clock::time_point deadline = Clock::now() + timings_.sendTimeout;
    while (sent < length) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error; without it
        // SIGPIPE could end the program.
        ssize_t n = send(fd, line + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            deadline = Clock::now() + timings_.sendTimeout;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (WaitWritable(fd, deadline)) {
                continue;
            }
            // On a stop the error stays 0, which tells SenderThread not to report it.
            if (!stop_.load()) {
                error = ETIMEDOUT;
            }
            return false;
        }
        error = errno;
        return false;
    }
    return true;
}

// Reports the first failure at once, then at most one per reportInterval while the server keeps
// failing.
void RemoteSyslog::ReportFailure(ServerHealth& health, const std::string& consoleLine,
                                 int sendError) {
    const Clock::time_point now = Clock::now();
    // Cleared before the interval check, so that a failure too recent to be reported still breaks
    // a run of sent datagrams.
    health.sentSinceFailure = false;
    if (health.failing && now - health.lastReport < timings_.reportInterval) {
        return;
    }
    health.failing = true;
    health.lastReport = now;
    if (!consoleLine.empty()) {
        PrintConsoleLine(consoleLine);
    }
    if (sendError != 0) {
        ReportSendError(sendError);
    }
}

// Ends a failing period with one notice. Over TCP the first sent line does so; over UDP the
// sequence sent, failed, sent, sent gives it only after the last.
void RemoteSyslog::ReportSent(ServerHealth& health, const Settings& settings) {
    if (!health.failing) {
        return;
    }
    // A datagram to a closed port is refused only at the next send: one sent line proves
    // nothing, two in a row do.
    if (settings.protocol == "udp" && !health.sentSinceFailure) {
        health.sentSinceFailure = true;
        return;
    }
    health.failing = false;
    health.sentSinceFailure = false;
    syslog(LOG_NOTICE, "[N] RemoteSyslog: server %s:%d is reachable again", settings.server.c_str(),
           settings.port);
}

void LogToRemoteSyslogV(int priority, const char* format, va_list args) {
    if (priority < 0 || format == nullptr) {
        return;
    }
    std::shared_ptr<RemoteSyslog> sender = RemoteSyslog::Current();
    if (!sender) {
        return;
    }
    int level = sender->forwardLevel_.load();
    // A smaller number is more severe: at level 4, priority 3 passes and 6 is dropped. The check
    // comes before formatting, so a dropped line costs little.
    if (level < 0 || priority > level) {
        return;
    }
    char text[kRemoteSyslogLineMax + 1];
    // A longer text is cut at kRemoteSyslogLineMax bytes, which is also the most Enqueue copies.
    vsnprintf(text, sizeof text, format, args);
    sender->Enqueue(priority, text);
}

void LogToRemoteSyslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogToRemoteSyslogV(priority, format, args);
    va_end(args);
}

void ForwardLogLineToRemoteSyslog(int priority, const char* lineWithTag) {
    if (lineWithTag == nullptr) {
        return;
    }
    const char* text = lineWithTag;
    // Turns "[E] Disk full" into "Disk full", while "[E]Disk" stays whole for lack of the space.
    // The tests run left to right and stop at the terminator, so a short line is not read past its
    // end.
    if (text[0] == '[' && text[1] != '\0' && text[2] == ']' && text[3] == ' ') {
        text += 4;
    }
    // Passed as an argument and not as the format, since the finished line may contain percent
    // signs.
    LogToRemoteSyslog(priority, "%s", text);
}
