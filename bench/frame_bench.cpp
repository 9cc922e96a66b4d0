// The board frame codec on a recorded stream of what a board sends (mode flags, key and card
// events, identity, a settings block, log records, acknowledgements) with noise and damaged frames
// between them, fed in chunks as the serial reads give them. Each turn copies the pending bytes
// into the decode buffer, decodes, dispatches by the command table and builds the
// acknowledgements, as the receive thread does.
//
// Counted: bytes per second and the ratio to the line rate (921600 baud, 10 bits per byte: 92160
// bytes per second), for decoding and for encoding the same frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

constexpr double kLineBytesPerSecond = 921600.0 / 10.0;

struct Sample {
    uint8_t command;
    uint16_t length;
};

// One pass of the recording; repeated to fill the stream.
const Sample kMix[] = {
    {0x10, 6}, {0x31, 27}, {0x10, 6}, {0x2C, 32},   {0x3C, 97}, {0x31, 27},   {0x3D, 21},
    {0x2A, 6}, {0x10, 6},  {0x22, 4}, {0x3E, 1368}, {0x41, 64}, {0x21, 7980}, {0x34, 12},
};

std::vector<uint8_t> Payload(const Sample& sample, uint32_t seed) {
    std::vector<uint8_t> payload(sample.length);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    }
    return payload;
}

struct Stream {
    std::vector<uint8_t> bytes;
    size_t frames = 0;
};

// Frames with noise between them: stray bytes, an 0xA3 nobody waits for, a frame with a bad CRC,
// and the board's acknowledgements of program frames.
Stream Record() {
    Stream stream;
    uint32_t seed = 1;
    for (int pass = 0; pass < 4; ++pass) {
        for (const Sample& sample : kMix) {
            const std::vector<uint8_t> payload = Payload(sample, seed++);
            std::vector<uint8_t> frame(payload.size() + kZorHeaderSize);
            ZorProtocolEncodeFrame(sample.command, frame.data(), payload.data(),
                                   static_cast<uint32_t>(payload.size()));
            stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
            ++stream.frames;
            const uint8_t noise[] = {0x00, 0x17, 0xFF, 0xA3, 0x01, 0x02, 0x03, 0x42};
            stream.bytes.insert(stream.bytes.end(), noise, noise + (seed % sizeof(noise)));
            if (seed % 5 == 0) {
                frame[kZorHeaderSize] ^= 0x01;  // damaged on the line
                stream.bytes.insert(
                    stream.bytes.end(), frame.begin(),
                    frame.begin() + 32 < frame.end() ? frame.begin() + 32 : frame.end());
            }
            if (seed % 3 == 0) {
                uint8_t ack[kZorAckFrameSize];
                ZorProtocolEncodeAck(ack, payload.data(), static_cast<uint16_t>(payload.size()),
                                     static_cast<uint16_t>(payload.size()));
                stream.bytes.insert(stream.bytes.end(), ack, ack + kZorAckFrameSize);
                ++stream.frames;
            }
        }
    }
    return stream;
}

struct Dispatch {
    size_t frames = 0;
    uint32_t acks = 0;
    static int OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload, uint16_t length,
                       void* context) {
        Dispatch* self = static_cast<Dispatch*>(context);
        if (kind == kZorFirmwareAckFrame) {
            return 0;
        }
        ++self->frames;
        if (kind != kZorFrameStart) {
            return 0;
        }
        const ZorBoardCommand* entry = ZorProtocolAcceptFrame(frame[3], length);
        if (entry != nullptr && entry->ackLength != 0) {
            uint8_t ack[kZorAckFrameSize];
            ZorProtocolEncodeAck(ack, payload, length, entry->ackLength);
            self->acks += ack[3];
        }
        return 0;
    }
};

void BM_FrameReceive(benchmark::State& state) {
    const Stream stream = Record();
    const size_t chunk = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> ring(kZorMaxFrame);
    std::vector<uint8_t> decode(kZorMaxFrame);
    size_t lastFrames = 0;
    for (auto _ : state) {
        Dispatch dispatch;
        size_t pending = 0;
        size_t offset = 0;
        while (offset < stream.bytes.size()) {
            // A read takes what has arrived, up to what the decoder accepts at once.
            size_t take = stream.bytes.size() - offset;
            take = take < chunk ? take : chunk;
            const size_t room = static_cast<size_t>(kZorMaxFrameLength) - pending;
            take = take < room ? take : room;
            memcpy(ring.data() + pending, stream.bytes.data() + offset, take);
            offset += take;
            pending += take;
            memcpy(decode.data(), ring.data(), pending);
            const int used = ZorProtocolDecodeFrames(decode.data(), static_cast<int>(pending),
                                                     &Dispatch::OnFrame, &dispatch);
            if (used > 0) {
                memmove(ring.data(), ring.data() + used, pending - static_cast<size_t>(used));
                pending -= static_cast<size_t>(used);
            } else if (used == kZorNothingDecodable) {
                pending = 0;
            }
        }
        benchmark::DoNotOptimize(dispatch.acks);
        lastFrames = dispatch.frames;
    }
    if (lastFrames != stream.frames) {
        state.SkipWithError("frames lost in the receive path");
        return;
    }
    const double bytes =
        static_cast<double>(stream.bytes.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x_line_rate"] =
        benchmark::Counter(bytes / kLineBytesPerSecond, benchmark::Counter::kIsRate);
    state.counters["frames"] = static_cast<double>(stream.frames);
}
// 92 bytes: one millisecond of the line per receive turn; larger reads after a stalled turn.
BENCHMARK(BM_FrameReceive)->Arg(92)->Arg(1024)->Arg(8192);

void BM_FrameEncode(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> payloads;
    size_t total = 0;
    for (const Sample& sample : kMix) {
        payloads.push_back(Payload(sample, sample.command));
        total += sample.length + kZorHeaderSize;
    }
    std::vector<uint8_t> out(kZorMaxFrame);
    for (auto _ : state) {
        for (size_t i = 0; i < payloads.size(); ++i) {
            PutMilisecondsStamp(payloads[i].data());
            ZorProtocolEncodeFrame(kMix[i].command, out.data(), payloads[i].data(),
                                   static_cast<uint32_t>(payloads[i].size()));
            benchmark::DoNotOptimize(out[4]);
        }
    }
    const double bytes = static_cast<double>(total) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["x_line_rate"] =
        benchmark::Counter(bytes / kLineBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameEncode);

}  // namespace

BENCHMARK_MAIN();
