// The system log daemon started with the common section's log size, and the remote syslog
// settings taken over from the syslog section (also by the small service programs).
#pragma once

#include <cstdint>

class SettingsStorage;
class SyslogSettingsModel;

// Takes the received settings into the store's syslog section and hands them to the remote syslog
// sender; true when they were equal or taken over.
bool ApplySyslogSettings(SettingsStorage& store, const SyslogSettingsModel& received);

// Starts the daemon with the log size of the store's common section when that section validates.
void InitSyslogd(SettingsStorage& store);
// (Re)starts the daemon for a log size other than the last one started.
void StartSyslogd(int32_t size);
// Forgets the last size started; for tests only.
void ResetSyslogdSize();
