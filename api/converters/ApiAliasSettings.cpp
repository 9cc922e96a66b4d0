/*
 * Carries one apartment's handset-line settings between the broker item, with voltages in raw
 * units, and the REST members, with voltages in volts, and picks the HTTP status of a REST change.
 * The record is filled first, from the common defaults for a new apartment or from the stored set
 * for an existing one; the body's members then overwrite it one by one, and Validate judges the
 * whole. The REST readers work on the caller's record in place, so after a false it may hold part
 * of the change.
 */
#include "api/converters/ApiAliasSettings.h"

#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "common/payloads/CallValues.h"
#include "storage/LineVoltage.h"

namespace {

// The same 16 bytes that IsValidAliasKey allows, so a key accepted there is not too long here.
constexpr size_t kMaxKeyLength = 16;
constexpr int32_t kMaxLevel = 15;

// A raw broker number, any JSON number truncated toward zero, in volts.
bool ReadVolts(const RequestParams& item, const char* key, float& volts) {
    float raw = 0;
    if (!item.GetFloat(key, raw)) {
        return false;
    }
    uint32_t units = 0;
    // Converting a float outside the range of uint32_t is undefined in C++, so both ends are
    // handled before the cast: 2^32 and above become UINT32_MAX, zero, negatives and NaN stay 0,
    // and 412.9 becomes 412.
    if (raw >= 4294967296.0f) {
        units = UINT32_MAX;
    } else if (raw > 0.0f) {
        units = static_cast<uint32_t>(raw);
    }
    volts = RawUnitsToVolts(units);
    return true;
}

// The stored members after "k", in the order the stored-set reader takes them.
bool ReadStoredSet(const RequestParams& item, ApiAliasSettings& record) {
    // Leaves "k" alone and stops at the first member that fails, with the fields before it already
    // set; the record is a full set only on true.
    return item.GetInt("rt", record.rt) && item.GetInt("rv", record.rv) &&
           ReadVolts(item, "ai", record.ai) && ReadVolts(item, "al", record.al) &&
           ReadVolts(item, "ab", record.ab) && ReadVolts(item, "dl", record.dl) &&
           item.GetInt("uv", record.uv) && item.GetInt("um", record.um) &&
           item.GetInt("pv", record.pv);
}

// One REST member: absent keeps the field, present and of its type sets it, otherwise the reply
// gets 400 with the member's error.
template <typename Value, typename Getter>
bool TakeOptional(HttpResponse& response, const RequestParams& body, const char* key, int error,
                  Value& field, Getter get) {
    if (!body.Has(key)) {
        return true;
    }
    // The getter comes as a member pointer, which lets one template serve the int and the float
    // members.
    if ((body.*get)(key, field)) {
        return true;
    }
    response.status = 400;
    response.SetBody(MakeErrorJson(error));
    return false;
}

bool TakeRestMembers(HttpResponse& response, const RequestParams& body, ApiAliasSettings& record) {
    // The order of the chain decides which error is sent when several members are of a wrong type,
    // as the first one ends it. Only types are checked here; ranges wait for Validate. Voltages
    // arrive in volts and go into the record without conversion.
    return TakeOptional(response, body, "ring_type", API_ERROR_WRONG_RING_TYPE, record.rt,
                        &RequestParams::GetInt) &&
           TakeOptional(response, body, "ring_volume", API_ERROR_WRONG_RING_VOLUME, record.rv,
                        &RequestParams::GetInt) &&
           TakeOptional(response, body, "analog_line_voltage_idle", API_ERROR_WRONG_VOLTAGE_IDLE,
                        record.ai, &RequestParams::GetFloat) &&
           TakeOptional(response, body, "analog_line_voltage_lifted",
                        API_ERROR_WRONG_VOLTAGE_LIFTED, record.al, &RequestParams::GetFloat) &&
           TakeOptional(response, body, "analog_line_voltage_button_pressed",
                        API_ERROR_WRONG_VOLTAGE_BUTTON_PRESSED, record.ab,
                        &RequestParams::GetFloat) &&
           TakeOptional(response, body, "digi_line_voltage_lifted",
                        API_ERROR_WRONG_DIGITAL_VOLTAGE_LIFTED, record.dl,
                        &RequestParams::GetFloat) &&
           TakeOptional(response, body, "analog_mic_sensitivity", API_ERROR_WRONG_MIC_SENSITIVITY,
                        record.um, &RequestParams::GetInt) &&
           TakeOptional(response, body, "analog_volume", API_ERROR_WRONG_ANALOG_VOLUME, record.uv,
                        &RequestParams::GetInt) &&
           TakeOptional(response, body, "proxy_handset_speaker_volume",
                        API_ERROR_WRONG_HANDSET_SPEAKER_VOLUME, record.pv, &RequestParams::GetInt);
}

bool HasHandsetLine(const ApiAlias& alias) {
    return HasLineNumberCallType(alias.callType);
}

// Checked in the raw units the intercom stores and checks, with the line section's bound.
bool VoltsInRange(float volts) {
    // Negative values and NaN fail the first comparison and so never reach the conversion.
    return volts >= 0.0f && VoltsToRawUnits(volts) <= kMostLineVoltageUnits;
}

bool LevelInRange(int32_t level) {
    return level >= 0 && level <= kMaxLevel;
}

// Validation decides the reply of a reader that took every member.
bool Conclude(HttpResponse& response, const ApiAliasSettings& record, int32_t okStatus) {
    // Any broken range or order gives the same error, whichever field is at fault; only a wrong
    // type gets an error of its own, in TakeOptional.
    if (record.Validate()) {
        response.status = okStatus;
        return true;
    }
    response.status = 400;
    response.SetBody(MakeErrorJson(API_ERROR_WRONG_CALLER_ALIAS));
    return false;
}

}  // namespace

// The line section holds raw units and the record volts, hence the conversions. Together with
// SetAudioDefaults this fills all nine settings; neither touches k.
void ApiAliasSettings::SetLineDefaults(const ApiUkdSettings& line) {
    rt = line.ringType;
    rv = line.ringVolume;
    ai = RawUnitsToVolts(line.analogLineVoltageIdle);
    al = RawUnitsToVolts(line.analogLineVoltageLifted);
    ab = RawUnitsToVolts(line.analogLineVoltageButtonPressed);
    dl = RawUnitsToVolts(line.digiLineVoltageLifted);
}

void ApiAliasSettings::SetAudioDefaults(const ApiAudioAppSettings& audio) {
    um = audio.ukdMic;
    uv = audio.ukdVolume;
    pv = audio.sipProxyVolume;
}

std::string ApiAliasSettings::ToMqttJson() const {
    JsonStringBuilder json;
    // Voltages are turned back into raw units here, the reverse of what ReadVolts does on the way
    // in.
    json.AddString("k", k)
        .AddInt("rt", rt)
        .AddInt("rv", rv)
        .AddUInt("ai", VoltsToRawUnits(ai))
        .AddUInt("al", VoltsToRawUnits(al))
        .AddUInt("ab", VoltsToRawUnits(ab))
        .AddUInt("dl", VoltsToRawUnits(dl))
        .AddInt("um", um)
        .AddInt("uv", uv)
        .AddInt("pv", pv);
    return json.Finish();
}

bool ApiAliasSettings::FromMqttJson(const std::string& text) {
    RequestParams item;
    return item.Parse(text) && !item.Has("") && FromItem(item);
}

bool ApiAliasSettings::FromItem(const RequestParams& item) {
    return item.GetString("k", k) && item.GetInt("rt", rt) && item.GetInt("rv", rv) &&
           ReadVolts(item, "ai", ai) && ReadVolts(item, "al", al) && ReadVolts(item, "ab", ab) &&
           ReadVolts(item, "dl", dl) && item.GetInt("um", um) && item.GetInt("uv", uv) &&
           item.GetInt("pv", pv);
}

void ApiAliasSettings::ToRestJson(JsonStringBuilder& json) const {
    // Adds to an object the caller has opened and will finish, and leaves k out. The volts go in
    // as ready number text, so that the reply shows the digits VoltsText chose.
    json.AddInt("ring_type", rt)
        .AddInt("ring_volume", rv)
        .AddRawValue("analog_line_voltage_idle", VoltsText(ai))
        .AddRawValue("analog_line_voltage_lifted", VoltsText(al))
        .AddRawValue("analog_line_voltage_button_pressed", VoltsText(ab))
        .AddRawValue("digi_line_voltage_lifted", VoltsText(dl))
        .AddInt("analog_mic_sensitivity", um)
        .AddInt("analog_volume", uv)
        .AddInt("proxy_handset_speaker_volume", pv);
}

bool ApiAliasSettings::Validate() const {
    // The three analog thresholds must rise strictly, idle below lifted below button pressed,
    // compared in raw units: two voltages that differ in volts but give the same unit are refused.
    // The digital one has only its range. A record with all voltages at 0 fails, since 0 is not
    // below 0, so the defaults have to be set before a partial body is read.
    return !k.empty() && k.size() <= kMaxKeyLength && MatchesPlainNamePattern(k) && rt >= 0 &&
           rt <= 3 && rv >= 0 && rv <= 6 && VoltsInRange(ai) && VoltsInRange(al) &&
           VoltsInRange(ab) && VoltsToRawUnits(ai) < VoltsToRawUnits(al) &&
           VoltsToRawUnits(al) < VoltsToRawUnits(ab) && VoltsInRange(dl) && LevelInRange(um) &&
           LevelInRange(uv) && LevelInRange(pv);
}

bool ApiAliasSettings::FromRestJsonForNewAlias(HttpResponse& response, const RequestParams& body,
                                               const ApiAlias& alias, ApiAliasSettings& record) {
    // Without a handset line the body's settings are not even read, so wrong ones raise no error.
    // True therefore does not mean that record holds a set to store; that depends on the alias.
    if (!HasHandsetLine(alias)) {
        response.status = 201;
        return true;
    }
    if (!TakeRestMembers(response, body, record)) {
        return false;
    }
    return Conclude(response, record, 201);
}

bool ApiAliasSettings::FromRestJson(HttpResponse& response, const RequestParams& body,
                                    const ApiAlias& alias, ApiAliasSettings& record,
                                    ApiAliasSettings& stored, const RequestParams& answer) {
    // Read before the line is checked, so stored receives what the answer holds in either case.
    const bool complete = ReadStoredSet(answer, stored);
    if (!HasHandsetLine(alias) || !complete) {
        response.status = 204;
        return true;
    }
    // The stored values go in first so that the body changes only what it names: stored volume 4
    // and a body with just "ring_type" 2 give type 2 and volume 4. k is not copied, so the caller
    // must have set it, or Validate refuses the empty key. stored itself stays unchanged and can
    // be compared with the result.
    record.rt = stored.rt;
    record.rv = stored.rv;
    record.ai = stored.ai;
    record.al = stored.al;
    record.ab = stored.ab;
    record.dl = stored.dl;
    record.um = stored.um;
    record.uv = stored.uv;
    record.pv = stored.pv;
    if (!TakeRestMembers(response, body, record)) {
        return false;
    }
    return Conclude(response, record, 204);
}

std::string AliasSettingsApplyFlags::ToMqttJson() const {
    JsonStringBuilder json;
    // Every flag is written, the false ones too, so the object has the same nine keys whatever was
    // chosen.
    json.AddBool("ringTypeEnable", ringType)
        .AddBool("ringVolumeEnable", ringVolume)
        .AddBool("analogIdleEnable", analogIdle)
        .AddBool("analogLiftedEnable", analogLifted)
        .AddBool("analogPressButtonEnable", analogButtonPressed)
        .AddBool("digitLiftedEnable", digitalLifted)
        .AddBool("microphoneSensitivityEnable", microphoneSensitivity)
        .AddBool("speakerVolumeEnable", speakerVolume)
        .AddBool("proxyMicrophoneEnable", proxyMicrophone);
    return json.Finish();
}
