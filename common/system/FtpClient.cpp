/*
 * Speaks FTP over a control socket kept for the object's life and a data socket opened for one
 * transfer at a time. Connect comes first, then Login, an optional ChangeDirectory, and the
 * transfers through Upload or RetrieveFile. A command goes out with SendCommand and its reply is
 * taken with ReadReply before the next one, since a reply left unread would be taken for the
 * answer to a later command. Sends and receives wait in Await, which applies the time-outs, the
 * deadline and the owner's cancel. The first cause of trouble stays in failure_ for the caller.
 */
#include "common/system/FtpClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/runtime/RemoteSyslog.h"
#include "log/Log.h"

namespace {

constexpr size_t kReplySize = 1024;
// Bounds a connect. Later sends pass MSG_DONTWAIT, so their waiting is done in Await under
// receiveTimeoutMs.
constexpr int kSendTimeoutMs = 10000;
// How often a wait looks at its owner's cancel.
constexpr int kWaitSliceMs = 100;
// The anonymous password is by custom an e-mail address.
constexpr const char* kAnonymousUser = "anonymous";
constexpr const char* kAnonymousPassword = "anonymous@panel.local";

// "230 Logged in" gives "230". A reply without a space comes back whole, and an empty reply gives
// an empty code, which matches none of the expected ones.
std::string ReplyCode(const std::string& reply) {
    return reply.substr(0, reply.find(' '));
}

// RFC 959 lets a transfer start with 125 (data connection already open) as well as 150.
bool TransferStarts(const std::string& reply) {
    std::string code = ReplyCode(reply);
    return code == "150" || code == "125";
}

// A fast server may put the transfer's final reply into the same receive as its start reply.
std::string AfterFirstLine(const std::string& reply) {
    // "150 Opening\r\n226 Done\r\n" gives "226 Done\r\n". An empty result tells FinalReply that
    // the last word is still to come.
    size_t end = reply.find("\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 2);
}

// Only 226 and 250 say that the server has the whole file; a 451 or 426 after the data does not.
bool TransferCompleted(const std::string& finalReply) {
    const std::string code = finalReply.substr(0, 3);
    return code == "226" || code == "250";
}

// A line break or NUL inside an argument would let a settings text inject commands.
bool SafeArgument(const std::string& argument) {
    // The length 3 is given because the string would otherwise end at the NUL and leave it out of
    // the set.
    return argument.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// 1500 ms becomes 1 s and 500000 us. To the socket a value of 0 means no time limit at all.
bool SetTimeout(int socket, int option, int milliseconds) {
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

// Reads the digits at text and moves text past them, so that the caller goes on behind the number.
// At least one digit is needed, and value is set only on success.
bool ParseUnsigned(const char*& text, unsigned limit, unsigned& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    unsigned long number = 0;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<unsigned>(*text - '0');
        // Checked after each digit, so a long run of digits cannot overflow number: with a limit
        // of 255, "25599" stops at 2559.
        if (number > limit) {
            return false;
        }
        ++text;
    }
    value = static_cast<unsigned>(number);
    return true;
}

}  // namespace

FtpClient::FtpClient(const std::string& user, const std::string& password)
    : FtpClient(user, password, Options()) {}

FtpClient::FtpClient(const std::string& user, const std::string& password, const Options& options)
    : user_(user), password_(password), options_(options) {
    // Without a user name the given password is dropped too, so it is not sent along with the
    // anonymous name.
    if (user_.empty()) {
        user_ = kAnonymousUser;
        password_ = kAnonymousPassword;
    }
}

// QUIT is sent only after a successful login. Its answer is waited for under the usual time-out,
// deadline and cancel, so destruction can take a while when the server is silent.
FtpClient::~FtpClient() {
    CloseDataSocket();
    if (controlSocket_ < 0) {
        return;
    }
    if (loggedIn_) {
        static const char kQuit[] = "QUIT \r\n";
        SendData(controlSocket_, kQuit, sizeof kQuit - 1);
        ReadReply(controlSocket_);
    }
    close(controlSocket_);
    controlSocket_ = -1;
}

// The line is cut to 511 characters. Log and syslog get it as a "%s" argument, because server
// texts and file names in it may contain percent signs.
void FtpClient::LogError(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (options_.brokerLog) {
        Log("%s", line);
        return;
    }
    // The API program's lines stay off the broker log topic.
    syslog(LOG_ERR, "%s", line);
    ForwardLogLineToRemoteSyslog(LOG_ERR, line);
}

// Tries the host's IPv4 addresses in turn until one connects. The caller owns the descriptor
// returned; -1 means failure, which is not noted in failure_ here.
int FtpClient::ConnectSocket(const std::string& host, uint16_t port) const {
    // The connect waits for the send time-out, never past the deadline.
    int connectMs = kSendTimeoutMs;
    if (options_.deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              options_.deadline - std::chrono::steady_clock::now())
                              .count();
        // A deadline already reached must stop here: a time of 0 would switch the send time-out
        // off.
        if (left <= 0) {
            return -1;
        }
        connectMs = static_cast<int>(std::min<long long>(left, connectMs));
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    // An address written as ":port" names this host.
    const char* node = host.empty() ? nullptr : host.c_str();
    if (getaddrinfo(node, std::to_string(port).c_str(), &hints, &addresses) != 0) {
        return -1;
    }
    int result = -1;
    for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        // On Linux SO_SNDTIMEO also limits connect. It is therefore set before the connect,
        // possibly shortened by the deadline, and put back to its full value afterwards.
        int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0) {
            break;
        }
        // Without its time-outs a socket could block the caller for ever: never hand it out.
        if (SetTimeout(fd, SO_SNDTIMEO, connectMs) &&
            SetTimeout(fd, SO_RCVTIMEO, options_.receiveTimeoutMs) &&
            connect(fd, address->ai_addr, address->ai_addrlen) == 0 &&
            SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs)) {
            result = fd;
            break;
        }
        close(fd);
    }
    freeaddrinfo(addresses);
    return result;
}

// One fault often brings another, as when ReadReply reports a cut after Await has noted a
// time-out; the later one is dropped.
void FtpClient::Fail(Failure failure) {
    // The first cause is the one the caller is told.
    if (failure_ == Failure::kNone) {
        failure_ = failure;
    }
}

// Polls in slices, so that cancel and stopped are looked at again while the server is silent. True
// says only that the socket is worth trying: callers use MSG_DONTWAIT and come back here when
// nothing could be moved.
bool FtpClient::Await(int socket, short events, bool untilDeadline) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = options_.deadline;
    // With a receive time-out of 10 s and a deadline 3 s away, the wait ends after 3 s. With the
    // deadline 60 s away it ends after 10 s, or after 60 s with untilDeadline. Without a deadline
    // the receive time-out applies in either case, so the wait stays finite.
    if (!untilDeadline || end == Clock::time_point::max()) {
        end = std::min(end, Clock::now() + std::chrono::milliseconds(options_.receiveTimeoutMs));
    }
    for (;;) {
        if ((options_.cancel != nullptr && options_.cancel->load()) ||
            (options_.stopped && options_.stopped())) {
            Fail(Failure::kStopped);
            return false;
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            Fail(Failure::kTimedOut);
            return false;
        }
        pollfd item{socket, events, 0};
        const int ready = poll(&item, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
        if (ready > 0) {
            // An error or hang-up is told by the receive or send that follows.
            return true;
        }
        // A signal only ends the slice. The remaining time is computed afresh from the fixed end,
        // so signals do not lengthen the wait.
        if (ready < 0 && errno != EINTR) {
            Fail(Failure::kCut);
            return false;
        }
    }
}

// Sends the whole block in as many pieces as the socket takes. The time-out starts again for each
// piece, so it limits a stall; only the deadline limits the whole send. A length of 0 succeeds
// without touching the socket.
bool FtpClient::SendData(int socket, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (!Await(socket, POLLOUT, false)) {
            LogError("[E] FtpClient::SendData: Can't send data, %s", "timed out");
            return false;
        }
        // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE would
        // by default end the process. MSG_DONTWAIT keeps the waiting in Await, where a cancel is
        // noticed.
        ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (sent <= 0) {
            Fail(Failure::kCut);
            LogError("[E] FtpClient::SendData: Can't send data, %s", strerror(errno));
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// The result tells whether the argument was fit to send, not whether it was sent. SendData notes a
// failed send in failure_, and the reply read next decides the outcome.
bool FtpClient::SendCommand(const std::string& command, const std::string& argument) {
    if (!SafeArgument(argument)) {
        return false;
    }
    std::string line = command + argument + "\r\n";
    SendData(controlSocket_, line.data(), line.size());
    return true;
}

// Returns what one receive delivers, which may hold more than one reply line. On failure the text
// is empty, so callers that compare codes see it as a refusal.
std::string FtpClient::ReadReply(int socket, bool untilDeadline) {
    char buffer[kReplySize];
    ssize_t received = -1;
    while (Await(socket, POLLIN, untilDeadline)) {
        received = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
    }
    if (received <= 0) {
        // 0 bytes means that the server closed the connection. When Await gave up, it has already
        // noted the cause and this one has no effect.
        Fail(received == 0 || errno != EAGAIN ? Failure::kCut : Failure::kTimedOut);
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(received));
}

// Takes six numbers of 0 to 255 after the first '(', with single commas between them and ')'
// behind the last. host and port are set only when all six were read.
bool FtpClient::ParsePasvReply(const std::string& reply, std::string& host, uint16_t& port) {
    size_t open = reply.find('(');
    if (open == std::string::npos) {
        return false;
    }
    const char* text = reply.c_str() + open + 1;
    unsigned numbers[6];
    for (int i = 0; i < 6; ++i) {
        if (!ParseUnsigned(text, 255, numbers[i])) {
            return false;
        }
        if (*text != (i == 5 ? ')' : ',')) {
            return false;
        }
        ++text;
    }
    host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
           std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    // The pair 19,137 gives 19 * 256 + 137 = 5001. The largest pair, 255,255, gives 65535, so the
    // cast loses nothing.
    port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
    return true;
}

// The greeting is read to keep replies in step with commands, but its code is not judged: true
// says that the connection stands.
bool FtpClient::Connect(const std::string& host, uint16_t port) {
    controlSocket_ = ConnectSocket(host, port);
    if (controlSocket_ < 0) {
        return false;
    }
    ReadReply(controlSocket_);
    return true;
}

bool FtpClient::Login() {
    if (controlSocket_ < 0 || !SafeArgument(user_) || !SafeArgument(password_)) {
        return false;
    }
    SendCommand("USER ", user_);
    ReadReply(controlSocket_);
    SendCommand("PASS ", password_);
    if (ReplyCode(ReadReply(controlSocket_)) != "230") {
        Fail(Failure::kRefused);
        return false;
    }
    // From here on the destructor sends QUIT and AppendToFile is allowed.
    loggedIn_ = true;
    // Servers start in ASCII type, which refuses SIZE and rewrites line ends inside binary files.
    SendCommand("TYPE ", "I");
    ReadReply(controlSocket_);
    return true;
}

bool FtpClient::ChangeDirectory(const std::string& directory) {
    if (directory.empty()) {
        return true;
    }
    if (!currentDirectory_.empty()) {
        return directory == currentDirectory_;
    }
    if (controlSocket_ < 0 || !SendCommand("CWD ", directory)) {
        return false;
    }
    if (ReplyCode(ReadReply(controlSocket_)) != "250") {
        Fail(Failure::kRefused);
        return false;
    }
    currentDirectory_ = directory;
    return true;
}

// The result says whether the PASV reply could be parsed, not whether the connection was made, so
// callers must look at dataSocket_ as well. pasvReply gets the reply even when it cannot be
// parsed.
bool FtpClient::OpenDataConnection(std::string* pasvReply) {
    SendCommand("PASV", "");
    std::string reply = ReadReply(controlSocket_);
    if (pasvReply != nullptr) {
        *pasvReply = reply;
    }
    std::string pasvHost;
    uint16_t port = 0;
    if (!ParsePasvReply(reply, pasvHost, port)) {
        return false;
    }
    // Only the port is taken from the reply: the data goes to the server we are talking to, so a
    // reply naming another host cannot send the backup elsewhere.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char peerHost[INET_ADDRSTRLEN] = {};
    if (getpeername(controlSocket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET ||
        inet_ntop(AF_INET, &peer.sin_addr, peerHost, sizeof peerHost) == nullptr) {
        return true;  // parsed, but no data socket
    }
    dataSocket_ = ConnectSocket(peerHost, port);
    return true;
}

void FtpClient::CloseDataSocket() {
    if (dataSocket_ >= 0) {
        close(dataSocket_);
        dataSocket_ = -1;
    }
}

// A refused transfer has no final reply: waiting for one would only run into the time-out.
std::string FtpClient::FinalReply(const std::string& startReply, bool started) {
    std::string rest = AfterFirstLine(startReply);
    if (started && rest.empty()) {
        // A large file may take the server a while to close: its own deadline, not a receive's.
        return ReadReply(controlSocket_, true);
    }
    return rest;
}

bool FtpClient::Completed(const char* operation, const std::string& name,
                          const std::string& finalReply) {
    if (TransferCompleted(finalReply)) {
        return true;
    }
    Fail(Failure::kRefused);
    LogError("[E] FtpClient::%s: transfer of %s not completed: %s", operation, name.c_str(),
             WithoutLineEnd(finalReply).c_str());
    return false;
}

// True needs both the data fully sent and a 226 or 250 at the end, because bytes taken by the
// local socket are not yet a file stored by the server.
bool FtpClient::Upload(Transfer transfer, const std::string& name, const void* data,
                       size_t length) {
    const bool append = transfer == Transfer::Append;
    if (controlSocket_ < 0 || !SafeArgument(name)) {
        return false;
    }
    std::string pasvReply;
    bool parsed = OpenDataConnection(&pasvReply);
    if (append) {
        Log("[W] FtpClient::AppendToFile: Receive data after PASV: %s",
            WithoutLineEnd(pasvReply).c_str());
    }
    if (!parsed) {
        return false;
    }
    if (dataSocket_ < 0) {
        std::string reply = ReadReply(controlSocket_);
        if (append) {
            Log("[W] FtpClient::SendFile: Receive data after transfer: %s",
                WithoutLineEnd(reply).c_str());
        }
        return false;
    }
    SendCommand(append ? "APPE " : "STOR ", name);
    std::string reply = ReadReply(controlSocket_);
    bool result = false;
    const bool started = TransferStarts(reply);
    if (started) {
        result = SendData(dataSocket_, data, length);
        if (result && append) {
            Log("[W] FtpClient::SendFile: append text successfully");
        }
    }
    // Closing the data connection tells the server that the file has ended, so it must come before
    // the wait for the final reply; otherwise each side would wait for the other.
    CloseDataSocket();
    const std::string finalReply = FinalReply(reply, started);
    if (append) {
        Log("[W] FtpClient::SendFile: Receive data after transfer: %s",
            WithoutLineEnd(finalReply).c_str());
    }
    return result && Completed("SendFile", name, finalReply);
}

bool FtpClient::StoreFile(const std::string& name, const void* data, size_t length) {
    return Upload(Transfer::Store, name, data, length);
}

bool FtpClient::SendFile(const std::string& name, const std::string& text) {
    return StoreFile(name, text.data(), text.size());
}

bool FtpClient::SendFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return StoreFile(name, bytes.data(), bytes.size());
}

bool FtpClient::AppendToFile(const std::string& name, const std::string& text) {
    if (!options_.append || !loggedIn_) {
        return false;
    }
    return Upload(Transfer::Append, name, text.data(), text.size());
}

// Asks for SIZE, then runs PASV and RETR and hands over chunks as they fill. With chunks of 1000
// bytes, a file of 2500 gives status 1 with 1000 bytes, 2 with 1000 and 3 with 500. One of 2000
// ends with status 3 and no bytes, and one of 700 gives status 3 alone. After a failed transfer
// status 3 does not come, so a handler must not count on it to clean up.
bool FtpClient::RetrieveFile(const std::string& name, size_t chunkSize,
                             const ChunkHandler& handler) {
    if (controlSocket_ < 0 || !SafeArgument(name) || !SendCommand("SIZE ", name)) {
        return false;
    }
    std::string reply = ReadReply(controlSocket_);
    // The code, a space and the line end make 6 characters. "213 1234\r\n" has 10, which leaves
    // the 4 digits from offset 4.
    if (ReplyCode(reply) != "213" || reply.size() <= 6) {
        Fail(Failure::kRefused);
        return false;
    }
    // The size only tells an empty or missing file apart; the transfer reads to the end.
    std::string sizeText = reply.substr(4, reply.size() - 6);
    const char* text = sizeText.c_str();
    unsigned long long size = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Above this bound size * 10 + 9 could wrap to a small number that passes the limit check
        // below.
        if (size > (~0ull - 9) / 10) {
            return false;
        }
        size = size * 10 + static_cast<unsigned>(*text - '0');
    }
    if (sizeText.empty() || *text != '\0' || size == 0) {
        Fail(Failure::kRefused);
        return false;
    }
    // Set before the limit check, so that AnnouncedSize also tells the size of a file refused as
    // too large.
    announcedSize_ = size;
    if (options_.retrieveLimit != 0 && size > options_.retrieveLimit) {
        Fail(Failure::kTooLarge);
        LogError("[E] FtpClient::RetrieveFile: %s has %llu bytes, more than %llu", name.c_str(),
                 size, static_cast<unsigned long long>(options_.retrieveLimit));
        return false;
    }

    if (!OpenDataConnection(nullptr) || dataSocket_ < 0) {
        return false;
    }
    SendCommand("RETR ", name);
    reply = ReadReply(controlSocket_);
    bool result = false;
    const bool started = TransferStarts(reply);
    if (!started) {
        Fail(Failure::kRefused);
    }
    // Never more than the size announced (in binary type it is the byte count).
    uint64_t total = 0;
    // The piece that ends the file waits for the server's word that the file is whole.
    std::vector<uint8_t> buffer;
    bool lastPending = false;
    size_t lastFilled = 0;
    // With a chunk size of 0 the handler is asked once, without bytes, and nothing is read from
    // the data connection.
    if (started && chunkSize == 0) {
        result = handler(kLastChunk, nullptr, 0);
    } else if (started) {
        buffer.resize(chunkSize);
        int status = kFirstChunk;
        for (;;) {
            size_t filled = 0;
            bool closed = false;
            bool failed = false;
            while (filled < chunkSize) {
                if (!Await(dataSocket_, POLLIN, false)) {
                    failed = true;
                    break;
                }
                ssize_t received =
                    recv(dataSocket_, buffer.data() + filled, chunkSize - filled, MSG_DONTWAIT);
                if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                    continue;
                }
                if (received < 0) {
                    Fail(Failure::kCut);
                    failed = true;
                    break;
                }
                if (received == 0) {
                    closed = true;
                    break;
                }
                filled += static_cast<size_t>(received);
                total += static_cast<uint64_t>(received);
                // Checked before the chunk is handed over, so the handler does not see the chunk
                // that went past the announced size.
                if (total > size) {
                    Fail(Failure::kOverrun);
                    LogError("[E] FtpClient::RetrieveFile: %s: more than the %llu bytes announced",
                             name.c_str(), size);
                    failed = true;
                    break;
                }
            }
            if (failed) {
                if (failure_ == Failure::kTimedOut) {
                    LogError(
                        "[E] FtpClient::RetrieveFile: %s: not received in time (%llu of %llu "
                        "bytes)",
                        name.c_str(), static_cast<unsigned long long>(total), size);
                }
                result = false;
                break;
            }
            if (closed) {
                lastPending = true;
                lastFilled = filled;
                break;
            }
            if (!handler(status, buffer.data(), filled)) {
                result = false;
                break;
            }
            status = kNextChunk;
        }
    }
    CloseDataSocket();
    if (!lastPending) {
        // A transfer that failed needs no final word: waiting for it would only hold the caller.
        if (failure_ == Failure::kNone) {
            FinalReply(reply, started);
        }
        return result;
    }
    const std::string finalReply = FinalReply(reply, started);
    // Fewer bytes than announced count as a cut, whatever the final reply says.
    if (total < size) {
        Fail(Failure::kCut);
        LogError("[E] FtpClient::RetrieveFile: %s: %llu of the %llu bytes announced", name.c_str(),
                 static_cast<unsigned long long>(total), size);
        return false;
    }
    // The data connection also closes when the server gives up half-way.
    return Completed("RetrieveFile", name, finalReply) &&
           handler(kLastChunk, buffer.data(), lastFilled);
}
