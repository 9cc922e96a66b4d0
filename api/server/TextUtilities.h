// Validators and converters of the texts REST bodies carry, shared by the handlers, converters and
// broker clients of the REST API. Stateless; none logs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/server/StaticTables.h"

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);
bool IsValidIpv4Address(const std::string& text);
// At least three of: digits, lower-case, upper-case, "$!%*?&_-"; nothing else.
bool IsComplexPassword(const std::string& text);
bool IsValidHexKey(const std::string& text);
bool IsDigitString(const std::string& text);
// "%d/%m/%Y %H:%M" as UTC, up to 2036-01-01 12:00; the empty text is time 0.
bool ParseRestDateTime(const std::string& text, int32_t& time);
// The password of the account in a "name:password" file, or "".
std::string LookupPasswdFileEntry(const std::string& path, const std::string& user);
int32_t FindCodeByName(const std::string& name, const CodeNameTable& table);
template <class Table>
bool IsKnownName(const Table& table, const std::string& name) {
    return table.find(name) != table.end();
}
uint32_t NumberListToMask(const std::vector<int32_t>& numbers);
// The doors an output set holds: the panel's three relays (bits 0 to 2) and the external
// reader's three (bits 3 to 5), doors 1 to 6. A directory item's output set is written
// (DirectoryDoorMask) and read back (MaskToNumberList) by this one rule.
inline constexpr int32_t kOutputSetDoors = 6;
// Whether every door of the list is one an output set holds.
bool IsOutputSetDoorList(const std::vector<int32_t>& doors);
// The output set of a directory item: a door it cannot hold adds no bit.
uint32_t DirectoryDoorMask(const std::vector<int32_t>& doors);
// The doors of an output set in ascending order.
std::vector<int32_t> MaskToNumberList(int32_t mask);
bool ParseIntChecked(const std::string& text, int32_t& value);
bool IsValidDtmfCode(const std::string& text);
bool IsValidDtmfOutCode(const std::string& text);
bool IsSoundSizeAllowed(const std::string& name, int32_t size);
std::string UnixTimeText();
std::string CamelToSnakeCase(const std::string& text);
std::string FloatToText(float value, int decimals);
bool GetInterfaceAddress(const std::string& interface, std::string& ipv4, std::string& mac);
std::string FormatUtcTime(int32_t time, const std::string& format);
// Fields of a table row; a doubled quote inside quotes is one quote.
std::vector<std::string> SplitQuoted(const std::string& line, char separator);
bool MatchesHexPattern(const std::string& text);
// Turns the pixel rows of a whole bitmap file bottom-up into top-down, in place; only whole rows
// inside the buffer move, whatever the header claims.
void BmpFlipRows(std::vector<uint8_t>& file);
