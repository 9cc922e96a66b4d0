// Answers "ZORVAXEN-DETECT" datagrams on UDP port 43720 with the model and the serial number.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t kDiscoveryPort = 43720;

// The 47-byte reply for a serial number of 16 characters.
size_t FormatDiscoveryReply(const char* serial, char* out, size_t size);

// The thread body: waits for the device data (16 "-" as serial when the wait is stopped), binds,
// prints "res is <bind result>" and answers until a receive fails.
void DiscoveryResponder();
// Starts the responder on a detached thread.
void StartDiscoveryResponder();
