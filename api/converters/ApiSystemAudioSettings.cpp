/*
 * Fills the system audio record from its broker payload; the record is valid only when all eight
 * keys were read, each with its expected type.
 */
#include "api/converters/ApiSystemAudioSettings.h"

#include "api/server/RequestParams.h"

void ApiSystemAudioSettings::FromMqttJson(const std::string& payload) {
    RequestParams p;
    valid = p.Parse(payload) && p.GetInt("volume", volume) && p.GetInt("mic", mic) &&
            p.GetInt("VQEMode", vqeMode) && p.GetBool("AutoMicGain", autoMicGain) &&
            p.GetBool("anr", anr) && p.GetInt("EchoMode", echoMode) &&
            p.GetString("EchoParamLine", echoParamLine) && p.GetInt("SampleRate", sampleRate);
}
