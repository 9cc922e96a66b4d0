// The directory and the apartments' line settings as semicolon tables with CRLF line ends: the
// row writers and exports over the aliases client's page walks, and the reading and checking of
// an uploaded line settings table.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/RequestParams.h"

class AliasesClient;

constexpr const char* kAliasTableHeader = "k;v;ct;uc;akc;os;dtuc\r\n";
constexpr const char* kAliasSettingsTableHeader = "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n";
// An uploaded line longer than this aborts the upload.
constexpr size_t kMaxImportLineLength = 4096;
constexpr size_t kMaxImportedSettings = 1000;

// One row per complete item (texts quoted, a line break in a text kept inside its quotes); an
// item with a missing or mistyped member gives none. Always true, so that a walk goes on.
bool WriteAliasRow(const RequestParams& item, std::ostream& out);
// Where the alias table line that begins at `start` ends: the first line feed outside double
// quotes (a line end inside quotes belongs to its text), or npos when the line is not whole yet.
size_t FindAliasLineEnd(const std::string& text, size_t start);
// Whether the directory takes an alias item as it would on "aliases/add": one it cannot read
// would cost the whole batch, one it finds invalid would be dropped. False with the reason; with
// `stored`, the item as the directory keeps it (texts trimmed, the access key in its own form).
bool DirectoryTakesAliasItem(const std::string& item, std::string& reason,
                             AliasItem* stored = nullptr);
// The same for a stored line settings set, the key quoted.
bool WriteAliasSettingsRow(const RequestParams& item, std::ostream& out);
// Where the settings table line that begins at `start` ends: the first CR LF outside double
// quotes, or npos when the line is not whole yet.
size_t FindSettingsLineEnd(const std::string& text, size_t start);

// The header and one row per item of the directory's page walk; the header alone for an empty
// directory, "" when the walk stopped part-way.
std::string ExportAliasesCsv(AliasesClient& client, const std::string& header);
std::string ExportAliasSettingsCsv(AliasesClient& client, const std::string& header);

// One complete line of the settings table into the row map (the first row of a key is kept).
// False, with the detail set, when it does not have ten fields.
bool ReadAliasSettingsLine(const std::string& line, std::map<std::string, std::string>& rows,
                           std::string& detail);

// The update list of the rows checked against the stored sets: 0 with the JSON array, or 70
// with the detail.
int32_t BuildAliasSettingsUpdate(const std::map<std::string, std::string>& rows,
                                 const std::map<std::string, ApiAliasSettings>& stored,
                                 std::string& update, std::string& detail);
