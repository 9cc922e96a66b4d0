// The one way every service asks for a reboot or a factory reset of the panel: the first request
// of each kind in a process life starts its timed sequence, later ones are ignored.
#pragma once

#include <cstdint>

#include "common/payloads/RebootSources.h"
#include "intercom/board/RebootSequence.h"

class MqttConnection;
class PeriphBoardManagementService;

void RequestReboot(MqttConnection& connection, int source, PeriphBoardManagementService* board,
                   const char* user);
// Bit 0 of ignoredMembers keeps the network settings through the reset.
void RequestFactoryReset(MqttConnection& connection, uint32_t ignoredMembers,
                         PeriphBoardManagementService* board, int source, const char* user);

// The lines that say who asked, logged when a sequence is created.
void LogRebootRequest(unsigned source, const char* user);
void LogFactoryResetRequest(unsigned source, const char* user);

// The delays of the sequences created from now on; tests shorten them.
void SetRebootTimings(const RebootTimings& timings);
// Halts the running sequences: called when the services they use are deleted (shutdown).
void HaltRebootSequences();
// The sequences created so far, or null.
RebootSequence* GetRebootSequence();
RebootSequence* GetFactoryResetSequence();
