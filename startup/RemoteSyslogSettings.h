// The remote syslog sender from the stored syslog section, and changes of the section handed to it;
// shared by every program.
#pragma once

class SettingsStorage;
class SyslogSettingsModel;
struct SyslogBlock;

// Starts the remote syslog sender with a syslog section as stored.
void StartRemoteSyslog(const SyslogBlock& syslog);
// Starts it with the syslog section of the store.
void StartRemoteSyslog(SettingsStorage& store);

// Takes the received settings into the store's syslog section and hands them to the remote syslog
// sender; true when they were equal or taken over.
bool ApplySyslogSettings(SettingsStorage& store, const SyslogSettingsModel& received);

// "settings/syslog/get": takes a valid section into the store and the remote syslog sender when
// it differs; nothing is stored. False when the payload was refused.
bool HandleSyslogSettings(SettingsStorage& store, const char* payload, int length);
