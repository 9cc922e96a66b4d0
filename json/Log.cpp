/*
 * Formats printf-style log lines, escapes them so that one call gives one line, and hands the
 * result to the system log socket and to an optional hook. LogV has FormatPieces separate the
 * format's own text from the arguments' text, because the two are escaped differently, and
 * WriteLine then takes the priority from the tag at the start of the finished line. Two atomics
 * choose the outputs and may change while threads log; the connection, ident and retry state sit
 * in one SystemLogWriter behind its mutex. Opening first is optional: the writer starts with
 * defaults and connects on the first write.
 */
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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {
// Null means no hook. Both switches are read without a lock, so a change takes effect from the
// next load on.
std::atomic<LogHook> g_hook{nullptr};
std::atomic<bool> g_systemLog{true};

constexpr char kSystemLogSocket[] = "/dev/log";

// The program's own connection to the system log, kept open, in place of the C library's
// syslog(), which connects again for every line while nothing listens. Lines and the standard
// error copy have the C library's forms byte for byte, since tools and tests read them.
class SystemLogWriter {
public:
    SystemLogWriter() { Reset(); }

    // Only stores the settings; the next Write connects. Clearing tried_ lets the new path be
    // tried at once, even within a second of a failed attempt on the old one. ident and socketPath
    // are copied into strings, so they must not be null but need not outlive the call.
    void Open(const char* ident, bool copyToStandardError, const char* socketPath) {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
        ident_ = ident;
        copy_ = copyToStandardError;
        path_ = socketPath;
        tried_ = false;
        attempts_ = 0;
    }

    // Puts the defaults back instead of shutting the writer down: a later Write connects again, to
    // the default socket.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseLocked();
        Reset();
    }

    // Counts since the last Open or Close. One attempt may try both socket types, and a path too
    // long to use counts too.
    unsigned Attempts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return attempts_;
    }

    void Write(int priority, const char* line) {
        // The calls below may change errno; it is put back at the end so that the caller still
        // finds its own value.
        int savedErrno = errno;
        // "<PRI>Mmm dd hh:mm:ss ident: ", user facility; the copy starts at the ident.
        char header[32];
        // The mask keeps only the severity bits. For an info line this is 8 | 6 = 14, so the
        // header starts with "<14>".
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
        // Taken under the lock, since Open and Close may replace ident_ and leave this pointer
        // dangling.
        const char* ident = withTime ? ident_.c_str() : "";
        const char* colon = withTime ? ": " : "";
        if (copy_) {
            // A line feed is added only when the line does not already end with one; an empty line
            // gets one too.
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
        // The fifth piece points at the NUL of an empty literal with length 0; SendLocked sets the
        // length to 1 when that NUL has to be sent.
        struct iovec message[5] = {{header, strlen(header)},
                                   {const_cast<char*>(ident), strlen(ident)},
                                   {const_cast<char*>(colon), strlen(colon)},
                                   {const_cast<char*>(line), lineLength},
                                   {const_cast<char*>(""), 0}};
        if (ConnectLocked() && !SendLocked(message)) {
            // The log daemon may have restarted: one new connection at once; after that, the
            // once-a-second rule holds.
            CloseLocked();
            // Without this reset ConnectLocked could refuse, as the lost connection may have been
            // made less than a second ago.
            tried_ = false;
            if (ConnectLocked() && !SendLocked(message)) {
                CloseLocked();
            }
        }
        errno = savedErrno;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Called by the constructor, when no other thread can know the object yet, and by Close under
    // the lock. lastAttempt_ needs no reset: it counts only while tried_ is set.
    void Reset() {
        ident_ = program_invocation_short_name;
        copy_ = false;
        path_ = kSystemLogSocket;
        tried_ = false;
        attempts_ = 0;
    }

    // The -1 marks the connection as gone, so that a second call does not close a descriptor
    // number the system may have given out again.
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
        // Lines that come within this second do not reach the system log, but the standard error
        // copy and the hook still get them. The steady clock keeps a change of the system time
        // from stretching or ending the wait.
        if (tried_ && now - lastAttempt_ < std::chrono::seconds(1)) {
            return false;
        }
        // Noted before the attempt, so that each way of failing below starts the one-second wait.
        tried_ = true;
        lastAttempt_ = now;
        ++attempts_;
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path must fit together with its NUL: with the 108 bytes of sun_path on Linux, 107
        // characters are the most.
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
            // Read before close, which may overwrite errno.
            int error = errno;
            close(fd);
            // EPROTOTYPE says that the listener uses another socket type, so the stream type is
            // worth trying. Other errors, such as a missing socket, would come back the same.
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
            // MSG_NOSIGNAL turns a connection closed by the other side into an EPIPE error;
            // otherwise a stream socket would raise SIGPIPE, which ends the program by default.
            if (sendmsg(socket_, &header, MSG_NOSIGNAL) >= 0) {
                return true;
            }
            if (errno == EINTR) {
                continue;
            }
            // A line that is too long counts as done, because a new connection would not make it
            // fit; any other error makes Write reconnect.
            return errno == EMSGSIZE;
        }
    }

    // Guards all the members below. The methods whose names end in Locked expect the caller to
    // hold it; it is not recursive, so they must not take it themselves.
    std::mutex mutex_;
    int socket_ = -1;
    // Has a meaning only while socket_ is open; set anew with each connection, since the listener
    // may come back with the other type.
    bool stream_ = false;
    std::string ident_;
    bool copy_ = false;
    std::string path_;
    // Whether lastAttempt_ holds a time that the one-second wait must respect.
    bool tried_ = false;
    Clock::time_point lastAttempt_;
    unsigned attempts_ = 0;
};

// Never destroyed: threads may still log while the program exits.
SystemLogWriter& Writer() {
    // The language makes the first call's construction of a local static safe between threads, so
    // no lock is needed here.
    static SystemLogWriter* writer = new SystemLogWriter;
    return *writer;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Bytes from 0x80 up do not count, since in UTF-8 they are parts of longer characters.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The length of the line break at text[i] ("\n", "\r", VT, FF, U+0085, U+2028, U+2029), else 0.
size_t LineBreakAt(const std::string& text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
        return 1;
    }
    // Bytes remaining from i on, so that a sequence cut off at the end of the text is not read
    // past it. U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    const size_t left = text.size() - i;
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

// Appends text escaped: line breaks always, so that no text starts a line of its own (a forged
// "[E] " line, say); the other control characters only when the text came from an argument, so
// the program's own texts (colour codes) stay as written.
void AppendEscaped(std::string& out, const std::string& text, bool argument) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t lineBreak = LineBreakAt(text, i);
        if (lineBreak > 1) {
            // The last byte alone tells the three multi-byte breaks apart.
            out += text[i + lineBreak - 1] == '\x85'   ? "\\u0085"
                   : text[i + lineBreak - 1] == '\xA8' ? "\\u2028"
                                                       : "\\u2029";
            i += lineBreak;
            continue;
        }
        ++i;
        // A one-byte line break is a control character with lineBreak 1, so it goes on to the
        // escapes whatever its source. ESC (0x1B) has lineBreak 0: in the format's own text it is
        // copied, from an argument it becomes "\x1B".
        if (!IsControl(c) || (lineBreak == 0 && !argument)) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// One piece of the formatted line: the format's own text or what one conversion wrote.
struct Piece {
    std::string text;
    // True makes AppendEscaped escape every control character, not just line breaks.
    bool argument;
};

// Formats one conversion in at most two passes: into a short stack buffer, then, if the length
// snprintf reports does not fit, into a string of exactly that length. T must be the type that
// spec asks for, because snprintf cannot check it.
template <typename T>
std::string FormatOne(const std::string& spec, const int* stars, int starCount, T value) {
    char shortText[64];
    std::string text;
    for (int pass = 0; pass < 2; ++pass) {
        char* buffer = pass == 0 ? shortText : &text[0];
        // The extra byte in the second pass is the string's own terminator, where snprintf writes
        // its NUL.
        const size_t size = pass == 0 ? sizeof shortText : text.size() + 1;
        int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (starCount == 0) {
            n = snprintf(buffer, size, spec.c_str(), value);
        } else if (starCount == 1) {
            n = snprintf(buffer, size, spec.c_str(), stars[0], value);
        } else {
            n = snprintf(buffer, size, spec.c_str(), stars[0], stars[1], value);
        }
#pragma GCC diagnostic pop
        if (n < 0) {
            return std::string();
        }
        // The NUL needs room as well: 63 characters fit in the first pass, 64 take the second.
        if (pass == 0 && static_cast<size_t>(n) < sizeof shortText) {
            return std::string(shortText, static_cast<size_t>(n));
        }
        if (pass == 1) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.assign(static_cast<size_t>(n), '\0');
    }
    return text;
}

// Splits what the format writes into its own text and the text of each conversion, taking the
// arguments as printf does. False for a conversion it does not know (the caller then formats the
// line whole).
bool FormatPieces(const char* format, va_list args, int error, std::vector<Piece>& pieces) {
    std::string literal;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            literal += *p++;
            continue;
        }
        // "%%" takes no argument and belongs to the format's own text.
        if (p[1] == '%') {
            literal += '%';
            p += 2;
            continue;
        }
        // start marks the "%", so that the whole conversion, flags and width included, can be
        // handed to snprintf unchanged.
        const char* start = p++;
        int stars[2] = {0, 0};
        int starCount = 0;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
            ++p;
        }
        // A "*" must be taken from args here, ahead of the value, as printf does. "%*.*f" fills
        // both entries and "%.*s" only the first, which is why FormatOne goes by the count.
        if (*p == '*') {
            stars[starCount++] = va_arg(args, int);
            ++p;
        }
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                stars[starCount++] = va_arg(args, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') {
                ++p;
            }
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) {
            length += *p++;
        }
        const char conversion = *p;
        // The format ends in the middle of a conversion.
        if (conversion == '\0') {
            return false;
        }
        ++p;
        const std::string spec(start, static_cast<size_t>(p - start));
        std::string text;
        switch (conversion) {
            case 'd':
            case 'i':
                // The type given to va_arg must match what the caller passed; a wrong one would
                // also spoil the arguments after it. So an unlisted length gives up instead of
                // guessing.
                if (length == "l") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, long));
                } else if (length == "ll" || length == "q") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, long long));
                } else if (length == "j") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, intmax_t));
                } else if (length == "z") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, ssize_t));
                } else if (length == "t") {
                    // An argument of "h" or "hh" was promoted to int by the call; snprintf narrows
                    // it again as the spec says.
                    text = FormatOne(spec, stars, starCount, va_arg(args, ptrdiff_t));
                } else if (length.empty() || length == "h" || length == "hh") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, int));
                } else {
                    return false;
                }
                break;
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                if (length == "l") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, unsigned long));
                } else if (length == "ll" || length == "q") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, unsigned long long));
                } else if (length == "j") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, uintmax_t));
                } else if (length == "z") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, size_t));
                } else if (length == "t") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, ptrdiff_t));
                } else if (length.empty() || length == "h" || length == "hh") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, unsigned int));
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
                    text = FormatOne(spec, stars, starCount, va_arg(args, long double));
                } else if (length.empty() || length == "l") {
                    text = FormatOne(spec, stars, starCount, va_arg(args, double));
                } else {
                    return false;
                }
                break;
            case 'c':
                // Wide characters, and wide strings below, are left to the caller's whole-line
                // formatting.
                if (!length.empty()) {
                    return false;
                }
                text = FormatOne(spec, stars, starCount, va_arg(args, int));
                break;
            case 's':
                if (!length.empty()) {
                    return false;
                }
                text = FormatOne(spec, stars, starCount, va_arg(args, const char*));
                break;
            case 'p':
                text = FormatOne(spec, stars, starCount, va_arg(args, void*));
                break;
            case 'm': {
                char buffer[128];
                // "%m" takes no argument: its last letter is swapped for "s", so "%-20m" becomes
                // "%-20s", and the text of the saved error is passed. The GNU strerror_r used here
                // returns the text, which need not be in buffer.
                text = FormatOne(spec.substr(0, spec.size() - 1) + "s", stars, starCount,
                                 strerror_r(error, buffer, sizeof buffer));
                break;
            }
            default:
                return false;
        }
        // The text before the conversion goes in first, to keep the order of the line. The clear
        // is needed because a moved-from string has no guaranteed content.
        if (!literal.empty()) {
            pieces.push_back({std::move(literal), false});
            literal.clear();
        }
        pieces.push_back({std::move(text), true});
    }
    if (!literal.empty()) {
        pieces.push_back({std::move(literal), false});
    }
    return true;
}

void WriteLine(const char* line) {
    int priority = LogPriorityOfTag(line);
    if (g_systemLog.load()) {
        Writer().Write(priority, line);
    }
    // Loaded once, so that a concurrent SetLogHook(nullptr) cannot come between the test and the
    // call. The hook runs without the writer's lock, possibly on several threads at once, and may
    // still be called shortly after being replaced.
    if (LogHook hook = g_hook.load()) {
        hook(priority, line);
    }
}

}  // namespace

int LogPriorityOfTag(const char* line) {
    // The order of the tests keeps short lines in bounds: each character is read only once the one
    // before it is known not to be the NUL. "[E] disk" gives LOG_ERR, "[E]disk" gives LOG_INFO.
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

// Null removes the hook.
void SetLogHook(LogHook hook) {
    g_hook.store(hook);
}

// Also silences the standard error copy, which Write makes; the hook keeps getting lines.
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
    if (format == nullptr) {
        return;
    }
    // Saved before anything here can change it, since "%m" must describe the caller's error.
    const int error = errno;
    std::vector<Piece> pieces;
    va_list copy;
    // FormatPieces uses up the list it is given, and args must still be at its start for the
    // whole-line formatting below.
    va_copy(copy, args);
    const bool split = FormatPieces(format, copy, error, pieces);
    va_end(copy);
    if (!split) {
        // A conversion the splitter does not know: the whole line counts as an argument.
        pieces.clear();
        va_list again;
        // Formatting takes two walks over the arguments, one to measure and one to write: the
        // first uses this copy, the second args itself.
        va_copy(again, args);
        const int length = vsnprintf(nullptr, 0, format, again);
        va_end(again);
        // A line that printf cannot format is dropped.
        if (length < 0) {
            return;
        }
        std::string text(static_cast<size_t>(length), '\0');
        vsnprintf(&text[0], text.size() + 1, format, args);
        // Since own text and arguments can no longer be told apart, the program's own colour codes
        // are escaped here too.
        pieces.push_back({std::move(text), true});
    }

    // Some texts end with a line feed of their own; it ends the line, it is not part of it.
    while (!pieces.empty() && pieces.back().text.empty()) {
        pieces.pop_back();
    }
    // The loop above leaves a last piece with text, so back() is valid. Only one line feed goes:
    // of two at the end, the first stays and is written as "\n" in escaped form.
    if (!pieces.empty() && pieces.back().text.back() == '\n') {
        pieces.back().text.pop_back();
    }

    std::string line;
    for (const Piece& piece : pieces) {
        AppendEscaped(line, piece.text, piece.argument);
    }
    // c_str() loses nothing: the format itself cannot hold a NUL, and one written by "%c" was
    // escaped to "\x00".
    WriteLine(line.c_str());
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}
