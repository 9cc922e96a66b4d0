// The polling loop shared by the waits for the device data and for the system-ready marker.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// Calls ready every interval until it gives true (true) or waiting is found cleared (false);
// logs waitingLine after every 21 unsuccessful polls. No time limit.
bool PollUntilReady(const std::function<bool()>& ready, const std::atomic<bool>& waiting,
                    std::chrono::milliseconds interval, const char* waitingLine);
