// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for backups, snapshots and uploads.
#pragma once

#include <cstddef>
#include <string>

// Encodes length bytes into out without a terminator. *outSize holds the room in out on entry and
// the number of characters written on return; it becomes 0 (nothing written) when the room is
// below 4 * ceil(length / 3).
void b64encode(const void* data, size_t length, char* out, size_t* outSize);

// The encoding as a text of exactly 4 * ceil(length / 3) characters.
std::string b64encode(const void* data, size_t length);

// Decodes the next portion of *cursor (*remaining characters) into out and returns the bytes
// written; advances the cursor and lowers *remaining by the characters consumed. Call again with
// the advanced cursor to decode a long text in portions. Characters outside the alphabet decode as
// 0; "-", "." and "_", "," are taken as the URL-safe 62 and 63.
size_t DecodeStreamB64(const char** cursor, size_t* remaining, void* out, size_t outSize);

// The decoded bytes of a whole text; empty for texts shorter than 3 characters.
std::string b64decode(const std::string& text);
