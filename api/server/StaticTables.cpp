/*
 * Holds the fixed tables that translate between API names and numeric codes. Each accessor keeps
 * its table in a function-local static, which C++ builds once on the first call, even when threads
 * race for it, and returns a const reference to that shared object. The code tables are maps from
 * code to name, so a name is found by key, while the way back goes through a scan such as
 * FindCodeByName. The time zones are the one table computed from raw numbers instead of being
 * written out.
 */
#include "api/server/StaticTables.h"

#include <regex>

#include "common/payloads/CallValues.h"

// The reference is to a shared constant map, so a caller that needs more headers has to add them
// to its own copy.
const std::unordered_map<std::string, std::string>& DefaultResponseHeaders() {
    static const std::unordered_map<std::string, std::string> headers = {
        {"Content-Type", "application/json"}};
    return headers;
}

// Keyed by the API's sound name. The numbers have gaps (3 and 7 are absent), so each is stored and
// can't be derived from the row's position. IsSoundSizeAllowed takes the upload topic from here to
// find the size limit.
const std::map<std::string, SoundNotifyEvent>& SoundNotifyEventTable() {
    static const std::map<std::string, SoundNotifyEvent> table = {
        {"doorOpen", {"sound/upload/dopen", 2}},
        {"error", {"sound/upload/error", 4}},
        {"buttonPressed", {"sound/upload/keypressed", 5}},
        {"ringing", {"sound/upload/ringing", 6}},
        {"customSituat", {"sound/upload/customsituat", 8}},
        {"extremeSituat", {"sound/upload/extremesituat", 9}},
        {"notifyTenants", {"sound/upload/notifytenants", 10}},
        {"endConversation", {"sound/upload/endconversation", 11}},
    };
    return table;
}

// regex_match must cover the whole text, so one wrong character refuses it: "door1.wav" passes,
// "door_1" does not. The pattern is static because compiling a regex on each call is costly.
bool MatchesPlainNamePattern(const std::string& text) {
    static const std::regex pattern("^[a-zA-Z0-9.]*$", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

// The number inside a name follows the constant: CALL_TYPE_VOIP_THEN_LINE_30S is "sip_30_analog",
// and CALL_TYPE_VOIP_AND_LINE has 0. The constants have to differ in value, as a map keeps only
// the first of two equal keys in its initialiser.
const CodeNameTable& CallTypeTable() {
    static const CodeNameTable table = {
        {CALL_TYPE_VOIP, "sip"},
        {CALL_TYPE_LINE, "analog"},
        {CALL_TYPE_VOIP_AND_LINE, "sip_0_analog"},
        {CALL_TYPE_VOIP_THEN_LINE_10S, "sip_10_analog"},
        {CALL_TYPE_VOIP_THEN_LINE_20S, "sip_20_analog"},
        {CALL_TYPE_VOIP_THEN_LINE_30S, "sip_30_analog"},
        {CALL_TYPE_VOIP_THEN_LINE_60S, "sip_60_analog"},
        {CALL_TYPE_VOIP_THEN_LINE_120S, "sip_120_analog"},
        {CALL_TYPE_LINE_THEN_VOIP_10S, "analog_10_sip"},
        {CALL_TYPE_LINE_THEN_VOIP_20S, "analog_20_sip"},
        {CALL_TYPE_LINE_THEN_VOIP_30S, "analog_30_sip"},
        {CALL_TYPE_LINE_THEN_VOIP_60S, "analog_60_sip"},
        {CALL_TYPE_LINE_THEN_VOIP_120S, "analog_120_sip"},
        {CALL_TYPE_LOCAL_VOIP, "sip_p2p"},
        {CALL_TYPE_BLOCKED, "blocked"},
        {CALL_TYPE_DUAL, "sip_sip_p2p"},
    };
    return table;
}

// The code -1 is a real entry here, "none", and also what FindCodeByName returns for an unknown
// name, so that result alone does not tell the two apart.
const CodeNameTable& RoleTable() {
    static const CodeNameTable table = {{-1, "none"},        {0, "viewer"},     {30, "rtsp_user"},
                                        {40, "api_user"},    {100, "operator"}, {255, "admin"},
                                        {500, "custom_user"}};
    return table;
}

const CodeNameTable& DtmfModeTable() {
    static const CodeNameTable table = {{0, "RFC2833"}, {1, "SIP-INFO"}, {2, "In-Band"}};
    return table;
}

namespace {

// "GMT", the sign and the hours, with ":MM" where the minutes are not zero.
CodeNameTable BuildTimeZones() {
    // Each pair is signed hours and unsigned minutes. The sign of the hours applies to the minutes
    // too, so {-9, 30} means nine and a half hours behind.
    static const int kOffsets[][2] = {
        {-12, 0}, {-11, 0}, {-10, 0}, {-9, 30}, {-9, 0},  {-8, 30}, {-8, 0}, {-7, 0}, {-6, 0},
        {-5, 0},  {-4, 30}, {-4, 0},  {-3, 30}, {-3, 0},  {-2, 30}, {-2, 0}, {-1, 0}, {0, 0},
        {1, 0},   {2, 0},   {3, 0},   {3, 30},  {4, 0},   {4, 30},  {5, 0},  {5, 30}, {5, 45},
        {6, 0},   {6, 30},  {7, 0},   {8, 0},   {8, 45},  {9, 0},   {9, 30}, {10, 0}, {10, 30},
        {11, 0},  {12, 0},  {12, 45}, {13, 0},  {13, 45}, {14, 0}};
    CodeNameTable table;
    for (const auto& offset : kOffsets) {
        int hours = offset[0];
        int minutes = offset[1];
        // Zero hours count as positive, which makes {0, 0} come out as "GMT+0" with code 0.
        int sign = hours < 0 ? -1 : 1;
        // The code is the offset in seconds. The magnitude is built first and the sign applied
        // last, so the minutes move away from zero: {-9, 30} gives -(9 * 3600 + 30 * 60) = -34200,
        // and {5, 45} gives 20700.
        int code = sign * ((sign * hours) * 3600 + minutes * 60);
        // sign * hours is the absolute value, so the minus sign is not printed twice.
        std::string name =
            std::string("GMT") + (hours < 0 ? "-" : "+") + std::to_string(sign * hours);
        // The minutes get no zero padding; the offsets above use only 0, 30 and 45, so two digits
        // always result, as in "GMT-9:30".
        if (minutes != 0) {
            name += ":" + std::to_string(minutes);
        }
        table[code] = name;
    }
    return table;
}

}  // namespace

const CodeNameTable& TimeZoneTable() {
    static const CodeNameTable table = BuildTimeZones();
    return table;
}

const CodeNameTable& OsdDateFormatTable() {
    static const CodeNameTable table = {{0, "DD.MM.YYYY"}, {1, "MM.DD.YYYY"}, {2, "YYYY.MM.DD"}};
    return table;
}

const CodeNameTable& OsdPositionTable() {
    static const CodeNameTable table = {
        {0, "top_left"}, {1, "top_right"}, {2, "bottom_left"}, {3, "bottom_right"}};
    return table;
}

// Codes start at 1, so 0 has no name here.
const CodeNameTable& RateControlTable() {
    static const CodeNameTable table = {{1, "cbr"},  {2, "vbr"},   {3, "cvbr"},
                                        {4, "avbr"}, {5, "fixqp"}, {6, "qvbr"}};
    return table;
}

// Codes do not follow the rate: 6 is "2fps" and 7 is "5fps", both slower than code 1. Compare
// rates by meaning, not by code.
const CodeNameTable& FrameRateTable() {
    static const CodeNameTable table = {{1, "10fps"}, {2, "15fps"}, {3, "20fps"}, {4, "25fps"},
                                        {5, "30fps"}, {6, "2fps"},  {7, "5fps"}};
    return table;
}

// Each code is the rate in steps of half a megabit: 7 is "3.5Mbps" and 16 is "8Mbps".
const CodeNameTable& BitrateTable() {
    static const CodeNameTable table = {
        {1, "0.5Mbps"},  {2, "1Mbps"},  {3, "1.5Mbps"},  {4, "2Mbps"},
        {5, "2.5Mbps"},  {6, "3Mbps"},  {7, "3.5Mbps"},  {8, "4Mbps"},
        {9, "4.5Mbps"},  {10, "5Mbps"}, {11, "5.5Mbps"}, {12, "6Mbps"},
        {13, "6.5Mbps"}, {14, "7Mbps"}, {15, "7.5Mbps"}, {16, "8Mbps"}};
    return table;
}

// Codes are not ordered by picture size: 8 is "704x576", smaller than 6 and 7.
const CodeNameTable& ResolutionTable() {
    static const CodeNameTable table = {{1, "352x288"},   {2, "640x360"}, {3, "640x480"},
                                        {4, "720x480"},   {5, "720x576"}, {6, "1280x720"},
                                        {7, "1920x1080"}, {8, "704x576"}, {9, "2560x1440"}};
    return table;
}

const CodeNameTable& ProfileTable() {
    static const CodeNameTable table = {{0, "baseline"}, {1, "main"}, {2, "high"}};
    return table;
}

// Code 0 is "auto", not "off", so the code can't be used as a plain on/off flag.
const CodeNameTable& IrModeTable() {
    static const CodeNameTable table = {{0, "auto"}, {1, "on"}, {2, "off"}};
    return table;
}

const CodeNameTable& LineKindTable() {
    static const CodeNameTable table = {{1, "analog"}, {2, "digital"}};
    return table;
}

const CodeNameTable& HandsetSwitchTable() {
    static const CodeNameTable table = {{0, "custom"},    {1, "km100-7.1"}, {2, "km100-7.3"},
                                        {3, "km100-7.5"}, {4, "kkm-100s2"}, {5, "kkm-108"},
                                        {6, "kmg-100"},   {7, "kkm-105"}};
    return table;
}
