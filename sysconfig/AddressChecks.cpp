/*
 * Checks address texts by hand-written parsing and turns a host name into an IPv4 address through
 * getaddrinfo. The prefix form strips its "/" part and falls back on the dotted-quad check.
 * ConvertL2tpNs uses the same check to skip resolution when the server is already numeric, and
 * otherwise writes the resolved address back into the record.
 */
#include "sysconfig/AddressChecks.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "log/Log.h"
#include "storage/NetworkSettingsRecord.h"

namespace {
constexpr size_t kMaxAddressText = 32;
}

bool DottedQuadCheck(const char* text) {
    // Reads at most 33 bytes, so a long or unterminated text is refused without being scanned
    // further.
    if (text == nullptr || strnlen(text, kMaxAddressText + 1) > kMaxAddressText) {
        return false;
    }
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // Stopping at a fourth digit keeps value at 999 or less, so it cannot overflow.
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
    }
    return *p == '\0';
}

bool IsAllowedAddress(const char* text) {
    if (text == nullptr || strnlen(text, kMaxAddressText + 1) > kMaxAddressText) {
        return false;
    }
    const char* slash = strchr(text, '/');
    if (slash == nullptr) {
        return DottedQuadCheck(text);
    }
    const char* prefix = slash + 1;
    size_t digits = strspn(prefix, "0123456789");
    // Two digits at most bound what atoi sees: "24" passes, "33", "024" and "24x" fail.
    if (digits == 0 || digits > 2 || prefix[digits] != '\0' || atoi(prefix) > 32) {
        return false;
    }
    return DottedQuadCheck(std::string(text, slash).c_str());
}

in_addr_t ResolveHostAddress(const char* host) {
    if (host == nullptr || host[0] == '\0') {
        return INADDR_NONE;
    }
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, nullptr, &found) != 0) {
        return INADDR_NONE;
    }
    in_addr_t address = INADDR_NONE;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    // The list is freed only after the address has been copied out of it.
    freeaddrinfo(found);
    return address;
}

bool ConvertL2tpNs(NetworkSettingsRecord& working) {
    // One zeroed byte beyond the field ends the text even when the field is full.
    char server[sizeof working.serverAddress + 1] = {};
    memcpy(server, working.serverAddress, sizeof working.serverAddress);
    if (DottedQuadCheck(server)) {
        return true;
    }
    in_addr_t address = ResolveHostAddress(server);
    if (address == INADDR_NONE) {
        Log("[E] ConvertL2tpNs. Invalid VPN server address");
        return false;
    }
    in_addr quad{};
    quad.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &quad, text, sizeof text);
    // Clears the whole field so that no tail of a longer name stays behind the address.
    memset(working.serverAddress, 0, sizeof working.serverAddress);
    snprintf(working.serverAddress, 64, "%s", text);
    return true;
}
