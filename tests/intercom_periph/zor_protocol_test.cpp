// The board's frame codec against frames and acknowledgements written out by hand: every expected
// byte below was worked out with a bit-by-bit CRC-8 (polynomial 0x2F, from 0xFF), not by the codec.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/text/DateTimeHelper.h"
#include "intercom/periph/ZorPendingConfirmation.h"
#include "platform/os/Crc.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 0x22 request with the stamp 04030201.
const Bytes kReadSettingsFrame = {0x5C, 0x09, 0x00, 0x22, 0xFD, 0x01, 0x02, 0x03, 0x04};
// A 0x10 with stamp 40302010 and mode flags 0x0003.
const Bytes kModeFlagsFrame = {0x5C, 0x0B, 0x00, 0x10, 0x8A, 0x10, 0x20, 0x30, 0x40, 0x03, 0x00};

// The values count up from `first` and wrap at 256: Counting(256) holds 1 to 255 and then 0.
// Neighbouring bytes differ, so a shifted or shortened payload shows up in a CRC.
Bytes Counting(size_t length, uint8_t first = 1) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// Builds a frame with the codec itself, for tests that need a valid frame rather than a check of
// the encoder. The buffer is the payload plus the 5 header bytes: start byte, two length bytes,
// command and CRC. EXPECT_TRUE is used because the ASSERT macros return without a value and so
// don't compile in a function that returns one.
Bytes Encode(uint8_t command, const Bytes& payload) {
    Bytes frame(payload.size() + kZorHeaderSize);
    EXPECT_TRUE(ZorProtocolEncodeFrame(command, frame.data(), payload.data(),
                                       static_cast<uint32_t>(payload.size())));
    return frame;
}

// Joins the parts without separators, so the offset of a part is the sum of the sizes before it.
// The expected offsets and results in the tests are worked out that way.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// One callback call, kept as plain values. The offset replaces the frame pointer, so a record can
// be compared with a number and still means something after the decoded buffer is gone.
struct Delivered {
    uint8_t kind;
    size_t offset;
    uint8_t command;  // 0 for short frames
    uint16_t payloadLength;
    bool hasPayload;
};

// Records what the decoder delivers; takes 0xA3 frames only when told to.
struct Recorder {
    // Start of the buffer being decoded, which Callback subtracts from the frame pointer. Decode()
    // sets it; a test that hands Callback to ZorProtocolReceive must set it first, or the offsets
    // are taken between unrelated buffers.
    const uint8_t* base = nullptr;
    bool takeFirmwareAcks = false;
    std::vector<Delivered> frames;

    // Returns the decoder's result unchanged. Frames are appended and not cleared, so a recorder
    // used for two buffers holds the frames of both, with offsets that refer to different bases.
    int Decode(const Bytes& bytes, int* badHeaders = nullptr, bool lineIdle = false) {
        base = bytes.data();
        return ZorProtocolDecodeFrames(bytes.data(), static_cast<int>(bytes.size()),
                                       &Recorder::Callback, this, badHeaders, lineIdle);
    }

    // The decoder's callback is a plain function pointer, so this is static and gets its recorder
    // back through `context`. Returning 0 for a 0xA3 frame refuses it, and the decoder then treats
    // its bytes as noise; returning 1 takes it.
    static int Callback(uint8_t kind, const uint8_t* frame, const uint8_t* payload, uint16_t length,
                        void* context) {
        Recorder* self = static_cast<Recorder*>(context);
        if (kind == kZorFirmwareAckFrame && !self->takeFirmwareAcks) {
            return 0;
        }
        // The command byte is at index 3 only in a 0x5C frame. In the short frames that position
        // holds the payload CRC, so 0 is stored for them instead.
        self->frames.push_back({kind, static_cast<size_t>(frame - self->base),
                                kind == kZorFrameStart ? frame[3] : uint8_t{0}, length,
                                payload != nullptr});
        return 1;
    }
};

// Both functions must agree when the shared one is given the start value 0xFF. With length 0 no
// byte is processed, so the result is the start value itself, which also shows that no final XOR
// is applied.
TEST(ZorProtocolCrc, CheckValueAndStartValue) {
    EXPECT_EQ(ZorProtocolCrc("123456789", 9), 0x20);
    EXPECT_EQ(CalcCrc8(0xFF, "123456789", 9), 0x20);
    EXPECT_EQ(ZorProtocolCrc("", 0), 0xFF);
}

// The length field counts the whole frame, header included, low byte first: 4 payload bytes give
// 0x0009, 6 give 0x000B and none gives 0x0005.
TEST(ZorProtocolEncode, FramesMatchHandWrittenBytes) {
    struct Case {
        uint8_t command;
        Bytes payload;
        Bytes expected;
    };
    const Case cases[] = {
        {0x22, {0x01, 0x02, 0x03, 0x04}, kReadSettingsFrame},
        {0x10, {0x10, 0x20, 0x30, 0x40, 0x03, 0x00}, kModeFlagsFrame},
        {0x35, {}, {0x5C, 0x05, 0x00, 0x35, 0x41}},
    };
    for (const Case& c : cases) {
        // Four spare bytes filled with 0xEE stand behind the frame, so a write past its end
        // changes the first of them. In the 0x35 case the vector is empty and its data() may be
        // null, so the encoder has to cope with length 0 without reading the payload.
        Bytes out(c.expected.size() + 4, 0xEE);
        ASSERT_TRUE(ZorProtocolEncodeFrame(c.command, out.data(), c.payload.data(),
                                           static_cast<uint32_t>(c.payload.size())));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.expected.size())),
                  c.expected)
            << "command " << int(c.command);
        EXPECT_EQ(out[c.expected.size()], 0xEE) << "wrote past the frame";
    }
}

// The largest payload is 8187 bytes: with the 5 header bytes the length field becomes 8192, which
// is 0x2000 and so 00 20 on the line. One byte more must be refused.
TEST(ZorProtocolEncode, PayloadLimit) {
    const Bytes payload(kZorMaxPayload + 1, 0x33);
    Bytes out(kZorMaxFrame + 1, 0xEE);
    ASSERT_TRUE(ZorProtocolEncodeFrame(0x21, out.data(), payload.data(), kZorMaxPayload));
    EXPECT_EQ(out[1], 0x00);  // 8192
    EXPECT_EQ(out[2], 0x20);
    EXPECT_EQ(out[kZorMaxFrame], 0xEE);

    // 65546 becomes 10 when cut to 16 bits, so a check made after narrowing would let it pass. The
    // payload buffer holds only 8188 bytes and the output 16, so the refusal has to come before
    // anything is copied.
    for (uint32_t tooLong : {uint32_t{8188}, uint32_t{65536 + 10}}) {
        Bytes untouched(16, 0xEE);
        EXPECT_FALSE(ZorProtocolEncodeFrame(0x21, untouched.data(), payload.data(), tooLong));
        EXPECT_EQ(untouched, Bytes(16, 0xEE)) << tooLong;
    }
}

// Byte 0 is 0xA4, bytes 1 and 2 hold the acknowledged length, low byte first, and byte 3 is the
// CRC of the payload. For 29 bytes that gives 1D 00; for 97 it gives 61 00.
TEST(ZorProtocolEncode, AcknowledgementsMatchHandWrittenBytes) {
    struct Case {
        const char* what;
        Bytes payload;
        uint16_t ackLength;
        Bytes expected;
    };
    const Case cases[] = {
        {"0x2C covers its first 29 bytes", Counting(32), 29, {0xA4, 0x1D, 0x00, 0x94, 0x28}},
        {"0x3C request", Bytes(97, 0), 97, {0xA4, 0x61, 0x00, 0x2E, 0xE4}},
        {"0x31", Bytes(27, 0x31), 27, {0xA4, 0x1B, 0x00, 0x6B, 0x5F}},
        {"whole stamp", {0x01, 0x02, 0x03, 0x04}, 4, {0xA4, 0x04, 0x00, 0xEC, 0xAE}},
    };
    for (const Case& c : cases) {
        uint8_t ack[kZorAckFrameSize];
        ZorProtocolEncodeAck(ack, c.payload.data(), static_cast<uint16_t>(c.payload.size()),
                             c.ackLength);
        EXPECT_EQ(Bytes(ack, ack + kZorAckFrameSize), c.expected) << c.what;
    }

    // A 0x2C shorter than 29 bytes: the length stays 29, the CRC covers only the bytes received.
    const Bytes shortCard = Counting(8);
    uint8_t ack[kZorAckFrameSize];
    ZorProtocolEncodeAck(ack, shortCard.data(), 8, 29);
    EXPECT_EQ(ack[1], 29);
    // 0xE6 is the CRC over the eight bytes 01 to 08. Reading on to 29 would run past the end of
    // the received payload.
    EXPECT_EQ(ack[3], 0xE6);

    uint8_t firmwareAck[kZorFirmwareAckFrameSize];
    const Bytes block = {0x01, 0x02, 0x03, 0x04};
    // The payload CRC 0xEC is the same as in the "whole stamp" case above. This frame ends there:
    // unlike 0xA4 it has no closing check byte, so the decoder can't tell a real one from noise by
    // itself.
    ZorProtocolEncodeFirmwareAck(firmwareAck, block.data(), 4);
    EXPECT_EQ(Bytes(firmwareAck, firmwareAck + 4), (Bytes{0xA3, 0x04, 0x00, 0xEC}));
}

// The stamp is written one byte into the buffer, which leaves a guard byte on each side to show
// that exactly four bytes are stored.
TEST(ZorProtocolStamp, StoresTheMillisecondCounterLittleEndian) {
    uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const uint32_t before = DateTimeHelper::GetMiliseconds();
    const uint32_t stamp = PutMilisecondsStamp(out + 1);
    const uint32_t after = DateTimeHelper::GetMiliseconds();
    // Comparing differences instead of the values keeps this true when the 32-bit counter wraps.
    // With before = 0xFFFFFFFF, stamp = 1 and after = 3 the unsigned differences are 2 and 4,
    // while a direct stamp >= before would fail.
    EXPECT_LE(stamp - before, after - before);
    // Only the top byte is cast: as a promoted int, a value of 0x80 or more shifted by 24 would
    // not fit.
    EXPECT_EQ(out[1] | (out[2] << 8) | (out[3] << 16) | (uint32_t(out[4]) << 24), stamp);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(out[5], 0xEE);
}

// The result has three meanings. A positive number is the end of the last frame found, 0 means
// that an incomplete frame may still be filled and the bytes must be kept, and
// kZorNothingDecodable means that nothing here can become a frame.
TEST(ZorProtocolDecode, SingleFramesAndWhatIsSkipped) {
    const Bytes noise = {0x00, 0x11, 0xFE, 0x7F};
    const Bytes badCrc = {0x5C, 0x09, 0x00, 0x22, 0xFE, 0x01, 0x02, 0x03, 0x04};
    const Bytes ack = {0xA4, 0x1D, 0x00, 0x94, 0x28};
    const Bytes badAck = {0xA4, 0x1D, 0x00, 0x94, 0x29};
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        std::vector<size_t> offsets;  // where delivered frames start
    };
    // Noise in front of a frame is covered by the result (4 + 9 = 13), but noise behind it is not
    // (9). After the bad CRC the search goes on, so the next frame is found at 9 and ends at 20.
    // An incomplete frame also holds back the noise before it, which is why that case gives 0.
    const Case cases[] = {
        {"one frame", kReadSettingsFrame, 9, {0}},
        {"noise before a frame", Join({noise, kReadSettingsFrame}), 13, {4}},
        {"noise after a frame", Join({kReadSettingsFrame, noise}), 9, {0}},
        {"noise only", Join({noise, noise}), kZorNothingDecodable, {}},
        {"bad CRC, then a frame", Join({badCrc, kModeFlagsFrame}), 20, {9}},
        {"bad CRC alone", badCrc, kZorNothingDecodable, {}},
        {"command 0x00", {0x5C, 0x05, 0x00, 0x00, 0x00, 0x00}, kZorNothingDecodable, {}},
        {"command 0x43", {0x5C, 0x05, 0x00, 0x43, 0x00, 0x00}, kZorNothingDecodable, {}},
        {"length 4", {0x5C, 0x04, 0x00, 0x22, 0x00, 0x00}, kZorNothingDecodable, {}},
        {"length 8188", {0x5C, 0xFC, 0x1F, 0x22, 0x00, 0x00}, kZorNothingDecodable, {}},
        // 300 bytes that are never consumed, then 8000 more: past the window, never whole.
        {"header running past the window, then a frame",
         Join({Bytes(300, 0x01), {0x5C, 0x40, 0x1F, 0x21, 0x00}, kModeFlagsFrame}),
         316,
         {305}},
        {"incomplete frame",
         Bytes(kReadSettingsFrame.begin(), kReadSettingsFrame.end() - 1),
         0,
         {}},
        {"noise, then an incomplete frame",
         Join({noise, Bytes(kModeFlagsFrame.begin(), kModeFlagsFrame.begin() + 6)}),
         0,
         {}},
        {"header cut after the length", {0x00, 0x00, 0x5C, 0x09, 0x00}, 0, {}},
        {"fewer than 4 bytes", {0x00, 0x00, 0x00}, 0, {}},
        {"acknowledgement", Join({ack, kReadSettingsFrame}), 14, {0, 5}},
        {"acknowledgement with a bad CRC", badAck, kZorNothingDecodable, {}},
        {"acknowledgement cut after 4 bytes", Bytes(ack.begin(), ack.end() - 1), 0, {}},
        {"0xA3 that nobody waits for", {0xA3, 0x04, 0x00, 0xEC, 0x00}, kZorNothingDecodable, {}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        EXPECT_EQ(recorder.Decode(c.bytes), c.result) << c.what;
        std::vector<size_t> offsets;
        for (const Delivered& d : recorder.frames) {
            offsets.push_back(d.offset);
        }
        EXPECT_EQ(offsets, c.offsets) << c.what;
    }
}

// Once the line has paused, what is still incomplete never completes: it is skipped like noise (a
// long frame's header counted as bad) and the frames behind it are found.
TEST(ZorProtocolDecode, IdleLineSkipsWhatIsIncomplete) {
    const Bytes longHeader = {0x5C, 0x40, 0x1F, 0x21, 0x00};  // says 8000 bytes
    const Bytes ack = {0xA4, 0x1D, 0x00, 0x94, 0x28};
    struct Case {
        const char* what;
        Bytes bytes;
        int waiting;  // the result while more bytes may come
        // The result for the same bytes once the line has paused.
        int idle;
        std::vector<size_t> offsets;  // where the frames delivered on the idle line start
        int badHeaders;
    };
    // In the second case the parts are 5, 11, 5 and 9 bytes long, so the frames start at 5 and 21
    // and the last ends at 30. While bytes may still come, the first header stops the search at
    // offset 0 and hides both frames.
    const Case cases[] = {
        {"length never filled, then a frame", Join({longHeader, kModeFlagsFrame}), 0, 16, {5}, 1},
        {"two such headers around a frame",
         Join({longHeader, kModeFlagsFrame, longHeader, kReadSettingsFrame}),
         0,
         30,
         {5, 21},
         2},
        {"frame cut short",
         Bytes(kModeFlagsFrame.begin(), kModeFlagsFrame.end() - 1),
         0,
         kZorNothingDecodable,
         {},
         1},
        {"frame, then a header cut after its command",
         Join({kReadSettingsFrame, Bytes(longHeader.begin(), longHeader.begin() + 4)}),
         9,
         9,
         {0},
         1},
        // Without its command byte a start byte is as likely noise: not counted.
        {"start byte and length only", {0x5C, 0x09, 0x00}, 0, kZorNothingDecodable, {}, 0},
        {"acknowledgement cut after 4 bytes",
         Bytes(ack.begin(), ack.end() - 1),
         0,
         kZorNothingDecodable,
         {},
         0},
        {"0xA3 cut after 3 bytes", {0xA3, 0x04, 0x00}, 0, kZorNothingDecodable, {}, 0},
        {"whole frames only", Join({kReadSettingsFrame, ack}), 14, 14, {0, 9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder waiting;
        EXPECT_EQ(waiting.Decode(c.bytes), c.waiting);
        Recorder idle;
        int badHeaders = 0;
        // The same bytes are decoded again with a fresh recorder, so the two results differ only
        // through the idle flag.
        EXPECT_EQ(idle.Decode(c.bytes, &badHeaders, true), c.idle);
        std::vector<size_t> offsets;
        for (const Delivered& d : idle.frames) {
            offsets.push_back(d.offset);
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(badHeaders, c.badHeaders);
    }
}

// While more bytes may come, the decoder tells which incomplete frame it stopped at and how long
// that frame is once whole: the link drops one that has not come whole within its time on the line.
TEST(ZorProtocolDecode, TellsWhichIncompleteFrameStoppedIt) {
    const Bytes longHeader = {0x5C, 0x40, 0x1F, 0x21, 0x00};  // says 8000 bytes
    const Bytes ack = {0xA4, 0x1D, 0x00, 0x94, 0x28};
    // Offset is where the held frame starts and size is its full length. When nothing is held they
    // are -1 and 0.
    struct Case {
        const char* what;
        Bytes bytes;
        int offset;
        int size;
    };
    // The size comes from the length field once four bytes are there: 0x1F40 is 8000. Before that
    // only the header size can be given, as the least a frame needs. With fewer than 4 bytes the
    // decoder doesn't look for a start byte, so 00 5C 40 is held from offset 0 and not from 1.
    const Case cases[] = {
        {"long header, frames behind it", Join({longHeader, kModeFlagsFrame}), 0, 8000},
        {"noise, then a long header", Join({{0x01, 0x02}, longHeader}), 2, 8000},
        {"frame, then a header cut after its command",
         Join({kReadSettingsFrame, Bytes(longHeader.begin(), longHeader.begin() + 4)}), 9, 8000},
        {"frame, then a start byte without its length", Join({kReadSettingsFrame, {0x5C, 0x40}}), 9,
         kZorHeaderSize},
        {"fewer than 4 bytes", {0x00, 0x5C, 0x40}, 0, kZorHeaderSize},
        {"acknowledgement cut", Bytes(ack.begin(), ack.end() - 1), 0, kZorAckFrameSize},
        {"0xA3 cut", {0x00, 0xA3, 0x04, 0x00}, 1, kZorFirmwareAckFrameSize},
        {"whole frames", Join({kReadSettingsFrame, ack}), -1, 0},
        {"noise only", {0x00, 0x01, 0x02, 0x03, 0x04}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZorHeldFrame held;
        // Without a callback, whole frames are still checked and passed over: the frames in front
        // of a held one move its offset to 9 here.
        ZorProtocolDecodeFrames(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, nullptr,
                                nullptr, false, &held);
        EXPECT_EQ(held.offset, c.offset);
        EXPECT_EQ(held.size, c.size);
        // Nothing is held once the line is idle.
        ZorProtocolDecodeFrames(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr, nullptr,
                                nullptr, true, &held);
        // `held` still carries the first call's answer, so this also shows that the decoder resets
        // it.
        EXPECT_EQ(held.offset, -1);
    }
}

// Acknowledgements arrive with a null payload and length 0, although they carry a length field of
// their own. A callback that needs that length or the CRC has to read them from the frame pointer.
TEST(ZorProtocolDecode, DeliversKindPayloadAndLength) {
    const Bytes stream =
        Join({{0xA4, 0x1D, 0x00, 0x94, 0x28}, kModeFlagsFrame, {0xA3, 0x04, 0x00, 0xEC}});
    Recorder recorder;
    recorder.takeFirmwareAcks = true;
    EXPECT_EQ(recorder.Decode(stream), static_cast<int>(stream.size()));
    ASSERT_EQ(recorder.frames.size(), 3u);
    EXPECT_EQ(recorder.frames[0].kind, kZorAckFrame);
    EXPECT_FALSE(recorder.frames[0].hasPayload);
    EXPECT_EQ(recorder.frames[0].payloadLength, 0);
    EXPECT_EQ(recorder.frames[1].kind, kZorFrameStart);
    EXPECT_EQ(recorder.frames[1].command, 0x10);
    EXPECT_EQ(recorder.frames[1].payloadLength, 6);
    EXPECT_EQ(recorder.frames[2].kind, kZorFirmwareAckFrame);
    // The 0xA3 frame follows 5 bytes of acknowledgement and 11 of the mode flags frame.
    EXPECT_EQ(recorder.frames[2].offset, 16u);
}

// The frame at offset 0 has a valid header and a wrong CRC and overlaps the valid frame that
// starts one byte later: 5C | 5C 05 01 3C ..., read from 0 as length 0x055C, command 0x01.
TEST(ZorProtocolDecode, FrameOneByteAfterABadOneIsFound) {
    // 256 payload bytes give the length 261, or 0x0105. That puts 05 and 01 where the outer
    // reading needs its high length byte and its command, and the two asserts guard this layout.
    const Bytes inner = Encode(0x3C, Counting(256));
    ASSERT_EQ(inner[1], 0x05);
    ASSERT_EQ(inner[2], 0x01);
    Bytes stream = Join({{0x5C}, inner});
    // The outer length 0x055C is 1372. Padding the stream to 1382 bytes makes that frame whole, so
    // the decoder has to reject it by its CRC. With a shorter stream it would wait for more bytes
    // and return 0.
    stream.resize(0x055C + 10, 0x00);
    Recorder recorder;
    EXPECT_EQ(recorder.Decode(stream), 1 + static_cast<int>(inner.size()));
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].offset, 1u);
    EXPECT_EQ(recorder.frames[0].payloadLength, 256);
}

// The third frame is 102 bytes long and is cut after 51. The first pass sees 9 + 11 + 51 = 71
// bytes and ends at 20, so the 51 bytes left over plus the other 51 make the frame whole.
TEST(ZorProtocolDecode, TwoAndAHalfFrames) {
    const Bytes third = Encode(0x3C, Bytes(97, 0));
    const size_t half = third.size() / 2;
    const Bytes first = Join({kReadSettingsFrame, kModeFlagsFrame,
                              Bytes(third.begin(), third.begin() + static_cast<long>(half))});
    Recorder recorder;
    const int result = recorder.Decode(first);
    EXPECT_EQ(result, 20);
    ASSERT_EQ(recorder.frames.size(), 2u);

    // The receive ring keeps the unconsumed bytes and appends the rest.
    const Bytes rest = Join({Bytes(first.begin() + result, first.end()),
                             Bytes(third.begin() + static_cast<long>(half), third.end())});
    Recorder later;
    EXPECT_EQ(later.Decode(rest), static_cast<int>(third.size()));
    ASSERT_EQ(later.frames.size(), 1u);
    EXPECT_EQ(later.frames[0].command, 0x3C);
    EXPECT_EQ(later.frames[0].payloadLength, 97);
}

TEST(ZorProtocolDecode, LargestFrameAndTooManyBytes) {
    // With the header this makes 8187 bytes, the longest frame the decoder takes and also the most
    // it scans in one call.
    const Bytes largest = Encode(0x21, Counting(8182));  // length field 8187
    Recorder recorder;
    EXPECT_EQ(recorder.Decode(largest), kZorMaxFrameLength);
    ASSERT_EQ(recorder.frames.size(), 1u);

    // A single extra byte makes the input too long, and the call is refused as a whole, even
    // though a valid frame stands at the front. Callers therefore have to limit what they pass in.
    Bytes tooMany = largest;
    tooMany.push_back(0x00);
    Recorder refused;
    EXPECT_EQ(refused.Decode(tooMany), kZorNothingDecodable);
    EXPECT_TRUE(refused.frames.empty());
}

// ZorProtocolReceive returns how many bytes the caller may drop from its buffer. Where the decoder
// reports that nothing is decodable, that is the whole buffer, so noise can't pile up in front of
// later frames.
TEST(ZorProtocolReceive, ConsumesDecodedBytesAndDropsNoiseWithAWarning) {
    LogCapture log;
    const Bytes noise(40, 0x55);
    Recorder recorder;
    EXPECT_EQ(ZorProtocolReceive(noise.data(), 40, &Recorder::Callback, &recorder), 40);
    EXPECT_TRUE(log.Contains("[W] ZorProtocolReceive:: undefined data, size: 40"));

    log.Clear();
    const Bytes stream = Join(
        {noise, kReadSettingsFrame, Bytes(kModeFlagsFrame.begin(), kModeFlagsFrame.begin() + 7)});
    // Receive is called directly here, so the recorder's base has to be set by hand before a frame
    // is delivered.
    recorder.base = stream.data();
    // 40 bytes of noise and a 9-byte frame are consumed, and the 7 bytes of the next frame stay.
    // The noise gives no warning here, because a frame was found behind it.
    EXPECT_EQ(ZorProtocolReceive(stream.data(), static_cast<int>(stream.size()),
                                 &Recorder::Callback, &recorder),
              49);
    const Bytes partial(kModeFlagsFrame.begin(), kModeFlagsFrame.begin() + 7);
    EXPECT_EQ(ZorProtocolReceive(partial.data(), 7, &Recorder::Callback, &recorder), 0);
    EXPECT_TRUE(log.Lines().empty());

    // On an idle line the bytes behind the last frame never become one: all are consumed.
    recorder.base = stream.data();
    EXPECT_EQ(ZorProtocolReceive(stream.data(), static_cast<int>(stream.size()),
                                 &Recorder::Callback, &recorder, nullptr, true),
              static_cast<int>(stream.size()));
    EXPECT_TRUE(log.Lines().empty());
    recorder.base = partial.data();
    // Seven bytes of a started frame are kept while the line is busy, but on an idle line they are
    // dropped and logged like noise.
    EXPECT_EQ(ZorProtocolReceive(partial.data(), 7, &Recorder::Callback, &recorder, nullptr, true),
              7);
    EXPECT_TRUE(log.Contains("[W] ZorProtocolReceive:: undefined data, size: 7"));

    // A caller that logs noise itself gets the bytes counted instead.
    log.Clear();
    // Starting at 3 shows that the count is added to and not overwritten: 3 + 40 = 43. Passing the
    // counter also turns the warning off.
    int undefinedBytes = 3;
    EXPECT_EQ(ZorProtocolReceive(noise.data(), 40, &Recorder::Callback, &recorder, nullptr, false,
                                 nullptr, &undefinedBytes),
              40);
    EXPECT_EQ(undefinedBytes, 43);
    EXPECT_TRUE(log.Lines().empty());
}

// Commands are tried at their shortest accepted payload and, for several, one byte below it. An
// ackLength of 0 means that the command is dispatched but not acknowledged. It is separate from
// the minimum: 0x2C is taken from 4 bytes on and still acknowledged with 29.
TEST(ZorCommandTable, AcceptanceAndAcknowledgementLengths) {
    struct Case {
        uint8_t command;
        uint16_t payloadLength;
        bool dispatched;
        uint16_t ackLength;
    };
    const Case cases[] = {
        {0x31, 26, false, 0},     {0x31, 27, true, 27},     {0x2C, 4, true, 29},
        {0x2C, 3, false, 0},      {0x3C, 97, true, 97},     {0x3C, 96, false, 0},
        {0x22, 4, true, 0},       {0x21, 7979, false, 0},   {0x21, 7980, true, 7980},
        {0x10, 6, true, 0},       {0x10, 5, false, 0},      {0x35, 4, true, 0},
        {0x37, 1436, true, 1436}, {0x39, 4102, true, 4102}, {0x3E, 1368, true, 1368},
        {0x2A, 6, true, 6},       {0x2B, 5, true, 5},       {0x34, 12, true, 12},
        {0x29, 87, true, 0},      {0x3B, 644, true, 0},     {0x3D, 21, true, 0},
        {0x41, 64, true, 0},      {0x23, 14, true, 0},      {0x05, 100, false, 0},
        {0x42, 100, false, 0},
    };
    for (const Case& c : cases) {
        const ZorBoardCommand* entry = ZorProtocolAcceptFrame(c.command, c.payloadLength);
        EXPECT_EQ(entry != nullptr, c.dispatched) << int(c.command) << "/" << c.payloadLength;
        if (entry != nullptr) {
            EXPECT_EQ(entry->code, c.command);
            EXPECT_EQ(entry->ackLength, c.ackLength) << int(c.command);
        }
    }
    // The panel's commands are looked up on their own. 0x31 is accepted from the board above but
    // is unknown here, so the lookup gives null and callers must check for that.
    EXPECT_EQ(ZorFindPanelCommand(0x3C)->payloadLength, 97);
    EXPECT_EQ(ZorFindPanelCommand(0x2D)->payloadLength, 23);
    EXPECT_EQ(ZorFindPanelCommand(0x40)->payloadLength, 5);
    EXPECT_EQ(ZorFindPanelCommand(0x31), nullptr);
}

// What the link does with a received stream: dispatch by the table, then the acknowledgement.
TEST(ZorCommandTable, StreamDispatchAndAcknowledgements) {
    struct Link {
        std::vector<uint8_t> dispatched;
        Bytes acks;
        // A frame goes through the table before its payload is used, so a short or unknown one is
        // neither dispatched nor acknowledged. The acknowledgement gets both the received length,
        // which bounds the CRC, and the table's length, which is sent.
        static int OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload,
                           uint16_t length, void* context) {
            Link* self = static_cast<Link*>(context);
            if (kind != kZorFrameStart) {
                return 0;
            }
            const ZorBoardCommand* entry = ZorProtocolAcceptFrame(frame[3], length);
            if (entry == nullptr) {
                return 0;
            }
            self->dispatched.push_back(entry->code);
            if (entry->ackLength != 0) {
                uint8_t ack[kZorAckFrameSize];
                ZorProtocolEncodeAck(ack, payload, length, entry->ackLength);
                self->acks.insert(self->acks.end(), ack, ack + kZorAckFrameSize);
            }
            // For 0x5C frames the return value doesn't hold back the bytes: this callback returns
            // 0 throughout, yet the whole stream counts as decoded.
            return 0;
        }
    };
    // The 0x31 is one byte short of its 27 and 0x07 isn't accepted, so three of the five frames
    // are dispatched. Of these 0x22 has an ackLength of 0, which leaves two acknowledgements.
    const Bytes stream =
        Join({Encode(0x31, Bytes(26, 0x31)), Encode(0x2C, Counting(32)), Encode(0x3C, Bytes(97, 0)),
              kReadSettingsFrame, Encode(0x07, Bytes(8, 0))});
    Link link;
    EXPECT_EQ(ZorProtocolDecodeFrames(stream.data(), static_cast<int>(stream.size()),
                                      &Link::OnFrame, &link),
              static_cast<int>(stream.size()));
    EXPECT_EQ(link.dispatched, (std::vector<uint8_t>{0x2C, 0x3C, 0x22}));
    EXPECT_EQ(link.acks, (Bytes{0xA4, 0x1D, 0x00, 0x94, 0x28, 0xA4, 0x61, 0x00, 0x2E, 0xE4}));
}

// A sent payload is remembered by its length and CRC, and an acknowledgement has to agree in both.
// Here that pair is 4 and 0xEC.
TEST(ZorPendingConfirmation, MatchesOnlyThePendingPair) {
    const Bytes stamp = {0x01, 0x02, 0x03, 0x04};
    const uint8_t rightAck[] = {0xA4, 0x04, 0x00, 0xEC, 0xAE};
    const uint8_t staleCrc[] = {0xA4, 0x04, 0x00, 0xED, 0x00};
    const uint8_t otherLength[] = {0xA4, 0x05, 0x00, 0xEC, 0x00};
    const uint8_t firmwareAck[] = {0xA3, 0x04, 0x00, 0xEC};

    ZorPendingConfirmation pending;
    EXPECT_FALSE(pending.IsPending());
    EXPECT_FALSE(pending.Matches(rightAck));

    pending.Set(stamp.data(), 4);
    EXPECT_TRUE(pending.IsPending());
    // A failed Confirm leaves the pair pending, so a late acknowledgement for something else
    // doesn't end the wait for the right one.
    EXPECT_FALSE(pending.Confirm(staleCrc));
    EXPECT_FALSE(pending.Confirm(otherLength));
    // Matches compares neither the start byte nor the closing check byte, so the 4-byte 0xA3 form
    // fits as well. It only asks, and the pair is still pending for the Confirm that follows.
    EXPECT_TRUE(pending.Matches(firmwareAck));
    EXPECT_TRUE(pending.Confirm(rightAck));
    EXPECT_FALSE(pending.IsPending());
    // Confirm cleared the pair, so a repeated acknowledgement confirms nothing.
    EXPECT_FALSE(pending.Confirm(rightAck));

    // With a length of 0 there is nothing to acknowledge, so Set leaves no pair pending.
    pending.Set(stamp.data(), 0);
    EXPECT_FALSE(pending.IsPending());
}

}  // namespace
