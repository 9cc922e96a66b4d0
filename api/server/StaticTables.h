// The constant tables between the REST API's names and the codes of broker payloads and stored
// settings, the default response header, the sound notification table and the plain name check.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

using CodeNameTable = std::map<int32_t, std::string>;

struct SoundNotifyEvent {
    std::string uploadTopic;
    uint8_t number;
};

const std::unordered_map<std::string, std::string>& DefaultResponseHeaders();
const std::map<std::string, SoundNotifyEvent>& SoundNotifyEventTable();
// Letters, digits and '.', the empty text included.
bool MatchesPlainNamePattern(const std::string& text);

const CodeNameTable& CallTypeTable();
const CodeNameTable& RoleTable();
const CodeNameTable& DtmfModeTable();
const CodeNameTable& TimeZoneTable();
const CodeNameTable& OsdDateFormatTable();
const CodeNameTable& OsdPositionTable();
const CodeNameTable& RateControlTable();
const CodeNameTable& FrameRateTable();
const CodeNameTable& BitrateTable();
const CodeNameTable& ResolutionTable();
const CodeNameTable& ProfileTable();
const CodeNameTable& IrModeTable();
const CodeNameTable& LineKindTable();
const CodeNameTable& HandsetSwitchTable();
