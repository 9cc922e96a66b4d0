/*
 * Turns directory items into semicolon rows and an uploaded settings table back into an update
 * list. An export restarts its text with the header on each walk and appends one row per readable
 * item. An upload goes the other way: the line-end finders cut the text, ReadAliasSettingsLine
 * turns each line into a JSON object under its key, and BuildAliasSettingsUpdate checks the
 * collected rows against the stored sets before it writes the list. Settings travel as volts in
 * the table and as raw units in the directory's items.
 */
#include "api/clients/AliasTables.h"

#include <cstdio>
#include <regex>
#include <sstream>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"

namespace {

// Quotes inside are doubled so that the table reads back field for field.
void WriteQuoted(std::ostream& out, const std::string& text) {
    // The text a"b comes out as "a""b", and an empty text as a bare pair of quotes.
    out << '"';
    for (char c : text) {
        if (c == '"') {
            out << '"';
        }
        out << c;
    }
    out << '"';
}

// Follows the JSON number grammar over the whole text: -0.5 and 1e3 pass, while 07, +1, 1. and an
// empty field do not.
bool IsJsonNumberToken(const std::string& text) {
    static const std::regex number("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
    return std::regex_match(text, number);
}

}  // namespace

bool WriteAliasRow(const RequestParams& item, std::ostream& out) {
    std::string k, v, uc, akc;
    uint32_t ct = 0, os = 0, dtuc = 0;
    // All members are read before the first byte is written, so an incomplete item cannot leave
    // half a row in the table.
    if (!item.GetString("k", k) || !item.GetString("v", v) || !item.GetUInt("ct", ct) ||
        !item.GetString("uc", uc) || !item.GetString("akc", akc) || !item.GetUInt("os", os) ||
        !item.GetUInt("dtuc", dtuc)) {
        return true;
    }
    WriteQuoted(out, k);
    out << ';';
    WriteQuoted(out, v);
    out << ';' << ct << ';';
    WriteQuoted(out, uc);
    out << ';';
    WriteQuoted(out, akc);
    out << ';' << os << ';' << dtuc << "\r\n";
    return true;
}

// A doubled quote flips the state twice and so leaves it unchanged. The scan assumes that `start`
// lies outside quotes, as the beginning of a line does.
size_t FindSettingsLineEnd(const std::string& text, size_t start) {
    bool quoted = false;
    // Stopping one short of the end keeps text[i + 1] in range; a CR that is the last byte so far
    // gives npos until its LF has arrived.
    for (size_t i = start; i + 1 < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == '\r' && text[i + 1] == '\n') {
            return i;
        }
    }
    return std::string::npos;
}

size_t FindAliasLineEnd(const std::string& text, size_t start) {
    bool quoted = false;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '\n' && !quoted) {
            return i;
        }
    }
    return std::string::npos;
}

bool DirectoryTakesAliasItem(const std::string& item, std::string& reason, AliasItem* stored) {
    CallerAlias alias;
    RequestParams params;
    AliasItem sent;
    if (!alias.FromJsonString(item.c_str(), static_cast<int>(item.size())) || !params.Parse(item) ||
        params.Has("") || !ReadAliasItem(params, sent)) {
        reason = "a field does not fit the directory";
        return false;
    }
    // Trimming and normalizing come before the validity check, so the item is judged in the form
    // that is kept.
    alias.Trim();
    alias.NormalizeAccessKey();
    if (!alias.IsValid()) {
        reason = "invalid data";
        return false;
    }
    if (stored != nullptr) {
        *stored = sent;
        // Only these four texts come from the normalized record; the other members stay as they
        // were sent.
        stored->k = alias.Key();
        stored->v = alias.Value();
        stored->uc = alias.UnlockCode();
        stored->akc = alias.AccessKey();
    }
    return true;
}

bool WriteAliasSettingsRow(const RequestParams& item, std::ostream& out) {
    std::string k;
    uint32_t rt = 0, rv = 0, uv = 0, um = 0, pv = 0;
    float ai = 0, al = 0, ab = 0, dl = 0;
    if (!item.GetString("k", k) || !item.GetUInt("rt", rt) || !item.GetUInt("rv", rv) ||
        !item.GetFloat("ai", ai) || !item.GetFloat("al", al) || !item.GetFloat("ab", ab) ||
        !item.GetFloat("dl", dl) || !item.GetUInt("uv", uv) || !item.GetUInt("um", um) ||
        !item.GetUInt("pv", pv)) {
        return true;
    }
    // The item's raw units read the same way the directory's stored sets are read.
    ApiAliasSettings record;
    // The voltages written below come from this record, not from ai, al, ab and dl read above,
    // which only prove that the members are there.
    if (!record.FromItem(item)) {
        return true;
    }
    WriteQuoted(out, k);
    // Trailing zeros and a trailing point go, as the table always wrote them.
    auto volts = [](float value) {
        // 12.50 becomes 12.5 and 10.00 becomes 10. Once the point is gone the loop ends, so the
        // zero of 10 itself stays.
        std::string text = VoltsText(value);
        while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
            text.pop_back();
        }
        return text;
    };
    // The columns follow the table header, where al comes before ai, and not the order in which
    // the members were read.
    out << ';' << rt << ';' << rv << ';' << volts(record.al) << ';' << volts(record.ai) << ';'
        << volts(record.ab) << ';' << volts(record.dl) << ';' << uv << ';' << um << ';' << pv
        << "\r\n";
    return true;
}

std::string ExportAliasesCsv(AliasesClient& client, const std::string& header) {
    std::ostringstream out;
    const bool whole = client.WalkWhole([&out, &header, &client] {
        // WalkWhole may run this more than once, so the rows of an earlier walk are dropped first;
        // otherwise they would appear twice.
        out.str("");
        out << header;
        return client.ForEachAliasPage(
            [&out](const RequestParams& item) { return WriteAliasRow(item, out); });
    });
    // A partial table is never returned: an empty string marks the failure, while an empty
    // directory still gives the header.
    return whole ? out.str() : "";
}

std::string ExportAliasSettingsCsv(AliasesClient& client, const std::string& header) {
    std::ostringstream out;
    const bool whole = client.WalkWhole([&out, &header, &client] {
        out.str("");
        out << header;
        return client.ForEachAliasSettingsPage(
            [&out](const RequestParams& item) { return WriteAliasSettingsRow(item, out); });
    });
    return whole ? out.str() : "";
}

bool ReadAliasSettingsLine(const std::string& line, std::map<std::string, std::string>& rows,
                           std::string& detail) {
    std::vector<std::string> fields = SplitQuoted(line, ';');
    if (fields.size() != 10) {
        char count[16];
        std::snprintf(count, sizeof count, "%u", static_cast<unsigned>(fields.size()));
        detail = std::string("wrong columns size ") + count + " for row: " + line;
        return false;
    }
    // A repeated key counts as success and its later values are ignored, even when they differ.
    if (rows.count(fields[0]) != 0) {
        return true;
    }
    // A field that is no number token would be pasted into the row as JSON of its own: such a
    // row is kept empty, which no parse accepts.
    static const char* const kKeys[] = {"rt", "rv", "al", "ai", "ab", "dl", "uv", "um", "pv"};
    // The key is escaped as a JSON string, while the values are pasted as they stand, which is why
    // each must pass the number check.
    std::string json = "{";
    AppendJsonString(json, "k");
    json += ':';
    AppendJsonString(json, fields[0].c_str());
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!IsJsonNumberToken(fields[i])) {
            json.clear();
            break;
        }
        json += ",\"";
        // Field 0 is the key, so field 1 belongs to kKeys[0] and field 9 to kKeys[8].
        json += kKeys[i - 1];
        json += "\":";
        json += fields[i];
    }
    if (!json.empty()) {
        json += '}';
    }
    // A bad row is still entered under its key, so the upload fails later in
    // BuildAliasSettingsUpdate instead of silently losing a line.
    rows.emplace(fields[0], json);
    return true;
}

// `update` is assigned only on success; each failure sets `detail` and leaves `update` as it was.
int32_t BuildAliasSettingsUpdate(const std::map<std::string, std::string>& rows,
                                 const std::map<std::string, ApiAliasSettings>& stored,
                                 std::string& update, std::string& detail) {
    // The map holds one row per key, so repeated lines do not count towards either limit.
    if (rows.size() > kMaxImportedSettings || rows.size() > stored.size()) {
        detail =
            "the number of entries cannot be greater than the maximum value or greater than the "
            "already added apartment settings";
        return API_ERROR_WRONG_ALIAS_IMPORT;
    }
    if (rows.empty() || stored.empty()) {
        detail = "not found settings for apartments";
        return API_ERROR_WRONG_ALIAS_IMPORT;
    }
    // All keys are looked up before any row is parsed, so an unknown apartment is reported ahead
    // of malformed data in another row.
    for (const auto& row : rows) {
        if (stored.count(row.first) == 0) {
            detail = "not found apartment number for " + row.first;
            return API_ERROR_WRONG_ALIAS_IMPORT;
        }
    }
    JsonStringBuilder list(true);
    for (const auto& row : rows) {
        RequestParams params;
        if (row.second.empty() || !params.Parse(row.second) || params.Has("")) {
            detail = "not parse data";
            return API_ERROR_WRONG_ALIAS_IMPORT;
        }
        ApiAliasSettings record;
        uint32_t rt = 0, rv = 0, um = 0, uv = 0, pv = 0;
        if (!params.GetString("k", record.k) || !params.GetUInt("rt", rt) ||
            !params.GetUInt("rv", rv) || !params.GetFloat("ai", record.ai) ||
            !params.GetFloat("al", record.al) || !params.GetFloat("ab", record.ab) ||
            !params.GetFloat("dl", record.dl) || !params.GetUInt("um", um) ||
            !params.GetUInt("uv", uv) || !params.GetUInt("pv", pv)) {
            // A row that parses but lacks a member of the needed type is left out of the list; the
            // import goes on with the others.
            continue;
        }
        record.rt = static_cast<int32_t>(rt);
        record.rv = static_cast<int32_t>(rv);
        record.um = static_cast<int32_t>(um);
        record.uv = static_cast<int32_t>(uv);
        record.pv = static_cast<int32_t>(pv);
        if (!record.Validate()) {
            detail = "not validate apartment " + row.first;
            return API_ERROR_WRONG_ALIAS_IMPORT;
        }
        JsonStringBuilder item;
        // The voltages were checked as volts and are converted to raw units only here, on the way
        // into the item.
        item.AddString("k", record.k)
            .AddUInt("rt", rt)
            .AddUInt("rv", rv)
            .AddUInt("ai", VoltsToRawUnits(record.ai))
            .AddUInt("al", VoltsToRawUnits(record.al))
            .AddUInt("ab", VoltsToRawUnits(record.ab))
            .AddUInt("dl", VoltsToRawUnits(record.dl))
            .AddUInt("um", um)
            .AddUInt("uv", uv)
            .AddUInt("pv", pv);
        list.AddItem(item.Finish());
    }
    update = list.Finish();
    return 0;
}
