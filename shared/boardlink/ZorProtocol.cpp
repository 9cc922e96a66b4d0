/*
 * Turns commands and payloads into byte frames with CRCs and finds such frames again among
 * received bytes. The encoders fill a buffer the caller provides; a long frame's CRC goes in last
 * because it covers the payload too. ZorProtocolReceive hands the pending bytes to
 * ZorProtocolDecodeFrames, which steps over noise one byte at a time and reports frames through a
 * callback. The caller then drops as many bytes as the result says and presents the rest again
 * with newer bytes behind them. No state is kept between calls, so a half-received frame lives
 * only in the caller's buffer.
 */
#include "shared/boardlink/ZorProtocol.h"

#include <cstring>

#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"

namespace {

// CRC of a frame whose CRC byte sits at crcOffset, taken as 0xFF while computing.
uint8_t FrameCrc(const uint8_t* frame, uint16_t size, uint16_t crcOffset) {
    // The CRC is chained over three pieces, each starting from the previous result, so the const
    // frame need not be patched. size must exceed crcOffset or the last length wraps; for an
    // acknowledgement it is 5 - 4 - 1 = 0.
    uint8_t crc = CalcCrc8(kZorCrcInitial, frame, crcOffset);
    const uint8_t placeholder = 0xFF;
    crc = CalcCrc8(crc, &placeholder, 1);
    return CalcCrc8(crc, frame + crcOffset + 1, static_cast<uint16_t>(size - crcOffset - 1));
}

}  // namespace

uint8_t ZorProtocolCrc(const void* data, uint16_t length) {
    return CalcCrc8(kZorCrcInitial, data, length);
}

bool ZorProtocolEncodeFrame(uint8_t command, uint8_t* output, const uint8_t* payload,
                            uint32_t length) {
    if (length > static_cast<uint32_t>(kZorMaxPayload) || output == nullptr ||
        (payload == nullptr && length != 0)) {
        return false;
    }
    // The limit above keeps this within 16 bits: at most 8187 + 5 = 8192. A 3-byte payload gives a
    // length field of 8, header included.
    const uint16_t size = static_cast<uint16_t>(length + kZorHeaderSize);
    output[0] = kZorFrameStart;
    SetLe16(output + 1, size);
    output[3] = command;
    output[4] = 0xFF;
    if (length != 0) {
        memcpy(output + kZorHeaderSize, payload, length);
    }
    output[4] = FrameCrc(output, size, 4);
    return true;
}

void ZorProtocolEncodeAck(uint8_t* output, const uint8_t* payload, uint16_t payloadLength,
                          uint16_t ackLength) {
    output[0] = kZorAckFrame;
    SetLe16(output + 1, ackLength);
    // With 10 payload bytes and ackLength 20 the CRC covers 10 bytes while the length field still
    // says 20. This byte must be set before the frame CRC, which covers it.
    output[3] = ZorProtocolCrc(payload, payloadLength < ackLength ? payloadLength : ackLength);
    output[4] = FrameCrc(output, kZorAckFrameSize, 4);
}

void ZorProtocolEncodeFirmwareAck(uint8_t* output, const uint8_t* payload, uint16_t payloadLength) {
    output[0] = kZorFirmwareAckFrame;
    SetLe16(output + 1, payloadLength);
    output[3] = ZorProtocolCrc(payload, payloadLength);
}

namespace {

// Whether a frame of that length field, starting `at` bytes after the last frame delivered, can
// ever be whole in the receiver's window.
bool FrameCanComplete(uint16_t size, int at) {
    // `at` is where the frame will start once the delivered frames are consumed. With at 100, a
    // length of 8100 would end at 8200, beyond 8187, so waiting for it could not succeed.
    return size >= kZorHeaderSize && size <= kZorMaxFrameLength &&
           at + static_cast<int>(size) <= kZorMaxFrameLength;
}

// Only a header with a command byte counts: a start byte alone is as likely noise.
void CountBadHeader(bool withCommand, int* badHeaders) {
    if (withCommand && badHeaders != nullptr) {
        ++*badHeaders;
    }
}

}  // namespace

int ZorProtocolDecodeFrames(const uint8_t* buffer, int count, ZorFrameCallback callback,
                            void* context, int* badHeaders, bool lineIdle, ZorHeldFrame* held) {
    // Stands in for a missing held, so the code below can write through the pointer
    // unconditionally.
    ZorHeldFrame unused;
    if (held == nullptr) {
        held = &unused;
    }
    *held = ZorHeldFrame();
    if (buffer == nullptr || count > kZorMaxFrameLength) {
        return kZorNothingDecodable;
    }
    // Up to three bytes wait even if they are noise, unless the line is idle.
    if (count < 4 && !lineIdle) {
        *held = {0, kZorHeaderSize};
        return 0;
    }
    int delivered = 0;
    int i = 0;
    while (i < count) {
        const uint8_t* p = buffer + i;
        const int remaining = count - i;
        if (p[0] == kZorFrameStart) {
            // The header fields may lie past the end: then the frame is incomplete as well.
            if (remaining < kZorHeaderSize) {
                // With four bytes the command is already there, so a wrong one is dismissed
                // without waiting for the fifth.
                if (remaining >= 4 && (p[3] < kZorFirstCommand || p[3] > kZorLastCommand)) {
                    ++i;
                    continue;
                }
                if (remaining >= 3) {
                    const uint16_t size = GetLe16(p + 1);
                    if (lineIdle || !FrameCanComplete(size, i - delivered)) {
                        CountBadHeader(remaining >= 4, badHeaders);
                        ++i;
                        continue;
                    }
                }
                if (lineIdle) {
                    ++i;
                    continue;
                }
                *held = {i, remaining >= 3 ? static_cast<int>(GetLe16(p + 1)) : kZorHeaderSize};
                return delivered;
            }
            const uint16_t size = GetLe16(p + 1);
            // Checked before the length, so a start byte followed by an impossible command counts
            // as noise and not as a bad header.
            if (p[3] < kZorFirstCommand || p[3] > kZorLastCommand) {
                ++i;
                continue;
            }
            if (!FrameCanComplete(size, i - delivered)) {
                CountBadHeader(true, badHeaders);
                ++i;
                continue;
            }
            if (remaining < size) {
                if (lineIdle) {
                    CountBadHeader(true, badHeaders);
                    // Only the start byte is given up, not the claimed length, so a frame
                    // beginning inside that span is still found.
                    ++i;
                    continue;
                }
                *held = {i, size};
                return delivered;
            }
            // The length check above guarantees at least 5 bytes, which FrameCrc needs. On a
            // mismatch the scan resumes at the next byte, since the 0x5C may have been data.
            if (FrameCrc(p, size, 4) != p[4]) {
                ++i;
                continue;
            }
            if (callback != nullptr) {
                // The pointers lead into the receive buffer, so a callback that needs the data
                // after the buffer changes must copy it. A length field of 5 gives a payload
                // length of 0.
                callback(kZorFrameStart, p, p + kZorHeaderSize,
                         static_cast<uint16_t>(size - kZorHeaderSize), context);
            }
            i += size;
            // Moves only past accepted frames. Noise after the last one is not included in the
            // result and is scanned again next time.
            delivered = i;
        } else if (p[0] == kZorAckFrame) {
            if (remaining <= 4) {
                if (lineIdle) {
                    ++i;
                    continue;
                }
                *held = {i, kZorAckFrameSize};
                return delivered;
            }
            if (FrameCrc(p, kZorAckFrameSize, 4) != p[4]) {
                ++i;
                continue;
            }
            if (callback != nullptr) {
                callback(kZorAckFrame, p, nullptr, 0, context);
            }
            i += kZorAckFrameSize;
            delivered = i;
        } else if (p[0] == kZorFirmwareAckFrame) {
            if (remaining < kZorFirmwareAckFrameSize) {
                if (lineIdle) {
                    ++i;
                    continue;
                }
                *held = {i, kZorFirmwareAckFrameSize};
                return delivered;
            }
            // This frame has no CRC over itself, only one for the payload it answers, so the
            // callback decides whether the four bytes are real. Without a callback they are noise.
            if (callback == nullptr ||
                callback(kZorFirmwareAckFrame, p, nullptr, 0, context) == 0) {
                ++i;
                continue;
            }
            i += kZorFirmwareAckFrameSize;
            delivered = i;
        } else {
            ++i;
        }
    }
    // An offset of 0 here means the whole buffer was scanned in vain, which must differ from the 0
    // that asks for more bytes.
    return delivered != 0 ? delivered : kZorNothingDecodable;
}

int ZorProtocolReceive(const uint8_t* buffer, int count, ZorFrameCallback callback, void* context,
                       int* badHeaders, bool lineIdle, ZorHeldFrame* held, int* undefinedBytes) {
    if (held != nullptr) {
        *held = ZorHeldFrame();
    }
    if (count <= 0) {
        return 0;
    }
    const int result =
        ZorProtocolDecodeFrames(buffer, count, callback, context, badHeaders, lineIdle, held);
    // Also reached for a null buffer or a count over 8187; the whole pending input is then
    // discarded, so the caller does not get stuck on it.
    if (result == kZorNothingDecodable) {
        if (undefinedBytes != nullptr) {
            *undefinedBytes += count;
        } else {
            Log("[W] ZorProtocolReceive:: undefined data, size: %d", count);
        }
        return count;
    }
    // With the line idle nothing after the last frame can still become one.
    return lineIdle ? count : result;
}

uint32_t PutMilisecondsStamp(uint8_t* output) {
    // Read once, so the returned value is exactly the one stored.
    const uint32_t now = DateTimeHelper::GetMiliseconds();
    SetLe32(output, now);
    return now;
}
