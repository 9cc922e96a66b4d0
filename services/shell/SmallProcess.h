// The skeleton the small service programs (Pictorel, Chimora, Updater) share: signals, the system
// log with the start banner, the remote syslog sender from the settings copy, the host tag, the
// shared "settings/syslog/get" handling and the run flag of the main wait loop.
#pragma once

#include <chrono>

class SettingsStorage;

// SIGINT and SIGTERM go to onStop; SIGPIPE is ignored.
void InstallStopSignals(void (*onStop)(int));

// Opens the system log (and the other sinks) under the ident and logs the start banner of the
// program at level critical.
void OpenProgramLog(const char* ident, const char* program, bool brokerLog);

// Starts the remote syslog sender with the syslog section of the settings copy.
void StartRemoteSyslog(SettingsStorage& settings);

// Sets the remote syslog host tag from whatever device data is there now (zeros when none).
void SetHostTagFromCurrentDeviceData();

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
