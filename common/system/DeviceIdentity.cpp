/*
 * Turns the device data record into the texts that name this device. The Get functions read the
 * record once and the Wait functions, like GetDeviceNameText, block until it is ready or the wait
 * ends. Both UUID readers share UuidTextOf, which falls back to the zero text; the end-to-end
 * identifier is built on that result. Parsing and formatting treat an all-zero UUID as no UUID.
 */
#include "common/system/DeviceIdentity.h"

#include <cstdio>
#include <cstring>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TextParse.h"

const char kZeroUuidText[kUuidTextSize] = "00000000-0000-0000-0000-000000000000";

namespace {

constexpr size_t kUuidTextLength = kUuidTextSize - 1;
constexpr size_t kEndToEndUuidPart = 12;

bool IsAllZero(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

bool IsDashPosition(size_t i) {
    // The dashes of the 8-4-4-4-12 layout: 8, then 8 + 1 + 4 = 13, 18 and 23.
    return i == 8 || i == 13 || i == 18 || i == 23;
}

void UuidTextOf(const uint8_t* data, bool ready, char* out) {
    // The flag matters because ReadDeviceData may fill data and still return false, when the
    // record was not marked complete.
    if (!ready || !FormatUuidText(data + DeviceDataField::kUuid, out)) {
        memcpy(out, kZeroUuidText, kUuidTextSize);
    }
}

}  // namespace

bool FormatUuidText(const uint8_t* u, char* out) {
    if (u == nullptr || out == nullptr || IsAllZero(u, kUuidSize)) {
        return false;
    }
    snprintf(out, kUuidTextSize,
             "%02hhx%02hhx%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-%02hhx%02hhx-"
             "%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx",
             u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
             u[14], u[15]);
    return true;
}

bool ParseUuidText(const char* text, uint8_t* uuid) {
    // Looks at no more than 37 bytes: a longer text yields 37 and a shorter one less than 36, so
    // both are refused.
    if (text == nullptr || uuid == nullptr || strnlen(text, kUuidTextSize) != kUuidTextLength) {
        return false;
    }
    // Collected here first, so the caller's uuid stays untouched when a later character is wrong.
    uint8_t bytes[kUuidSize];
    size_t count = 0;
    for (size_t i = 0; i < kUuidTextLength;) {
        if (IsDashPosition(i)) {
            if (text[i] != '-') {
                return false;
            }
            ++i;
            continue;
        }
        // Two digits make one byte: '4' and 'f' give 4 << 4 | 15 = 0x4f.
        int high = HexDigitValue(text[i]);
        int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0 || IsDashPosition(i + 1)) {
            return false;
        }
        bytes[count++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    if (count != kUuidSize || IsAllZero(bytes, kUuidSize)) {
        return false;
    }
    memcpy(uuid, bytes, kUuidSize);
    return true;
}

bool IsUuidTextValid(const char* text) {
    uint8_t scratch[kUuidSize];
    return ParseUuidText(text, scratch);
}

bool HasText16(const char* text) {
    return text != nullptr && strnlen(text, 16) > 0;
}

void GetDeviceUuidText(char* out) {
    if (out == nullptr) {
        return;
    }
    uint8_t data[kDeviceDataSize] = {};
    bool ready = SystemHelper::ReadDeviceData(data);
    UuidTextOf(data, ready, out);
}

void WaitDeviceUuidText(char* out) {
    if (out == nullptr) {
        return;
    }
    uint8_t data[kDeviceDataSize] = {};
    bool ready = SystemHelper::WaitDeviceData(data);
    UuidTextOf(data, ready, out);
}

bool GenerateEndToEndId(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    memset(buffer, 0, size);
    char uuidText[kUuidTextSize];
    GetDeviceUuidText(uuidText);
    if (size >= 2) {
        // The text starts at 36 - 12 = 24, just past the last dash. A limit of size - 1 includes
        // the terminator, so a buffer of 20 gets 18 characters: 12 from the UUID and the first 6
        // digits of the counter.
        snprintf(buffer, size - 1, "%s%u", uuidText + kUuidTextLength - kEndToEndUuidPart,
                 DateTimeHelper::GetMicroseconds());
    }
    return true;
}

void GetDeviceNameText(char* out, size_t size) {
    if (out == nullptr || size == 0) {
        return;
    }
    uint8_t data[kDeviceDataSize] = {};
    if (!SystemHelper::WaitDeviceData(data)) {
        snprintf(out, size, "no_name");
        return;
    }
    const char* name = reinterpret_cast<const char*>(data + DeviceDataField::kBoardRevisionText);
    // A name that fills all 30 bytes has no terminator, so the precision keeps snprintf from
    // reading into the next field.
    snprintf(out, size, "%.*s", static_cast<int>(strnlen(name, kBoardRevisionTextSize)), name);
}
