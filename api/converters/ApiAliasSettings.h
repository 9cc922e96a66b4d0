// One apartment's handset-line settings as the directory keeps them beside its aliases: ring,
// line voltage thresholds and audio levels, with the broker item, the nine REST members and their
// checks, and the flags that reset chosen settings of every apartment to the common values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class ApiAudioAppSettings;
class ApiUkdSettings;
class JsonStringBuilder;
class RequestParams;
struct HttpResponse;

class ApiAlias;

class ApiAliasSettings {
public:
    explicit ApiAliasSettings(std::string id = std::string()) : k(std::move(id)) {}

    // Ring and voltages of the common line settings, audio levels of the application audio.
    void SetLineDefaults(const ApiUkdSettings& line);
    void SetAudioDefaults(const ApiAudioAppSettings& audio);

    // The broker item, voltages in raw units.
    std::string ToMqttJson() const;
    // The ten members in item order; false at the first missing or mistyped one (those before it
    // keep their new values).
    bool FromMqttJson(const std::string& text);
    bool FromItem(const RequestParams& item);
    // The nine REST members, voltages in volts with two decimals.
    void ToRestJson(JsonStringBuilder& json) const;
    bool Validate() const;

    // The set of a new apartment from a REST body over the record's defaults: 201, or 400 with
    // the member's error (the reply set, false).
    static bool FromRestJsonForNewAlias(HttpResponse& response, const RequestParams& body,
                                        const ApiAlias& alias, ApiAliasSettings& record);
    // The set of a stored apartment: members the body lacks come from the stored set read out of
    // answer into stored. 204 without a change when there is no line or no complete stored set.
    static bool FromRestJson(HttpResponse& response, const RequestParams& body,
                             const ApiAlias& alias, ApiAliasSettings& record,
                             ApiAliasSettings& stored, const RequestParams& answer);

    std::string k;
    int32_t rt = 0;
    int32_t rv = 0;
    float ai = 0;
    float al = 0;
    float ab = 0;
    float dl = 0;
    int32_t um = 0;
    int32_t uv = 0;
    int32_t pv = 0;
};

// Which settings of every apartment go back to the common values.
struct AliasSettingsApplyFlags {
    bool ringType = false;
    bool ringVolume = false;
    bool analogIdle = false;
    bool analogLifted = false;
    bool analogButtonPressed = false;
    bool digitalLifted = false;
    bool microphoneSensitivity = false;
    bool speakerVolume = false;
    bool proxyMicrophone = false;

    // The "aliases/settings/update/all" object, each flag under its key.
    std::string ToMqttJson() const;
};
