// The board's end of the serial link for tests: a pseudo-terminal whose slave is linked as
// <root>/dev/ttyUSB0, frames and acknowledgements built byte by byte, and a listener that records
// every call.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "intercom/periph/PeriphBoardListener.h"
#include "platform/os/Crc.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/WaitUntil.h"

using Bytes = std::vector<uint8_t>;

using test_support::WaitUntil;

// A long frame: 0x5C, length (payload + 5, little-endian), command, CRC-8 from 0xFF over the frame
// with the CRC byte taken as 0xFF, payload.
inline Bytes BoardFrame(uint8_t command, const Bytes& payload) {
    const size_t size = payload.size() + 5;
    Bytes frame = {0x5C, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), command,
                   0xFF};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame[4] = CalcCrc8(0xFF, frame.data(), static_cast<uint16_t>(frame.size()));
    return frame;
}

// The 0xA4 acknowledgement of the first length bytes of payload (of all of them when it is
// shorter).
inline Bytes AckFrame(const Bytes& payload, uint16_t length) {
    const uint16_t covered =
        payload.size() < length ? static_cast<uint16_t>(payload.size()) : length;
    Bytes ack = {0xA4, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                 CalcCrc8(0xFF, payload.data(), covered), 0xFF};
    ack[4] = CalcCrc8(0xFF, ack.data(), 5);
    return ack;
}

// Payload bytes that differ from frame to frame and hold no start byte by chance.
inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 0x50);
    }
    return bytes;
}

inline std::string Hex(const Bytes& bytes) {
    std::string text;
    char part[4];
    for (uint8_t b : bytes) {
        snprintf(part, sizeof(part), "%02X ", b);
        text += part;
    }
    return text;
}

// A pseudo-terminal pair; the slave is reachable as devicePath under the scratch root. The slave
// stays open here too, so the pair lives on while the link closes and reopens it.
class PtyBoard {
public:
    PtyBoard(const ScratchRoot& root, const char* devicePath = "/dev/ttyUSB0") {
        char name[128];
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << strerror(errno);
            return;
        }
        struct termios tio;
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        link_ = root.Make(devicePath);
        if (symlink(name, link_.c_str()) != 0) {
            ADD_FAILURE() << "symlink: " << strerror(errno);
        }
    }
    // The link goes first: a pseudo-terminal number freed here is soon another test's, and a link
    // still pointing at it would let this test's module reach that test's board.
    ~PtyBoard() {
        if (!link_.empty()) {
            unlink(link_.c_str());
        }
        close(master_);
        close(slave_);
    }

    void Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ADD_FAILURE() << "write: " << strerror(errno);
                return;
            } else {
                struct pollfd out = {master_, POLLOUT, 0};
                poll(&out, 1, 100);
            }
        }
    }

    // Reads until count bytes have come or timeout passed; returns what came.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t chunk[4096];
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            struct pollfd in = {master_, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            size_t want = count - got.size() < sizeof(chunk) ? count - got.size() : sizeof(chunk);
            ssize_t n = read(master_, chunk, want);
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
            }
        }
        return got;
    }

    // Everything that arrives within quiet of the last byte.
    Bytes Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) {
        Bytes got;
        uint8_t chunk[4096];
        for (;;) {
            struct pollfd in = {master_, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(quiet.count())) <= 0) {
                return got;
            }
            ssize_t n = read(master_, chunk, sizeof(chunk));
            if (n <= 0) {
                return got;
            }
            got.insert(got.end(), chunk, chunk + n);
        }
    }

    int Master() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
};

// Records every listener call: the operation's name and the payload bytes it is sure to hold.
class RecordingListener : public PeriphBoardListener {
public:
    struct Call {
        std::string slot;
        Bytes data;
    };

    void OnPanelEvents(const uint8_t* p) override { Record("OnPanelEvents", p, 27); }
    void OnModeFlags(uint16_t flags) override {
        const uint8_t bytes[2] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)};
        Record("OnModeFlags", bytes, 2);
    }
    void OnSettingsReceived(const uint8_t* p) override { Record("OnSettingsReceived", p, 7980); }
    void OnDeviceIdDataReceived(const uint8_t* p) override {
        Record("OnDeviceIdDataReceived", p, 97);
    }
    void OnReadSettingsRequested(const uint8_t* p) override {
        Record("OnReadSettingsRequested", p, 4);
    }
    void OnNfcData(const uint8_t* p) override { Record("OnNfcData", p, 4); }
    void OnFirmwareUpdateRequest(const uint8_t* p) override {
        Record("OnFirmwareUpdateRequest", p, 14);
    }
    bool OnFirmwareBlockAck(const uint8_t* frame) override {
        Record("OnFirmwareBlockAck", frame, 4);
        return takeFirmwareAck;
    }
    bool OnShortFrame(const uint8_t* frame) override {
        Record("OnShortFrame", frame, 5);
        return false;
    }
    void OnSoundMessage(const uint8_t* p) override { Record("OnSoundMessage", p, 5); }
    void OnUkdEvents(const uint8_t* p) override { Record("OnUkdEvents", p, 6); }
    void OnCommand29(const uint8_t* p) override { Record("OnCommand29", p, 87); }
    void OnAudioFrame(const uint8_t* p) override { Record("OnAudioFrame", p, 644); }
    void OnScriptSignal(const uint8_t* p) override { Record("OnScriptSignal", p, 12); }
    void OnAdminSettingsRequest() override { Record("OnAdminSettingsRequest", nullptr, 0); }
    void OnAdminMenuCommand(const uint8_t* p) override { Record("OnAdminMenuCommand", p, 1436); }
    void OnBoardLost() override { Record("OnBoardLost", nullptr, 0); }
    void OnDisplayImageChunk(const uint8_t* p) override { Record("OnDisplayImageChunk", p, 4102); }
    void OnLineStatus(const uint8_t* p) override { Record("OnLineStatus", p, 21); }
    void OnBoardLog(const uint8_t* p) override { Record("OnBoardLog", p, 1368); }
    void OnBoardLogV2(const uint8_t* p) override { Record("OnBoardLogV2", p, 64); }

    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    size_t Count(const std::string& slot) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Call& call : calls_) {
            n += call.slot == slot ? 1 : 0;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    std::atomic<bool> takeFirmwareAck{false};

private:
    void Record(const char* slot, const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({slot, data != nullptr ? Bytes(data, data + size) : Bytes()});
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// How many captured lines equal line.
inline size_t CountLines(const LogCapture& log, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : log.Lines()) {
        n += l == line ? 1 : 0;
    }
    return n;
}
