// Base64 encoding and decoding, CRC-32 and CRC-8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text/Base64.h"
#include "platform/os/Crc.h"

namespace {

struct B64Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const B64Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, RfcVectorsBothWays) {
    for (const auto& v : kRfcVectors) {
        SCOPED_TRACE(v.plain);
        size_t length = std::strlen(v.plain);
        EXPECT_EQ(b64encode(v.plain, length), v.encoded);

        // One character more than the encoding needs, so the last '#' reveals a write past the
        // end.
        std::vector<char> out(std::strlen(v.encoded) + 1, '#');
        // The size goes in as the capacity of the buffer and comes back as the number of
        // characters written.
        size_t size = out.size();
        b64encode(v.plain, length, out.data(), &size);
        EXPECT_EQ(size, std::strlen(v.encoded));
        EXPECT_EQ(std::string(out.data(), size), v.encoded);
        EXPECT_EQ(out.back(), '#') << "no terminator is written";

        // Texts below 3 characters decode to nothing, so "" stays "".
        EXPECT_EQ(b64decode(v.encoded), v.plain);
    }
}

TEST(Base64Test, EncodeIntoBufferNeedsWholeEncoding) {
    char out[8];
    std::memset(out, '#', sizeof out);
    // Exactly the 4 characters that one byte encodes to, so a full buffer without room for a
    // terminator is enough.
    size_t size = 4;
    b64encode("a", 1, out, &size);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(out, 4), "YQ==");

    std::memset(out, '#', sizeof out);
    // One character too few: the size comes back as 0 and the buffer is left alone, rather than
    // receiving a partial encoding.
    size = 3;
    b64encode("a", 1, out, &size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], '#');

    size = 7;
    b64encode("abcd", 4, out, &size);
    EXPECT_EQ(size, 0u) << "abcd needs 8 characters";
}

TEST(Base64Test, AllByteValuesRoundTrip) {
    // Holds 255 down to 0, so even the short prefixes contain bytes with the high bit set.
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(255 - i));
    }
    // Lengths 0, 37, 74 up to 222 cover the three remainders modulo 3, and so final groups with
    // no, one and two padding characters.
    for (size_t length = 0; length <= bytes.size(); length += 37) {
        std::string encoded = b64encode(bytes.data(), length);
        // Each started group of 3 bytes takes 4 characters: 37 bytes give 39 / 3 * 4 = 52.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(b64decode(encoded), bytes.substr(0, length)) << length;
    }
}

TEST(Base64Test, DecodeShortUrlSafeAndForeignCharacters) {
    struct Case {
        std::string text;
        // A std::string rather than a C string, because one expected result consists of three zero
        // bytes.
        std::string bytes;
    };
    // In the URL-safe row '-' stands for 62 and '_' for 63, so "-_-_" is the bits 111110 111111
    // 111110 111111, which regroup into FB FF BF.
    const Case cases[] = {
        {"YQ==", "a"},
        {"YQ", ""},                      // shorter than 3 characters
        {"-_-_", "\xFB\xFF\xBF"},        // URL-safe alphabet
        {".,.,", "\xFB\xFF\xBF"},        // the other aliases of 62 and 63
        {"!!!!", std::string(3, '\0')},  // unknown characters count as 0
        {"YWJjZGU", "abcde"},            // unpadded, 3 characters left
        {"YWJjZA", "abcd"},              // unpadded, 2 characters left
        {"YWJjZ", "abc"},                // a lone trailing character is dropped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b64decode(c.text), c.bytes) << c.text;
    }
}

// Decodes from an exact-size copy so that any read past the given length trips ASan.
struct StreamDecoder {
    // The cursor points into this object's own vector, so a copied StreamDecoder would go on
    // reading from the original.
    explicit StreamDecoder(const std::string& text) : input(text.begin(), text.end()) {
        cursor = input.data();
        remaining = input.size();
    }
    // Makes one call with room for outSize bytes. The call moves cursor and remaining past what it
    // consumed, so the next one continues there.
    std::string Next(size_t outSize) {
        std::vector<char> out(outSize);
        size_t n = DecodeStreamB64(&cursor, &remaining, out.data(), out.size());
        return std::string(out.data(), n);
    }
    std::vector<char> input;
    const char* cursor;
    size_t remaining;
};

TEST(Base64Test, StreamDecodesInPortions) {
    StreamDecoder d("YWJjZA==");
    // Room for 3 bytes takes one group, consuming 4 of the 8 characters. The next call reads "ZA"
    // and stops before "==".
    EXPECT_EQ(d.Next(3), "abc");
    EXPECT_EQ(d.remaining, 4u);
    EXPECT_EQ(std::string(d.cursor, d.remaining), "ZA==");
    EXPECT_EQ(d.Next(3), "d");
    EXPECT_EQ(d.remaining, 2u) << "the padding is not consumed";
    EXPECT_EQ(d.Next(3), "");
    EXPECT_EQ(d.remaining, 2u);
}

TEST(Base64Test, StreamKeepsFinalGroupForLaterWhenOutputIsShort) {
    StreamDecoder d("YWJjZGU=");  // abcde: one whole group and a final group of 2 bytes
    // After "abc" one byte of room is left, too little for the 2-byte final group, so that group
    // stays unread instead of being split.
    EXPECT_EQ(d.Next(4), "abc");
    EXPECT_EQ(d.remaining, 4u);
    // Three characters yield the 2 bytes, and the single '=' remains.
    EXPECT_EQ(d.Next(2), "de");
    EXPECT_EQ(d.remaining, 1u);

    StreamDecoder tiny("YWJj");
    EXPECT_EQ(tiny.Next(2), "") << "not even one group fits";
    EXPECT_EQ(tiny.remaining, 4u);
}

TEST(Base64Test, StreamRefusesNoOutputOrShortInput) {
    const char* text = "YWJj";
    const char* cursor = text;
    size_t remaining = 4;
    char out[8];
    EXPECT_EQ(DecodeStreamB64(&cursor, &remaining, nullptr, 8), 0u);
    EXPECT_EQ(DecodeStreamB64(&cursor, &remaining, out, 0), 0u);
    // Fewer than 3 characters cannot be decoded here, and a refused call leaves cursor and count
    // as they were.
    remaining = 2;
    EXPECT_EQ(DecodeStreamB64(&cursor, &remaining, out, 8), 0u);
    EXPECT_EQ(cursor, text);
    EXPECT_EQ(remaining, 2u);
}

TEST(Base64Test, StreamReassemblesLongTextForEveryPortionSize) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + 3));
    }
    for (size_t length : {999u, 1000u, 998u}) {  // final groups of 0, 1 and 2 bytes
        std::string encoded = b64encode(bytes.data(), length);
        for (size_t portion : {3u, 4u, 5u, 64u, 1000u}) {
            StreamDecoder d(encoded);
            std::string decoded;
            // An empty piece means the end. That works because each portion holds at least 3
            // bytes; with less room a whole group would yield nothing and the loop would stop
            // early.
            for (std::string piece = d.Next(portion); !piece.empty(); piece = d.Next(portion)) {
                EXPECT_LE(piece.size(), portion);
                decoded += piece;
            }
            EXPECT_EQ(decoded, bytes.substr(0, length)) << length << " by " << portion;
            // At most the two padding characters may be left over.
            EXPECT_LE(d.remaining, 2u);
        }
    }
}

// Bit-at-a-time reference to hold the table-driven versions against.
uint32_t ReferenceCrc32(uint32_t crc, const uint8_t* p, size_t n) {
    // Undoes the inversion made on return, so an earlier result can be passed in to continue. With
    // no bytes the two inversions cancel and crc comes back unchanged.
    crc = ~crc;
    while (n-- > 0) {
        crc ^= *p++;
        for (int bit = 0; bit < 8; ++bit) {
            // Works from the lowest bit up, with the polynomial in its bit-reversed form.
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

TEST(CrcTest, Crc32CheckValueWholeAndInParts) {
    const char* text = "123456789";
    EXPECT_EQ(crc32(0, text, 9), 0xCBF43926u);
    // Splits 0 and 9 make one of the two parts empty, which must not change the result.
    for (size_t split = 0; split <= 9; ++split) {
        EXPECT_EQ(crc32(crc32(0, text, split), text + split, 9 - split), 0xCBF43926u) << split;
    }
    EXPECT_EQ(crc32(0x12345678u, text, 0), 0x12345678u);
}

TEST(CrcTest, Crc32MatchesBitwiseAtEveryAlignment) {
    // With the array aligned to 8, offset is the address modulo 8, so the loop below reaches each
    // possible start alignment. Lengths in steps of 5 also vary where the data ends.
    alignas(8) uint8_t data[80];
    for (size_t i = 0; i < sizeof data; ++i) {
        data[i] = static_cast<uint8_t>(i * 31 + 17);
    }
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length + offset <= sizeof data; length += 5) {
            EXPECT_EQ(crc32(0xA5A5A5A5u, data + offset, length),
                      ReferenceCrc32(0xA5A5A5A5u, data + offset, length))
                << offset << "+" << length;
        }
    }
}

TEST(CrcTest, CalcCrc32CoversWordsInMemoryOrder) {
    uint32_t words[2];
    // Copying the bytes keeps their order in memory, so the expected value does not depend on the
    // byte order of the machine. The count passed to CalcCrc32 is in words: 2 words are 8 bytes.
    std::memcpy(words, "12345678", 8);
    EXPECT_EQ(CalcCrc32(0, words, 2), crc32(0, "12345678", 8));
    EXPECT_EQ(CalcCrc32(crc32(0, "12345678", 8), words, 0), crc32(0, "12345678", 8));
}

TEST(CrcTest, Crc8CheckValues) {
    EXPECT_EQ(CalcCrc8(0, "123456789", 9), 0x3E);
    EXPECT_EQ(CalcCrc8(0, "abc", 3), 0xD7);
    // With no input the start value comes back unchanged.
    EXPECT_EQ(CalcCrc8(0xFF, "abc", 0), 0xFF);
    // Continuing from an intermediate value equals one pass.
    EXPECT_EQ(CalcCrc8(CalcCrc8(0, "1234", 4), "56789", 5), 0x3E);
}

}  // namespace
