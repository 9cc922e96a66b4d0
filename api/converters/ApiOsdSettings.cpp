/*
 * Converts the settings for showing a name and the date between numeric codes for the broker and
 * names for the REST API, using the same code tables both ways. Broker codes are stored as read,
 * while a REST body needs a well-formed name of limited length, known names for date format and
 * positions, and one of two layouts for the positions. Members are written while the body is read,
 * so a refused body can leave the record partly changed.
 */
#include "api/converters/ApiOsdSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

// A code missing from the table yields an empty string, so ToRestJson shows it as an empty name
// instead of failing.
std::string NameOf(const CodeNameTable& table, int32_t code) {
    auto it = table.find(code);
    return it != table.end() ? it->second : std::string();
}

// Code points of well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// false for anything else.
bool CountUtf8(const std::string& text, size_t& count) {
    count = 0;
    // count grows in the loop header, so it also advances on the continue for one-byte characters;
    // i is moved by the body.
    for (size_t i = 0; i < text.size(); ++count) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, value = c & 0x1F, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, value = c & 0x0F, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, value = c & 0x07, minimum = 0x10000;
        } else {
            // Reached by stray continuation bytes 0x80 to 0xBF, by 0xC0 and 0xC1, which could only
            // start overlong forms, and by 0xF5 and up.
            return false;
        }
        // Must precede the loop, which reads length bytes from i; i is below the size, so the
        // subtraction cannot wrap.
        if (text.size() - i < length) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 130, then 8364, which
            // is U+20AC.
            value = (value << 6) | (next & 0x3F);
        }
        // minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The limit is in code points, so a four-byte character counts as one; malformed text does not fit
// at any length.
bool NameFits(const std::string& name) {
    size_t count = 0;
    return CountUtf8(name, count) && count <= ApiOsdSettings::kMaxNameLength;
}

}  // namespace

bool ApiOsdSettings::FromMqttJson(const std::string& json) {
    RequestParams params;
    params.Parse(json);
    valid = params.GetBool("showName", showName) && params.GetString("name", name) &&
            params.GetInt("dateTimePosition", dateTimePosition) &&
            params.GetInt("namePosition", namePosition) &&
            params.GetBool("showDateTime", showDateTime) &&
            params.GetInt("dateFormat", dateFormat) && params.GetBool("use24hClock", use24hClock) &&
            params.GetBool("weekdays", weekdays) && params.GetInt("priorityRow", priorityRow);
    return valid;
}

std::string ApiOsdSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddBool("showName", showName)
        .AddString("name", name)
        .AddInt("dateTimePosition", dateTimePosition)
        .AddInt("namePosition", namePosition)
        .AddBool("showDateTime", showDateTime)
        .AddInt("dateFormat", dateFormat)
        .AddBool("use24hClock", use24hClock)
        .AddBool("weekdays", weekdays)
        .AddInt("priorityRow", priorityRow);
    return json.Finish();
}

std::string ApiOsdSettings::ToRestJson() const {
    JsonStringBuilder json;
    json.AddBool("show_name", showName)
        .AddString("name", name)
        .AddString("datetime_position", NameOf(OsdPositionTable(), dateTimePosition))
        .AddString("name_position", NameOf(OsdPositionTable(), namePosition))
        .AddBool("show_datetime", showDateTime)
        .AddString("date_format", NameOf(OsdDateFormatTable(), dateFormat))
        .AddBool("use_24h_clock", use24hClock)
        .AddBool("weekdays", weekdays)
        .AddInt("priority_row", priorityRow);
    return json.Finish();
}

bool ApiOsdSettings::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool ApiOsdSettings::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    if (!refused.Parse(params, body) || params.values.count("") != 0) {
        return false;
    }
    std::string format;
    // The order decides which key is reported. The name is checked after it is stored, so one that
    // does not fit is already in the record.
    if (!refused.NeedBool(params, "show_name", showName) ||
        !refused.NeedText(params, "name", name) || !refused.Check(NameFits(name), "name") ||
        !refused.NeedBool(params, "show_datetime", showDateTime) ||
        !refused.NeedText(params, "date_format", format) ||
        !refused.NeedBool(params, "use_24h_clock", use24hClock) ||
        !refused.NeedBool(params, "weekdays", weekdays)) {
        return false;
    }
    dateFormat = FindCodeByName(format, OsdDateFormatTable());
    if (dateFormat == -1) {
        return refused.Refuse("date_format");
    }
    // One position for both texts, and the priority row then 0; or a position for each text and
    // the row given.
    if (params.Has("osd_position")) {
        std::string position;
        // The two layouts must not be mixed: the first of these keys found beside osd_position is
        // the one reported.
        for (const char* key : {"datetime_position", "name_position", "priority_row"}) {
            if (params.Has(key)) {
                return refused.Refuse(key);
            }
        }
        if (!refused.NeedText(params, "osd_position", position)) {
            return false;
        }
        // Looked up into a local first, so an unknown name leaves both positions as they were.
        const int32_t code = FindCodeByName(position, OsdPositionTable());
        if (code == -1) {
            return refused.Refuse("osd_position");
        }
        dateTimePosition = code;
        namePosition = code;
        priorityRow = 0;
        return true;
    }
    std::string dateTimePositionName;
    std::string namePositionName;
    // The cast makes a negative priority_row fail along with values above 1.
    if (!refused.NeedText(params, "datetime_position", dateTimePositionName) ||
        !refused.NeedText(params, "name_position", namePositionName) ||
        !refused.NeedInt(params, "priority_row", priorityRow) ||
        !refused.Check(static_cast<uint32_t>(priorityRow) <= 1, "priority_row")) {
        return false;
    }
    // Both codes are stored before either is checked, so a refusal can leave -1 in the record;
    // with both unknown, datetime_position is reported.
    dateTimePosition = FindCodeByName(dateTimePositionName, OsdPositionTable());
    namePosition = FindCodeByName(namePositionName, OsdPositionTable());
    return refused.Check(dateTimePosition != -1, "datetime_position") &&
           refused.Check(namePosition != -1, "name_position");
}

// valid is left out, so records compare by their settings alone; a new setting has to be added
// here to count.
bool ApiOsdSettings::operator==(const ApiOsdSettings& other) const {
    return showName == other.showName && name == other.name &&
           dateTimePosition == other.dateTimePosition && namePosition == other.namePosition &&
           showDateTime == other.showDateTime && dateFormat == other.dateFormat &&
           use24hClock == other.use24hClock && weekdays == other.weekdays &&
           priorityRow == other.priorityRow;
}
