// The configuration program's word on a section it applied to the system, published on its own
// answer topic under the tag of the section it handled, so the REST program can answer for it.
#pragma once

#include "shared/settings/SettingsSet.h"

class MqttConnection;

// The word for a file write that failed with that errno: storage full or not written.
AppliedWord FailedWriteWord(int error);
// Publishes the word on the section (its get topic) when the message being handled carries a
// tag: only a section sent for a change has someone waiting for it.
void AnswerApplied(MqttConnection& connection, const char* getTopic, AppliedWord word);
// Says, kept on the answer topic, that the program answers for the sections it applies.
void AnswerReady(MqttConnection& connection);
