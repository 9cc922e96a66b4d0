// Secrets taken out of texts bound for log lines: one rule for every program, names compared
// without regard to letter case.
#pragma once

#include <cstddef>
#include <string>

// "****", what a secret is written as.
extern const char kSecretMask[];

// A name of a password: "password" or a name ending in "pass" ("auth_pass", "StunPass"), any case.
bool IsSecretName(const std::string& name);

// A SIP account line (or any text holding SIP addresses and name=value parameters) with "****" for
// the value of every password parameter, for the password inside "stunserver" and for the password
// of an address's user:password ("<sip:100:****@h>").
std::string MaskSecrets(const std::string& line);

// The value of one name=value parameter as it may be logged: "****" for a password name, the
// password inside a "stunserver" value, addresses masked as in MaskSecrets.
std::string MaskSecretValue(const std::string& name, const std::string& value);

// The most of a received text that one log line shows.
constexpr size_t kLoggedTextMax = 1024;

// At most limit bytes of the text, never ending inside a UTF-8 sequence; a longer text ends with
// "... (<length> bytes)".
std::string CutForLog(const std::string& text, size_t limit = kLoggedTextMax);

// A received JSON text as it may be logged: every value of a secret key (IsSecretName of the key
// as parsed, so escapes in a key hide nothing) written "****", cut as CutForLog does. Of a text
// that does not parse only what parsed before the fault is shown, followed by
// "... (not JSON, <length> bytes)".
std::string MaskJsonForLog(const std::string& text, size_t limit = kLoggedTextMax);

// The password of an account that a restore created: "#" and random characters. No password that
// the password rule lets through starts so; it opens nothing until a password is set.
bool IsLockedPassword(const std::string& password);

// Whether a stored account password may open a login: neither empty nor locked.
bool OpensLogin(const std::string& password);
