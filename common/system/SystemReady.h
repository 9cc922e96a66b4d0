// The system-ready marker: the configuration program declares the system configured, the other
// programs wait for it before they start their own work.
#pragma once

#include <chrono>

// Stores the marker (true) or removes the segment (false). The result of the last shared-memory
// call; callers ignore it.
int SetSystemReady(bool ready);
// Polls until the marker is present (1) or CancelWaitForSystemReady is called (0); logs
// "[I] waiting for system ready" after every 21 unsuccessful polls. Never creates the segment.
int WaitForSystemReady(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));
// Ends a running WaitForSystemReady at its next poll, and every later one at once (a stop asked
// before the wait began is not lost); safe in a signal handler.
void CancelWaitForSystemReady();
