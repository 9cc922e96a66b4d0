// The system log daemon started with the common section's log size.
#pragma once

#include <cstdint>

class SettingsStorage;

// Starts the daemon with the log size of the store's common section when that section validates.
void InitSyslogd(SettingsStorage& store);
// (Re)starts the daemon for a log size other than the last one started.
void StartSyslogd(int32_t size);
// Forgets the last size started; for tests only.
void ResetSyslogdSize();
