// Address texts of the network record: the dotted-quad check, the allowed-address form of the
// firewall list and the resolution of the VPN server name.
#pragma once

#include <netinet/in.h>

struct NetworkSettingsRecord;

// At most 32 characters, four parts joined by ".", each 1 to 3 decimal digits from 0 to 255;
// nothing else (no blanks, signs or line feeds).
bool DottedQuadCheck(const char* text);
// A dotted quad, or one followed by "/" and a prefix length from 0 to 32.
bool IsAllowedAddress(const char* text);
// The first IPv4 address getaddrinfo gives for the name (network order), INADDR_NONE when there
// is none.
in_addr_t ResolveHostAddress(const char* host);
// Makes the working copy's serverAddress a dotted quad, resolving a name; false, with
// "[E] ConvertL2tpNs. Invalid VPN server address", when it does not resolve.
bool ConvertL2tpNs(NetworkSettingsRecord& working);
