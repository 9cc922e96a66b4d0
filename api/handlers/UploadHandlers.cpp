// The upload routes: the display picture, the notification sounds and the caller-alias table. Each
// upload's chunk callback collects into the controller; the POST of the same path acts on it.
// Nothing is written to a file, so the client's file name is never used.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/clients/EventManager.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

constexpr int32_t kHandsetNotifyMode = 0x100;
constexpr int32_t kAliasesStored = 0;
// The directory's answer to rows it stored beside ones it already held.
constexpr int32_t kAliasesStoredNonUnique = API_ERROR_APARTMENT_EXISTS;
// A row refused before it was sent: 400 naming it.
constexpr int32_t kAliasRowRefused = API_ERROR_WRONG_PARAMETERS;
constexpr const char kAliasHeader[] = "k;v;ct;uc;akc;os;dtuc";

enum ChunkEvent { kStart = 1, kData = 2, kEnd = 3, kAbort = kUploadFileAbort };

// Empty, its memory given back: an upload's bytes last only as long as the upload.
void Drop(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t>().swap(buffer);
}

HttpResponse PlainReply(int32_t status) {
    HttpResponse response;
    response.status = status;
    response.headers["Content-Type"] = "text/plain";
    return response;
}

void AppendUpTo(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& piece, size_t limit) {
    if (buffer.size() < limit) {
        const size_t room = limit - buffer.size();
        buffer.insert(buffer.end(), piece.begin(),
                      piece.begin() + static_cast<long>(piece.size() < room ? piece.size() : room));
    }
}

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

}  // namespace

// Display picture

bool ApiController::OnImageChunk(int event, const std::vector<uint8_t>& bytes) {
    if (event == kStart || event == kAbort) {
        Drop(displayImage_);
    } else if (event == kData) {
        // One byte over the only size used is enough to refuse a larger upload.
        AppendUpTo(displayImage_, bytes, kDisplayImageBytes + 1);
    }
    return true;
}

HttpResponse ApiController::OnUploadImage(HttpRequest& request) {
    // Only the picture this request carried is sent: one left by another request never is.
    std::vector<uint8_t> image;
    image.swap(displayImage_);
    if (request.uploadFilePath.empty() || image.size() != kDisplayImageBytes) {
        return PlainReply(400);
    }
    BmpFlipRows(image);
    return PlainReply(settingsCache_->UploadDisplayImage(image) ? 200 : 500);
}

// Notification sounds

bool ApiController::OnSoundChunk(int event, const std::vector<uint8_t>& bytes) {
    if (event == kStart || event == kAbort) {
        Drop(soundUpload_);
    } else if (event == kData && soundUpload_.size() <= kSoundUploadLimit) {
        soundUpload_.insert(soundUpload_.end(), bytes.begin(), bytes.end());
    }
    return true;
}

// 0 when the name may be changed now, else the reply's status (the body set for a mode).
static int32_t CheckSoundName(const HttpRequest& request, EventManager& events,
                              HttpResponse& response, std::string& name) {
    auto found = request.pathParams.find("sound_name");
    if (found == request.pathParams.end() || SoundNotifyEventTable().count(found->second) == 0) {
        return 400;
    }
    name = found->second;
    if (name == "notifyTenants" && (events.GetDeviceState() & kHandsetNotifyMode) != 0) {
        FailReply(response, 400, API_ERROR_NOTIFY_TENANTS_MODE);
        return 400;
    }
    return 0;
}

HttpResponse ApiController::OnUploadSound(HttpRequest& request) {
    HttpResponse response = StartReply(200);
    // Only the sound this request carried is sent: one left by another request never is.
    std::vector<uint8_t> sound;
    sound.swap(soundUpload_);
    auto found = request.pathParams.find("sound_name");
    if (request.uploadFilePath.empty() || found == request.pathParams.end() ||
        SoundNotifyEventTable().count(found->second) == 0 ||
        !IsSoundSizeAllowed(found->second, static_cast<int32_t>(sound.size()))) {
        return EmptyReply(response, 400);
    }
    std::string name;
    if (CheckSoundName(request, *eventManager_, response, name) != 0) {
        response.status = 400;
        return response;
    }
    response.status = settingsCache_->UploadSoundFile(sound, name) ? 200 : 500;
    return response;
}

HttpResponse ApiController::OnDeleteSound(HttpRequest& request) {
    HttpResponse response = StartReply(204);
    std::string name;
    if (CheckSoundName(request, *eventManager_, response, name) != 0) {
        response.status = 400;
        return response;
    }
    response.status = settingsCache_->DeleteSoundFile(name) ? 204 : 500;
    return response;
}

// Caller-alias table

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
    // An empty batch would only wait for a notice the directory has no reason to send.
    if (aliasImportRows_.empty() || (!final && aliasImportRows_.size() < kAliasBatchRows)) {
        return true;
    }
    JsonStringBuilder array(true);
    for (const std::string& row : aliasImportRows_) {
        array.AddItem(row);
    }
    const size_t rows = aliasImportRows_.size();
    // Another program's notice is no answer: the batch counts once its last row is found.
    AliasesClient::HeldCheck held;
    AliasItem last;
    std::string reason;
    if (DirectoryTakesAliasItem(aliasImportRows_.back(), reason, &last)) {
        held = aliasesClient_->ItemHeld(last);
    }
    aliasImportRows_.clear();
    aliasImportRows_.shrink_to_fit();
    aliasImportBytes_ = 0;
    importResult_ = aliasesClient_->AddAliases(array.Finish(), "", held);
    aliasImportSent_ += rows;
    return importResult_ == kAliasesStored || importResult_ == kAliasesStoredNonUnique;
}

bool ApiController::OnAliasImportChunk(int event, const std::vector<uint8_t>& bytes) {
    // A table cut short sends nothing more: its pending rows go.
    if (event == kAbort) {
        std::string().swap(aliasImportText_);
        std::vector<std::string>().swap(aliasImportRows_);
        aliasImportBytes_ = 0;
        return true;
    }
    if (event == kStart) {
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
    if (event == kData) {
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
    if (event == kEnd) {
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
    } else if (importResult_ == kAliasesStored || importResult_ == kAliasesStoredNonUnique) {
        response.status = 200;
    } else if (importResult_ == kAliasRowRefused) {
        response.status = 400;
        response.SetBody(MakeErrorJsonWithDetail(kAliasRowRefused, importErrorDetail_));
        importErrorDetail_.clear();
    }
    return response;
}
