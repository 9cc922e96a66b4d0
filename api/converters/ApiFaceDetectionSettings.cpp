/*
 * Reads, writes and checks the face detection section by walking two tables that pair a REST key
 * and a broker key with a field of the record. One Read and one Write serve both forms, and a flag
 * picks the key and whether the token is masked. A REST change goes through FromRestJson and then
 * Validate, since reading checks only presence and type. Refusals are reported under REST keys,
 * also when the intercom's rules name the member by its broker key.
 */
#include "api/converters/ApiFaceDetectionSettings.h"

#include "api/converters/SecretText.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/SettingsSet.h"

namespace {

using Record = ApiFaceDetectionSettings;

// What the REST form shows for a secret, and what keeps the held secret when sent back.
constexpr size_t kMaxRequestLength = 500;
// The intercom refuses two opposite margins of the detection area above this together.
constexpr int64_t kMaxMarginSum = 95;
// Marks a number without a REST bound; only the intercom's own rules can refuse it.
constexpr int64_t kNoBound = -1;

// The pointer to member lets the same loop reach the field in whichever record it is given.
struct TextMember {
    const char* restKey;
    const char* mqttKey;
    std::string Record::*field;
};

struct NumberMember {
    const char* restKey;
    const char* mqttKey;
    int32_t Record::*field;
    int64_t bound;  // inclusive, compared unsigned
};

// The order of the tables is the order of reading, of writing and of the bound checks, so it also
// decides which of several bad members is reported.
const TextMember kTexts[] = {
    {"address", "address", &Record::address},
    {"reserved_address", "reservedAddress", &Record::reservedAddress},
    {"request", "request", &Record::request},
    {"token", "token", &Record::token},
};

// The bounds are applied in Validate only; a read from the broker accepts numbers above them.
const NumberMember kNumbers[] = {
    {"threshold", "threshold", &Record::threshold, FaceDetectionSettingsModel::kThresholdMax},
    {"outMargin", "outMargin", &Record::outMargin, 100},
    {"max_dimension", "maxDimension", &Record::maxDimension, 640},
    {"min_dimension", "minDimension", &Record::minDimension, 450},
    {"rec_area_top", "recAreaTop", &Record::recAreaTop, 95},
    {"rec_area_bottom", "recAreaBottom", &Record::recAreaBottom, 95},
    {"rec_area_left", "recAreaLeft", &Record::recAreaLeft, 95},
    {"rec_area_right", "recAreaRight", &Record::recAreaRight, 95},
    {"face_presence_time", "facePresenceTime", &Record::facePresenceTime, 10},
    {"liveness_frame_num", "livenessFrameNum", &Record::livenessFrameNum, 3},
    {"frame_interval", "frameInterval", &Record::frameInterval, kNoBound},
    {"detection_mode", "detectionMode", &Record::detectionMode, 3},
    {"rect_image_format", "rectImageFormat", &Record::rectImageFormat, 1},
};

bool IsRequest(const TextMember& member) {
    return member.field == &Record::request;
}

// Reads the members of one form in table order; false at the first required one missing or of
// the wrong type, its key kept in refused.
bool Read(Record& record, const std::string& text, bool rest, RefusedKey& refused) {
    RequestParams params;
    if (!refused.Parse(params, text) || params.Has("")) {
        return false;
    }
    for (const TextMember& member : kTexts) {
        const char* key = rest ? member.restKey : member.mqttKey;
        // Read into a local first, because KeptSecret still needs the token held in the record to
        // compare it with the one sent.
        std::string value;
        // The request text may be left out, never given as another type.
        if (IsRequest(member) && !params.Has(key)) {
            // Leaves the request text the record already holds, rather than clearing it.
            continue;
        }
        if (!refused.NeedText(params, key, value)) {
            return false;
        }
        const bool secret = rest && member.field == &Record::token;
        // Only the REST form can carry a mask. A token from the broker is taken literally, even if
        // it reads "****".
        record.*member.field = secret ? KeptSecret(value, record.*member.field) : value;
    }
    for (const NumberMember& member : kNumbers) {
        // Numbers go straight into the record, after the texts. A failure here leaves the new
        // texts in place, so a refused record should be dropped.
        if (!refused.NeedInt(params, rest ? member.restKey : member.mqttKey,
                             record.*member.field)) {
            return false;
        }
    }
    return true;
}

// The REST key of an intercom member.
std::string RestKeyOfMember(const std::string& member) {
    for (const TextMember& text : kTexts) {
        if (member == text.mqttKey) {
            return text.restKey;
        }
    }
    for (const NumberMember& number : kNumbers) {
        if (member == number.mqttKey) {
            return number.restKey;
        }
    }
    // A name found in neither table is passed on unchanged, so the refusal still names something.
    return member;
}

std::string Write(const Record& record, bool rest) {
    JsonStringBuilder json;
    for (const TextMember& member : kTexts) {
        const std::string& value = record.*member.field;
        const bool secret = rest && member.field == &Record::token;
        // The broker form must carry the real token: a mask written there would be sent on as the
        // token itself.
        json.AddString(rest ? member.restKey : member.mqttKey, secret ? ShownSecret(value) : value);
    }
    for (const NumberMember& member : kNumbers) {
        json.AddInt(rest ? member.restKey : member.mqttKey, record.*member.field);
    }
    return json.Finish();
}

}  // namespace

void ApiFaceDetectionSettings::FromMqttJson(const std::string& payload) {
    RefusedKey ignored;
    // Only this read sets the valid flag; FromRestJson reports through its result and leaves the
    // flag alone.
    valid = Read(*this, payload, false, ignored);
}

std::string ApiFaceDetectionSettings::ToMqttJson() const {
    return Write(*this, false);
}

std::string ApiFaceDetectionSettings::ToRestJson() const {
    return Write(*this, true);
}

bool ApiFaceDetectionSettings::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool ApiFaceDetectionSettings::FromRestJson(const std::string& body, RefusedKey& refused) {
    return Read(*this, body, true, refused);
}

bool ApiFaceDetectionSettings::Validate() const {
    RefusedKey ignored;
    return Validate(ignored);
}

// Stops at the first refusal: request length, single bounds in table order, margin sums, then the
// intercom's rules.
bool ApiFaceDetectionSettings::Validate(RefusedKey& refused) const {
    if (request.size() > kMaxRequestLength) {
        return refused.Refuse("request");
    }
    for (const NumberMember& member : kNumbers) {
        // A negative number becomes huge as unsigned, so -1 fails every bound without a test of
        // its own.
        const uint32_t value = static_cast<uint32_t>(this->*member.field);
        // The kNoBound test has to come first. The comparison is made in 64 bits, where any value
        // exceeds -1, so an unbounded number would otherwise be refused each time.
        if (member.bound != kNoBound && value > member.bound) {
            return refused.Refuse(member.restKey);
        }
    }
    // Each margin may pass its own bound and the pair still fail: 60 and 40 make 100, while 50 and
    // 45 make exactly 95 and pass. The refusal names the second margin of the pair.
    if (int64_t{recAreaTop} + recAreaBottom > kMaxMarginSum) {
        return refused.Refuse("rec_area_bottom");
    }
    if (int64_t{recAreaLeft} + recAreaRight > kMaxMarginSum) {
        return refused.Refuse("rec_area_right");
    }
    // Then the intercom's own rules (text room among them), so that REST takes what it takes.
    std::string field;
    std::string reason;
    // The rules are given the same JSON a set would send, with the real token. They name a failing
    // member by its broker key, so "recAreaTop" is turned into "rec_area_top" before it is kept.
    return CheckSettingsSet(TOPIC_SETTINGS_FACEDETECTION_SET, ToMqttJson(), field, reason) ||
           refused.Refuse(RestKeyOfMember(field));
}
