/*
 * Passes the stored syslog section to the remote sender at start and again whenever received
 * settings change it. A received payload is parsed and checked, compared with the store, written
 * into the record and only then handed on. The store's lock covers access to the record but not
 * the calls to the sender, which work on copies.
 */
#include "startup/RemoteSyslogSettings.h"
#include "shared/settings/FieldRules.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/runtime/RemoteSyslog.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "storage/MainSettingsRecord.h"
#include "storage/SettingsStorage.h"

namespace {

// A stored text need not end with a NUL.
std::string FieldText(const char* field, size_t size) {
    // strnlen stops at the field's size, so a text that fills the whole field is not read past its
    // end.
    return std::string(field, strnlen(field, size));
}

}  // namespace

void StartRemoteSyslog(const SyslogBlock& syslog) {
    RemoteSyslog::Create(FieldText(syslog.server, sizeof syslog.server).c_str(),
                         FieldText(syslog.protocol, sizeof syslog.protocol).c_str(),
                         static_cast<int>(syslog.level));
}

void StartRemoteSyslog(SettingsStorage& store) {
    SyslogBlock syslog;
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        syslog = store.Record().syslog;
    }
    StartRemoteSyslog(syslog);
}

bool ApplySyslogSettings(SettingsStorage& store, const SyslogSettingsModel& received) {
    std::string server;
    std::string protocol;
    int level = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        SyslogBlock& block = store.Record().syslog;
        SyslogSettingsModel current(&block);
        // The const_cast is needed because Equals takes a non-const pointer.
        if (current.Equals(const_cast<SyslogSettingsModel*>(&received))) {
            return true;
        }
        if (!WriteModelBlock(received, &block)) {
            return false;
        }
        // The values are read back from the block, so the sender gets what the record now holds
        // rather than what was received.
        SyslogSettingsModel applied(&block);
        server = applied.server->value;
        protocol = applied.protocol->value;
        level = applied.level->value;
    }
    RemoteSyslog::UpdateSettings(server.c_str(), protocol.c_str(), level);
    return true;
}

bool HandleSyslogSettings(SettingsStorage& store, const char* payload, int length) {
    SyslogSettingsModel received;
    // Both checks run before the store is touched, so a refused payload changes nothing.
    if (!received.FromJsonString(payload, length) || !CheckModelRules(received)) {
        return false;
    }
    return ApplySyslogSettings(store, received);
}
