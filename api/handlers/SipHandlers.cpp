// The SIP section: its key=value text, changed by the URL's query parameters, and its two JSON
// forms.
#include <string>

#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"

// Turns the SIP section into text and builds the changes that write it. Each change copies the
// cached section, applies the request to the copy, checks the result and only then hands it to the
// cache, so a refused request leaves the stored section as it was. An empty query selects the JSON
// body, otherwise the query's keys are applied. Both JSON routes share one function, which a flag
// switches between the joined and the separate form.
HttpResponse ApiController::SipTextAnswer(const ApiSipSettings& sip) {
    HttpResponse response = StartText(200);
    response.SetBody(sip.ToKeyValueText());
    return response;
}

// A change the account lines would not carry whole is refused naming the field: the answer
// stands for what the intercom then holds.
static bool Refused(HttpResponse& response, const ApiSipSettings& copy,
                    const ApiSipSettings& original, bool lenient, ApiSipSettings::Form form) {
    // An empty name means that nothing is lost. In that case the response stays untouched and the
    // caller goes on to store the copy.
    const std::string field = copy.Uncarried(original, lenient, form);
    if (field.empty()) {
        return false;
    }
    response.status = 400;
    response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, field));
    return true;
}

// The JSON forms of the SIP section; separate: servers and accounts in two lists.
static SectionChange SetSipJson(SettingsCache& cache, bool separate) {
    HttpResponse response = StartText(500);
    // The closure can run after this function has returned, so it owns its copy of the response,
    // and mutable lets it fill that copy in. The cache is held by reference and must outlive the
    // change.
    return SectionChange::InTurn([&cache, separate, response](
                                     const HttpRequest& asked,
                                     LaterVerdict& later) mutable -> HttpResponse {
        const ApiSipSettings original = cache.GetSipSettings();
        ApiSipSettings copy = original;
        RequestParams params;
        std::string detail = "parse error";
        if (!ParseBody(asked.body, params)) {
            // A body refused over one member is answered with that member's name in quotes;
            // otherwise the detail stays "parse error".
            if (params.RefusedMember()) {
                detail = "'" + *params.RefusedMember() + "'";
            }
            response.status = 400;
            response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, detail));
            return response;
        }
        const bool applied = separate ? copy.FromRestSeparateJson(params, detail)
                                      : copy.FromRestJson(params, detail);
        if (!applied) {
            response.status = 400;
            response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, detail));
            return response;
        }
        // The rest of the section comes from the cache: nothing to send before it arrived.
        if (copy.IsValid() &&
            !Refused(response, copy, original, separate,
                     separate ? ApiSipSettings::Form::kSeparate : ApiSipSettings::Form::kJson)) {
            const SettingsVerdict verdict =
                cache.SetSipSettings(copy, separate, later.By(UserOf(asked)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_SIP_ACCOUNT));
        }
        // Reached with nothing stored: the response holds the 400 from Refused, or still the 500
        // it started with when the copy is not valid.
        return response;
    });
}

SectionChange ApiController::OnSetSip(HttpRequest& request) {
    // With any query present the body is not read.
    if (request.query.empty()) {
        return SetSipJson(*settingsCache_, false);
    }
    return SectionChange::InTurn([this](const HttpRequest& asked,
                                        LaterVerdict& later) mutable -> HttpResponse {
        HttpResponse response = StartText(500);
        const ApiSipSettings original = settingsCache_->GetSipSettings();
        ApiSipSettings copy = original;
        std::string failedKey;
        // The first failure ends the request with a 400 quoting the key. Keys already applied
        // changed only the local copy, so no part of the query is stored.
        if (!copy.ApplyKeyValue(asked.query, failedKey)) {
            response.status = 400;
            response.SetBody(
                MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, "'" + failedKey + "'"));
            return response;
        }
        if (!copy.IsValid()) {
            VerdictReply(response, SettingsCache::NoSection(), 204, API_ERROR_WRONG_SIP_ACCOUNT);
        } else if (!Refused(response, copy, original, false, ApiSipSettings::Form::kText)) {
            const SettingsVerdict verdict =
                settingsCache_->SetSipSettings(copy, false, later.By(UserOf(asked)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_SIP_ACCOUNT));
        }
        return response;
    });
}

// Unlike OnSetSip, this route ignores the query and always takes the body.
SectionChange ApiController::OnSetSipSeparate(HttpRequest& /*request*/) {
    return SetSipJson(*settingsCache_, true);
}
