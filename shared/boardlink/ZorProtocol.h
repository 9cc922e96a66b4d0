// The frame protocol of the peripheral board's serial line: long frames, the 0xA4 and 0xA3
// acknowledgements, the stream decoder and the millisecond stamp that starts every payload sent.
#pragma once

#include <cstdint>

// Frame kinds: the first byte of every frame on the line.
constexpr uint8_t kZorFrameStart = 0x5C;
constexpr uint8_t kZorAckFrame = 0xA4;
constexpr uint8_t kZorFirmwareAckFrame = 0xA3;

constexpr int kZorHeaderSize = 5;         // start byte, length (u16), command, CRC
constexpr int kZorMaxPayload = 8187;      // largest payload a sender accepts
constexpr int kZorMaxFrame = 8192;        // header + largest payload
constexpr int kZorMaxFrameLength = 8187;  // largest length field a receiver accepts
constexpr int kZorAckFrameSize = 5;
constexpr int kZorFirmwareAckFrameSize = 4;
constexpr int kZorStampSize = 4;  // millisecond stamp at payload offset 0
constexpr uint8_t kZorCrcInitial = 0xFF;
constexpr uint8_t kZorFirstCommand = 0x01;
constexpr uint8_t kZorLastCommand = 0x42;

// Decoder result when the bytes hold neither a frame nor the start of one.
constexpr int kZorNothingDecodable = -1;

// Called once per frame found. kind is the frame's first byte and frame points at it; payload and
// payloadLength are those of a long frame (nullptr and 0 for short frames). For 0xA3 a non-zero
// result takes the 4 bytes as a frame, zero makes the first byte noise; otherwise it is ignored.
// The incomplete frame a decode stopped at: where it starts in the buffer and how many bytes it
// takes once whole (its length field, or a header while the length is not there yet).
struct ZorHeldFrame {
    int offset = -1;  // -1: the decode did not stop at an incomplete frame
    int size = 0;
};

using ZorFrameCallback = int (*)(uint8_t kind, const uint8_t* frame, const uint8_t* payload,
                                 uint16_t payloadLength, void* context);

// CRC-8 of the line (polynomial 0x2F, from 0xFF) over length bytes: the payload CRC of the
// acknowledgements and of the pending confirmation pairs.
uint8_t ZorProtocolCrc(const void* data, uint16_t length);

// Writes 0x5C, length + 5, the command, the CRC and the payload into output (at least length + 5
// bytes). False, writing nothing, when length exceeds 8187.
bool ZorProtocolEncodeFrame(uint8_t command, uint8_t* output, const uint8_t* payload,
                            uint32_t length);

// Writes the 5-byte 0xA4 acknowledgement into output: length field ackLength, payload CRC over the
// first ackLength bytes of payload, or over all payloadLength bytes when the payload is shorter.
void ZorProtocolEncodeAck(uint8_t* output, const uint8_t* payload, uint16_t payloadLength,
                          uint16_t ackLength);

// Writes the 4-byte 0xA3 acknowledgement of a whole payload (the board's answer to a firmware
// block) into output.
void ZorProtocolEncodeFirmwareAck(uint8_t* output, const uint8_t* payload, uint16_t payloadLength);

// Scans count bytes and calls callback once per frame found. Result: the offset just past the last
// frame delivered; 0 when an incomplete frame was met before any frame was delivered;
// kZorNothingDecodable when no frame was delivered and none was begun, and for a count over 8187.
// Fewer than 4 bytes give 0. A header whose length cannot be (shorter than a header, longer than
// a frame, or running past what the receiver holds once the frames before it are consumed) is
// skipped like noise and counted in *badHeaders when given: waiting for its bytes would hold up
// every frame behind it. lineIdle says that no more bytes are coming: a frame still incomplete is
// then skipped the same way (a long one counted as a bad header), so the frames behind it are found
// and the result is never 0. held, when given, tells which incomplete frame stopped the scan.
int ZorProtocolDecodeFrames(const uint8_t* buffer, int count, ZorFrameCallback callback,
                            void* context, int* badHeaders = nullptr, bool lineIdle = false,
                            ZorHeldFrame* held = nullptr);

// The receive step over the pending bytes: decodes them and gives how many of them to consume:
// the decoded ones, none while a frame is incomplete, or all of them, logged as undefined data,
// when nothing is decodable. Bad headers skipped are added to *badHeaders when given. With
// lineIdle every byte is consumed: what follows the last frame can no longer complete. held as for
// the decoder. With undefinedBytes the discarded bytes are added there instead of logged, for a
// caller that logs them once in a while (noise on a live line would otherwise log without end).
int ZorProtocolReceive(const uint8_t* buffer, int count, ZorFrameCallback callback, void* context,
                       int* badHeaders = nullptr, bool lineIdle = false,
                       ZorHeldFrame* held = nullptr, int* undefinedBytes = nullptr);

// Stores the millisecond counter little-endian into the 4 bytes at output and returns it.
uint32_t PutMilisecondsStamp(uint8_t* output);
