// The SIP section: its key=value text, changed by the URL's query parameters, and its two JSON
// forms.
#include <string>

#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"

HttpResponse ApiController::OnGetSip(HttpRequest& request) {
    AuditRequest(request);
    HttpResponse response = StartText(200);
    response.SetBody(settingsCache_->GetSipSettings().ToKeyValueText());
    return response;
}

// The JSON forms of the SIP section; separate: servers and accounts in two lists.
static HttpResponse SetSipJson(SettingsCache& cache, const HttpRequest& request, bool separate) {
    HttpResponse response = StartText(500);
    const SectionTurns::Hold turn = cache.TakeSections({TOPIC_SETTINGS_SIP_SET});
    ApiSipSettings copy = cache.GetSipSettings();
    RequestParams params;
    std::string detail = "parse error";
    if (!ParseBody(request.body, params)) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, detail));
        return response;
    }
    const bool applied =
        separate ? copy.FromRestSeparateJson(params, detail) : copy.FromRestJson(params, detail);
    if (!applied) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, detail));
        return response;
    }
    // The rest of the section comes from the cache: nothing to send before it arrived.
    if (copy.IsValid()) {
        VerdictReply(response, cache.SetSipSettings(copy, separate, UserOf(request)), 204,
                     API_ERROR_WRONG_SIP_ACCOUNT);
    }
    return response;
}

HttpResponse ApiController::OnSetSip(HttpRequest& request) {
    if (request.query.empty()) {
        return SetSipJson(*settingsCache_, request, false);
    }
    const SectionTurns::Hold turn = settingsCache_->TakeSections({TOPIC_SETTINGS_SIP_SET});
    return PatchCopy(
        StartText(500), settingsCache_->GetSipSettings(),
        [&](ApiSipSettings& copy) { return copy.ApplyKeyValue(request.query); },
        [&](const ApiSipSettings& copy) {
            return copy.IsValid() ? settingsCache_->SetSipSettings(copy, false, UserOf(request))
                                  : SettingsCache::NoSection();
        },
        API_ERROR_WRONG_SIP_ACCOUNT);
}

HttpResponse ApiController::OnSetSipSeparate(HttpRequest& request) {
    return SetSipJson(*settingsCache_, request, true);
}
