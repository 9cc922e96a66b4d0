// The log routes: the system log as the log service sends it, the calling and passing logs turned
// from the service's compact entries into readable ones.
#include <cstdint>
#include <list>
#include <string>

#include "api/clients/LogsClient.h"
#include "api/converters/AliasRecords.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "common/runtime/StopSignal.h"

namespace {

// Fetches logs through the logs client and answers with them. The system log text is passed on as
// it came, while the calling and passing logs go through ConvertLog, which hands each entry to the
// route's own lambda and gathers the results into one array. A lambda needs all its fields, or the
// entry is left out. The replies start as 500 and turn to 200 only when a body is ready, so an
// early return reports the failure by itself.
std::string CallStatusText(int32_t status) {
    switch (status) {
        case 1:
            return "Answered";
        case 2:
            return "Missed";
        default:
            return "";
    }
}

// The bounds are tested before the array is indexed: 3 gives "Dtmf code", while -1 and 8 give an
// empty text. The 8 in the test must follow the number of names.
std::string AccessTypeText(int32_t type) {
    static const char* const kNames[] = {"Unknown", "Cards",    "Unlock code",   "Dtmf code",
                                         "Analog",  "External", "Panel web API", "Cards (exter)"};
    return type >= 0 && type < 8 ? kNames[type] : "";
}

// The entries of a log answer, each made readable by `entry` or left out when it returns false;
// false when the answer is no JSON.
template <typename Entry>
bool ConvertLog(const std::string& answer, std::string& out, Entry entry) {
    RequestParams document;
    // The output is written only at the very end, so a failed parse leaves the caller's string as
    // it was.
    if (!document.Parse(answer)) {
        return false;
    }
    JsonStringBuilder array(true);
    // An entry that is turned down does not fail the log: three entries of which one lacks a field
    // give an array of two. If none is usable, the result is still a success.
    for (const RequestParams& item : document.GetObjectList("")) {
        JsonStringBuilder readable;
        if (entry(item, readable)) {
            array.AddItem(readable.Finish());
        }
    }
    out = array.Finish();
    return true;
}

}  // namespace

HttpResponse ApiController::ReadSystemLog(const std::string& body) {
    HttpResponse response = StartReply(500);
    RequestParams params;
    if (!ParseBody(body, params)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, params);
    }
    std::string filter;
    std::string from;
    RefusedKey refused;
    if (!refused.NeedText(params, "filter", filter) || !refused.ReadText(params, "from", from)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    int32_t busySeconds = 0;
    // Both arguments are strings, with the start first and the filter second, the reverse of the
    // order they are checked in. The compiler would not notice a swap.
    const std::string text = logsClient_->RetrieveMessageLog(from, filter, &busySeconds);
    // Looked at before the text, so a busy service gets its own reply and not the plain 500. The
    // count starts at 0, which stands for not busy.
    if (busySeconds > 0) {
        return BusyReply(busySeconds);
    }
    // Without any text the reply keeps the 500 it was started with.
    if (!text.empty()) {
        response.status = 200;
        response.SetBody(text);
    }
    return response;
}

// Takes its parameters from the request body, just as the POST route does, and passes them to the
// same callable.
HttpResponse ApiController::OnGetSystemLog(HttpRequest& request) {
    AuditRequest(request);
    return readSystemLog_(request.body);
}

HttpResponse ApiController::OnPostSystemLog(HttpRequest& request) {
    return readSystemLog_(request.body);
}

HttpResponse ApiController::OnGetCallingLog(HttpRequest& request) {
    // Nobody reads a log whose client left.
    const StopSignal::EndsWithClient mine;
    AuditRequest(request);
    HttpResponse response = StartReply(500);
    const std::string answer = logsClient_->RetrieveCallingLog();
    std::string body;
    // An empty answer and one that does not parse both keep the 500. A readable answer without
    // usable entries is a success with 200.
    if (answer.empty() ||
        !ConvertLog(answer, body, [](const RequestParams& item, JsonStringBuilder& out) {
            std::string time, room, number;
            int32_t type = 0, status = 0, duration = 0;
            // The chain stops at the first field that cannot be read, before anything is added to
            // the output, so no half-filled entry is built.
            if (!item.GetString("tm", time) || !item.GetString("k", room) ||
                !item.GetString("v", number) || !item.GetInt("ct", type) ||
                !item.GetInt("cs", status) || !item.GetInt("d", duration)) {
                return false;
            }
            // A type without a text is reported as "incoming to analog", whereas an unknown status
            // stays empty. An entry with "cs" 2 reads "Missed", one with "cs" 5 has no status text
            // but is kept.
            std::string typeText = CallTypeToText(type);
            out.AddString("datetime", time)
                .AddString("room", room)
                .AddString("number", number)
                .AddString("status", CallStatusText(status))
                .AddInt("duration", duration)
                .AddString("type", typeText.empty() ? "incoming to analog" : typeText);
            return true;
        })) {
        return response;
    }
    response.status = 200;
    response.SetBody(body);
    return response;
}

HttpResponse ApiController::OnGetPassingLog(HttpRequest& request) {
    // Nobody reads a log whose client left.
    const StopSignal::EndsWithClient mine;
    AuditRequest(request);
    HttpResponse response = StartReply(500);
    const std::string answer = logsClient_->RetrievePassingLog();
    std::string body;
    if (answer.empty() ||
        !ConvertLog(answer, body, [](const RequestParams& item, JsonStringBuilder& out) {
            std::string time, room, message;
            int32_t access = 0, outputs = 0;
            bool denied = false;
            // Here "d" is the flag for a denied passage, while in the calling log the same key
            // holds the duration. The two lambdas cannot share their field reading.
            if (!item.GetString("tm", time) || !item.GetInt("at", access) ||
                !item.GetString("k", room) || !item.GetString("m", message) ||
                !item.GetInt("o", outputs) || !item.GetBool("d", denied)) {
                return false;
            }
            // An entry with "at" 1, "o" 2 and "d" true becomes access "Cards", outputs 2 and
            // status "denied". A passage that was let through has an empty status, not a word of
            // its own.
            out.AddString("datetime", time)
                .AddString("access", AccessTypeText(access))
                .AddString("room", room)
                .AddString("message", message)
                .AddInt("outputs", outputs)
                .AddString("status", denied ? "denied" : "");
            return true;
        })) {
        return response;
    }
    response.status = 200;
    response.SetBody(body);
    return response;
}
