// The client's handset-line side: the checks of an apartment's line and its stored line settings.
#include "api/clients/AliasesClient.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/ApiErrors.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "common/payloads/CallValues.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"

namespace {

// Runs handset-line checks and edits stored line settings, under two separate turns. Checks hold
// lineTurn_, publish a request and wait a limited time on a reply slot; settings changes hold
// turn_ and go to the directory. GetHandsetStatus opens lineVoltageSlot_ along with its own slot,
// so WaitLineVoltage can afterwards collect the voltage without publishing anything.
// PatchAliasSettings uses the key list below to decide whether a request body has anything to
// change.
const char* const kRestLineKeys[] = {"ring_type",
                                     "ring_volume",
                                     "analog_line_voltage_idle",
                                     "analog_line_voltage_lifted",
                                     "analog_line_voltage_button_pressed",
                                     "digi_line_voltage_lifted",
                                     "analog_mic_sensitivity",
                                     "analog_volume",
                                     "proxy_handset_speaker_volume"};

std::string CheckPayload(const std::string& number, int32_t type) {
    JsonStringBuilder json;
    json.AddString("number", number).AddInt("type", type);
    return json.Finish();
}

std::string VoltagePayload(const std::string& message) {
    JsonStringBuilder json;
    json.AddString("message", message).AddString("lineNumber", "");
    return json.Finish();
}

}  // namespace

std::string AliasesClient::GetHandsetStatus(const std::string& number, int32_t type) {
    const RequestTurn::Hold turn = lineTurn_.Take();
    static const char* const kStatusNames[] = {"failed",  "line_error", "line_busy",
                                               "blocked", "not_found",  "line_out_of_range"};
    // The check's voltage report carries the check's tag, as its status does: both slots wait
    // for this request's parts.
    const MqttTag tag = handsetStatusSlot_.Open();
    // Opened before the publish, as the status slot is; a report arriving at once would otherwise
    // find no slot waiting for its tag.
    lineVoltageSlot_.OpenFor(tag);
    bool sent = false;
    {
        // The scope ends with the publish, so the tag covers this message and not the wait that
        // follows.
        const TagScope scope(tag);
        sent = connection_->Publish(Topic(TOPIC_DEVICE_UKD_CHECK),
                                    CheckPayload(number, type).c_str(), 0) == 0;
    }
    // A failed publish gives an empty reply at once instead of waiting out lineCheckMs.
    const std::string reply = sent ? handsetStatusSlot_.Wait(waits_.lineCheckMs) : std::string();
    RequestParams answer;
    int32_t status = -1;
    // The bounds match the six names: 0 gives "failed", 3 gives "blocked" and 5 gives
    // "line_out_of_range". A name added to the array needs the upper bound raised with it.
    if (reply.empty() || !answer.Parse(reply) || answer.Has("") ||
        !answer.GetInt("status", status) || status < 0 || status > 5) {
        return "";
    }
    return kStatusNames[status];
}

// Publishes the same check as GetHandsetStatus but waits on lineMessageSlot_ and returns the reply
// unparsed.
std::string AliasesClient::RequestLineCheck(const std::string& number, int32_t type) {
    const RequestTurn::Hold turn = lineTurn_.Take();
    return Request(lineMessageSlot_, Topic(TOPIC_DEVICE_UKD_CHECK), CheckPayload(number, type),
                   waits_.lineCheckMs);
}

std::string AliasesClient::WaitLineVoltage(int32_t limitMs) {
    const RequestTurn::Hold turn = lineTurn_.Take();
    // Relies on the slot having been opened earlier. CheckLineVoltage uses the same slot for its
    // own reply, so it should not run in between.
    return lineVoltageSlot_.Wait(limitMs);
}

std::string AliasesClient::CheckLineVoltage(const std::string& message) {
    const RequestTurn::Hold turn = lineTurn_.Take();
    const std::string reply = Request(lineVoltageSlot_, Topic(TOPIC_DEVICE_LINE_VOLTAGE_CHECK),
                                      VoltagePayload(message), waits_.lineCheckMs);
    // An empty message ends the measurement on the intercom, answered or not.
    connection_->Publish(Topic(TOPIC_DEVICE_LINE_VOLTAGE_CHECK), VoltagePayload("").c_str(), 0);
    RequestParams answer;
    std::string text;
    // A missing or unreadable reply gives the same empty string as a reply whose message is empty.
    if (reply.empty() || !answer.Parse(reply) || answer.Has("") ||
        !answer.GetString("message", text)) {
        return "";
    }
    return text;
}

void AliasesClient::PatchAliasSettings(HttpResponse& response, const ApiUkdSettings& line,
                                       const ApiAudioAppSettings& audio, const RequestParams& body,
                                       const std::string& id) {
    // This 500 stands until something replaces it. On kDone nothing below sets a status, so a
    // success has to come from the one FromRestJson leaves.
    response.status = 500;
    bool anyKey = false;
    for (const char* key : kRestLineKeys) {
        anyKey = anyKey || body.Has(key);
    }
    if (!anyKey) {
        response.status = 400;
        return;
    }
    // The stored set read and the change made on it in one turn.
    const RequestTurn::Hold turn = turn_.Take();
    ApiAlias alias;
    alias.key = id;
    alias.callType = CALL_TYPE_LINE;
    const DirectoryLookup<RequestParams> answer = RetrieveAliasSettings(alias);
    if (!answer.answered) {
        response.status = 500;
        return;
    }
    std::string storedKey;
    // A directory that did not answer is a 500; one that answered without a stored k is a 400, so
    // no set is created here for an alias that has none.
    if (!answer.GetString("k", storedKey) || storedKey.empty()) {
        response.status = 400;
        return;
    }
    ApiAliasSettings record(id);
    // The defaults go in before FromRestJson; applied after it, they would replace values in the
    // record that is about to be sent.
    record.SetLineDefaults(line);
    record.SetAudioDefaults(audio);
    ApiAliasSettings stored(id);
    if (!ApiAliasSettings::FromRestJson(response, body, alias, record, stored, answer)) {
        return;
    }
    switch (UpdateAliasSettings(record.ToMqttJson())) {
        case DirectoryOutcome::kDone:
            break;
        case DirectoryOutcome::kUnconfirmed:
            response.status = 504;
            response.SetBody(UnconfirmedChangeJson());
            break;
        case DirectoryOutcome::kNotStored:
            response.status = 507;
            response.SetBody(StorageFullJson());
            break;
        default:
            response.status = 500;
    }
}

DirectoryOutcome AliasesClient::UpdateAllAliasesSettings(const AliasSettingsApplyFlags& flags) {
    // Takes turn_ and not lineTurn_, because this changes the directory's settings and runs no
    // line check.
    const RequestTurn::Hold turn = turn_.Take();
    // Not retained: a kept reset would be replayed at every reconnection of the intercom and undo
    // the changes made since. Nothing to reset is done as well.
    return Change(Topic(TOPIC_ALIASES_SETTINGS_UPDATE_ALL), flags.ToMqttJson(), waits_.changeMs)
        .outcome;
}
