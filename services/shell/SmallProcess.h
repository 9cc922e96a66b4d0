// The skeleton the small service programs (Pictorel, Chimora, Updater) share beside the start-up
// steps: signals, the shared "settings/syslog/get" handling, the ready wait and the run flag of the
// main wait loop.
#pragma once

#include <chrono>

class SettingsStorage;

// SIGINT and SIGTERM go to onStop; SIGPIPE is ignored.
void InstallStopSignals(void (*onStop)(int));

// "settings/syslog/get": takes a valid section into the settings copy and the remote syslog
// sender when it differs; nothing is stored. False when the payload was refused.
bool HandleSyslogSettings(SettingsStorage& settings, const char* payload, int length);

// WaitForSystemReady that also ends when the run flag was cleared before it began: 1 ready, 0
// stopped.
int WaitForSystemReadyWhileRunning();

// The run flag of the main wait loop; cleared from the signal handler.
void SetRunFlag();
void ClearRunFlag();
bool RunFlagSet();
// Sleeps in steps while the run flag is set.
void SleepWhileRunning(std::chrono::milliseconds step = std::chrono::milliseconds(200));
