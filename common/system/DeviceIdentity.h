// The device's identity as text: the UUID text, the device name and the end-to-end identifier
// that labels each SIP call.
#pragma once

#include <cstddef>
#include <cstdint>

// 36 characters and the terminator.
constexpr size_t kUuidTextSize = 37;
extern const char kZeroUuidText[kUuidTextSize];

// The 16 bytes as lower-case 8-4-4-4-12 hex text into out (kUuidTextSize bytes); false and out
// untouched when all bytes are zero.
bool FormatUuidText(const uint8_t* uuid, char* out);
// Exactly 36 characters in that layout (hex digits of either case) that are not all zero; the
// 16 bytes are written only then.
bool ParseUuidText(const char* text, uint8_t* uuid);
bool IsUuidTextValid(const char* text);
// At least one character within the first 16.
bool HasText16(const char* text);

// The device UUID text (kUuidTextSize bytes); the zero UUID text while the device data is not
// ready or the UUID is all zero.
void GetDeviceUuidText(char* out);
// The same after waiting for the device data.
void WaitDeviceUuidText(char* out);
// Last 12 characters of the device UUID text followed by the monotonic microseconds, cut to
// size - 2 characters; the rest of the buffer is zero. False for no buffer or size 0.
bool GenerateEndToEndId(char* buffer, size_t size);
// The board revision text of the device data, after waiting for it; "no_name" when the wait was
// cancelled.
void GetDeviceNameText(char* out, size_t size);
