/*
 * Plays the board's end of the serial line on a pty or a real device, answering the program's
 * frames and sending frames of its own when told to. Open must succeed before Run, whose single
 * poll loop does all the work. Line bytes gather in pending_, pass through the decoder to OnFrame
 * and HandleFrame, and the answers leave through WriteAll. Text lines from stdin or the control
 * FIFO go through TakeInput to HandleLine, which sends frames or changes the state that later
 * answers depend on. Mode flags, audio, repeated lines and the line gap are timers that shorten
 * the poll timeout.
 */
#include "tools/board_simulator/BoardSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/payloads/ScriptValues.h"
#include "common/system/DeviceData.h"
#include "platform/os/ByteOrder.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

// One audio frame carries 640 bytes and one goes out every 20 ms, so a file is played at 32000
// bytes a second.
constexpr size_t kAudioBytes = 640;
constexpr int kAudioPeriodMs = 20;
// The whole payload of a menu command, stamp included; the offsets given to the menu line count
// from its first byte.
constexpr size_t kAdminBlockSize = 1436;

// Of a type that a signal handler may write. Run and WriteAll both test it, and nothing here sets
// it back to 0, so a stop is final for the process.
volatile sig_atomic_t stopRequested = 0;

// Both the size a settings file is padded or cut to and the shortest payload that is kept as a
// settings block.
constexpr uint16_t kSettingsSize = 7980;
// Payloads up to this length are also written out byte by byte.
constexpr uint16_t kShownPayload = 64;
// A pause on the line this long ends whatever frame is incomplete, as on the program's side.
constexpr std::chrono::milliseconds kLineGap{50};

// Raw mode passes all byte values unchanged, with no echo, line editing or newline translation,
// any of which would break binary frames.
bool MakeRaw(int fd) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, so a device without a carrier signal still works;
    // CREAD turns the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B921600);
    cfsetospeed(&tio, B921600);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Separators are dropped before the digits are paired, so "0A:1b 2C" gives 0A 1B 2C and "1 2"
// gives the single byte 12. An odd number of digits fails, and empty text succeeds with no bytes.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != ':' && c != '\t') {
            digits += c;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = strtol(pair.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit, so a pair such as "1G" leaves
        // end on the G and is refused.
        if (end == nullptr || *end != '\0') {
            return false;
        }
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Reads a hexadecimal command code from 0 to FF; "3C" gives 60. On failure command keeps its old
// value.
bool ParseCommand(const std::string& text, uint8_t& command) {
    char* end = nullptr;
    const long value = strtol(text.c_str(), &end, 16);
    // The empty text needs its own test: strtol returns 0 for it with end on the terminator, which
    // would pass as command 0.
    if (text.empty() || *end != '\0' || value < 0 || value > 0xFF) {
        return false;
    }
    command = static_cast<uint8_t>(value);
    return true;
}

// The link usually sits in a scratch device root whose /dev does not exist yet.
void MakeParents(const std::string& path) {
    // For /a/dev/ttyUSB0 this makes /a and /a/dev but not the last part. The search starts at 1 to
    // skip the leading slash. Results are ignored because a directory may exist already; a real
    // failure shows up when the link is made.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

}  // namespace

BoardSimulator::BoardSimulator(const Options& options)
    : options_(options), relaysReport_(options.relaysReport) {}

BoardSimulator::~BoardSimulator() {
    if (controlFd_ >= 0) {
        close(controlFd_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
    if (slaveFd_ >= 0) {
        close(slaveFd_);
    }
    // A link left behind would point to a pts name that the system can give to another terminal
    // later. In device mode link is empty and the device node stays as it is.
    if (!options_.link.empty()) {
        unlink(options_.link.c_str());
    }
}

// Just sets a flag, which is allowed in a signal handler. Run leaves its loop at the next check,
// and WriteAll gives up the rest of a frame.
void BoardSimulator::Stop() {
    stopRequested = 1;
}

// On failure, descriptors opened so far stay in their members and the destructor closes them.
bool BoardSimulator::Open() {
    if (!options_.settingsFile.empty()) {
        std::ifstream in(options_.settingsFile, std::ios::binary);
        settingsBlock_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that cannot be opened leaves the stream failed without the end-of-file bit, which
        // is the case caught here.
        if (!in.good() && !in.eof()) {
            fprintf(stderr, "cannot read %s\n", options_.settingsFile.c_str());
            return false;
        }
        // A shorter file is filled up with zeros and a longer one is cut, so SendSettingsBlock
        // sends a block of full size.
        settingsBlock_.resize(kSettingsSize, 0);
    }
    std::string name;
    if (!options_.link.empty()) {
        char slaveName[256] = {};
        // slaveFd_ stays open until the destructor. On Linux the master side would otherwise
        // report a hangup whenever the program closed the link.
        if (openpty(&fd_, &slaveFd_, slaveName, nullptr, nullptr) != 0) {
            perror("openpty");
            return false;
        }
        MakeRaw(slaveFd_);
        MakeParents(options_.link);
        // symlink fails if the path exists, for example when an earlier run was killed before it
        // could remove its link.
        unlink(options_.link.c_str());
        if (symlink(slaveName, options_.link.c_str()) != 0) {
            perror("symlink");
            return false;
        }
        name = slaveName;
    } else {
        fd_ = open(options_.device.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) {
            perror(options_.device.c_str());
            return false;
        }
        name = options_.device;
    }
    MakeRaw(fd_);
    // ReceiveBytes and WriteAll rely on EAGAIN instead of blocking; a blocking write to a full
    // line would stop the whole loop.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (!options_.control.empty()) {
        // Read and write: the FIFO never reports an end when a writer goes.
        controlFd_ = open(options_.control.c_str(), O_RDWR | O_NONBLOCK);
        if (controlFd_ < 0) {
            perror(options_.control.c_str());
            return false;
        }
    }
    // Printed last, once the link and the control FIFO are in place, so whoever waits for this
    // line can open them at once.
    printf("ready %s\n", name.c_str());
    return true;
}

int BoardSimulator::Run() {
    using Clock = std::chrono::steady_clock;
    auto nextFlags = Clock::now() + std::chrono::milliseconds(options_.modeFlagsIntervalMs);
    while (!stopRequested) {
        // Without a control FIFO controlFd_ is negative, and poll skips such an entry. Stdin comes
        // last so that a closed one can be left out by a count of 2.
        struct pollfd fds[3] = {
            {fd_, POLLIN, 0}, {controlFd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = inputOpen_ ? 3 : 2;
        // The upper limit for one wait. The timers below can only shorten it, and it bounds the
        // time until stopRequested is looked at again.
        int timeout = 100;
        if (audio_.is_open()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextAudio_ - Clock::now())
                    .count();
            // A timer already due gives 0, so poll returns at once; 12 ms left lowers 100 to 12.
            timeout = left < 0 ? 0 : (left < timeout ? static_cast<int>(left) : timeout);
        }
        if (options_.modeFlagsIntervalMs != 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextFlags - Clock::now())
                    .count();
            timeout = left < 0 ? 0 : (left < timeout ? static_cast<int>(left) : timeout);
        }
        // Unfinished bytes must wake the loop when the gap ends, even if nothing more arrives:
        // with the last byte 30 ms ago, 20 ms are left.
        if (!pending_.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  lastByte_ + kLineGap - Clock::now())
                                  .count();
            timeout = left < 0 ? 0 : (left < timeout ? static_cast<int>(left) : timeout);
        }
        // This both runs the lines that are due and returns the timeout, shortened to the next
        // repeat.
        timeout = RunRepeats(timeout);
        const int ready = poll(fds, count, timeout);
        // EINTR is a signal, often the one that asks for the stop. No descriptor is read then, and
        // the loop condition decides whether to go on.
        if (ready < 0 && errno != EINTR) {
            perror("poll");
            return 1;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            ReceiveBytes();
        } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            // A hangup makes poll return at once each time, so without this pause the loop would
            // use a full processor core.
            usleep(20000);  // nobody has the other end open
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            char chunk[4096];
            const ssize_t n = read(controlFd_, chunk, sizeof(chunk));
            if (n > 0) {
                TakeInput(controlInput_, chunk, static_cast<size_t>(n));
            }
        }
        // A pipe whose writer has gone may report POLLHUP without POLLIN; the read then returns 0
        // and stdin is taken out of the poll.
        if (ready > 0 && inputOpen_ && (fds[2].revents & (POLLIN | POLLHUP))) {
            char chunk[4096];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof(chunk));
            if (n <= 0) {
                inputOpen_ = false;  // keep playing the board without a control input
            } else {
                TakeInput(input_, chunk, static_cast<size_t>(n));
            }
        }
        // Tested after ReceiveBytes, which renews lastByte_, so a frame whose next part has just
        // come in is not cut off.
        if (!pending_.empty() && Clock::now() - lastByte_ >= kLineGap) {
            DecodeIdleLine();
        }
        SendAudioWhenDue();
        if (options_.modeFlagsIntervalMs != 0 && Clock::now() >= nextFlags) {
            // Counted from now and not from the time it was due, so a late pass does not lead to
            // several frames in a row.
            nextFlags = Clock::now() + std::chrono::milliseconds(options_.modeFlagsIntervalMs);
            SendModeFlags();
        }
    }
    return 0;
}

// A read may end in the middle of a line or hold several. After "ack st" nothing runs; "ale" and a
// newline complete "ack stale". Each input has its own buffer, so half lines from stdin and the
// FIFO do not mix.
void BoardSimulator::TakeInput(std::string& buffer, const char* chunk, size_t count) {
    buffer.append(chunk, count);
    size_t end;
    while ((end = buffer.find('\n')) != std::string::npos) {
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        HandleLine(line);
    }
}

void BoardSimulator::ReceiveBytes() {
    uint8_t chunk[kZorMaxFrame];
    // The decoder takes at most one frame's worth of bytes at a time.
    const size_t room = static_cast<size_t>(kZorMaxFrameLength) - pending_.size();
    const ssize_t n = read(fd_, chunk, room);
    if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            usleep(20000);  // EIO while the other end is closed
        }
        return;
    }
    pending_.insert(pending_.end(), chunk, chunk + n);
    // The 50 ms gap is measured from here, so each read that brings bytes starts it again.
    lastByte_ = std::chrono::steady_clock::now();
    const int result =
        ZorProtocolDecodeFrames(pending_.data(), static_cast<int>(pending_.size()), OnFrame, this);
    // A positive result is the number of bytes used up. In the cases not handled here pending_ is
    // kept, because the frame may still be completed by the next read.
    if (result > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + result);
    } else if (result == kZorNothingDecodable) {
        printf("rx undefined data, size: %zu\n", pending_.size());
        pending_.clear();
    } else if (pending_.size() >= static_cast<size_t>(kZorMaxFrameLength)) {
        // With a full buffer room would be 0 and no byte could be read again. Dropping the first
        // byte makes the decoder start one byte later next time.
        pending_.erase(pending_.begin());  // a frame that cannot complete within the window
    }
}

// Called when the line has paused, so what is incomplete will not be completed. A header that
// claims 8000 bytes with a short whole frame behind it is counted as bad, the short frame is still
// handled, and the remainder is thrown away.
void BoardSimulator::DecodeIdleLine() {
    int badHeaders = 0;
    const int result = ZorProtocolDecodeFrames(pending_.data(), static_cast<int>(pending_.size()),
                                               OnFrame, this, &badHeaders, true);
    if (badHeaders > 0) {
        printf("rx bad frame header dropped: %d\n", badHeaders);
    }
    if (result == kZorNothingDecodable) {
        printf("rx undefined data, size: %zu\n", pending_.size());
    }
    pending_.clear();
}

// Runs inside the decoder while that reads pending_, so neither this nor the handlers below it may
// change that buffer.
int BoardSimulator::OnFrame(uint8_t kind, const uint8_t* frame, const uint8_t* payload,
                            uint16_t length, void* context) {
    BoardSimulator* self = static_cast<BoardSimulator*>(context);
    if (kind == kZorFrameStart) {
        self->HandleFrame(frame[3], payload, length);
    } else if (kind == kZorAckFrame) {
        self->HandleAck(frame);
    }
    return 0;  // the program sends no 0xA3
}

// Acknowledgements from the program are just logged; nothing sent from here waits for one or is
// repeated without it.
void BoardSimulator::HandleAck(const uint8_t* frame) {
    printf("rx ack len %u crc 0x%02X\n", GetLe16(frame + 1), frame[3]);
}

// Logging and recording come first, so a held command is still seen and recorded. What follows is
// the answer, which differs by command: an ack, a data frame, both or nothing.
void BoardSimulator::HandleFrame(uint8_t command, const uint8_t* payload, uint16_t length) {
    printf("rx 0x%02X len %u\n", command, length);
    if (!recordPath_[command].empty()) {
        // The file is opened in append mode for each frame, so payloads follow one another without
        // a separator.
        std::ofstream record(recordPath_[command], std::ios::binary | std::ios::app);
        record.write(reinterpret_cast<const char*>(payload), length);
    }
    if (length <= kShownPayload) {
        std::string hex;
        for (uint16_t i = 0; i < length; ++i) {
            char pair[4];
            snprintf(pair, sizeof pair, " %02X", payload[i]);
            hex += pair;
        }
        printf("rx 0x%02X data%s\n", command, hex.c_str());
    }
    // A held command loses more than its ack: a held settings block is not stored, and a held
    // identity request gets no identity.
    if (withheld_[command]) {
        printf("tx ack 0x%02X withheld\n", command);
        return;
    }
    switch (command) {
        case kZorDeviceIdData: {
            if (length < kDeviceDataSize) {
                return;
            }
            bool request = true;
            // Zeros in the whole field range after the stamp mean a question; one non-zero byte
            // makes the payload an identity to store.
            for (size_t i = kZorStampSize; i < kDeviceDataSize; ++i) {
                request = request && payload[i] == 0;
            }
            if (!request) {
                // A provisioned identity written by the program: keep it and report it back.
                const char* revision =
                    reinterpret_cast<const char*>(payload + DeviceDataField::kBoardRevisionText);
                options_.model = GetLe32(payload + DeviceDataField::kModelCode);
                options_.hardware = GetLe16(payload + DeviceDataField::kHardwareRevision);
                options_.firmware = GetLe16(payload + DeviceDataField::kBoardFirmware);
                // The text may fill its field without a terminator, so the length is limited to
                // the field size.
                options_.revision.assign(revision, strnlen(revision, kBoardRevisionTextSize));
                memcpy(options_.mac, payload + DeviceDataField::kMac, kMacSize);
                options_.serial.assign(
                    reinterpret_cast<const char*>(payload + DeviceDataField::kSerialNumber),
                    kSerialNumberSize);
                memcpy(options_.uuid, payload + DeviceDataField::kUuid, kUuidSize);
                options_.virgin = false;
                // A written identity is acknowledged first and then reported back, while a plain
                // question gets the identity without an ack.
                SendAck(payload, length, AckMode::Ok);
            }
            SendIdentity();
            return;
        }
        case kZorReadSettings:
            if (options_.answerReadSettings) {
                SendSettingsBlock();
            }
            return;
        case kZorSettings:
            // A block loaded from a file is not replaced by what the program sends, and a short
            // block is not kept. Both are still acknowledged.
            if (options_.settingsFile.empty() && length >= kSettingsSize) {
                settingsBlock_.assign(payload, payload + kSettingsSize);
            }
            // This is the one ack that follows the mode set by the ack line; the other commands
            // pass AckMode::Ok.
            SendAck(payload, length, options_.settingsAck);
            return;
        case kZorFirmwareBlock:
        case kZorRecordVersions: {
            uint8_t ack[kZorFirmwareAckFrameSize];
            ZorProtocolEncodeFirmwareAck(ack, payload, length);
            WriteAll(ack, sizeof(ack));
            return;
        }
        case kZorModeFlags:
        case kZorAudioFrame:
            return;
        case kZorScriptCommand: {
            SendAck(payload, length, AckMode::Ok);
            // The command (u8) and its relay (u16) after the stamp; a shorter frame moves nothing.
            if (relaysReport_ && length >= 7 && payload[4] == SCRIPT_CMD_OPEN) {
                // The relay bit is flipped, not set: from outputs 0, relay 1 gives 2, and the same
                // command again gives 0. Numbers from 3 up are acknowledged but move nothing.
                const unsigned relay = GetLe16(payload + 5);
                if (relay < 3) {
                    ReportOutputs(static_cast<uint16_t>(outputs_ ^ (1u << relay)));
                }
            }
            return;
        }
        case kZorRelayOutputs:
            // Levels (u16) and the mask of the relays they set (u16) after the stamp.
            SendAck(payload, length, AckMode::Ok);
            if (relaysReport_ && length >= 8) {
                const uint16_t mask = GetLe16(payload + 6);
                // Relays outside the mask keep their level. With outputs 101, mask 011 and levels
                // 010 in binary, 100 is kept, 010 is added and the result is 110.
                ReportOutputs(
                    static_cast<uint16_t>((outputs_ & ~mask) | (GetLe16(payload + 4) & mask)));
            }
            return;
        default:
            SendAck(payload, length, AckMode::Ok);
            return;
    }
}

void BoardSimulator::SendAck(const uint8_t* payload, uint16_t length, AckMode mode) {
    if (mode == AckMode::None) {
        printf("tx ack withheld\n");
        return;
    }
    uint8_t ack[kZorAckFrameSize];
    ZorProtocolEncodeAck(ack, payload, length, length);
    if (mode == AckMode::Stale) {
        // Byte 3 is the CRC of the confirmed block, so 0x10 becomes 0x4A. The check byte in byte 4
        // is part of its own calculation and has to hold 0xFF while the CRC runs; without the new
        // value the frame would be damaged, not stale.
        ack[3] ^= 0x5A;  // a valid frame that confirms some other block
        ack[4] = 0xFF;
        ack[4] = ZorProtocolCrc(ack, kZorAckFrameSize);
    } else if (mode == AckMode::Corrupt) {
        // One wrong bit in the check byte spoils the frame itself, while the length and block CRC
        // in it stay right.
        ack[4] ^= 0x01;
    }
    WriteAll(ack, sizeof(ack));
    printf("tx ack len %u%s\n", length,
           mode == AckMode::Stale ? " stale" : (mode == AckMode::Corrupt ? " corrupt" : ""));
}

void BoardSimulator::ReportOutputs(uint16_t outputs) {
    // A relay that did not move is not reported, as on the board.
    if (outputs == outputs_) {
        return;
    }
    // Stored before sending, because SendOutputs takes the levels from outputs_.
    outputs_ = outputs;
    SendOutputs();
}

// Sends the present levels whether or not they changed, which is why the relays line calls it
// directly and not through ReportOutputs. The 27 bytes are the stamp and 23 bytes of event data,
// zero except for the kind and the two output bytes.
void BoardSimulator::SendOutputs() {
    constexpr uint8_t kPanelIo = 3;
    constexpr size_t kPanelEventsSize = 27;
    std::vector<uint8_t> io(kPanelEventsSize, 0);
    PutMilisecondsStamp(io.data());
    io[kZorStampSize] = kPanelIo;
    SetLe16(&io[kZorStampSize + 3], outputs_);
    SendFrame(kZorPanelEvents, io);
}

void BoardSimulator::SendIdentity() {
    std::vector<uint8_t> payload(kDeviceDataSize, 0);
    PutMilisecondsStamp(payload.data());
    SetLe32(&payload[DeviceDataField::kModelCode], options_.model);
    SetLe16(&payload[DeviceDataField::kHardwareRevision], options_.hardware);
    SetLe16(&payload[DeviceDataField::kBoardFirmware], options_.firmware);
    // One byte less than the field is copied into a zeroed payload, so the text keeps its
    // terminator even when it is cut.
    strncpy(reinterpret_cast<char*>(&payload[DeviceDataField::kBoardRevisionText]),
            options_.revision.c_str(), kBoardRevisionTextSize - 1);
    payload[DeviceDataField::kNotProvisioned] = options_.virgin ? 1 : 0;
    memcpy(&payload[DeviceDataField::kMac], options_.mac, kMacSize);
    // A short serial number leaves zeros behind it, and a long one is cut at the field size.
    memcpy(&payload[DeviceDataField::kSerialNumber], options_.serial.data(),
           options_.serial.size() < kSerialNumberSize ? options_.serial.size() : kSerialNumberSize);
    memcpy(&payload[DeviceDataField::kUuid], options_.uuid, kUuidSize);
    SendFrame(kZorDeviceIdData, payload);
}

void BoardSimulator::SendSettingsBlock() {
    if (settingsBlock_.empty()) {
        printf("no settings block yet\n");
        return;
    }
    // A copy, so that the stamp goes into the outgoing frame and the kept block stays as it was
    // received or loaded.
    std::vector<uint8_t> payload = settingsBlock_;
    PutMilisecondsStamp(payload.data());
    SendFrame(kZorSettings, payload);
}

void BoardSimulator::SendModeFlags() {
    std::vector<uint8_t> payload(6, 0);
    PutMilisecondsStamp(payload.data());
    SetLe16(&payload[4], options_.modeFlags);
    SendFrame(kZorModeFlags, payload);
}

// Adds the header and sends the whole frame. If the encoder refuses the payload, nothing is
// written.
void BoardSimulator::SendFrame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame(payload.size() + kZorHeaderSize);
    if (!ZorProtocolEncodeFrame(command, frame.data(), payload.data(),
                                static_cast<uint32_t>(payload.size()))) {
        printf("error: payload of %zu bytes is too long\n", payload.size());
        return;
    }
    WriteAll(frame.data(), frame.size());
    printf("tx 0x%02X len %zu\n", command, payload.size());
}

// Writes in as many pieces as the line takes. It runs inside the loop, so no input is read and no
// timer runs until it returns.
void BoardSimulator::WriteAll(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    int idle = 0;
    while (done < count && !stopRequested) {
        const ssize_t n = write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            // Progress starts the count again, so a slow reader is not cut off; only 100 waits of
            // 10 ms in a row without a byte taken lead to giving up.
            idle = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Nobody reads the other end: give up on this frame after about a second.
            if (++idle > 100) {
                printf("error: line blocked, %zu bytes not sent\n", count - done);
                return;
            }
            struct pollfd out = {fd_, POLLOUT, 0};
            poll(&out, 1, 10);
        } else {
            printf("error: write failed: %s\n", strerror(errno));
            return;
        }
    }
}

void BoardSimulator::HandleLine(const std::string& line) {
    char word[32] = {}, arg1[32] = {};
    int used = 0;
    // %n gives the place where the arguments start: for "hold 3F" it is 5, which leaves "3F". A
    // blank line yields no word and is ignored. The width 31 leaves room for the terminator in
    // word.
    if (sscanf(line.c_str(), "%31s %n", word, &used) < 1) {
        return;
    }
    const std::string rest = line.substr(static_cast<size_t>(used));
    const std::string verb = word;
    std::vector<uint8_t> bytes;
    if (verb == "send" || verb == "event") {
        // send CC HEX: the payload as given; event CC HEX: the board's stamp, then HEX.
        int argUsed = 0;
        uint8_t command = 0;
        if (sscanf(rest.c_str(), "%31s %n", arg1, &argUsed) < 1 || !ParseCommand(arg1, command) ||
            !ParseHex(rest.substr(static_cast<size_t>(argUsed)), bytes)) {
            printf("error: %s CC HEX\n", verb.c_str());
            return;
        }
        if (verb == "event") {
            uint8_t stamp[kZorStampSize];
            PutMilisecondsStamp(stamp);
            bytes.insert(bytes.begin(), stamp, stamp + kZorStampSize);
        }
        SendFrame(command, bytes);
    } else if (verb == "raw") {
        // No header or check byte is added here, so this line can put damaged or partial frames on
        // the wire.
        if (!ParseHex(rest, bytes)) {
            printf("error: raw HEX\n");
            return;
        }
        WriteAll(bytes.data(), bytes.size());
        printf("tx raw %zu\n", bytes.size());
    } else if (verb == "every") {
        // every MS LINE: runs LINE now and every MS milliseconds; every stop ends them all.
        unsigned period = 0;
        int lineAt = 0;
        if (rest == "stop") {
            repeats_.clear();
        } else if (sscanf(rest.c_str(), "%u %n", &period, &lineAt) < 1 || period == 0 ||
                   rest.substr(static_cast<size_t>(lineAt)).rfind("every", 0) == 0) {
            printf("error: every MS LINE|stop\n");
        } else {
            // "every 500 flags 0203" gives the period 500 and the line "flags 0203". It is due at
            // once and first runs in the next RunRepeats. A line that itself starts with "every"
            // is refused above, so repeats cannot breed more repeats.
            repeats_.push_back({std::chrono::milliseconds(period), std::chrono::steady_clock::now(),
                                rest.substr(static_cast<size_t>(lineAt))});
        }
    } else if (verb == "ack") {
        if (rest == "ok") {
            options_.settingsAck = AckMode::Ok;
        } else if (rest == "none") {
            options_.settingsAck = AckMode::None;
        } else if (rest == "stale") {
            options_.settingsAck = AckMode::Stale;
        } else if (rest == "corrupt") {
            options_.settingsAck = AckMode::Corrupt;
        } else {
            printf("error: ack ok|none|stale|corrupt\n");
        }
    } else if (verb == "hold" || verb == "release") {
        // hold CC: withhold the acknowledgement of the program's command CC; release CC ends it.
        uint8_t command = 0;
        if (!ParseCommand(rest, command)) {
            printf("error: %s CC\n", verb.c_str());
            return;
        }
        withheld_[command] = verb == "hold";
    } else if (verb == "flags") {
        // The new value is sent right away and also used by the periodic frames from now on. Text
        // without hex digits counts as 0.
        options_.modeFlags = static_cast<uint16_t>(strtoul(rest.c_str(), nullptr, 16));
        SendModeFlags();
    } else if (verb == "identity") {
        SendIdentity();
    } else if (verb == "settings") {
        SendSettingsBlock();
    } else if (verb == "quit") {
        // The loop in Run ends after the current pass. Lines behind this one in the same buffer
        // are still handled, but WriteAll no longer sends for them.
        Stop();
    } else if (HandleLineCommand(verb, rest)) {
        // a handset-line or administration-menu frame
    } else {
        printf("error: unknown command %s\n", verb.c_str());
    }
}

int BoardSimulator::RunRepeats(int cap) {
    using Clock = std::chrono::steady_clock;
    int timeout = cap;
    // By index: a repeated line may be "every stop".
    for (size_t i = 0; i < repeats_.size(); ++i) {
        if (Clock::now() >= repeats_[i].next) {
            // Behind time (a busy machine) the period starts over rather than bursting.
            repeats_[i].next += repeats_[i].period;
            // With a period of 100, due at 1000 and run at 1040, the next time is 1100 and the
            // rhythm holds. Run at 1250 instead, 1100 is already past, so it becomes 1350.
            if (repeats_[i].next < Clock::now()) {
                repeats_[i].next = Clock::now() + repeats_[i].period;
            }
            HandleLine(repeats_[i].line);
            if (i >= repeats_.size()) {
                break;
            }
        }
        // Taken after the line has run, because sending its frames may have used up part of the
        // period.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(repeats_[i].next - Clock::now())
                .count();
        timeout = left < 0 ? 0 : (left < timeout ? static_cast<int>(left) : timeout);
    }
    return timeout;
}

void BoardSimulator::SendAudioWhenDue() {
    if (!audio_.is_open() || std::chrono::steady_clock::now() < nextAudio_) {
        return;
    }
    // The zeros fill up a short last part: a file of 1380 bytes gives two full frames and a third
    // with 100 bytes of data and 540 zeros.
    std::vector<uint8_t> payload(kZorStampSize + kAudioBytes, 0);
    audio_.read(reinterpret_cast<char*>(payload.data() + kZorStampSize), kAudioBytes);
    if (audio_.gcount() <= 0) {
        audio_.close();
        printf("audio done\n");
        return;
    }
    PutMilisecondsStamp(payload.data());
    SendFrame(kZorAudioFrame, payload);
    // Counted from the due time and not from now, so delays do not add up. After a late pass the
    // frames catch up, one for each pass of the loop.
    nextAudio_ += std::chrono::milliseconds(kAudioPeriodMs);
}

// Returns true for any verb it knows, even when the arguments were wrong and an error was printed;
// false lets HandleLine report an unknown command.
bool BoardSimulator::HandleLineCommand(const std::string& verb, const std::string& rest) {
    std::vector<uint8_t> payload;
    if (verb == "audio") {
        // audio FILE: 0x3B frames every 20 ms from raw samples; audio stop ends them.
        audio_.close();
        // Closing a file that is not open sets the fail bit, and reading to the end leaves bits
        // set too. Clearing them keeps old state from looking like an error of the new file.
        audio_.clear();
        if (rest != "stop") {
            audio_.open(rest, std::ios::binary);
            if (!audio_) {
                printf("error: audio FILE|stop\n");
                return true;
            }
            nextAudio_ = std::chrono::steady_clock::now();
        }
        return true;
    }
    if (verb == "relays") {
        // relays on|off: open-door script commands and relay frames move the relays and report
        // the outputs.
        relaysReport_ = rest == "on";
        if (relaysReport_) {
            // The program learns the levels the relays have now, as from a board that starts.
            SendOutputs();
        }
        return true;
    }
    if (verb == "record") {
        // record CC FILE: received payloads of the command appended to the file.
        char code[32] = {};
        int used = 0;
        uint8_t command = 0;
        if (sscanf(rest.c_str(), "%31s %n", code, &used) < 1 || !ParseCommand(code, command)) {
            printf("error: record CC FILE\n");
            return true;
        }
        // The rest of the line is taken whole, so the path may contain spaces. An empty path ends
        // the recording, since HandleFrame skips empty ones.
        recordPath_[command] = rest.substr(static_cast<size_t>(used));
        return true;
    }
    if (verb == "voltage") {
        // voltage TEXT [FLAGS]: the line's measured voltage (0x3D).
        char text[64] = {};
        unsigned flags = 0;
        if (sscanf(rest.c_str(), "%63s %x", text, &flags) < 1) {
            printf("error: voltage TEXT [FLAGS]\n");
            return true;
        }
        payload.assign(kZorStampSize + 17, 0);
        // 16 bytes of text are followed by one byte of flags. Longer text is cut at 16, and text
        // of exactly 16 has no terminator.
        memcpy(payload.data() + kZorStampSize, text, strnlen(text, 16));
        payload[kZorStampSize + 16] = static_cast<uint8_t>(flags);
        PutMilisecondsStamp(payload.data());
        SendFrame(kZorLineStatus, payload);
        return true;
    }
    if (verb == "line") {
        // line FLAGS KIND: a handset-line event (0x2A).
        unsigned flags = 0;
        unsigned kind = 0;
        if (sscanf(rest.c_str(), "%x %u", &flags, &kind) < 2) {
            printf("error: line FLAGS KIND\n");
            return true;
        }
        payload.assign(kZorStampSize + 2, 0);
        payload[kZorStampSize] = static_cast<uint8_t>(flags);
        payload[kZorStampSize + 1] = static_cast<uint8_t>(kind);
        PutMilisecondsStamp(payload.data());
        SendFrame(kZorUkd, payload);
        return true;
    }
    if (verb == "admin") {
        // admin: the menu asks for its block (0x35).
        payload.assign(kZorStampSize, 0);
        PutMilisecondsStamp(payload.data());
        SendFrame(kZorAdminSettingsRequest, payload);
        return true;
    }
    if (verb == "menu") {
        // menu TYPE [OFFSET=VALUE ...] [twice]: a menu command (0x37), twice back to back.
        std::istringstream in(rest);
        unsigned type = 0;
        if (!(in >> type)) {
            printf("error: menu TYPE [OFFSET=VALUE ...] [twice]\n");
            return true;
        }
        payload.assign(kAdminBlockSize, 0);
        payload[kZorStampSize] = static_cast<uint8_t>(type);
        bool twice = false;
        std::string item;
        while (in >> item) {
            const size_t equals = item.find('=');
            if (item == "twice") {
                twice = true;
            } else if (equals != std::string::npos) {
                // The offset is decimal and counts from the start of the payload, while the value
                // may be written as 16, 0x10 or 020, all the same number. Offsets past the block
                // are ignored.
                const unsigned long offset = strtoul(item.substr(0, equals).c_str(), nullptr, 10);
                if (offset < payload.size()) {
                    payload[offset] =
                        static_cast<uint8_t>(strtoul(item.substr(equals + 1).c_str(), nullptr, 0));
                }
            }
        }
        // Written after the assignments, so the stamp replaces whatever they put into its bytes.
        PutMilisecondsStamp(payload.data());
        std::vector<uint8_t> both(payload.size() + kZorHeaderSize);
        ZorProtocolEncodeFrame(kZorAdminMenuCommand, both.data(), payload.data(),
                               static_cast<uint32_t>(payload.size()));
        if (twice) {
            // The copy is needed because a vector must not be given its own elements as the range
            // to insert. Both frames then leave in one WriteAll, with nothing between them.
            const std::vector<uint8_t> again = both;
            both.insert(both.end(), again.begin(), again.end());
        }
        WriteAll(both.data(), both.size());
        printf("tx 0x%02X len %zu%s\n", kZorAdminMenuCommand, payload.size(),
               twice ? " twice" : "");
        return true;
    }
    return false;
}
