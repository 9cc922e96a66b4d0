// The directory records' readers over one table of bad input: texts that are no JSON object, deep
// nesting, huge numbers, wrong types, invalid UTF-8 and very long texts. Nothing may crash (the
// suite runs under the sanitizers), nothing bad is taken, and the writers still give JSON.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

// Feeds one table of bad texts to the readers of the directory items, the line settings and the
// handset voltages. BadTexts joins fixed broken, deep or very long texts with one generated object
// per member and wrong value. The test passes each text through the broker reader, both REST
// readers and the item functions in turn; whatever a reader leaves behind must still be written as
// parseable JSON, and a REST refusal must carry a proper 400 reply.
std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

bool IsJson(const std::string& text) {
    rapidjson::Document document;
    // Parsing stops at the first NUL, and RapidJSON does not check UTF-8 by default, so a text
    // with invalid bytes still counts as JSON here. An empty text does not.
    document.Parse(text.c_str());
    return !document.HasParseError();
}

std::vector<std::string> BadTexts() {
    std::vector<std::string> texts = {
        "",
        "not json",
        "null",
        "[]",
        "[{\"k\":\"1\"}]",
        "{\"a\":1",
        "{\"\":1}",
        "\"text\"",
        "1099511627776",
        Repeat("[", 100000) + Repeat("]", 100000),
        Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000),
        "{\"k\":\"\xFF\xFE\xC3\",\"v\":\"\xC3\"}",
        "{\"k\":\"" + Repeat("x", 1 << 20) + "\"}",
    };
    // Every member of a good item and a good set, in turn of a wrong type or out of range.
    const char* const values[] = {"null", "true",  "1.5", "-1", "1099511627776", "-1e300", "1e300",
                                  "\"\"", "\"x\"", "[]",  "{}", "\"\xFF\xFE\""};
    for (const char* key : {"k",
                            "v",
                            "ct",
                            "uc",
                            "akc",
                            "os",
                            "dtuc",
                            "rt",
                            "rv",
                            "ai",
                            "al",
                            "ab",
                            "dl",
                            "um",
                            "uv",
                            "pv",
                            "ring_type",
                            "ring_volume",
                            "analog_line_voltage_idle",
                            "digi_line_voltage_lifted",
                            "proxy_handset_speaker_volume"}) {
        for (const char* value : values) {
            // The member under test is appended after a full set of good values, so a refusal can
            // be put down to that one. For a short name such as "ct" this makes a second member of
            // the same name; "ring_type" and the other long names occur once.
            texts.push_back(
                std::string("{\"k\":\"1\",\"v\":\"1\",\"ct\":1,\"uc\":\"\",\"akc\":\"\","
                            "\"os\":1,\"dtuc\":0,\"rt\":0,\"rv\":1,\"ai\":1,\"al\":2,"
                            "\"ab\":3,\"dl\":4,\"um\":1,\"uv\":1,\"pv\":1,\"") +
                key + "\":" + value + "}");
        }
    }
    return texts;
}

TEST(AliasBadInputTest, ReadersRefuseOrTakeOnlyWhatFitsAndWritersStayJson) {
    ApiAlias apartment;
    apartment.key = "1";
    // Call type 1 has a handset line, so the REST reader really looks at the body. Under type 0 it
    // would accept without reading it.
    apartment.callType = 1;
    for (const std::string& text : BadTexts()) {
        SCOPED_TRACE(text.substr(0, 120));
        ApiAliasSettings settings("1");
        settings.FromMqttJson(text);
        EXPECT_TRUE(IsJson(settings.ToMqttJson()));
        JsonStringBuilder rest;
        settings.ToRestJson(rest);
        EXPECT_TRUE(IsJson(rest.Finish()));

        const RequestParams params(text);
        HttpResponse fresh;
        ApiAliasSettings record("1");
        if (ApiAliasSettings::FromRestJsonForNewAlias(fresh, params, apartment, record)) {
            EXPECT_TRUE(record.Validate());
        } else {
            EXPECT_EQ(400, fresh.status);
            EXPECT_TRUE(IsJson(fresh.BodyText()));
        }
        HttpResponse stored;
        ApiAliasSettings second("1");
        // The text serves as both the request body and the stored set. 204 is a legitimate answer
        // even here, because a stored set that lacks members leaves the record alone.
        ApiAliasSettings::FromRestJson(stored, params, apartment, record, second, params);
        EXPECT_TRUE(stored.status == 204 || stored.status == 400);

        // The same item is given twice so that the merging of repeated keys and codes runs on bad
        // data as well.
        ApiAlias alias = ApiAlias::FromAliasItems({params, params});
        EXPECT_TRUE(IsJson(alias.ToAliasItems()));
        EXPECT_TRUE(IsJson(AliasItemToJson(params)));
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            std::string sip, analog;
            SplitAliasValue(item.v, item.ct, sip, analog);
            // Splitting may drop nothing but the separator: "101;15" has 6 characters, 3 + 2 for
            // the numbers and 1 for the ';'.
            EXPECT_LE(item.v.size(), sip.size() + analog.size() + 1);
        }
        ApiUkdSettings line;
        // No result is checked from here on; these calls only have to return for each text.
        line.FromMqttJson(text);
        AnalogHandsetStatusFromVoltage(line, text);
        DigitalHandsetStatusFromVoltage(line, text);
    }
}

}  // namespace
