#include "json/Log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {
std::atomic<LogHook> g_hook{nullptr};
std::atomic<bool> g_systemLog{true};

constexpr char kSystemLogSocket[] = "/dev/log";

// The program's own connection to the system log, kept open, in place of the C library's
// syslog(), which connects again for every line while nothing listens. Lines and the standard
// error copy have the C library's forms byte for byte, since tools and tests read them.
class SystemLogWriter {
public:
    SystemLogWriter() { Reset(); }

    void Open(const char* ident, bool copyToStandardError, const char* socketPath) {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
        ident_ = ident;
        copy_ = copyToStandardError;
        path_ = socketPath;
        tried_ = false;
        attempts_ = 0;
    }

    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
        Reset();
    }

    unsigned Attempts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return attempts_;
    }

    void Write(int priority, const char* line) {
        int savedErrno = errno;
        // "<PRI>Mmm dd hh:mm:ss ident: ", user facility; the copy starts at the ident.
        char header[32];
        int pri = LOG_USER | (priority & LOG_PRIMASK);
        time_t now = time(nullptr);
        struct tm local;
        bool withTime = localtime_r(&now, &local) != nullptr;
        if (withTime) {
            static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
            snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d ", pri,
                     kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec);
        } else {
            // The C library writes neither time nor ident when the time has no local form.
            snprintf(header, sizeof header, "<%d>: ", pri);
        }
        size_t lineLength = strlen(line);

        std::lock_guard<std::mutex> lock(mutex_);
        const char* ident = withTime ? ident_.c_str() : "";
        const char* colon = withTime ? ": " : "";
        if (copy_) {
            bool endsLine = lineLength > 0 ? line[lineLength - 1] == '\n' : false;
            struct iovec copy[4] = {{const_cast<char*>(ident), strlen(ident)},
                                    {const_cast<char*>(colon), strlen(colon)},
                                    {const_cast<char*>(line), lineLength},
                                    {const_cast<char*>("\n"), endsLine ? 0u : 1u}};
            ssize_t written;
            do {
                written = writev(STDERR_FILENO, copy, 4);
            } while (written < 0 && errno == EINTR);
        }
        struct iovec message[5] = {{header, strlen(header)},
                                   {const_cast<char*>(ident), strlen(ident)},
                                   {const_cast<char*>(colon), strlen(colon)},
                                   {const_cast<char*>(line), lineLength},
                                   {const_cast<char*>(""), 0}};
        if (ConnectLocked() && !SendLocked(message)) {
            // The log daemon may have restarted: one new connection at once; after that, the
            // once-a-second rule holds.
            CloseLocked();
            tried_ = false;
            if (ConnectLocked() && !SendLocked(message)) {
                CloseLocked();
            }
        }
        errno = savedErrno;
    }

private:
    using Clock = std::chrono::steady_clock;

    void Reset() {
        ident_ = program_invocation_short_name;
        copy_ = false;
        path_ = kSystemLogSocket;
        tried_ = false;
        attempts_ = 0;
    }

    void CloseLocked() {
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
    }

    // Connected, or one attempt when none was made within the last second.
    bool ConnectLocked() {
        if (socket_ >= 0) {
            return true;
        }
        Clock::time_point now = Clock::now();
        if (tried_ && now - lastAttempt_ < std::chrono::seconds(1)) {
            return false;
        }
        tried_ = true;
        lastAttempt_ = now;
        ++attempts_;
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path_.size() >= sizeof address.sun_path) {
            return false;
        }
        memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        // A datagram socket, as the log daemons make it; a stream one where that is what listens.
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
                socket_ = fd;
                stream_ = type == SOCK_STREAM;
                return true;
            }
            int error = errno;
            close(fd);
            if (error != EPROTOTYPE) {
                return false;
            }
        }
        return false;
    }

    // False when the connection failed; a line too long for one datagram is dropped alone.
    bool SendLocked(struct iovec* message) {
        // A stream ends each record with a NUL.
        message[4].iov_len = stream_ ? 1 : 0;
        struct msghdr header = {};
        header.msg_iov = message;
        header.msg_iovlen = 5;
        for (;;) {
            if (sendmsg(socket_, &header, MSG_NOSIGNAL) >= 0) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            return errno == EMSGSIZE;
        }
    }

    std::mutex mutex_;
    int socket_ = -1;
    bool stream_ = false;
    std::string ident_;
    bool copy_ = false;
    std::string path_;
    bool tried_ = false;
    Clock::time_point lastAttempt_;
    unsigned attempts_ = 0;
};

// Never destroyed: threads may still log while the program exits.
SystemLogWriter& Writer() {
    static SystemLogWriter* writer = new SystemLogWriter;
    return *writer;
}

constexpr char kHex[] = "0123456789ABCDEF";

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// How many characters the escape of c adds to the line.
size_t EscapeGrowth(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\t' ? 1 : 3;
}

// Rewrites the control characters of text (length characters, room for the escaped line and its
// terminator) in place, back to front, so nothing needs a second buffer.
void EscapeInPlace(char* text, size_t length, size_t escapedLength) {
    text[escapedLength] = '\0';
    char* out = text + escapedLength;
    for (size_t i = length; i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c)) {
            *--out = static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n':
                *--out = 'n';
                break;
            case '\r':
                *--out = 'r';
                break;
            case '\t':
                *--out = 't';
                break;
            default:
                *--out = kHex[c & 0x0F];
                *--out = kHex[c >> 4];
                *--out = 'x';
                break;
        }
        *--out = '\\';
    }
}

void WriteLine(const char* line) {
    int priority = LogPriorityOfTag(line);
    if (g_systemLog.load()) {
        Writer().Write(priority, line);
    }
    if (LogHook hook = g_hook.load()) {
        hook(priority, line);
    }
}

}  // namespace

int LogPriorityOfTag(const char* line) {
    if (line == nullptr || line[0] != '[' || line[1] == '\0' || line[2] != ']' || line[3] != ' ') {
        return LOG_INFO;
    }
    switch (line[1]) {
        case 'C':
            return LOG_CRIT;
        case 'E':
            return LOG_ERR;
        case 'W':
            return LOG_WARNING;
        case 'N':
            return LOG_NOTICE;
        default:
            return LOG_INFO;
    }
}

void SetLogHook(LogHook hook) {
    g_hook.store(hook);
}

void SetSystemLogEnabled(bool enabled) {
    g_systemLog.store(enabled);
}

void OpenSystemLog(const char* ident, bool copyToStandardError, const char* socketPath) {
    Writer().Open(ident, copyToStandardError,
                  socketPath != nullptr ? socketPath : kSystemLogSocket);
}

void CloseSystemLog() {
    Writer().Close();
}

unsigned SystemLogConnectAttempts() {
    return Writer().Attempts();
}

void LogV(const char* format, va_list args) {
    // Most lines fit here; a longer one is formatted again into a buffer of its size, because
    // the system log gets every line whole.
    char shortLine[1024];
    va_list copy;
    va_copy(copy, args);
    int formatted = vsnprintf(shortLine, sizeof shortLine, format, copy);
    va_end(copy);
    if (formatted < 0) {
        return;
    }
    size_t length = static_cast<size_t>(formatted);
    char* line = shortLine;
    std::unique_ptr<char[]> longLine;
    if (length >= sizeof shortLine) {
        longLine.reset(new char[length + 1]);
        vsnprintf(longLine.get(), length + 1, format, args);
        line = longLine.get();
    }

    // Some texts end with a line feed of their own; it ends the line, it is not part of it.
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
    }

    // A control character from an argument must not start a line of its own (a forged "[E] "
    // line, say): every line leaves here as one line of printable text.
    size_t escapedLength = length;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (IsControl(c)) {
            escapedLength += EscapeGrowth(c);
        }
    }
    if (escapedLength != length) {
        size_t room = line == shortLine ? sizeof shortLine : length + 1;
        if (escapedLength >= room) {
            std::unique_ptr<char[]> bigger(new char[escapedLength + 1]);
            memcpy(bigger.get(), line, length);
            longLine = std::move(bigger);
            line = longLine.get();
        }
        EscapeInPlace(line, length, escapedLength);
    }
    WriteLine(line);
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}
