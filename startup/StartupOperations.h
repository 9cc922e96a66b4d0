// Start-up operations shared by the programs beside the intercom: the program log with its start
// banner, the stop request of the signal handler, the device-data wait it ends, the device UUID
// line and the remote syslog host tag.
#pragma once

#include <chrono>
#include <cstdint>

// Opens the system log (and the other sinks) under the ident and logs the start banner of the
// program at level critical.
void OpenProgramLog(const char* ident, const char* program, bool brokerLog);

// Ends every wait for the device data, now and later: a wait begun after the stop request returns
// at once without data. Leaves the run flag alone; safe in a signal handler.
void StopRunning();
bool StopRequested();
// Forgets a stop request; for tests only.
void ResetStopRunning();

// Polls the device data every interval until it is ready (true) or StopRunning was called
// (false); logs "[I] waiting for device data ready" after every 21 unsuccessful polls.
bool WaitDeviceDataUnlessStopped(
    uint8_t* data, std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));

// Waits for the device data and logs "[C] Device UUID %s"; the all-zero UUID text when the wait
// was stopped or the UUID is all zero.
void LogDeviceUuid(std::chrono::milliseconds pollInterval = std::chrono::milliseconds(200));

// Sets the remote syslog host tag from the device name and the MAC of a device data record.
void SetHostTagFromDeviceData(const uint8_t* data);

// Sets the remote syslog host tag from whatever device data is there now (zeros when none).
void SetHostTagFromCurrentDeviceData();
