// The directory and the apartments' line settings as semicolon tables: both exports, and the
// line settings import read from its upload piece by piece and applied when the upload ends.
#include <string>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"

namespace {

HttpResponse ExportReply(const HttpRequest& request, const std::string& header,
                         const std::string& table) {
    AuditRequest(request);
    HttpResponse response;
    response.headers["Content-Type"] = "text/plain";
    if (table.empty()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    if (table == header) {
        response.status = 404;
        return response;
    }
    response.status = 200;
    response.SetBody(table);
    return response;
}

}  // namespace

HttpResponse ApiController::OnExportAliases(HttpRequest& request) {
    return ExportReply(request, kAliasTableHeader,
                       ExportAliasesCsv(*aliasesClient_, kAliasTableHeader));
}

HttpResponse ApiController::OnExportAliasSettings(HttpRequest& request) {
    return ExportReply(request, kAliasSettingsTableHeader,
                       ExportAliasSettingsCsv(*aliasesClient_, kAliasSettingsTableHeader));
}

HttpResponse ApiController::OnImportAliasSettings(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // A POST without its own table has no import to report.
    if (request.uploadFilePath.empty()) {
        response.status = 400;
    } else if (importResult_ == 0) {
        response.status = 200;
    } else if (importResult_ == API_ERROR_WRONG_ALIAS_IMPORT) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_ALIAS_IMPORT, importErrorDetail_));
        importErrorDetail_.clear();
    }
    return response;
}

void ApiController::ReadAliasSettingsLines() {
    const std::string header = kAliasSettingsTableHeader;
    size_t start = 0;
    if (aliasSettingsHeaderPending_ && aliasSettingsText_.compare(0, header.size(), header) == 0) {
        aliasSettingsHeaderPending_ = false;
        start = header.size();
    }
    // A line end inside quotes belongs to the key, as the export writes it.
    for (size_t end; (end = FindSettingsLineEnd(aliasSettingsText_, start)) != std::string::npos;
         start = end + 2) {
        if (aliasSettingsRowError_ || end == start) {
            continue;
        }
        if (!ReadAliasSettingsLine(aliasSettingsText_.substr(start, end - start),
                                   aliasSettingsRows_, importErrorDetail_)) {
            importResult_ = API_ERROR_WRONG_ALIAS_IMPORT;
            aliasSettingsRowError_ = true;
        }
    }
    aliasSettingsText_.erase(0, start);
}

bool ApiController::OnAliasSettingsImportChunk(int event, const std::vector<uint8_t>& bytes) {
    switch (event) {
        case kUploadFileStart:
            aliasSettingsText_.clear();
            importErrorDetail_.clear();
            aliasSettingsRows_.clear();
            importResult_ = 0;
            aliasSettingsRowError_ = false;
            aliasSettingsHeaderPending_ = true;
            return true;
        case kUploadFileData:
            aliasSettingsText_.append(bytes.begin(), bytes.end());
            ReadAliasSettingsLines();
            // Only a line still without its end is held; one that long is no row of this table.
            if (aliasSettingsText_.size() > kMaxImportLineLength) {
                aliasSettingsText_.clear();
                aliasSettingsRows_.clear();
                importResult_ = 8;
                return false;
            }
            return true;
        case kUploadFileEnd: {
            // The last line may come without its line end.
            if (!aliasSettingsText_.empty()) {
                const std::string header = kAliasSettingsTableHeader;
                if (!(aliasSettingsHeaderPending_ &&
                      aliasSettingsText_ == header.substr(0, header.size() - 2))) {
                    aliasSettingsText_ += "\r\n";
                    ReadAliasSettingsLines();
                }
                aliasSettingsText_.clear();
            }
            aliasSettingsHeaderPending_ = false;
            ApplyAliasSettingsImport();
            return true;
        }
        case kUploadFileAbort:
            // A table cut short is not applied: what was read of it goes.
            std::string().swap(aliasSettingsText_);
            aliasSettingsRows_.clear();
            return true;
        default:
            return true;
    }
}

bool ApiController::ApplyAliasSettingsImport() {
    if (aliasSettingsRowError_) {
        importResult_ = API_ERROR_WRONG_ALIAS_IMPORT;
        aliasSettingsRows_.clear();
        return false;
    }
    std::string update;
    const std::map<std::string, ApiAliasSettings>& stored = aliasesClient_->LoadAllAliasSettings();
    // Rows are judged against every stored set, or not at all.
    importResult_ =
        aliasesClient_->WalkWasWhole()
            ? BuildAliasSettingsUpdate(aliasSettingsRows_, stored, update, importErrorDetail_)
            : API_ERROR_INTERNAL;
    if (importResult_ == 0) {
        importResult_ = aliasesClient_->UpdateAliasSettingsList(update);
    }
    aliasSettingsRows_.clear();
    return importResult_ == 0;
}
