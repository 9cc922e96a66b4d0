// Every reader of the account, free passage, BLE and face detection records over the same bad
// inputs: none crashes, none accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiBleSettings.h"
#include "api/converters/ApiFaceDetectionSettings.h"
#include "api/converters/ApiFreePassageSettings.h"
#include "api/converters/ApiUserAccount.h"
#include "api/server/RequestParams.h"

namespace {

// Runs one list of bad texts through the account, free passage, BLE and face detection records.
// BadInputs builds the list: fixed texts that are broken, deeply nested or no object, then one
// object per wrong value, with that value under every listed member name. The test gives each text
// to fresh records, so nothing left by one text can influence the next, and expects the broker and
// REST readers to refuse it or to leave a record that fails its validity check.
std::vector<std::string> BadInputs() {
    // The text with an embedded NUL is built with its length, 7 + 1 + 7 = 15 bytes, because a
    // plain C string would end at the NUL and lose the second object.
    std::vector<std::string> inputs = {
        "",
        "not json",
        "{",
        "[]",
        "[{}]",
        "null",
        "true",
        "42",
        "\"text\"",
        std::string(100000, '[') + std::string(100000, ']'),
        std::string(100000, '['),
        "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
        std::string("{\"a\":1}\0{\"b\":2}", 15),
        "{\"a\":1} trailing",
        "{\"\":1}",
        "{\"x\xff\xfe\":\"\xc3\x28\xa0\xa1\"}",
    };
    // Every member any of these readers takes, as the wrong kind of value.
    const char* const keys[] = {"account",
                                "password",
                                "role",
                                "sample",
                                "watch",
                                "notify",
                                "system_remote_syslog",
                                "door_access",
                                "outputsSet",
                                "mon",
                                "sun",
                                "selectDate",
                                "selectTime",
                                "startDate",
                                "endDate",
                                "startTime",
                                "endTime",
                                "showMessageText",
                                "enable",
                                "button_enable",
                                "distance",
                                "distance_enable",
                                "triggered_rssi",
                                "address",
                                "reservedAddress",
                                "reserved_address",
                                "request",
                                "token",
                                "threshold",
                                "maxDimension",
                                "max_dimension",
                                "rectImageFormat",
                                "rect_image_format"};
    // The large integers catch narrowing: cut to 32 bits, 4294967296 would turn into a harmless 0
    // and -4294967297 into -1. 18446744073709551616 is one past the largest unsigned 64-bit value,
    // and 1e400 is beyond a double.
    const char* const values[] = {"null",
                                  "[]",
                                  "{}",
                                  "\"\xff\xfe\"",
                                  "4294967296",
                                  "-4294967297",
                                  "1e400",
                                  "18446744073709551616",
                                  "1.5",
                                  "\"1\"",
                                  "true",
                                  "[4294967296]",
                                  "{\"enable\":\"x\xff\"}"};
    for (const char* value : values) {
        std::string body = "{";
        for (const char* key : keys) {
            body += std::string("\"") + key + "\":" + value + ",";
        }
        // Each member was appended with a comma, so the last comma is overwritten by the closing
        // brace. This relies on the key list not being empty.
        body.back() = '}';
        inputs.push_back(body);
    }
    return inputs;
}

TEST(AccountModeBleFaceBadInputTest, ReadersRefuseWithoutCrashing) {
    for (const std::string& input : BadInputs()) {
        const std::string shown = input.substr(0, 60);

        ApiUserAccount account;
        EXPECT_FALSE(account.FromRestJson(input)) << shown;
        ApiUserAccount custom;
        custom.role = kCustomUserRole;
        // A non-zero start makes the check below meaningful: a reader that reports success without
        // writing the rights would leave 9 here instead of 0.
        custom.rights = 9;
        if (custom.RightsFromRestJson(RequestParams(input))) {
            // Only a body without any right key or sample is a valid, empty rights set.
            EXPECT_EQ(custom.rights, 0u) << shown;
        }

        ApiFreePassageSettings passage;
        passage.FromMqttJson(input);
        EXPECT_FALSE(passage.IsValid()) << shown;
        EXPECT_EQ(passage.FromRestJson(input), -1) << shown;

        ApiBleSettings ble;
        ble.FromMqttJson(input);
        EXPECT_FALSE(ble.IsValid()) << shown;
        RequestParams params;
        if (params.Parse(input)) {
            ApiBleSettings rest;
            const bool taken = rest.FromRestJson(params) && IsBleDistanceValid(rest);
            // The REST form may carry a single member, so a body with one entry or none may be
            // taken. With two or more entries from this list, either the reader or the distance
            // check has to refuse.
            EXPECT_FALSE(taken && params.values.size() > 1) << shown;
        }

        ApiFaceDetectionSettings face;
        face.FromMqttJson(input);
        EXPECT_FALSE(face.IsValid()) << shown;
        EXPECT_FALSE(face.FromRestJson(input)) << shown;
    }
}

}  // namespace
