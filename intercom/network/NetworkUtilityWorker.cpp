/*
 * Runs one ping or traceroute at a time on a detached thread and publishes its output line by
 * line. StartRequest takes the single slot and starts a worker, which resolves the target, opens a
 * raw ICMP socket, sends echo requests, publishes the answers and frees the slot. A stop request
 * or Release reaches the worker through the shared UtilityRun: its flag is checked after blocking
 * steps on the socket, and its lock guards both the socket and the connection. No code here takes
 * the slot's mutex and a run's lock together.
 */
#include "intercom/network/NetworkUtilityWorker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/runtime/MqttConnection.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/network/NetworkUtilityResultModel.h"
#include "log/Log.h"

namespace {

constexpr char kTestText[] = "Test message: hello ^^";
// 8 header bytes and 32 data bytes: the 22 characters of the test text, then 10 zeros.
constexpr size_t kPingSize = 40;
// Room for a 20-byte IP header and the whole 40-byte reply.
constexpr size_t kPingReceiveSize = 60;
// 8 header bytes and 20 zero bytes; the hops are told apart by the sequence number, so no text is
// needed.
constexpr size_t kTraceSize = 28;
constexpr size_t kTraceReceiveSize = 1024;
constexpr size_t kIpHeaderSize = 20;
constexpr size_t kIcmpHeaderSize = 8;
constexpr int kPublishSize = 1024;
constexpr int kPingWaitMs = 4000;
constexpr int kHopWaitMs = 2000;

// What the worker of one run shares with the requests that may stop it. The worker owns the
// socket: it sets and closes it under the lock, and a stop shuts it down under the same lock, so
// a stop never reaches a descriptor number that was closed and handed out again.
struct UtilityRun {
    std::mutex lock;
    MqttConnection* connection = nullptr;  // null once the service has gone
    int socket = -1;
    bool stopped = false;
};

// The program's one utility slot: taken by a request that starts a worker, freed by the worker.
class UtilitySlot {
public:
    // Waits for the running worker to free the slot and returns null when the wait runs out. The
    // predicate covers spurious wakeups and a slot that is already free.
    std::shared_ptr<UtilityRun> TryTake(std::chrono::milliseconds wait,
                                        MqttConnection& connection) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!freed_.wait_for(guard, wait, [this] { return !busy_; })) {
            return nullptr;
        }
        busy_ = true;
        // A new object for each run, so a stop still holding the former run cannot stop this one.
        current_ = std::make_shared<UtilityRun>();
        current_->connection = &connection;
        return current_;
    }
    void Free() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            busy_ = false;
            // Drops only the slot's share; a stop that took the run from Current keeps it alive
            // until it is done.
            current_.reset();
        }
        freed_.notify_all();
    }
    std::shared_ptr<UtilityRun> Current() {
        std::lock_guard<std::mutex> guard(mutex_);
        return current_;
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool busy_ = false;
    std::shared_ptr<UtilityRun> current_;
};

// Never destroyed: a detached worker may still run while the program ends.
UtilitySlot& Slot() {
    static auto* slot = new UtilitySlot();
    return *slot;
}

void Stop(UtilityRun& run) {
    std::lock_guard<std::mutex> guard(run.lock);
    // The flag also covers a run without a socket yet: OpenSocket sees it and gives up. With a
    // socket, the shutdown wakes a worker waiting in poll.
    run.stopped = true;
    if (run.socket >= 0) {
        shutdown(run.socket, SHUT_RDWR);
    }
}

void PublishModel(MqttConnection& connection, NetworkUtilityResultModel& model) {
    char text[kPublishSize];
    model.ToJsonString(text, sizeof text);
    connection.Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE), text, 0);
}

// The Internet checksum: the complement of the one's complement sum of 16-bit words. The bytes 08
// 00 00 00 12 34 00 01 add up to 0x1A35 and give 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    }
    // A last odd byte counts as the high half of a word padded with zero.
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(data[length - 1]) << 8;
    }
    // Adding the carry may carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint16_t ProbeId() {
    // The identifier field has 16 bits, so a process id of 70000 gives 4464. Requests and answers
    // must both use this value.
    return static_cast<uint16_t>(getpid() & 0xFFFF);
}

// Whether a received packet (IP header first) answers our echo request of that sequence: an echo
// reply with our identifier, or an error (unreachable, time exceeded) quoting our request. A raw
// socket gets every ICMP packet of the host, the resolver's own port-unreachable ones included.
bool AnswersProbe(const uint8_t* packet, size_t length, uint16_t sequence) {
    if (length < kIpHeaderSize) {
        return false;
    }
    // The low four bits count 32-bit words: 0x45 gives 5 words, 20 bytes. Options make the header
    // longer, so the length is checked again before the ICMP part is read.
    size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
    if (length < header + kIcmpHeaderSize) {
        return false;
    }
    const uint8_t* icmp = packet + header;
    if (icmp[0] == 0) {
        return Be16(icmp + 4) == ProbeId() && Be16(icmp + 6) == sequence;
    }
    // 3 is destination unreachable and 11 time exceeded. Other types are passed over, among them
    // our own request, which the socket also receives when the target is this host.
    if (icmp[0] != 3 && icmp[0] != 11) {
        return false;
    }
    // An error carries the IP header of the packet it is about and at least its first 8 bytes,
    // just enough for type, identifier and sequence. With plain 20-byte headers the least length
    // is 20 + 8 + 20 + 8 = 56.
    const uint8_t* quoted = icmp + kIcmpHeaderSize;
    size_t left = length - header - kIcmpHeaderSize;
    if (left < kIpHeaderSize) {
        return false;
    }
    size_t quotedHeader = static_cast<size_t>(quoted[0] & 0x0F) * 4;
    if (left < quotedHeader + kIcmpHeaderSize) {
        return false;
    }
    const uint8_t* probe = quoted + quotedHeader;
    return probe[0] == 8 && Be16(probe + 4) == ProbeId() && Be16(probe + 6) == sequence;
}

// An echo request: type 8, code 0, checksum, identifier and sequence in network order.
void BuildEcho(uint8_t* packet, size_t size, uint16_t sequence) {
    uint16_t id = ProbeId();
    packet[0] = 8;
    packet[1] = 0;
    // The checksum is computed over the packet with its own field at zero.
    packet[2] = packet[3] = 0;
    packet[4] = static_cast<uint8_t>(id >> 8);
    packet[5] = static_cast<uint8_t>(id);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    // Covers the data too, so the caller must have filled it in before calling BuildEcho.
    uint16_t sum = Checksum(packet, size);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
}

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The name of the address by reverse lookup; empty when it has none.
std::string NameOf(const in_addr& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail for an address without a name, where it would otherwise
    // return the digits; the callers choose their line by the empty result. The lookup may block.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0) {
        return "";
    }
    return host;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[NetworkUtilityResultModel::kMessageSize];
    // Longer text is cut to 2047 characters, the most the message field holds with its terminator.
    snprintf(text, sizeof text, format, args...);
    return text;
}

class UtilityWorker {
public:
    UtilityWorker(std::shared_ptr<UtilityRun> run, std::unique_ptr<NetworkUtilityResultModel> model)
        : run_(std::move(run)), model_(std::move(model)) {}

    // The whole run on the worker's thread. Resolving comes first and may block; a stop during it
    // takes effect in OpenSocket.
    void Run() {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(model_->message->value, nullptr, &hints, &found) != 0 || found == nullptr) {
            if (found != nullptr) {
                freeaddrinfo(found);
            }
            Finish("Not valid address or DNS server unavailable.");
            return;
        }
        // Copied out before the list is freed. The hints ask for IPv4 only, which makes the cast
        // to sockaddr_in valid.
        target_ = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        targetText_ = AddressText(target_);

        if (!OpenSocket()) {
            return;
        }
        // The target's text has served its purpose; from here on the same model carries the output
        // lines.
        model_->message->SetValue("");
        if (model_->utility->value == NetworkUtilityResultModel::kPing) {
            Ping();
        } else if (model_->utility->value == NetworkUtilityResultModel::kTraceroute) {
            Traceroute();
        }
        CloseSocket();
    }

private:
    bool OpenSocket() {
        // A raw socket needs the privilege for it. The kernel puts the IP header before what is
        // sent, while received packets come with theirs, so only the replies are read from offset
        // 20 on.
        int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            Log("[E] NetworkSettingsHelper:: Socket file descriptor not received");
            return false;
        }
        std::lock_guard<std::mutex> guard(run_->lock);
        // The stop came before there was a socket to shut down. Flag and descriptor are handled
        // under one lock, so a stop finds either no socket yet or the one stored here.
        if (run_->stopped) {
            close(fd);
            return false;
        }
        run_->socket = fd;
        fd_ = fd;
        return true;
    }

    void CloseSocket() {
        std::lock_guard<std::mutex> guard(run_->lock);
        close(fd_);
        // Set in the same locked section as the close, so that a later stop finds no socket.
        run_->socket = -1;
        fd_ = -1;
    }

    bool Stopped() {
        std::lock_guard<std::mutex> guard(run_->lock);
        return run_->stopped;
    }

    void Publish() {
        // Held through the publishing: once Release has taken this lock and cleared the
        // connection, no publish is under way and none will follow.
        std::lock_guard<std::mutex> guard(run_->lock);
        if (!run_->stopped && run_->connection != nullptr) {
            PublishModel(*run_->connection, *model_);
        }
    }

    void Publish(const std::string& line, bool last) {
        model_->message->SetValue(line.c_str());
        model_->isStoped->value = last;
        Publish();
    }

    void Finish(const std::string& line) { Publish(line, true); }

    bool SetTimeout(int option, int seconds) {
        // Bounds a single blocking call on the socket; the wait for an answer has its own deadline
        // in ReceiveAnswer.
        timeval tv{seconds, 0};
        return setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) == 0;
    }

    bool SetTtl(int ttl) { return setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0; }

    bool Send(const uint8_t* packet, size_t size) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = target_;
        // A packet sent only in part counts as failed.
        return sendto(fd_, packet, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(size);
    }

    // None of the three is positive, so they cannot be mistaken for a received length.
    static constexpr ssize_t kTimedOut = 0;
    static constexpr ssize_t kReceiveError = -1;
    static constexpr ssize_t kStoppedRun = -2;

    // Receives until an answer to the probe arrives or the wait is over: its length, kTimedOut,
    // kReceiveError, or kStoppedRun once a stop has shut the socket down.
    ssize_t ReceiveAnswer(uint8_t* buffer, size_t size, uint16_t sequence,
                          std::chrono::milliseconds wait) {
        // Fixed once for the whole wait: packets that are not ours send the loop round again but
        // do not lengthen it.
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // poll would take a negative timeout as waiting forever, so a used-up wait counts as
            // not ready. The cast drops fractions, so less than 1 ms left is also over.
            int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            // Asked before the result of poll is judged, because the shutdown wakes poll as well
            // and would look like a packet or an error.
            if (Stopped()) {
                return kStoppedRun;
            }
            if (ready == 0) {
                return kTimedOut;
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return kReceiveError;
            }
            // Does not block even if the packet poll announced is gone by now; the loop then waits
            // on for the time left.
            ssize_t received = recv(fd_, buffer, size, MSG_DONTWAIT);
            if (Stopped()) {
                return kStoppedRun;
            }
            if (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return kReceiveError;
            }
            if (received > 0 && AnswersProbe(buffer, static_cast<size_t>(received), sequence)) {
                return received;
            }
        }
    }

    // Sends one echo request with sequence 0 and publishes one line, marked as the last. Failures
    // before the wait are only logged.
    void Ping() {
        if (!SetTtl(64)) {
            Log("[E] NetworkSettingsHelper:: Setting socket options to TTL failed");
            return;
        }
        if (!SetTimeout(SO_RCVTIMEO, 4)) {
            Log("[E] NetworkSettingsHelper:: Setting socket options to timeout failed");
            return;
        }
        uint8_t packet[kPingSize] = {};
        // Without the terminator, and before BuildEcho, whose checksum covers it.
        memcpy(packet + kIcmpHeaderSize, kTestText, sizeof kTestText - 1);
        BuildEcho(packet, sizeof packet, 0);
        uint32_t sentAt = DateTimeHelper::GetMiliseconds();
        bool sent = Send(packet, sizeof packet);
        // Before the send result, since a shut-down socket makes sending fail and a stop should
        // not be logged as an error.
        if (Stopped()) {
            return;
        }
        if (!sent) {
            Log("[E] NetworkSettingsHelper:: Packet sending failed");
            return;
        }
        uint8_t reply[kPingReceiveSize] = {};
        ssize_t received =
            ReceiveAnswer(reply, sizeof reply, 0, std::chrono::milliseconds(kPingWaitMs));
        uint32_t elapsed = DateTimeHelper::GetMiliseconds() - sentAt;
        if (received == kStoppedRun) {
            return;
        }
        std::string line;
        const size_t textAt = kIpHeaderSize + kIcmpHeaderSize;
        // A receive error is reported like a timeout. Otherwise the source, at offset 12 of the IP
        // header, must be the target and the test text must follow the headers. An unreachable
        // error from the target itself does not pass: of the 60 bytes received, 56 are headers,
        // leaving 4 for the quoted text.
        if (received <= 0) {
            line = Format("Packet receive from %s failed by timed out", targetText_.c_str());
        } else if (static_cast<size_t>(received) > textAt &&
                   memcmp(reply + 12, &target_.s_addr, 4) == 0 &&
                   memmem(reply + textAt, static_cast<size_t>(received) - textAt, kTestText,
                          sizeof kTestText - 1) != nullptr) {
            // The byte count is that of the test text, 22, not of the packet; the ttl is byte 8 of
            // the reply's IP header.
            line = Format("%u bytes from %s: ttl=%d rtt=%u ms",
                          static_cast<unsigned>(sizeof kTestText - 1), targetText_.c_str(),
                          static_cast<int>(reply[8]), elapsed);
        } else {
            line = "ICMP packet received with error";
        }
        Finish(line);
    }

    // Sends one request per hop with a growing TTL: the router where it runs out answers with time
    // exceeded, the target with an echo reply. One line is published per hop, until the target
    // answers or the hops are used up.
    void Traceroute() {
        std::string name = NameOf(target_);
        std::string first = name.empty()
                                ? Format("\ntraceroute to %s, %d hops max", targetText_.c_str(),
                                         NetworkUtilityWorker::kMaxHops)
                                : Format("\ntraceroute to %s (%s), %d hops max", name.c_str(),
                                         targetText_.c_str(), NetworkUtilityWorker::kMaxHops);
        Publish(first, false);
        if (!SetTimeout(SO_SNDTIMEO, 2) || !SetTimeout(SO_RCVTIMEO, 2)) {
            Log("[E] NetworkSettingsHelper:: Setting socket options to timeout failed");
            return;
        }
        for (int hop = 1; hop <= NetworkUtilityWorker::kMaxHops; ++hop) {
            SetTtl(hop);
            uint8_t packet[kTraceSize] = {};
            // The hop is also the sequence, so a late answer to hop 3 is not taken for hop 4 by
            // AnswersProbe.
            BuildEcho(packet, sizeof packet, static_cast<uint16_t>(hop));
            auto sentAt = std::chrono::steady_clock::now();
            bool sent = Send(packet, sizeof packet);
            if (Stopped()) {
                return;
            }
            if (!sent) {
                Log("[E] NetworkSettingsHelper:: send() error\n");
                return;
            }
            uint8_t reply[kTraceReceiveSize];
            ssize_t received = ReceiveAnswer(reply, sizeof reply, static_cast<uint16_t>(hop),
                                             std::chrono::milliseconds(kHopWaitMs));
            // Taken before the reverse lookup below, so a slow name server does not lengthen the
            // hop's time.
            auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - sentAt)
                               .count();
            if (received == kStoppedRun) {
                return;
            }
            // The last line of a run must carry the stop flag even if the target never answered.
            bool last = hop == NetworkUtilityWorker::kMaxHops;
            if (received == kTimedOut) {
                Publish(Format("%d\t * * *", hop), last);
                continue;
            }
            if (received == kReceiveError) {
                Log("[E] NetworkSettingsHelper:: recv() error\n");
                if (last) {
                    // There is no new line for this hop, so the previous one is sent again with
                    // the stop flag to mark the end. The conversion to std::string copies the text
                    // before the model's field is overwritten.
                    Publish(model_->message->value, true);
                }
                continue;
            }
            in_addr source{};
            // The source address in the IP header; copied because the buffer gives no alignment
            // for a direct read.
            memcpy(&source.s_addr, reply + 12, 4);
            std::string sourceText = AddressText(source);
            std::string sourceName = NameOf(source);
            // A hop without a name shows only its address. For a named one the time is split:
            // 12345 us shows as 12 ms and 345 us.
            std::string line = sourceName.empty() ? Format("%d\t %s", hop, sourceText.c_str())
                                                  : Format("%d\t %s (%s),\t%lld ms,\t%lld us", hop,
                                                           sourceName.c_str(), sourceText.c_str(),
                                                           static_cast<long long>(elapsed / 1000),
                                                           static_cast<long long>(elapsed % 1000));
            // The target itself answered, so no further hops are tried.
            if (source.s_addr == target_.s_addr) {
                last = true;
            }
            Publish(line, last);
            if (last) {
                return;
            }
        }
    }

    std::shared_ptr<UtilityRun> run_;
    std::unique_ptr<NetworkUtilityResultModel> model_;
    in_addr target_{};
    std::string targetText_;
    int fd_ = -1;
};

void WorkerThread(std::shared_ptr<UtilityRun> run, NetworkUtilityResultModel* model) {
    {
        // The inner block destroys the worker and its model before the slot is freed, so the next
        // run starts only when this one has nothing left.
        UtilityWorker worker(run, std::unique_ptr<NetworkUtilityResultModel>(model));
        worker.Run();
    }
    Slot().Free();
}

}  // namespace

void NetworkUtilityWorker::StartRequest(NetworkUtilityResultModel& request,
                                        MqttConnection& connection) {
    // A stop returns at once without waiting for the worker, and does nothing when no run is
    // active. A start that follows closely waits in TryTake for the slot.
    if (request.isStoped->value) {
        std::shared_ptr<UtilityRun> run = Slot().Current();
        if (run) {
            Stop(*run);
        }
        return;
    }
    std::shared_ptr<UtilityRun> run =
        Slot().TryTake(std::chrono::milliseconds(kBusyWaitMs), connection);
    if (!run) {
        // The request model itself is turned into the answer; the stop flag tells the asker that
        // nothing more follows.
        request.message->SetValue("\nProcess is busy with the last request.\n");
        request.isStoped->value = true;
        PublishModel(connection, request);
        return;
    }
    // A copy of its own for the worker, because the detached thread may outlive the caller's
    // request.
    auto* model = new NetworkUtilityResultModel(request.message->value, request.utility->value,
                                                request.isStoped->value);
    try {
        std::thread(WorkerThread, run, model).detach();
    } catch (const std::system_error&) {
        // The thread did not start, so nobody else deletes the model or frees the slot; left busy,
        // the slot would turn away each later request.
        delete model;
        Slot().Free();
    }
}

void NetworkUtilityWorker::Release(MqttConnection& connection) {
    std::shared_ptr<UtilityRun> run = Slot().Current();
    if (!run) {
        return;
    }
    // Before the guard below, as Stop takes the same lock and a std::mutex cannot be locked twice
    // by one thread.
    Stop(*run);
    std::lock_guard<std::mutex> guard(run->lock);
    if (run->connection == &connection) {
        // The worker may run on for a while after this, but its Publish finds null and no longer
        // touches the connection.
        run->connection = nullptr;
    }
}
