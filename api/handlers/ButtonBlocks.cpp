// The call button blocks: what a button calls is a special alias in the intercom's directory, and
// the common section only switches the button and names that alias.
#include <cstdint>
#include <string>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/AliasRecords.h"
#include "api/converters/ApiAliasSettings.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/DirectoryReplies.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/handlers/SpecialAlias.h"
#include "api/server/ApiErrors.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr size_t kMaxDialNumber = 64;

// The alias is gone: removed now, or there was none.
bool Removed(DirectoryOutcome outcome) {
    return outcome == DirectoryOutcome::kDone || outcome == DirectoryOutcome::kNotFound;
}

}  // namespace

SpecialAliasInfo FindSpecialAlias(const std::vector<ApiAlias>& aliases, const std::string& key) {
    SpecialAliasInfo info;
    for (const ApiAlias& alias : aliases) {
        if (alias.key == key) {
            info.sipNumber = alias.sipNumber;
            info.analogNumber = alias.analogNumber;
            info.callType = CallTypeToText(alias.callType);
            break;
        }
    }
    return info;
}

BlockReply ApiController::ApplyButtonBlock(const RequestParams& block, const std::string& user,
                                           Button button) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    const char* key = button == Button::kSos         ? "SOS"
                      : button == Button::kConcierge ? "CONCIERGE"
                                                     : "EXTERNAL";
    auto setButton = [&](bool on, int32_t input) {
        const std::string number = on ? key : "";
        switch (button) {
            case Button::kSos:
                return settingsCache_->SetSosButton(on, number, user);
            case Button::kConcierge:
                return settingsCache_->SetConciergeButton(on, number, user);
            default:
                return settingsCache_->SetExternalButton(on ? input : -1, number, user);
        }
    };
    HttpResponse response = StartReply(500);
    // The button's switch in the common section answers the block; the import names its refused
    // key.
    auto switched = [&response](const SettingsVerdict& verdict) {
        VerdictReply(response, verdict, 204, API_ERROR_WRONG_PARAMETERS);
        return BlockReply(response, VerdictOutcome(verdict).refusedKey);
    };
    RefusedKey refused;
    bool enabled = false;
    if (!refused.NeedBool(block, "enabled", enabled)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (!enabled) {
        if (const DirectoryOutcome removed = aliasesClient_->RemoveAliasByKey(key, user);
            !Removed(removed)) {
            return DirectoryFailReply(response, removed, kNoBody);
        }
        return switched(setButton(false, -1));
    }

    // Only a block without any of the alias keys changes the alias's line settings alone; a key
    // present with the wrong type or a number too long is refused.
    const bool external = button == Button::kExternal;
    const bool aliasChange = (external && block.Has("input_index")) || block.Has("dial_number") ||
                             block.Has("analog_dial_number") || block.Has("call_type");
    if (!aliasChange) {
        aliasesClient_->PatchAliasSettings(response, settingsCache_->GetUkdSettings(),
                                           settingsCache_->GetAudioAppSettings(), block, key);
        return response;
    }
    int32_t input = 0;
    ApiAlias alias;
    std::string callType;
    if ((external && !refused.NeedInt(block, "input_index", input)) ||
        !refused.ReadText(block, "dial_number", alias.sipNumber) ||
        !refused.ReadText(block, "analog_dial_number", alias.analogNumber) ||
        !refused.ReadText(block, "call_type", callType) ||
        !refused.Check(alias.sipNumber.size() <= kMaxDialNumber, "dial_number")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // A button on without its alias (the alias went with its apartment) is written with empty
    // numbers and call type: read back, it stays so.
    if (callType.empty() && alias.sipNumber.empty() && alias.analogNumber.empty() &&
        block.Has("call_type")) {
        if (const DirectoryOutcome removed = aliasesClient_->RemoveAliasByKey(key, user);
            !Removed(removed)) {
            return DirectoryFailReply(response, removed, kNoBody);
        }
        return switched(setButton(true, input - 1));
    }
    alias.key = key;
    alias.callType = CallTypeFromText(callType);
    alias.doorAccess.clear();
    if (!RequestParams::FromMember(block, "door_access").GetIntList("", alias.doorAccess)) {
        alias.doorAccess.clear();
    }
    // A door the alias's output set cannot hold is refused, never dropped.
    if (!refused.Check(IsOutputSetDoorList(alias.doorAccess), "door_access")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (!alias.Validate()) {
        // Unknown call type, or a number the call type needs left empty.
        refused.Refuse(alias.callType == -1      ? "call_type"
                       : alias.sipNumber.empty() ? "dial_number"
                                                 : "analog_dial_number");
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }

    const ApiUkdSettings line = settingsCache_->GetUkdSettings();
    const ApiAudioAppSettings audio = settingsCache_->GetAudioAppSettings();
    ApiAliasSettings settings(key);
    settings.SetLineDefaults(line);
    settings.SetAudioDefaults(audio);
    const DirectoryLookup<RequestParams> answer = aliasesClient_->RetrieveAliasSettings(alias);
    if (!answer.answered) {
        return response;
    }
    ApiAliasSettings stored(key);
    if (!ApiAliasSettings::FromRestJson(response, block, alias, settings, stored, answer)) {
        return response;
    }
    response = StartReply(500);

    // The alias is replaced whole; a failed add puts the old one back.
    const AliasesClient::ItemsLookup held = aliasesClient_->FilterAliases(key, AliasFilter::Alias);
    if (!held.answered) {
        return response;
    }
    const ApiAlias previous = ApiAlias::FromAliasItems(held);
    if (const DirectoryOutcome removed = aliasesClient_->RemoveAliasByKey(key, user);
        !Removed(removed)) {
        return DirectoryFailReply(response, removed, kNoBody);
    }
    if (const int32_t added = aliasesClient_->AddAlias(alias, user)) {
        if (previous.key == key) {
            aliasesClient_->AddAlias(previous, user);
        }
        // The button's block answers a full directory as any other failure.
        const DirectoryOutcome outcome = AliasesClient::OutcomeOf(added);
        return DirectoryFailReply(
            response, outcome == DirectoryOutcome::kFull ? DirectoryOutcome::kFailed : outcome,
            kNoBody);
    }
    if (const DirectoryOutcome kept = aliasesClient_->UpdateAliasSettings(settings.ToMqttJson());
        kept != DirectoryOutcome::kDone && alias.KeepsLineSettings()) {
        return DirectoryFailReply(response, kept, kNoBody);
    }
    return switched(setButton(true, input - 1));
}

BlockReply ApiController::ApplySosButtonBlock(const RequestParams& block, const std::string& user) {
    return ApplyButtonBlock(block, user, Button::kSos);
}

BlockReply ApiController::ApplyConciergeButtonBlock(const RequestParams& block,
                                                    const std::string& user) {
    return ApplyButtonBlock(block, user, Button::kConcierge);
}

BlockReply ApiController::ApplyExternalButtonBlock(const RequestParams& block,
                                                   const std::string& user) {
    return ApplyButtonBlock(block, user, Button::kExternal);
}
