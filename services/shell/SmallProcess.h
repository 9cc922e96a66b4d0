// The skeleton the small service programs (Pictorel, Chimora, Updater) share beside the start-up
// steps: signals, the ready wait and the run flag of the main wait loop.
#pragma once

#include <chrono>

// SIGINT and SIGTERM go to onStop; SIGPIPE is ignored.
void InstallStopSignals(void (*onStop)(int));

// WaitForSystemReady that also ends when the run flag was cleared before it began: 1 ready, 0
// stopped.
int WaitForSystemReadyWhileRunning();

// The run flag of the main wait loop; cleared from the signal handler.
void SetRunFlag();
void ClearRunFlag();
bool RunFlagSet();
// Sleeps in steps while the run flag is set.
void SleepWhileRunning(std::chrono::milliseconds step = std::chrono::milliseconds(200));
