// The call-button blocks of the configuration document: each button dials a special alias whose
// stored line settings travel with the block.
#include <cstdint>
#include <string>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "common/payloads/CallValues.h"

// Writes the JSON for the SOS, concierge and external buttons. The three wrappers add the button's
// enabled state and pass its number from the common settings, as the alias key, to
// ButtonAliasToRestJson, which looks that alias up and appends its line settings. The dial numbers
// and the call type come from the caller instead. The returned bool tells whether the directory
// answered the lookup, not whether settings were found.
bool AliasesClient::ButtonAliasToRestJson(JsonStringBuilder& json, const std::string& aliasKey,
                                          const std::string& sipNumber,
                                          const std::string& analogNumber,
                                          const std::string& callType) {
    ApiAlias alias;
    alias.key = aliasKey;
    alias.callType = CALL_TYPE_LINE;
    const DirectoryLookup<RequestParams> stored = RetrieveAliasSettings(alias);
    json.AddString("dial_number", sipNumber)
        .AddString("analog_dial_number", analogNumber)
        .AddString("call_type", callType);
    ApiAliasSettings settings;
    // Without a parsed set that has a non-empty k, the block keeps just the dialling fields, and
    // the method can still return true.
    if (settings.FromMqttJson(stored.ToJson()) && !settings.k.empty()) {
        settings.ToRestJson(json);
    }
    return stored.answered;
}

bool AliasesClient::SosButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                                        const std::string& analogNumber,
                                        const std::string& callType,
                                        const ApiCommonSettings& common) {
    json.AddBool("enabled", common.sosButtonEnable);
    return ButtonAliasToRestJson(json, common.sosNumber, sipNumber, analogNumber, callType);
}

bool AliasesClient::ConciergeButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                                              const std::string& analogNumber,
                                              const std::string& callType,
                                              const ApiCommonSettings& common) {
    json.AddBool("enabled", common.conciergeButtonEnable);
    return ButtonAliasToRestJson(json, common.conciergeNumber, sipNumber, analogNumber, callType);
}

bool AliasesClient::ExternalButtonToRestJson(JsonStringBuilder& json, const std::string& sipNumber,
                                             const std::string& analogNumber,
                                             const std::string& callType,
                                             const ApiCommonSettings& common) {
    const int64_t input = common.discreteInputForOutsideButton;
    // The stored input counts from 0 and the document's from 1, with -1 for no input: -1 gives
    // enabled false and input_index 0, while 0 gives enabled true and input_index 1.
    json.AddBool("enabled", input != -1).AddRawValue("input_index", std::to_string(input + 1));
    return ButtonAliasToRestJson(json, common.outsideButtonNumber, sipNumber, analogNumber,
                                 callType);
}
