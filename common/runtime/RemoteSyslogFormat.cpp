/*
 * Turns configured texts into settings and builds the pieces of a syslog line, with no shared
 * state of its own. Settings start in FromConfig without a host tag, so Complete stays false until
 * a tag, such as one from FormatRemoteSyslogHostTag, is filled in. The time text and host tag are
 * then inputs to BuildRemoteSyslogLine, which puts them in front of the log text.
 */
#include "common/runtime/RemoteSyslogFormat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ParseRemoteSyslogServer(const std::string& text, std::string& host, int& port) {
    host = text;
    port = -1;
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const char* digits = text.c_str() + colon + 1;
    char* end = nullptr;
    errno = 0;
    long value = strtol(digits, &end, 10);
    // The int bounds matter where long is wider, as the cast below would otherwise change the
    // value. No port range is applied: "host:70000" gives 70000.
    if (end == digits || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    port = static_cast<int>(value);
    host = text.substr(0, colon);
    return true;
}

RemoteSyslogSettings RemoteSyslogSettings::FromConfig(const char* server, const char* protocol,
                                                      int level) {
    RemoteSyslogSettings settings;
    // The result can be ignored because a failed parse leaves port at -1, which Complete rejects.
    ParseRemoteSyslogServer(server != nullptr ? server : "", settings.server, settings.port);
    settings.protocol = protocol != nullptr ? protocol : "";
    settings.level = level;
    return settings;
}

bool RemoteSyslogSettings::Complete() const {
    return (protocol == "udp" || protocol == "tcp") && port != -1 && !server.empty() &&
           !hostTag.empty() && level <= 7;
}

bool FormatRemoteSyslogHostTag(const char* boardRevision, const uint8_t mac[6], const char* ident,
                               std::string& tag) {
    if (boardRevision == nullptr || mac == nullptr) {
        return false;
    }
    char buffer[256];
    int n = snprintf(buffer, sizeof buffer, "%s_%s_%.2X%.2X%.2X%.2X%.2X%.2X [%s]", "QX-5050",
                     boardRevision, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5],
                     ident != nullptr ? ident : "");
    // snprintf returns the length it needed, so 256 or more means the text was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
        return false;
    }
    tag.assign(buffer, static_cast<size_t>(n));
    return true;
}

void FormatRemoteSyslogTime(time_t when, char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    out[0] = '\0';
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) {
        return;
    }
    char stamp[64];
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // With "+0300" n is 24: "00" and the terminator move from index 22 to 23, then the colon fills
    // index 22.
    if (n > 2) {
        // Zone "+hhmm" becomes "+hh:mm".
        memmove(stamp + n - 1, stamp + n - 2, 3);
        stamp[n - 2] = ':';
    }
    snprintf(out, size, "%s", stamp);
}

size_t BuildRemoteSyslogLine(char (&line)[kRemoteSyslogLineMax + 1], int priority,
                             const char* timeText, const char* ownAddress,
                             const std::string& hostTag, const char* text) {
    size_t textLength = strlen(text);
    bool hasLineFeed = textLength > 0 && text[textLength - 1] == '\n';
    int n = snprintf(line, sizeof line, "<%d>%s %s %s: %s%s", RemoteSyslogPri(priority), timeText,
                     ownAddress, hostTag.c_str(), text, hasLineFeed ? "" : "\n");
    if (n < 0) {
        line[0] = '\0';
        return 0;
    }
    // Here n is the uncut length. From 512 up, index 510 becomes the line feed and the terminator
    // stays at 511.
    if (static_cast<size_t>(n) > kRemoteSyslogLineMax) {
        line[kRemoteSyslogLineMax - 1] = '\n';
        return kRemoteSyslogLineMax;
    }
    return static_cast<size_t>(n);
}
