// The directory and the apartments' line settings as semicolon tables: both exports and both
// imports. The directory's import sends its rows in batches as its upload arrives; the line
// settings import is read piece by piece and applied when the upload ends. Nothing is written to a
// file, so the client's file name is never used.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr int32_t kAliasesStored = 0;
// The directory's answer to rows it stored beside ones it already held.
constexpr int32_t kAliasesStoredNonUnique = API_ERROR_APARTMENT_EXISTS;
// A row refused before it was sent: 400 naming it.
constexpr int32_t kAliasRowRefused = API_ERROR_WRONG_PARAMETERS;
// A batch sent that the directory did not confirm in time: it may still be stored (504).
constexpr int32_t kImportUnconfirmed = AliasesClient::kUnconfirmed;
// A batch the directory could not store: it and the batches after it are not (507).
constexpr int32_t kImportNotStored = AliasesClient::kNotStored;
constexpr const char kAliasHeader[] = "k;v;ct;uc;akc;os;dtuc";

// A decimal integer that fits 32 signed bits, written back without leading zeros or sign noise,
// so that the item stays valid JSON.
bool DecimalField(const std::string& text, std::string& number) {
    size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (digits == text.size() || text.size() - digits > 10) {
        return false;
    }
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    number = std::to_string(value);
    return true;
}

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
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ExportReply(request, kAliasTableHeader,
                       ExportAliasesCsv(*aliasesClient_, kAliasTableHeader));
}

HttpResponse ApiController::OnExportAliasSettings(HttpRequest& request) {
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
    return ExportReply(request, kAliasSettingsTableHeader,
                       ExportAliasSettingsCsv(*aliasesClient_, kAliasSettingsTableHeader));
}

HttpResponse ApiController::OnImportAliasSettings(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // A POST without its own table has no import to report.
    if (request.uploadFilePath.empty()) {
        response.status = 400;
        return response;
    }
    std::lock_guard<std::mutex> lock(uploadMutex_);
    if (importResult_ == 0) {
        response.status = 200;
    } else if (importResult_ == kImportUnconfirmed) {
        response.status = 504;
    } else if (importResult_ == kImportNotStored) {
        response.status = 507;
        response.SetBody(StorageFullJson());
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
    std::lock_guard<std::mutex> lock(uploadMutex_);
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
                importResult_ = API_ERROR_INTERNAL;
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
    // The stored sets, whether the walk saw them all, and the update made of them: one turn.
    const RequestTurn::Hold turn = aliasesClient_->TakeTurn();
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

// Lines end in CR LF as the export writes them, or in a bare LF as an edit may leave them; a line
// end inside quotes belongs to its text. A row that is no alias, or one the directory would refuse,
// refuses the import with the row named: nothing after it is read, and only batches sent before it
// stay imported.
void ApiController::ReadAliasLine(std::string line) {
    if (importResult_ != kAliasesStored && importResult_ != kAliasesStoredNonUnique) {
        return;
    }
    ++aliasImportLines_;
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (aliasHeaderPending_) {
        aliasHeaderPending_ = false;
        if (line == kAliasHeader) {
            return;
        }
    }
    if (line.empty()) {
        return;
    }
    auto refuse = [this](const std::string& reason) {
        importResult_ = kAliasRowRefused;
        importErrorDetail_ = "row " + std::to_string(aliasImportLines_) + ": " + reason;
        if (aliasImportSent_ > 0) {
            importErrorDetail_ +=
                " (the " + std::to_string(aliasImportSent_) + " rows before it were imported)";
        }
        aliasImportRows_.clear();
        aliasImportBytes_ = 0;
    };
    const std::vector<std::string> fields = SplitQuoted(line, ';');
    std::string ct, os, dtuc = "0";
    if (fields.size() != 6 && fields.size() != 7) {
        refuse("wrong columns size " + std::to_string(fields.size()));
        return;
    }
    if (!DecimalField(fields[2], ct) || !DecimalField(fields[5], os) ||
        (fields.size() == 7 && !DecimalField(fields[6], dtuc))) {
        refuse("ct, os and dtuc must be integers");
        return;
    }
    JsonStringBuilder item;
    item.AddString("k", fields[0])
        .AddString("v", fields[1])
        .AddRawValue("ct", ct)
        .AddString("uc", fields[3])
        .AddString("akc", fields[4])
        .AddRawValue("os", os)
        .AddRawValue("dtuc", dtuc);
    std::string row = item.Finish();
    std::string reason;
    if (!DirectoryTakesAliasItem(row, reason)) {
        refuse(reason);
        return;
    }
    // Long rows fill a message before the row count does: send what is held first.
    if (aliasImportBytes_ + row.size() + 1 > kAliasBatchBytes && !SendAliasRows(true)) {
        return;
    }
    aliasImportBytes_ += row.size() + 1;
    aliasImportRows_.push_back(std::move(row));
}

bool ApiController::SendAliasRows(bool final) {
    // A batch that failed ends the import: later rows must not turn it into a success.
    if (importResult_ != kAliasesStored && importResult_ != kAliasesStoredNonUnique) {
        return false;
    }
    // An empty batch sends nothing worth a verdict.
    if (aliasImportRows_.empty() || (!final && aliasImportRows_.size() < kAliasBatchRows)) {
        return true;
    }
    JsonStringBuilder array(true);
    for (const std::string& row : aliasImportRows_) {
        array.AddItem(row);
    }
    const size_t rows = aliasImportRows_.size();
    aliasImportRows_.clear();
    aliasImportRows_.shrink_to_fit();
    aliasImportBytes_ = 0;
    // Judged by the directory's verdict on this batch.
    importResult_ = aliasesClient_->AddAliases(array.Finish(), "");
    aliasImportSent_ += rows;
    return importResult_ == kAliasesStored || importResult_ == kAliasesStoredNonUnique;
}

bool ApiController::OnAliasImportChunk(int event, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(uploadMutex_);
    // A table cut short sends nothing more: its pending rows go.
    if (event == kUploadFileAbort) {
        std::string().swap(aliasImportText_);
        std::vector<std::string>().swap(aliasImportRows_);
        aliasImportBytes_ = 0;
        return true;
    }
    if (event == kUploadFileStart) {
        aliasImportText_.clear();
        aliasImportRows_.clear();
        aliasImportBytes_ = 0;
        aliasImportLines_ = 0;
        aliasImportSent_ = 0;
        importErrorDetail_.clear();
        aliasHeaderPending_ = true;
        importResult_ = kAliasesStored;
        return true;
    }
    // A refused row ends the reading; the rest of the upload is taken and dropped so that the
    // answer can name it.
    if (importResult_ == kAliasRowRefused) {
        aliasImportText_.clear();
        return true;
    }
    if (event == kUploadFileData) {
        aliasImportText_.append(bytes.begin(), bytes.end());
        size_t start = 0;
        for (size_t end = FindAliasLineEnd(aliasImportText_, 0);
             end != std::string::npos && end - start <= kMaxAliasLineBytes;
             end = FindAliasLineEnd(aliasImportText_, start)) {
            ReadAliasLine(aliasImportText_.substr(start, end - start));
            start = end + 1;
        }
        aliasImportText_.erase(0, start);
        // No line of the table comes near this: a file without line ends is not a table.
        if (aliasImportText_.size() > kMaxAliasLineBytes && importResult_ != kAliasRowRefused) {
            ++aliasImportLines_;
            importResult_ = kAliasRowRefused;
            importErrorDetail_ = "row " + std::to_string(aliasImportLines_) + ": longer than " +
                                 std::to_string(kMaxAliasLineBytes) + " bytes";
            aliasImportRows_.clear();
            aliasImportBytes_ = 0;
        }
        if (importResult_ == kAliasRowRefused) {
            aliasImportText_.clear();
            return true;
        }
        return SendAliasRows(false);
    }
    if (event == kUploadFileEnd) {
        // The last line may end without a line break.
        ReadAliasLine(aliasImportText_);
        aliasImportText_.clear();
        aliasHeaderPending_ = false;
        if (importResult_ == kAliasRowRefused) {
            return true;
        }
        // A table without a single row imports nothing: not what an upload asks for.
        if (aliasImportSent_ == 0 && aliasImportRows_.empty()) {
            importResult_ = kAliasRowRefused;
            importErrorDetail_ = "no alias rows in the table";
            return true;
        }
        return SendAliasRows(true);
    }
    return true;
}

HttpResponse ApiController::OnImportAliases(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    // A POST without its own table has no import to report.
    if (request.uploadFilePath.empty()) {
        response.status = 400;
        return response;
    }
    std::lock_guard<std::mutex> lock(uploadMutex_);
    if (importResult_ == kAliasesStored || importResult_ == kAliasesStoredNonUnique) {
        response.status = 200;
    } else if (importResult_ == kImportUnconfirmed) {
        response.status = 504;
    } else if (importResult_ == kImportNotStored) {
        response.status = 507;
        response.SetBody(StorageFullJson());
    } else if (importResult_ == AliasesClient::kDirectoryFull) {
        // The batches before the one that filled it stay stored.
        DirectoryFullReply(response);
    } else if (importResult_ == kAliasRowRefused) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(kAliasRowRefused, importErrorDetail_));
        importErrorDetail_.clear();
    }
    return response;
}
