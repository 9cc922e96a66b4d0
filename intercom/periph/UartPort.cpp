#include "intercom/periph/UartPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "log/Log.h"
#include "platform/os/DevicePath.h"

namespace {

// Raw line at 921600 baud, 8 data bits, no parity; false when the descriptor is not a terminal.
bool SetRawLine(int fd) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfsetispeed(&tio, B921600);
    cfsetospeed(&tio, B921600);
    tio.c_cflag |= CLOCAL | CREAD;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

UartPort::UartPort(int wakeFd, std::chrono::milliseconds writeStall)
    : wakeFd_(wakeFd), writeStall_(writeStall) {}

UartPort::~UartPort() {
    Close();
}

bool UartPort::Open(const char* devicePath) {
    Close();
    const std::string path = DevicePath(devicePath);
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0 && !SetRawLine(fd_)) {
        Close();
    }
    if (fd_ < 0) {
        Log("[E] UartModule open '%s' failed!", devicePath);
        return false;
    }
    usleep(1000);
    tcflush(fd_, TCIOFLUSH);
    writeIndex_ = 0;
    readIndex_ = 0;
    return true;
}

void UartPort::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

int UartPort::Receive(uint8_t* buffer, int* newBytes) {
    if (newBytes != nullptr) {
        *newBytes = 0;
    }
    if (fd_ < 0) {
        return -1;
    }
    const uint32_t pending = (writeIndex_ - readIndex_) % kRingSize;
    // Never more pending than the decoder takes at once: a larger count would be dropped whole,
    // with the complete frames at its start.
    const uint32_t space = kPendingLimit - pending;
    if (space > 0) {
        struct iovec parts[2];
        int partCount = 1;
        const uint32_t first = kRingSize - writeIndex_;
        parts[0].iov_base = ring_ + writeIndex_;
        parts[0].iov_len = space < first ? space : first;
        if (space > first) {
            parts[1].iov_base = ring_;
            parts[1].iov_len = space - first;
            partCount = 2;
        }
        ssize_t got = readv(fd_, parts, partCount);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Log("[E] UartModule::Receive failed!");
            return -1;
        }
        if (got == 0) {
            // A raw non-blocking terminal never reads 0 bytes unless it was hung up.
            Log("[E] UartModule::Receive failed!");
            return -1;
        }
        if (got > 0) {
            writeIndex_ = (writeIndex_ + static_cast<uint32_t>(got)) % kRingSize;
            if (newBytes != nullptr) {
                *newBytes = static_cast<int>(got);
            }
        }
    }
    const uint32_t count = (writeIndex_ - readIndex_) % kRingSize;
    const uint32_t head = kRingSize - readIndex_;
    if (count <= head) {
        memcpy(buffer, ring_ + readIndex_, count);
    } else {
        memcpy(buffer, ring_ + readIndex_, head);
        memcpy(buffer + head, ring_, count - head);
    }
    return static_cast<int>(count);
}

void UartPort::Consume(int count) {
    if (count > 0) {
        readIndex_ = (readIndex_ + static_cast<uint32_t>(count)) % kRingSize;
    }
}

bool UartPort::WaitWritable() {
    struct pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + writeStall_;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (wakeFd_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
        if ((fds[0].revents & (POLLOUT | POLLHUP)) != 0) {
            // After a hang-up the next write reports the error itself.
            return true;
        }
    }
}

int UartPort::Transmit(const uint8_t* bytes, int count) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (fd_ < 0) {
        return -1;
    }
    int sent = 0;
    while (sent < count) {
        ssize_t written = write(fd_, bytes + sent, static_cast<size_t>(count - sent));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                if (WaitWritable()) {
                    continue;
                }
                Log("[E] UartModule::Transmit failed!");
                return -1;
            }
            Log("[E] UartModule::Transmit failed!");
            return static_cast<int>(written);
        }
        sent += static_cast<int>(written);
        int drained;
        do {
            drained = tcdrain(fd_);
        } while (drained != 0 && errno == EINTR);
        if (drained != 0) {
            Log("[E] UartModule::Transmit tcdrain failed!");
            return -1;
        }
    }
    return sent;
}
