#include "common/system/FtpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
constexpr int kSendTimeoutMs = 10000;
// How often a wait asks whether it is still wanted.
constexpr int kStopCheckMs = 100;
// The anonymous password is by custom an e-mail address.
constexpr const char* kAnonymousUser = "anonymous";
constexpr const char* kAnonymousPassword = "anonymous@panel.local";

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
    return argument.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool SetTimeout(int socket, int option, int milliseconds) {
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) == 0;
}

bool ParseUnsigned(const char*& text, unsigned limit, unsigned& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    unsigned long number = 0;
    while (*text >= '0' && *text <= '9') {
        number = number * 10 + static_cast<unsigned>(*text - '0');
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
    if (user_.empty()) {
        user_ = kAnonymousUser;
        password_ = kAnonymousPassword;
    }
}

FtpClient::~FtpClient() {
    CloseDataSocket();
    if (controlSocket_ < 0) {
        return;
    }
    // Past the deadline, or unwanted, the exchange ends without another word.
    if (loggedIn_ && passed_ != Bound::kDeadline && passed_ != Bound::kStopped) {
        static const char kQuit[] = "QUIT \r\n";
        SendData(controlSocket_, kQuit, sizeof kQuit - 1);
        ReadReply(controlSocket_);
    }
    close(controlSocket_);
    controlSocket_ = -1;
}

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

int FtpClient::ConnectSocket(const std::string& host, uint16_t port) {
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
        int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0) {
            break;
        }
        // Without its time-outs a socket could block the caller for ever: never hand it out.
        // The connect itself waits as every other step does, within the exchange's bounds.
        const int flags = fcntl(fd, F_GETFL);
        bool connected = SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs) &&
                         SetTimeout(fd, SO_RCVTIMEO, options_.receiveTimeoutMs) && flags >= 0 &&
                         fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
        if (connected && connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            connected = errno == EINPROGRESS && Await(fd, POLLOUT, kSendTimeoutMs) &&
                        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        if (connected && fcntl(fd, F_SETFL, flags) == 0) {
            result = fd;
            break;
        }
        close(fd);
    }
    freeaddrinfo(addresses);
    return result;
}

bool FtpClient::Await(int socket, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    if (passed_ == Bound::kDeadline || passed_ == Bound::kStopped) {
        return false;
    }
    const bool bounded = options_.deadline != Clock::time_point::max();
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The first bound passed is the one told.
        if (options_.stopped && options_.stopped()) {
            passed_ = passed_ == Bound::kNone ? Bound::kStopped : passed_;
            return false;
        }
        const Clock::time_point now = Clock::now();
        if (bounded && now >= options_.deadline) {
            passed_ = passed_ == Bound::kNone ? Bound::kDeadline : passed_;
            return false;
        }
        if (now >= until) {
            errno = ETIMEDOUT;
            return false;
        }
        const Clock::time_point end = bounded ? std::min(until, options_.deadline) : until;
        // Rounded up: a wait that ends a moment early only comes round again.
        int64_t wait = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        if (options_.stopped) {
            wait = std::min<int64_t>(wait, kStopCheckMs);
        }
        pollfd item{socket, events, 0};
        const int ready = poll(&item, 1, static_cast<int>(wait));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool FtpClient::SendData(int socket, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (!Await(socket, POLLOUT, kSendTimeoutMs)) {
            // A bound that ends the exchange is its caller's to tell.
            if (passed_ == Bound::kNone) {
                LogError("[E] FtpClient::SendData: Can't send data, %s", strerror(errno));
            }
            return false;
        }
        ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            LogError("[E] FtpClient::SendData: Can't send data, %s", strerror(errno));
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool FtpClient::SendCommand(const std::string& command, const std::string& argument) {
    if (!SafeArgument(argument)) {
        return false;
    }
    std::string line = command + argument + "\r\n";
    SendData(controlSocket_, line.data(), line.size());
    return true;
}

std::string FtpClient::ReadReply(int socket) {
    char buffer[kReplySize];
    if (!Await(socket, POLLIN, options_.receiveTimeoutMs)) {
        return std::string();
    }
    ssize_t received;
    do {
        received = recv(socket, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(received));
}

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
    port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
    return true;
}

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
        return false;
    }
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
        return false;
    }
    currentDirectory_ = directory;
    return true;
}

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
        return ReadReply(controlSocket_);
    }
    return rest;
}

bool FtpClient::Completed(const char* operation, const std::string& name,
                          const std::string& finalReply) {
    if (TransferCompleted(finalReply)) {
        return true;
    }
    LogError("[E] FtpClient::%s: transfer of %s not completed: %s", operation, name.c_str(),
             WithoutLineEnd(finalReply).c_str());
    return false;
}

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

bool FtpClient::RetrieveFile(const std::string& name, size_t chunkSize,
                             const ChunkHandler& handler) {
    if (controlSocket_ < 0 || !SafeArgument(name) || !SendCommand("SIZE ", name)) {
        return false;
    }
    std::string reply = ReadReply(controlSocket_);
    if (ReplyCode(reply) != "213" || reply.size() <= 6) {
        return false;
    }
    // The size only tells an empty or missing file apart; the transfer reads to the end.
    std::string sizeText = reply.substr(4, reply.size() - 6);
    const char* text = sizeText.c_str();
    unsigned long long size = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (size > (~0ull - 9) / 10) {
            return false;
        }
        size = size * 10 + static_cast<unsigned>(*text - '0');
    }
    if (sizeText.empty() || *text != '\0' || size == 0) {
        return false;
    }
    announcedSize_ = size;
    if (options_.retrieveLimit > 0 && size > options_.retrieveLimit) {
        passed_ = Bound::kTooLarge;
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
    // The piece that ends the file waits for the server's word that the file is whole.
    std::vector<uint8_t> buffer;
    bool lastPending = false;
    size_t lastFilled = 0;
    if (started && chunkSize == 0) {
        result = handler(kLastChunk, nullptr, 0);
    } else if (started) {
        buffer.resize(chunkSize);
        int status = kFirstChunk;
        uint64_t total = 0;
        // Under a limit, a server that sends more than it announced is not sending that file.
        const uint64_t most =
            options_.retrieveLimit > 0 ? std::min<uint64_t>(options_.retrieveLimit, size) : 0;
        for (;;) {
            size_t filled = 0;
            bool closed = false;
            bool failed = false;
            while (filled < chunkSize) {
                if (!Await(dataSocket_, POLLIN, options_.receiveTimeoutMs)) {
                    failed = true;
                    break;
                }
                ssize_t received = recv(dataSocket_, buffer.data() + filled, chunkSize - filled, 0);
                if (received < 0 && errno == EINTR) {
                    continue;
                }
                if (received < 0) {
                    failed = true;
                    break;
                }
                if (received == 0) {
                    closed = true;
                    break;
                }
                filled += static_cast<size_t>(received);
                total += static_cast<uint64_t>(received);
                // The announced size is only a word: what arrives is counted too.
                if (most > 0 && total > most) {
                    passed_ = Bound::kTooLarge;
                    LogError("[E] FtpClient::RetrieveFile: %s sends more than %llu bytes",
                             name.c_str(), static_cast<unsigned long long>(most));
                    failed = true;
                    break;
                }
            }
            if (failed) {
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
    // A file refused for its size has no final word worth waiting for.
    if (passed_ == Bound::kTooLarge) {
        return false;
    }
    const std::string finalReply = FinalReply(reply, started);
    if (!lastPending) {
        return result;
    }
    // The data connection also closes when the server gives up half-way.
    return Completed("RetrieveFile", name, finalReply) &&
           handler(kLastChunk, buffer.data(), lastFilled);
}
