// The parts of remote syslog forwarding that need no thread or socket: the settings and when they
// are complete, the host tag, the time stamp and the line on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Longest line on the wire, without its terminator; a log text is cut to the same length.
constexpr size_t kRemoteSyslogLineMax = 511;

// Splits "host:port". Without a colon, or when the part after the first colon is no decimal
// number (blanks and a sign may lead, anything after the digits is ignored), the host stays the
// whole text, the port -1 and the result false.
bool ParseRemoteSyslogServer(const std::string& text, std::string& host, int& port);

// What the sender works with; replaced whole when anything changes.
struct RemoteSyslogSettings {
    std::string server;  // the host part once a port was found, else the text as configured
    std::string protocol;
    int port = -1;
    std::string hostTag;
    int level = 0;  // highest priority forwarded

    // From the configured texts; the host tag is left empty.
    static RemoteSyslogSettings FromConfig(const char* server, const char* protocol, int level);
    // Lines are forwarded only with protocol "udp" or "tcp", a port, a host, a host tag and a
    // level of at most 7.
    bool Complete() const;
};

// "QX-5050_<revision>_<MAC as 12 upper-case hex digits> [<ident>]"; false, tag untouched, when
// the text would be 256 characters or longer or an argument is missing.
bool FormatRemoteSyslogHostTag(const char* boardRevision, const uint8_t mac[6], const char* ident,
                               std::string& tag);

// Local time as "%Y-%m-%dT%H:%M:%S%z" with a colon in the zone ("+0300" becomes "+03:00").
void FormatRemoteSyslogTime(time_t when, char* out, size_t size);

// The syslog PRI value of a priority: bit 6 set, bit 7 cleared (64 + priority for 0 to 7).
inline int RemoteSyslogPri(int priority) {
    return (priority & 0xBF) | 0x40;
}

// "<PRI>time address tag: text" with one closing line feed, cut to kRemoteSyslogLineMax
// characters. A cut line still ends with its line feed so a stream peer sees where it ends.
// Returns the length.
size_t BuildRemoteSyslogLine(char (&line)[kRemoteSyslogLineMax + 1], int priority,
                             const char* timeText, const char* ownAddress,
                             const std::string& hostTag, const char* text);
