// The handset-line checks over REST: one apartment's line voltage, a walk over a range of
// apartments, and the state of one apartment's handset read from the line.
#include <chrono>
#include <string>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "common/runtime/StopSignal.h"

namespace {

// Answers REST requests about handset lines by asking the aliases client and putting its text
// answers into JSON. The single measurement and the range walk hold an EndsWithClient for the
// length of their work, while the status route holds a line turn across its two steps. An empty
// text from the client means that nothing was obtained, and each route treats that in its own way.
// The status route takes the client's status when there is one and otherwise derives it from the
// voltage report, by the mode in the UKD settings.
constexpr int32_t kMaxRangeSpan = 1000;
constexpr int32_t kMaxRangeTimeoutS = 60;

}  // namespace

HttpResponse ApiController::OnStartLineVoltage(HttpRequest& request) {
    // Nobody takes a measurement whose client left.
    const StopSignal::EndsWithClient mine;
    // The 500 set here is what a busy line is answered with: that branch fills in only the body.
    // The measured case is the one that changes the status to 200.
    HttpResponse response = StartReply(500);
    AuditRequest(request);
    const ApiUkdSettings line = settingsCache_->GetUkdSettings();
    int32_t number = 0;
    // The read comes first, so ServesApartment is asked only about a number that was really in the
    // path.
    if (!GetIntParameter(request.pathParams, "number", number) || !line.ServesApartment(number)) {
        return FailReply(response, 400, API_ERROR_WRONG_PARAMETERS);
    }
    const std::string voltage = aliasesClient_->CheckLineVoltage(std::to_string(number));
    if (voltage.empty()) {
        JsonStringBuilder json;
        json.AddString("message", "line_busy");
        response.SetBody(json.Finish());
        return response;
    }
    JsonStringBuilder json;
    json.AddString("voltage", voltage);
    response.status = 200;
    response.SetBody(json.Finish());
    return response;
}

// Sends nothing to the line. The measurement runs inside the start request itself, so the stop
// request is audited and answered with 204.
HttpResponse ApiController::OnStopLineVoltage(HttpRequest& request) {
    AuditRequest(request);
    return StartReply(204);
}

// Asks the apartments one after another, both ends included: 10 to 12 makes up to three requests.
// When the time runs out or the client leaves, the walk stops and the messages gathered so far
// still go out with 200.
HttpResponse ApiController::OnLineVoltageRange(HttpRequest& request) {
    HttpResponse response = StartReply(400);
    FailReply(response, 400, API_ERROR_WRONG_PARAMETERS);
    AuditRequest(request);
    int32_t start = 0;
    int32_t end = 0;
    int32_t timeout = 0;
    RefusedKey refused;
    // The order matters: the endNum check uses start, which must already be read and not negative,
    // so the subtraction cannot overflow. From 5 to 1005 passes with a span of 1000, 5 to 1006 is
    // refused, and so is 5 to 5, as the end must lie above the start.
    if (!refused.Check(GetIntParameter(request.pathParams, "startNum", start) && start >= 0,
                       "startNum") ||
        !refused.Check(GetIntParameter(request.pathParams, "endNum", end) && end > start &&
                           end - start <= kMaxRangeSpan,
                       "endNum") ||
        !refused.Check(GetIntParameter(request.pathParams, "timeout", timeout) && timeout >= 1 &&
                           timeout <= kMaxRangeTimeoutS,
                       "timeout")) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // A walk may hold its worker for a minute: it ends with its client.
    const StopSignal::EndsWithClient mine;
    // A steady clock, so that setting the system time during the walk neither shortens nor
    // stretches it.
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::string> messages;
    for (int32_t number = start; number <= end && !StopSignal::ClientLeft(); ++number) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - began)
                                 .count();
        // Tested only before a request is begun, so a request already under way may end after the
        // limit. With a timeout of 2, the walk goes on at 1999 ms and stops at 2000.
        if (elapsed >= static_cast<int64_t>(timeout) * 1000) {
            break;
        }
        std::string message = aliasesClient_->RequestLineCheck(std::to_string(number), 1);
        // One apartment without an answer fails the whole walk, and the messages already collected
        // are dropped.
        if (message.empty()) {
            return FailReply(response, 500, API_ERROR_INTERNAL_REQUEST);
        }
        messages.push_back(std::move(message));
    }
    // One "message" member per apartment: the key repeats.
    std::string body = "{";
    for (const std::string& message : messages) {
        // A size above 1 means that a member already follows the opening brace. With no messages
        // at all the body ends up as an empty object.
        if (body.size() > 1) {
            body += ',';
        }
        body += "\"message\":";
        AppendJsonString(body, message.c_str());
    }
    body += '}';
    response.status = 200;
    response.SetBody(body);
    return response;
}

HttpResponse ApiController::OnHandsetStatus(HttpRequest& request) {
    // A local that lives until the return, so the turn covers both the status request and the wait
    // for the voltage report.
    const RequestTurn::Hold turn = aliasesClient_->TakeLineTurn();
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    // A copy of its own, so the mode tested for a readable voltage is the same one that picks the
    // conversion below.
    const ApiUkdSettings line = settingsCache_->GetUkdSettings();
    auto found = request.pathParams.find("number");
    if (found == request.pathParams.end()) {
        return EmptyReply(response, 400);
    }
    const std::string number = found->second;
    std::string status = aliasesClient_->GetHandsetStatus(number, 0);
    // This text is a refusal and not a status, so it is sorted out before any time is spent
    // waiting for a report.
    if (status == "line_out_of_range") {
        return FailReply(response, 400, API_ERROR_LINE_OUT_OF_RANGE);
    }
    // The last voltage report stays in its slot: one that came before the status counts.
    const std::string report =
        aliasesClient_->WaitLineVoltage(aliasesClient_->GetWaits().lineCheckMs);
    RequestParams answer;
    std::string voltage;
    std::string lineNumber;
    // A missing or unreadable report leaves both texts empty. That is no error as long as the
    // client gave a status.
    if (!report.empty() && answer.Parse(report) && !answer.Has("")) {
        if (!answer.GetString("message", voltage)) {
            voltage.clear();
        }
        if (!answer.GetString("lineNumber", lineNumber)) {
            lineNumber.clear();
        }
    }
    if (status.empty()) {
        if (voltage.empty()) {
            return EmptyReply(response, 500);
        }
        // Only the success of the read counts here: the conversions below take the voltage as text
        // and not this number.
        float volts = 0;
        // A reading that holds no number tells no handset state, as no reading does.
        if ((line.mode == 1 || line.mode == 2) && !ReadLineVolts(voltage, volts)) {
            return EmptyReply(response, 500);
        }
        if (line.mode == 1) {
            status = AnalogHandsetStatusFromVoltage(line, voltage);
        } else if (line.mode == 2) {
            status = DigitalHandsetStatusFromVoltage(line, voltage);
        }
    }
    // The four members are written whether known or not. In a mode other than 1 and 2, a voltage
    // without a status gives 200 with an empty status.
    JsonStringBuilder json;
    json.AddString("apartment_number", number)
        .AddString("line_number", lineNumber)
        .AddString("voltage", voltage)
        .AddString("status", status);
    response.SetBody(json.Finish());
    return response;
}
