// The settings routes that reach past the settings cache: the card reader's SL3 switch asks the
// device state, the discrete output logic lives in the device IO client's output scripts.
#include <cstdint>
#include <string>

#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/clients/OutputScriptTranslator.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"

namespace {

// Device state bit: the SL3 keys are installed.
constexpr int32_t kSl3KeysInstalled = 0x2;

}  // namespace

// Edits a copy of the cached section under its turn and sends it only when every check passed, so
// a refusal halfway changes nothing.
BlockOutcome ApiController::ApplyNfcReaderBlock(const RequestParams& block, const ChangeBy& user) {
    const SectionTurns::Hold turn = settingsCache_->TakeSections({Section::kNfcReader});
    ApiNfcReaderSettings copy = settingsCache_->GetNfcReaderSettings();
    // Saved now, because reading disable_sl3 below overwrites the field.
    const bool sl3WasDisabled = copy.disablesl3;
    const auto within = [](int32_t value, int32_t low, int32_t high) {
        return value >= low && value <= high;
    };
    // Every key but use_card_uid_length is needed: the route names the first one missing or wrong.
    RefusedKey refused;
    // The || chain stops at the first key refused, and each range is checked right after its value
    // is read. Both limits are inclusive: a code_length of 16 passes, 17 is refused.
    if (!refused.NeedInt(block, "period_reading_ms", copy.periodReadingMs) ||
        !refused.Check(within(copy.periodReadingMs, 500, 65000), "period_reading_ms") ||
        !refused.NeedBool(block, "disable_sl3", copy.disablesl3) ||
        !refused.NeedInt(block, "code_length", copy.codeLength) ||
        !refused.Check(within(copy.codeLength, 3, 16), "code_length") ||
        !refused.NeedBool(block, "reverse_data_order", copy.reverseDataOrder) ||
        !refused.NeedBool(block, "find_direct_and_reverse_orders", copy.findReverseCode) ||
        !refused.ReadBool(block, "use_card_uid_length", copy.useUidLength)) {
        return RefuseKey(refused);
    }
    // Only the change from disabled to enabled needs the keys. A section that already had SL3
    // enabled can be sent again without them, and disabling it is open at any time.
    if ((eventManager_->GetDeviceState() & kSl3KeysInstalled) == 0 && sl3WasDisabled &&
        !copy.disablesl3) {
        return 424;
    }
    return VerdictOutcome(settingsCache_->SetNfcReaderSettings(copy, user));
}

HttpResponse ApiController::OnGetDiscreteOutputLogic(HttpRequest& request) {
    AuditRequest(request);
    HttpResponse response = StartReply(500);
    const OutputScriptTranslator scripts = deviceIo_->GetOutputScripts();
    // Scripts not loaded leave the 500 set above, with no body.
    if (scripts.IsLoaded()) {
        response.status = 200;
        response.SetBody(scripts.ToRestJson());
    }
    return response;
}

HttpResponse ApiController::OnSetDiscreteOutputLogic(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // Taken before the scripts are read and held past SetOutputScripts, so two requests taking
    // this turn cannot both start from the same scripts and lose one change.
    const RequestTurn::Hold turn = deviceIo_->TakeScriptsTurn();
    OutputScriptTranslator scripts = deviceIo_->GetOutputScripts();
    RequestParams params;
    if (!ParseBody(request.body, params)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
    }
    std::string detail;
    // The body is applied to the local scripts object; a refusal returns before SetOutputScripts
    // is called.
    if (!scripts.FromRestJson(params, detail)) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_OUTPUT_LOGIC, detail));
        return response;
    }
    VerdictReply(response, deviceIo_->SetOutputScripts(scripts, UserOf(request)), 204,
                 API_ERROR_WRONG_OUTPUT_LOGIC);
    return response;
}
