/*
 * Tells whoever asks over UDP which model and serial number this device has. A detached thread
 * builds one JSON reply from the device data, then opens its socket and sends that same text back
 * to each sender whose datagram is exactly the tag. No request is answered before the serial is
 * settled.
 */
#include "services/updater/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"

namespace {
constexpr char kTag[] = "ZORVAXEN-DETECT";
constexpr size_t kTagLength = sizeof kTag - 1;
constexpr const char* kModel = "QX-5050";
constexpr size_t kSerialLength = 16;
}  // namespace

size_t FormatDiscoveryReply(const char* serial, char* out, size_t size) {
    int n = snprintf(out, size, "{\"model\":\"%s\",\"serial\":\"%s\"}", kModel, serial);
    // snprintf returns the length the full text would need, so a cut reply is counted as size - 1,
    // the characters really stored. size must be at least 1.
    return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void DiscoveryResponder() {
    uint8_t data[kDeviceDataSize] = {};
    char serial[kSerialLength + 1];
    if (SystemHelper::WaitDeviceData(data)) {
        memcpy(serial, data + DeviceDataField::kSerialNumber, kSerialLength);
    } else {
        memset(serial, '-', kSerialLength);
    }
    serial[kSerialLength] = '\0';
    char reply[100];
    size_t replyLength = FormatDiscoveryReply(serial, reply, sizeof reply);

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(kDiscoveryPort);
    int res = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    printf("res is %d\n", res);
    fflush(stdout);

    char buffer[kTagLength + 5];
    for (;;) {
        sockaddr_storage sender{};
        socklen_t senderLength = sizeof sender;
        // MSG_TRUNC returns the datagram's real length even when it exceeds the 20-byte buffer, so
        // a longer text that merely starts with the 15-character tag fails the length test below.
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            break;
        }
        if (static_cast<size_t>(n) == kTagLength && senderLength == sizeof(sockaddr_in) &&
            memcmp(buffer, kTag, kTagLength) == 0) {
            // MSG_DONTWAIT gives up on a reply that cannot be queued at once instead of stalling
            // the loop.
            sendto(fd, reply, replyLength, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                   senderLength);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

void StartDiscoveryResponder() {
    std::thread(&DiscoveryResponder).detach();
}
