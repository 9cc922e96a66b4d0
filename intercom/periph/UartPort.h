// One opened serial device of the board link: raw 921600 baud termios on a non-blocking
// descriptor, the receive ring the decoder reads from, and whole-frame writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

class UartPort {
public:
    static constexpr int kRingSize = 8192;
    // Most unconsumed bytes the ring holds: the largest stream the decoder scans at once.
    static constexpr int kPendingLimit = 8187;
    // The line's speed; with a start and a stop bit each byte takes 10 bits.
    static constexpr long kBitsPerSecond = 921600;
    static constexpr long kBitsPerByte = 10;

    // wakeFd becomes readable when waits must end (the link is stopping); -1 for none. A write
    // that makes no progress for writeStall counts as failed.
    explicit UartPort(int wakeFd = -1,
                      std::chrono::milliseconds writeStall = std::chrono::milliseconds(1000));
    ~UartPort();
    UartPort(const UartPort&) = delete;
    UartPort& operator=(const UartPort&) = delete;

    // devicePath is a device path ("/dev/ttyUSB0"), mapped through DevicePath; log lines show it
    // as given. A path that is not a terminal counts as a failed open.
    bool Open(const char* devicePath);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    int Descriptor() const { return fd_; }

    // Appends what the device holds to the ring (up to kPendingLimit unconsumed), then copies every
    // unconsumed byte into buffer (kRingSize bytes) without consuming it. Result: their count, or
    // -1 when the read failed (the device is gone or hung up). newBytes, when given, receives how
    // many were just read.
    int Receive(uint8_t* buffer, int* newBytes = nullptr);
    void Consume(int count);

    // Writes all bytes, draining after each write; a full driver buffer is waited for and partial
    // writes continue. Result: count, or a negative value on failure.
    int Transmit(const uint8_t* bytes, int count);

private:
    // Waits until the descriptor takes more bytes; false on stall, stop or error.
    bool WaitWritable();

    int fd_ = -1;
    int wakeFd_;
    std::chrono::milliseconds writeStall_;
    std::mutex writeMutex_;
    uint32_t writeIndex_ = 0;
    uint32_t readIndex_ = 0;
    uint8_t ring_[kRingSize];
};
