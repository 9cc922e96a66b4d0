#include "log/Log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    // Lines in order: one write of their copies on standard error and one send of their records.
    void Write(const int* priorities, const char* const* lines, size_t count) {
        int savedErrno = errno;
        const time_t now = time(nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t first = 0; first < count; first += kBurst) {
            WriteLocked(now, priorities + first, lines + first, std::min(count - first, kBurst));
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

    void WriteLocked(time_t now, const int* priorities, const char* const* lines, size_t count) {
        // "<PRI>Mmm dd hh:mm:ss ident: ", user facility; the copy starts at the ident.
        // The time text changes once a second: made again only then.
        if (now != stampSecond_) {
            stampSecond_ = now;
            struct tm local;
            stampWithTime_ = localtime_r(&now, &local) != nullptr;
            if (stampWithTime_) {
                static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
                snprintf(stamp_, sizeof stamp_, "%s %2d %02d:%02d:%02d ",
                         kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
            } else {
                // The C library writes neither time nor ident when the time has no local form.
                snprintf(stamp_, sizeof stamp_, ": ");
            }
        }
        const bool withTime = stampWithTime_;
        const size_t stampLength = strlen(stamp_);
        const char* ident = withTime ? ident_.c_str() : "";
        const char* colon = withTime ? ": " : "";
        const size_t identLength = strlen(ident);
        const size_t colonLength = strlen(colon);
        char headers[kBurst][48];
        struct iovec copy[kBurst][4];
        struct iovec records[kBurst][5];
        struct mmsghdr messages[kBurst] = {};
        for (size_t i = 0; i < count; ++i) {
            const int pri = LOG_USER | (priorities[i] & LOG_PRIMASK);
            char* header = headers[i];
            header[0] = '<';
            char* end = std::to_chars(header + 1, header + 8, pri).ptr;
            *end++ = '>';
            memcpy(end, stamp_, stampLength);
            end += stampLength;
            const size_t lineLength = strlen(lines[i]);
            const bool endsLine = lineLength > 0 && lines[i][lineLength - 1] == '\n';
            char* line = const_cast<char*>(lines[i]);
            copy[i][0] = {const_cast<char*>(ident), identLength};
            copy[i][1] = {const_cast<char*>(colon), colonLength};
            copy[i][2] = {line, lineLength};
            copy[i][3] = {const_cast<char*>("\n"), endsLine ? 0u : 1u};
            records[i][0] = {header, static_cast<size_t>(end - header)};
            records[i][1] = copy[i][0];
            records[i][2] = copy[i][1];
            records[i][3] = copy[i][2];
            records[i][4] = {const_cast<char*>(""), 0};
            messages[i].msg_hdr.msg_iov = records[i];
            messages[i].msg_hdr.msg_iovlen = 5;
        }
        if (copy_) {
            ssize_t written;
            do {
                written = writev(STDERR_FILENO, copy[0], static_cast<int>(4 * count));
            } while (written < 0 && errno == EINTR);
        }
        size_t sent = 0;
        if (ConnectLocked() && !SendLocked(messages, count, sent)) {
            // The log daemon may have restarted: one new connection at once; after that, the
            // once-a-second rule holds.
            CloseLocked();
            tried_ = false;
            if (ConnectLocked() && !SendLocked(messages, count, sent)) {
                CloseLocked();
            }
        }
    }

    // Sends the records from sent on; false when the connection failed. A line too long for one
    // datagram is dropped alone.
    bool SendLocked(struct mmsghdr* messages, size_t count, size_t& sent) {
        for (size_t i = sent; i < count; ++i) {
            // A stream ends each record with a NUL.
            messages[i].msg_hdr.msg_iov[4].iov_len = stream_ ? 1 : 0;
        }
        while (sent < count) {
            int n = sendmmsg(socket_, messages + sent, static_cast<unsigned>(count - sent),
                             MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EMSGSIZE) {
                ++sent;
            } else {
                return false;
            }
        }
        return true;
    }

    static constexpr size_t kBurst = 4;

    std::mutex mutex_;
    int socket_ = -1;
    bool stream_ = false;
    std::string ident_;
    bool copy_ = false;
    std::string path_;
    bool tried_ = false;
    Clock::time_point lastAttempt_;
    unsigned attempts_ = 0;
    // The header's time text of the second stampSecond_.
    time_t stampSecond_ = -1;
    bool stampWithTime_ = false;
    char stamp_[32] = {};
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

// The length of the line break at text[i] ("\n", "\r", VT, FF, U+0085, U+2028, U+2029), else 0.
size_t LineBreakAt(const char* text, size_t length, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
        return 1;
    }
    const size_t left = length - i;
    if (c == 0xC2 && left >= 2 && static_cast<unsigned char>(text[i + 1]) == 0x85) {
        return 2;
    }
    if (c == 0xE2 && left >= 3 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

// The line being formatted: each piece (a run of the format's own text or what one conversion
// wrote) is escaped straight into it.
class LineBuilder {
public:
    explicit LineBuilder(size_t capacity) { line_.reserve(capacity); }

    // Appends text escaped: line breaks always, so that no text starts a line of its own (a
    // forged "[E] " line, say); the other control characters only when the text came from an
    // argument, so the program's own texts (colour codes) stay as written.
    void Append(const char* text, size_t length, bool argument) {
        if (length == 0) {
            return;
        }
        endsWithLineFeed_ = text[length - 1] == '\n';
        size_t plain = 0;  // start of the run copied unchanged
        for (size_t i = 0; i < length;) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != 0x7F && c != 0xC2 && c != 0xE2) {
                ++i;
                continue;
            }
            const size_t lineBreak = LineBreakAt(text, length, i);
            if (lineBreak == 0 && (!IsControl(c) || !argument)) {
                ++i;
                continue;
            }
            line_.append(text + plain, i - plain);
            if (lineBreak > 1) {
                line_ += text[i + lineBreak - 1] == '\x85'   ? "\\u0085"
                         : text[i + lineBreak - 1] == '\xA8' ? "\\u2028"
                                                             : "\\u2029";
                i += lineBreak;
            } else {
                if (i == length - 1 && c == '\n') {
                    lineFeedAt_ = line_.size();
                }
                AppendControl(c);
                ++i;
            }
            plain = i;
        }
        line_.append(text + plain, length - plain);
    }

    // Some texts end with a line feed of their own; it ends the line, it is not part of it.
    const std::string& Finish() {
        if (endsWithLineFeed_) {
            line_.resize(lineFeedAt_);
            endsWithLineFeed_ = false;
        }
        return line_;
    }

    void Clear() {
        line_.clear();
        endsWithLineFeed_ = false;
    }

private:
    void AppendControl(unsigned char c) {
        if (c == '\n') {
            line_ += "\\n";
        } else if (c == '\r') {
            line_ += "\\r";
        } else if (c == '\t') {
            line_ += "\\t";
        } else {
            const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
            line_.append(escaped, sizeof escaped);
        }
    }

    std::string line_;
    // Whether the last piece that wrote anything ended with a line feed, and where its escape
    // starts in the line.
    bool endsWithLineFeed_ = false;
    size_t lineFeedAt_ = 0;
};

// Formats one conversion with printf into buffer, or into overflow when it does not fit; the
// text and its length, or null when printf failed.
template <typename T>
const char* FormatOne(const char* spec, const int* stars, int starCount, T value, char* buffer,
                      size_t size, std::string& overflow, size_t& length) {
    for (int pass = 0; pass < 2; ++pass) {
        char* out = pass == 0 ? buffer : &overflow[0];
        const size_t room = pass == 0 ? size : overflow.size() + 1;
        int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (starCount == 0) {
            n = snprintf(out, room, spec, value);
        } else if (starCount == 1) {
            n = snprintf(out, room, spec, stars[0], value);
        } else {
            n = snprintf(out, room, spec, stars[0], stars[1], value);
        }
#pragma GCC diagnostic pop
        if (n < 0) {
            return nullptr;
        }
        length = static_cast<size_t>(n);
        if (pass == 0 && length < size) {
            return buffer;
        }
        if (pass == 1) {
            return out;
        }
        overflow.assign(length, '\0');
    }
    return nullptr;
}

// Appends a plain "%d"-like conversion's value without printf.
template <typename T>
void AppendNumber(LineBuilder& line, T value) {
    char text[24];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    line.Append(text, static_cast<size_t>(result.ptr - text), true);
}

// Formats what the format writes into the line, its own text and the text of each conversion
// apart, taking the arguments as printf does. False for a conversion it does not know (the caller
// then formats the line whole).
bool FormatLine(const char* format, va_list args, int error, LineBuilder& line) {
    const char* p = format;
    char spec[64];
    char shortText[64];
    std::string overflow;
    while (*p != '\0') {
        if (*p != '%') {
            const char* run = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            line.Append(run, static_cast<size_t>(p - run), false);
            continue;
        }
        if (p[1] == '%') {
            line.Append("%", 1, false);
            p += 2;
            continue;
        }
        const char* start = p++;
        int stars[2] = {0, 0};
        int starCount = 0;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
            ++p;
        }
        // The width, then the precision after a dot: each "*" (taken from the arguments) or digits.
        const auto skipCount = [&] {
            if (*p == '*') {
                stars[starCount++] = va_arg(args, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') {
                ++p;
            }
        };
        skipCount();
        if (*p == '.') {
            ++p;
            skipCount();
        }
        const char* lengthStart = p;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) {
            ++p;
        }
        const std::string_view length(lengthStart, static_cast<size_t>(p - lengthStart));
        const char conversion = *p;
        if (conversion == '\0') {
            return false;
        }
        ++p;
        // Nothing between "%" and the length or the conversion: no width, flag or precision.
        const bool plain = lengthStart == start + 1;
        const size_t specLength = static_cast<size_t>(p - start);
        if (specLength >= sizeof spec) {
            return false;
        }
        memcpy(spec, start, specLength);
        spec[specLength] = '\0';
        const char* text = nullptr;
        size_t textLength = 0;
        auto printOne = [&](auto value) {
            text = FormatOne(spec, stars, starCount, value, shortText, sizeof shortText, overflow,
                             textLength);
        };
        switch (conversion) {
            case 'd':
            case 'i':
                if (length == "l") {
                    if (plain) {
                        AppendNumber(line, va_arg(args, long));
                        continue;
                    }
                    printOne(va_arg(args, long));
                } else if (length == "ll" || length == "q") {
                    printOne(va_arg(args, long long));
                } else if (length == "j") {
                    printOne(va_arg(args, intmax_t));
                } else if (length == "z") {
                    printOne(va_arg(args, ssize_t));
                } else if (length == "t") {
                    printOne(va_arg(args, ptrdiff_t));
                } else if (length.empty() || length == "h" || length == "hh") {
                    if (plain && length.empty()) {
                        AppendNumber(line, va_arg(args, int));
                        continue;
                    }
                    printOne(va_arg(args, int));
                } else {
                    return false;
                }
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (length == "l") {
                    if (plain && conversion == 'u') {
                        AppendNumber(line, va_arg(args, unsigned long));
                        continue;
                    }
                    printOne(va_arg(args, unsigned long));
                } else if (length == "ll" || length == "q") {
                    printOne(va_arg(args, unsigned long long));
                } else if (length == "j") {
                    printOne(va_arg(args, uintmax_t));
                } else if (length == "z") {
                    if (plain && conversion == 'u') {
                        AppendNumber(line, va_arg(args, size_t));
                        continue;
                    }
                    printOne(va_arg(args, size_t));
                } else if (length == "t") {
                    printOne(va_arg(args, ptrdiff_t));
                } else if (length.empty() || length == "h" || length == "hh") {
                    if (plain && length.empty() && conversion == 'u') {
                        AppendNumber(line, va_arg(args, unsigned int));
                        continue;
                    }
                    printOne(va_arg(args, unsigned int));
                } else {
                    return false;
                }
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == "L") {
                    printOne(va_arg(args, long double));
                } else if (length.empty() || length == "l") {
                    printOne(va_arg(args, double));
                } else {
                    return false;
                }
                break;
            case 'c':
                if (!length.empty()) {
                    return false;
                }
                printOne(va_arg(args, int));
                break;
            case 's':
                if (!length.empty()) {
                    return false;
                }
                if (plain) {
                    const char* argument = va_arg(args, const char*);
                    // printf's text for a null string.
                    text = argument != nullptr ? argument : "(null)";
                    textLength = strlen(text);
                } else {
                    printOne(va_arg(args, const char*));
                }
                break;
            case 'p':
                printOne(va_arg(args, void*));
                break;
            case 'm': {
                char buffer[128];
                spec[specLength - 1] = 's';
                const char* message = strerror_r(error, buffer, sizeof buffer);
                printOne(message);
                break;
            }
            default:
                return false;
        }
        if (text != nullptr) {
            line.Append(text, textLength, true);
        }
    }
    return true;
}

void WriteLines(const char* const* lines, size_t count) {
    int priorities[4];
    for (size_t first = 0; first < count; first += 4) {
        const size_t burst = std::min<size_t>(count - first, 4);
        for (size_t i = 0; i < burst; ++i) {
            priorities[i] = LogPriorityOfTag(lines[first + i]);
        }
        if (g_systemLog.load()) {
            Writer().Write(priorities, lines + first, burst);
        }
        if (LogHook hook = g_hook.load()) {
            for (size_t i = 0; i < burst; ++i) {
                hook(priorities[i], lines[first + i]);
            }
        }
    }
}

void WriteLine(const char* line) {
    WriteLines(&line, 1);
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

namespace {

// The line for the format and arguments, escaped; false when printf could not format it.
bool BuildLine(const char* format, va_list args, LineBuilder& line) {
    const int error = errno;
    va_list copy;
    va_copy(copy, args);
    const bool formatted = FormatLine(format, copy, error, line);
    va_end(copy);
    if (!formatted) {
        // A conversion the formatter does not know: the whole line counts as an argument.
        line.Clear();
        va_list again;
        va_copy(again, args);
        const int length = vsnprintf(nullptr, 0, format, again);
        va_end(again);
        if (length < 0) {
            return false;
        }
        std::string text(static_cast<size_t>(length), '\0');
        vsnprintf(&text[0], text.size() + 1, format, args);
        line.Append(text.data(), text.size(), true);
    }
    return true;
}

}  // namespace

void LogV(const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    LineBuilder line(strlen(format) + 64);
    if (BuildLine(format, args, line)) {
        WriteLine(line.Finish().c_str());
    }
}

std::string FormatLogLine(const char* format, ...) {
    if (format == nullptr) {
        return std::string();
    }
    LineBuilder line(strlen(format) + 64);
    va_list args;
    va_start(args, format);
    const bool built = BuildLine(format, args, line);
    va_end(args);
    return built ? line.Finish() : std::string();
}

void LogLines(const std::string* lines, size_t count) {
    const char* texts[4];
    for (size_t first = 0; first < count; first += 4) {
        const size_t burst = std::min<size_t>(count - first, 4);
        for (size_t i = 0; i < burst; ++i) {
            texts[i] = lines[first + i].c_str();
        }
        WriteLines(texts, burst);
    }
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}
