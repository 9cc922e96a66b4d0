// Base64 encoder and incremental decoder.
#include "common/text/Base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. Entries not set here stay 0, so '=' and foreign characters
// read the same as 'A' and the decoder has to find padding by position, not by value.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 64; ++i) {
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
    table['-'] = 62;
    table['.'] = 62;
    table['_'] = 63;
    table[','] = 63;
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

size_t EncodedLength(size_t length) {
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, 0 bytes
    // give 0.
    return (length + 2) / 3 * 4;
}

// Writes exactly EncodedLength(length) characters and checks no room, so both callers size out
// beforehand.
void Encode(const uint8_t* in, size_t length, char* out) {
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    size_t rest = length - i;
    if (rest == 0) {
        return;
    }
    // The one or two bytes left fill the group from the top and the missing bits stay 0: the
    // single byte 0x4D becomes "TQ==".
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) {
        v |= uint32_t{in[i + 1]} << 8;
    }
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
}

uint32_t Value(char c) {
    // Without the cast, a character above 127 would be a negative index where char is signed.
    return kDecode[static_cast<uint8_t>(c)];
}

}  // namespace

void b64encode(const void* data, size_t length, char* out, size_t* outSize) {
    if (outSize == nullptr) {
        return;
    }
    size_t needed = EncodedLength(length);
    // A null data pointer passes only with length 0, which encodes to nothing and reports 0
    // characters.
    if (out == nullptr || (data == nullptr && length > 0) || *outSize < needed) {
        *outSize = 0;
        return;
    }
    Encode(static_cast<const uint8_t*>(data), length, out);
    *outSize = needed;
}

std::string b64encode(const void* data, size_t length) {
    if (data == nullptr) {
        return std::string();
    }
    std::string text(EncodedLength(length), '\0');
    Encode(static_cast<const uint8_t*>(data), length, &text[0]);
    return text;
}

size_t DecodeStreamB64(const char** cursor, size_t* remaining, void* out, size_t outSize) {
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || out == nullptr ||
        outSize == 0 || *remaining < 3) {
        return 0;
    }
    const char* q = *cursor;
    size_t n = *remaining;

    // The final group: the one that is padded or cut short. Its padding is not consumed.
    size_t groups = n / 4;
    // Characters read from and bytes written for the final group; both stay 0 when the text ends
    // in a full group.
    size_t finalChars = 0;
    size_t finalBytes = 0;
    switch (n % 4) {
        case 0:
            if (q[n - 1] == '=') {
                --groups;
                // "TQ==" has 2 characters for 1 byte, "TWE=" has 3 for 2. The one or two '=' left
                // behind are below the minimum of 3, so a further call returns 0.
                finalChars = q[n - 2] == '=' ? 2 : 3;
                finalBytes = finalChars - 1;
            }
            break;
        case 3:
            finalChars = 3;
            finalBytes = 2;
            break;
        case 2:
            // Unpadded text whose last pair carries one byte.
            finalChars = 2;
            finalBytes = 1;
            break;
        default:
            // A single trailing character carries no whole byte: leave it unconsumed.
            break;
    }
    // When the output is too small, only whole groups are decoded and the final group waits for a
    // later call: room for 10 bytes takes at most 3 groups, 12 characters in and 9 bytes out. With
    // room for less than one group nothing moves.
    if (groups * 3 + finalBytes > outSize) {
        groups = outSize / 3;
        finalChars = 0;
        finalBytes = 0;
        if (groups == 0) {
            return 0;
        }
    }

    uint8_t* o = static_cast<uint8_t*>(out);
    for (size_t g = 0; g < groups; ++g, q += 4) {
        uint32_t v = (Value(q[0]) << 18) | (Value(q[1]) << 12) | (Value(q[2]) << 6) | Value(q[3]);
        *o++ = static_cast<uint8_t>(v >> 16);
        *o++ = static_cast<uint8_t>(v >> 8);
        *o++ = static_cast<uint8_t>(v);
    }
    if (finalChars > 0) {
        uint32_t v = (Value(q[0]) << 18) | (Value(q[1]) << 12);
        if (finalChars == 3) {
            v |= Value(q[2]) << 6;
        }
        *o++ = static_cast<uint8_t>(v >> 16);
        if (finalBytes == 2) {
            *o++ = static_cast<uint8_t>(v >> 8);
        }
        q += finalChars;
    }
    // Measured before the cursor is overwritten, since it is the distance from the old position.
    size_t consumed = static_cast<size_t>(q - *cursor);
    *cursor = q;
    *remaining -= consumed;
    return static_cast<size_t>(o - static_cast<uint8_t*>(out));
}

std::string b64decode(const std::string& text) {
    if (text.size() < 3) {
        return std::string();
    }
    // Room for every group rounded up, so a single call takes the whole text: 6 characters get 6
    // bytes, 4 are written and the resize drops the rest.
    std::string bytes((text.size() + 3) / 4 * 3, '\0');
    const char* cursor = text.data();
    size_t remaining = text.size();
    bytes.resize(DecodeStreamB64(&cursor, &remaining, &bytes[0], bytes.size()));
    return bytes;
}
