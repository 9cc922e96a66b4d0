// The configuration route: the document read from the cache (ConfigurationExport.cpp) and applied
// block after block through the same blocks the section routes use (ConfigurationImport.cpp).
#include <cstdint>
#include <string>

#include "api/handlers/ApiController.h"
#include "api/handlers/BlockStatus.h"
#include "api/handlers/ConfigurationImport.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"

HttpResponse ApiController::PatchConfigurationHandler(HttpRequest& request) {
    HttpResponse response = StartReply(400);
    RequestParams document;
    if (!ParseBody(request.body, document)) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, document);
    }
    std::string error;
    std::string applied;
    response.status = ImportConfiguration(document, UserOf(request), error, applied);
    // Blocks taken before the one that ended the import stay taken: every failure body names
    // them.
    if (response.status == 504) {
        // A block sent and not confirmed in time: said as every route says it.
        response.SetBody(
            applied.empty()
                ? UnconfirmedChangeJson()
                : MakeErrorJsonWithDetail(API_ERROR_INTERNAL, UnconfirmedChangeDetail() + applied));
    } else if (response.status == 507 && error != NotAppliedDetail(true) + applied) {
        response.SetBody(
            applied.empty()
                ? StorageFullJson()
                : MakeErrorJsonWithDetail(API_ERROR_INTERNAL,
                                          "storage is full: the block was not stored" + applied));
    } else if (!error.empty()) {
        response.SetBody(MakeErrorJsonWithDetail(response.status >= block_status::kFailed
                                                     ? API_ERROR_INTERNAL
                                                     : API_ERROR_WRONG_SETTINGS_FORMAT,
                                                 error));
    }
    return response;
}

int32_t ApiController::ImportConfiguration(const RequestParams& document, const std::string& user,
                                           std::string& error, std::string& applied) {
    return ConfigurationImport(*this, document, user).Run(error, applied);
}
