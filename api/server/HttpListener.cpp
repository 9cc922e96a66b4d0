#include "api/server/HttpListener.h"

#include <libwebsockets.h>
#include <malloc.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/server/ConnectionLimits.h"
#include "api/server/PathHelpers.h"

namespace {

constexpr int kHeaderValueSize = 4096;
constexpr int kHeaderBlockSize = 2048;
// Answers up to this size go out with their headers in one write.
constexpr size_t kOneWriteBody = 8192;
// An answer from this size on gives the heap's free pages back once sent.
constexpr size_t kTrimAfterBytes = 256 * 1024;
constexpr int kUploadStorage = 1024;
// Room for the request line and headers: values up to 4095 bytes (a long URI among them) must
// arrive whole.
constexpr unsigned kHeaderData = 16384;
// Body bytes handed to the library per write: it keeps whatever the socket does not take, so a
// larger piece would only wait in its buffer.
constexpr size_t kWritePiece = 16384;

}  // namespace

// One connection's request in progress; kept for the next request on a kept-alive connection.
struct HttpTransaction {
    HttpListener* listener = nullptr;
    std::string method;
    std::string path;
    std::string authorization;
    std::string query;
    std::string body;
    bool bodyTooLarge = false;
    HttpDispatcher uploadCheck;
    UploadChunkCallback uploadChunk;
    std::string uploadFileName;
    std::string rootPath;
    std::string uploadFilePath;
    // The part named "file" is being handed on; a whole one has been (ended by its delimiter).
    bool filePartOpen = false;
    bool filePartEnded = false;
    // The chunk callback had the start event and the request has not been dispatched yet.
    bool uploadStarted = false;
    // The body's closing delimiter, the last bytes read short of it, and whether it came.
    std::string closeDelimiter;
    std::string delimiterTail;
    bool bodyClosed = false;
    // The chunk callback gave up on the file (a server side failure, unlike a malformed body).
    bool chunkRefused = false;
    std::chrono::steady_clock::time_point uploadDeadline;
    // The whole body is in: an upload's idle limit no longer applies.
    bool bodyComplete = false;
    bool handled = false;
    HttpResponse response;
    size_t sent = 0;
    bool headSent = false;
    // All of the answer has left: a later writable event has nothing to do.
    bool finished = false;
};

namespace {

struct ConnectionData {
    HttpTransaction* transaction;
    lws_spa* spa;
    // Set while the parser is torn down: what it still reports reaches no upload.
    bool discarding;
};

// Set by a request that went through much memory; taken by the next answer sent.
std::atomic<bool> g_trimAfterAnswer{false};

// Only one upload runs at a time; the transaction holding the multipart machinery.
HttpTransaction* g_uploadSlot = nullptr;

// Set while a listener closes its connections: the routes behind the chunk callbacks may be gone.
bool g_stopping = false;

// An upload that began and will not be dispatched: its route drops what it collected.
void AbandonUpload(HttpTransaction& transaction) {
    if (transaction.uploadStarted && transaction.uploadChunk && !g_stopping) {
        transaction.uploadStarted = false;
        transaction.uploadChunk(kUploadFileAbort, {});
    }
    transaction.uploadStarted = false;
}

void ReleaseUpload(HttpTransaction* transaction) {
    if (g_uploadSlot == transaction) {
        g_uploadSlot = nullptr;
    }
}

void DestroyParser(ConnectionData* data) {
    if (data->spa != nullptr) {
        // The parser frees its decoder state only when finalized, also after a failed part.
        data->discarding = true;
        lws_spa_finalize(data->spa);
        lws_spa_destroy(data->spa);
        data->spa = nullptr;
        data->discarding = false;
    }
}

std::string CopyHeader(lws* wsi, lws_token_indexes token) {
    char value[kHeaderValueSize] = {};
    int length = lws_hdr_total_length(wsi, token);
    if (length <= 0 || length >= kHeaderValueSize) {
        return "";
    }
    if (lws_hdr_copy(wsi, value, sizeof value, token) < 0) {
        return "";
    }
    return value;
}

// The URL arguments joined by "&", as the library keeps them fragment by fragment.
std::string CopyQuery(lws* wsi) {
    std::string query;
    char fragment[kHeaderValueSize];
    for (int n = 0;; ++n) {
        int length =
            lws_hdr_copy_fragment(wsi, fragment, sizeof fragment, WSI_TOKEN_HTTP_URI_ARGS, n);
        if (length < 0) {
            break;
        }
        if (!query.empty()) {
            query += '&';
        }
        query.append(fragment, static_cast<size_t>(length));
    }
    return query;
}

int WriteErrorPage(int status, lws* wsi) {
    unsigned char buffer[LWS_PRE + kHeaderBlockSize];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer + sizeof buffer;
    if (lws_add_http_common_headers(wsi, static_cast<unsigned>(status), "text/html", 0, &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end)) {
        return -1;
    }
    // Error pages close the connection after them, whatever the library would do next.
    if (lws_http_transaction_completed(wsi) != 0) {
        return -1;
    }
    return -1;
}

// A kept-alive connection would hold the answered request's buffers until its next request; a
// large answer (a listing) leaves the heap grown on this and the broker threads, so its free pages
// go back to the system once it is sent.
void ReleaseAnswered(HttpTransaction& transaction) {
    const size_t answered = transaction.response.body.size() + transaction.body.size();
    transaction.response = HttpResponse();
    std::string().swap(transaction.body);
    const bool asked = g_trimAfterAnswer.exchange(false);
    if (asked || answered >= kTrimAfterBytes) {
        malloc_trim(0);
    }
}

// The response's own headers, each as "name: value"; false when they do not fit.
bool AddNamedHeaders(const HttpResponse& response, lws* wsi, unsigned char** p,
                     unsigned char* end) {
    for (const auto& header : response.headers) {
        std::string name = header.first + ":";
        if (lws_add_http_header_by_name(
                wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                reinterpret_cast<const unsigned char*>(header.second.data()),
                static_cast<int>(header.second.size()), p, end)) {
            return false;
        }
    }
    return true;
}

// A small HTTP/1 answer: status, headers and body in one write (as the library writes its own
// status pages), so that it leaves in one segment instead of two. False when it failed.
bool WriteWholeAnswer(const HttpResponse& response, lws* wsi) {
    unsigned char buffer[LWS_PRE + kHeaderBlockSize + kOneWriteBody];
    unsigned char* start = buffer + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = start + kHeaderBlockSize;
    if (lws_add_http_header_status(wsi, static_cast<unsigned>(response.status), &p, end)) {
        return false;
    }
    if (!response.headers.empty()) {
        if (!AddNamedHeaders(response, wsi, &p, end)) {
            return false;
        }
    } else {
        static const char kHtml[] = "text/html";
        if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE,
                                         reinterpret_cast<const unsigned char*>(kHtml),
                                         sizeof kHtml - 1, &p, end)) {
            return false;
        }
    }
    char length[24];
    const int lengthSize = snprintf(length, sizeof length, "%zu", response.body.size());
    if (lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH,
                                     reinterpret_cast<const unsigned char*>(length), lengthSize, &p,
                                     end) ||
        lws_finalize_http_header(wsi, &p, end)) {
        return false;
    }
    if (!response.body.empty()) {
        std::memcpy(p, response.body.data(), response.body.size());
        p += response.body.size();
    }
    const int total = static_cast<int>(p - start);
    return lws_write(wsi, start, static_cast<size_t>(total), LWS_WRITE_HTTP) == total;
}

// Whether the answer says the connection ends with it.
bool ClosesConnection(const HttpResponse& response) {
    for (const auto& header : response.headers) {
        if (strcasecmp(header.first.c_str(), "Connection") == 0 &&
            strcasecmp(header.second.c_str(), "close") == 0) {
            return true;
        }
    }
    return false;
}

// Writes what the socket takes now and asks to be called again for the rest. The transaction ends
// only once all of the answer has left: ended earlier, the library starts on a pipelined request
// while this answer still waits in its buffer.
int WriteResponse(HttpTransaction& transaction, lws* wsi) {
    const HttpResponse& response = transaction.response;
    if (!transaction.headSent && response.body.size() <= kOneWriteBody &&
        lws_get_network_wsi(wsi) == wsi) {
        if (!WriteWholeAnswer(response, wsi)) {
            return -1;
        }
        transaction.headSent = true;
        transaction.sent = response.body.size();
    } else if (!transaction.headSent) {
        unsigned char buffer[LWS_PRE + kHeaderBlockSize];
        unsigned char* start = buffer + LWS_PRE;
        unsigned char* p = start;
        unsigned char* end = buffer + sizeof buffer;
        if (!response.headers.empty()) {
            if (lws_add_http_header_status(wsi, static_cast<unsigned>(response.status), &p, end)) {
                return -1;
            }
            if (!AddNamedHeaders(response, wsi, &p, end)) {
                return -1;
            }
            if (lws_add_http_header_content_length(wsi, response.body.size(), &p, end)) {
                return -1;
            }
        } else if (lws_add_http_common_headers(wsi, static_cast<unsigned>(response.status),
                                               "text/html", response.body.size(), &p, end)) {
            return -1;
        }
        if (lws_finalize_write_http_header(wsi, start, &p, end)) {
            return -1;
        }
        transaction.headSent = true;
    }
    while (transaction.sent < response.body.size()) {
        if (lws_partial_buffered(wsi) || lws_send_pipe_choked(wsi)) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        const size_t piece = std::min(response.body.size() - transaction.sent, kWritePiece);
        unsigned char out[LWS_PRE + kWritePiece];
        std::memcpy(out + LWS_PRE, response.body.data() + transaction.sent, piece);
        const bool last = transaction.sent + piece == response.body.size();
        const int written =
            lws_write(wsi, out + LWS_PRE, piece, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP);
        if (written < 0) {
            return -1;
        }
        transaction.sent += static_cast<size_t>(written);
        if (written == 0) {
            lws_callback_on_writable(wsi);
            return 0;
        }
    }
    if (lws_partial_buffered(wsi)) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    // The upload is over with its answer, also on a connection kept alive for more requests.
    ReleaseUpload(&transaction);
    const bool close = ClosesConnection(response);
    ReleaseAnswered(transaction);
    transaction.finished = true;
    if (close) {
        return -1;
    }
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

int OnUploadChunk(void* context, const char* partName, const char* fileName, char* bytes,
                  int length, lws_spa_fileupload_states state) {
    auto* data = static_cast<ConnectionData*>(context);
    HttpTransaction* transaction = data->transaction;
    if (data->discarding || transaction == nullptr || !transaction->uploadChunk) {
        return 0;
    }
    switch (state) {
        case LWS_UFS_OPEN: {
            // Only the part named "file" is the upload; the parser hands on every part with a
            // file name.
            if (partName == nullptr || std::strcmp(partName, "file") != 0) {
                return 0;
            }
            char name[256] = {};
            lws_strncpy(name, fileName != nullptr ? fileName : "", 255);
            lws_filename_purify_inplace(name);
            transaction->uploadFileName = name;
            transaction->uploadFilePath = transaction->rootPath + name;
            transaction->filePartOpen = true;
            transaction->uploadStarted = true;
            transaction->uploadChunk(kUploadFileStart,
                                     std::vector<uint8_t>(name, name + std::strlen(name)));
            return 0;
        }
        case LWS_UFS_CONTENT:
        case LWS_UFS_FINAL_CONTENT:
            if (!transaction->filePartOpen) {
                return 0;
            }
            if (length > 0 && !transaction->uploadChunk(
                                  kUploadFileData, std::vector<uint8_t>(bytes, bytes + length))) {
                transaction->chunkRefused = true;
                return -1;
            }
            // The final piece comes only when the part's delimiter was found.
            if (state == LWS_UFS_FINAL_CONTENT) {
                transaction->filePartOpen = false;
                transaction->filePartEnded = true;
            }
            return 0;
        case LWS_UFS_CLOSE:
            // Also sent for a body cut short: the end is given once the body is known whole.
            return 0;
        default:
            return 0;
    }
}

bool IsUpload(const HttpTransaction& transaction) {
    return transaction.uploadCheck && transaction.uploadChunk;
}

// A Content-Length value: decimal digits (blanks around them allowed) within 0 to INT32_MAX.
bool ParseContentLength(const std::string& text, long long* length) {
    const char* start = text.c_str();
    while (*start == ' ' || *start == '\t') {
        ++start;
    }
    if (*start < '0' || *start > '9') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *length = std::strtoll(start, &end, 10);
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    return *end == '\0' && errno != ERANGE && *length <= INT32_MAX;
}

// (Re)starts the wait for an upload's next body bytes, never past its total time.
void ArmUploadTimer(lws* wsi, const HttpTransaction& t) {
    using namespace std::chrono;
    const auto left = duration_cast<microseconds>(t.uploadDeadline - steady_clock::now()).count();
    const lws_usec_t idle = static_cast<lws_usec_t>(t.listener->uploadIdleMs()) * 1000;
    lws_set_timer_usecs(wsi, left < idle ? (left > 0 ? left : 1) : idle);
}

// The boundary of a multipart Content-Type, read as the multipart parser reads it.
std::string Boundary(const std::string& contentType) {
    const size_t at = contentType.find("boundary=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + 9;
    return contentType.substr(start, contentType.find_first_of(" ;", start) - start);
}

// The whole answer, then the connection closed: for a request refused before its body.
int AnswerAndClose(const HttpResponse& response, lws* wsi) {
    if (response.body.size() > kOneWriteBody) {
        return WriteErrorPage(response.status, wsi);
    }
    WriteWholeAnswer(response, wsi);
    return -1;
}

// A client that waits for leave to send its body gets it (RFC 9110, 10.1.1).
int ContinueIfExpected(lws* wsi) {
    std::string expect = CopyHeader(wsi, WSI_TOKEN_HTTP_EXPECT);
    for (char& c : expect) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    if (expect != "100-continue") {
        return 0;
    }
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    unsigned char buffer[LWS_PRE + sizeof kContinue];
    std::memcpy(buffer + LWS_PRE, kContinue, sizeof kContinue - 1);
    const int size = static_cast<int>(sizeof kContinue - 1);
    return lws_write(wsi, buffer + LWS_PRE, static_cast<size_t>(size), LWS_WRITE_HTTP_HEADERS) ==
                   size
               ? 0
               : -1;
}

bool ExpectsContinue(lws* wsi) {
    return lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_EXPECT) > 0;
}

// An upload is judged by its head before anything of it is taken: a refused login or a busy slot
// is answered at once and the connection closed, so that only a client allowed to upload can hold
// the one slot, and only for the upload's total time.
int StartUpload(lws* wsi, HttpTransaction& t) {
    HttpRequest request;
    request.method = t.method;
    request.path = t.path;
    request.authorization = t.authorization;
    const HttpResponse verdict = t.uploadCheck(request);
    if (verdict.status != 200) {
        return AnswerAndClose(verdict, wsi);
    }
    const std::string boundary = Boundary(CopyHeader(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE));
    if (boundary.empty()) {
        // No multipart body: no file can come.
        return WriteErrorPage(HTTP_STATUS_BAD_REQUEST, wsi);
    }
    if (g_uploadSlot != nullptr) {
        return WriteErrorPage(HTTP_STATUS_SERVICE_UNAVAILABLE, wsi);
    }
    g_uploadSlot = &t;
    t.closeDelimiter = "\r\n--" + boundary + "--";
    t.uploadDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(t.listener->uploadTotalMs());
    ArmUploadTimer(wsi, t);
    return ContinueIfExpected(wsi);
}

// Whether the body read so far holds the closing delimiter; only its last bytes are kept.
void WatchForCloseDelimiter(HttpTransaction& t, const char* in, size_t length) {
    if (t.bodyClosed || t.closeDelimiter.empty()) {
        return;
    }
    std::string seen = t.delimiterTail;
    seen.append(in, length);
    t.bodyClosed = seen.find(t.closeDelimiter) != std::string::npos;
    const size_t keep = t.closeDelimiter.size() - 1;
    t.delimiterTail = seen.size() > keep ? seen.substr(seen.size() - keep) : seen;
}

int OnWritable(lws* wsi, ConnectionData* data);

// Request headers are in: start a clean request on the connection's transaction.
int OnRequest(lws* wsi, ConnectionData* data, HttpListener* listener, void* in) {
    if (data->transaction == nullptr) {
        data->transaction = new HttpTransaction();
    }
    HttpTransaction& t = *data->transaction;
    ReleaseUpload(&t);
    AbandonUpload(t);
    t = HttpTransaction();
    t.listener = listener;
    DestroyParser(data);
    t.rootPath = listener->rootPath();
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0) {
        t.method = "GET";
    } else if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) {
        t.method = "POST";
    } else if (lws_hdr_total_length(wsi, WSI_TOKEN_PATCH_URI) > 0) {
        t.method = "PATCH";
    } else if (lws_hdr_total_length(wsi, WSI_TOKEN_DELETE_URI) > 0) {
        t.method = "DELETE";
    } else {
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    t.path = in != nullptr ? static_cast<const char*>(in) : "";
    t.authorization = CopyHeader(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
    t.query = CopyQuery(wsi);

    if (lws_hdr_total_length(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH) > 0) {
        long long length = 0;
        if (!ParseContentLength(CopyHeader(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH), &length)) {
            // No body of that length can follow: answer at once rather than wait for it.
            return WriteErrorPage(HTTP_STATUS_BAD_REQUEST, wsi);
        }
        if (length != 0) {
            if (const auto* upload = listener->FindUpload(t.path)) {
                t.uploadCheck = upload->first;
                t.uploadChunk = upload->second;
                return StartUpload(wsi, t);
            }
            if (length > static_cast<long long>(HttpListener::kMaxBody) && ExpectsContinue(wsi)) {
                // Refused before its body: the client need not send it.
                return WriteErrorPage(HTTP_STATUS_REQ_ENTITY_TOO_LARGE, wsi);
            }
            return ContinueIfExpected(wsi);
        }
    }
    // Nothing more to read: answered at once, without a round through the service loop.
    return OnWritable(wsi, data);
}

int OnBody(lws* wsi, ConnectionData* data, void* in, size_t length) {
    HttpTransaction& t = *data->transaction;
    if (!IsUpload(t)) {
        if (t.body.size() + length <= HttpListener::kMaxBody) {
            t.body.append(static_cast<const char*>(in), length);
        } else {
            t.bodyTooLarge = true;
        }
        return 0;
    }
    if (g_uploadSlot != &t) {
        return 0;
    }
    if (data->spa == nullptr) {
        static const char* const kNames[] = {"file"};
        data->spa = lws_spa_create(wsi, kNames, 1, kUploadStorage, OnUploadChunk, data);
    }
    // The total time is the client's: a route's own waits on its pieces (an alias batch waiting
    // for the directory) do not count against it.
    const auto handing = std::chrono::steady_clock::now();
    const bool parsed =
        data->spa != nullptr &&
        lws_spa_process(data->spa, static_cast<const char*>(in), static_cast<int>(length)) == 0;
    t.uploadDeadline += std::chrono::steady_clock::now() - handing;
    ArmUploadTimer(wsi, t);
    if (!parsed) {
        ReleaseUpload(&t);
        AbandonUpload(t);
        // A body the parser cannot read is the client's fault; a file refused by its route not.
        const bool malformed = data->spa != nullptr && !t.chunkRefused;
        return WriteErrorPage(
            malformed ? HTTP_STATUS_BAD_REQUEST : HTTP_STATUS_INTERNAL_SERVER_ERROR, wsi);
    }
    WatchForCloseDelimiter(t, static_cast<const char*>(in), length);
    return 0;
}

int OnWritable(lws* wsi, ConnectionData* data) {
    HttpTransaction& t = *data->transaction;
    if (t.finished) {
        return 0;
    }
    if (IsUpload(t) && g_uploadSlot != &t) {
        return WriteErrorPage(HTTP_STATUS_INTERNAL_SERVER_ERROR, wsi);
    }
    if (!t.handled) {
        if (t.bodyTooLarge) {
            // A cut body is never handed on as if it were the request.
            t.response = HttpResponse();
            t.response.status = HTTP_STATUS_REQ_ENTITY_TOO_LARGE;
        } else {
            HttpRequest request;
            request.method = t.method;
            request.path = t.path;
            request.authorization = t.authorization;
            request.query = ParseQueryPairs(t.query, '&');
            request.body = t.body;
            request.uploadFilePath = t.uploadFilePath;
            t.response = t.listener->HandleRequest(request);
        }
        t.handled = true;
    }
    return WriteResponse(t, wsi);
}

ConnectionLimits* LimitsOf(lws* wsi) {
    lws_context* context = wsi != nullptr ? lws_get_context(wsi) : nullptr;
    return context != nullptr ? static_cast<ConnectionLimits*>(lws_context_user(context)) : nullptr;
}

// A connection just accepted: one over a cap is answered 503 and closed before the library takes
// anything for it.
int AdmitConnection(lws* listening, int fd) {
    ConnectionLimits* limits = LimitsOf(listening);
    if (limits == nullptr || limits->Admits(ConnectionLimits::AddressOf(fd))) {
        return 0;
    }
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/html\r\ncontent-length: 0\r\n"
        "connection: close\r\n\r\n";
    send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return 1;
}

int HandleHttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* data = static_cast<ConnectionData*>(user);
    const lws_protocols* protocol = lws_get_protocol(wsi);
    auto* listener = protocol != nullptr ? static_cast<HttpListener*>(protocol->user) : nullptr;
    switch (reason) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
            return AdmitConnection(wsi, static_cast<int>(reinterpret_cast<intptr_t>(in)));
        case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED:
            if (ConnectionLimits* limits = LimitsOf(wsi)) {
                limits->Opened(wsi, ConnectionLimits::AddressOf(lws_get_socket_fd(wsi)));
            }
            break;
        case LWS_CALLBACK_WSI_DESTROY:
            // What a crowd of connections took goes back to the system once most of it has gone.
            if (ConnectionLimits* limits = LimitsOf(wsi);
                limits != nullptr && limits->Closed(wsi)) {
                malloc_trim(0);
            }
            break;
        case LWS_CALLBACK_HTTP:
            if (listener == nullptr || data == nullptr) {
                break;
            }
            return OnRequest(wsi, data, listener, in);
        case LWS_CALLBACK_HTTP_BODY:
            if (listener == nullptr || data == nullptr || data->transaction == nullptr ||
                len == 0) {
                break;
            }
            return OnBody(wsi, data, in, len);
        case LWS_CALLBACK_HTTP_BODY_COMPLETION: {
            if (data == nullptr || data->transaction == nullptr) {
                break;
            }
            HttpTransaction& t = *data->transaction;
            t.bodyComplete = true;
            lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
            if (data->spa != nullptr && lws_spa_finalize(data->spa) != 0) {
                ReleaseUpload(&t);
                AbandonUpload(t);
                return WriteErrorPage(HTTP_STATUS_INTERNAL_SERVER_ERROR, wsi);
            }
            if (IsUpload(t) && g_uploadSlot == &t) {
                // A file cut short, or a body without one, is no upload to act on.
                if (!t.filePartEnded || !t.bodyClosed) {
                    ReleaseUpload(&t);
                    AbandonUpload(t);
                    return WriteErrorPage(HTTP_STATUS_BAD_REQUEST, wsi);
                }
                t.uploadChunk(kUploadFileEnd, {});
                t.uploadStarted = false;
            }
            lws_callback_on_writable(wsi);
            return 0;
        }
        case LWS_CALLBACK_HTTP_WRITEABLE:
            if (data == nullptr || data->transaction == nullptr ||
                data->transaction->listener == nullptr) {
                break;
            }
            return OnWritable(wsi, data);
        case LWS_CALLBACK_TIMER:
            // An upload gone silent, or past its total time: closing the connection frees the
            // upload slot.
            if (data != nullptr && data->transaction != nullptr && IsUpload(*data->transaction) &&
                !data->transaction->bodyComplete) {
                HttpTransaction& t = *data->transaction;
                ReleaseUpload(&t);
                AbandonUpload(t);
                if (std::chrono::steady_clock::now() + std::chrono::milliseconds(5) >=
                    t.uploadDeadline) {
                    return WriteErrorPage(HTTP_STATUS_REQUEST_TIMEOUT, wsi);
                }
                return -1;
            }
            return 0;
        case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
        case LWS_CALLBACK_CLOSED_HTTP:
            if (data != nullptr) {
                if (data->transaction != nullptr) {
                    ReleaseUpload(data->transaction);
                    AbandonUpload(*data->transaction);
                    delete data->transaction;
                    data->transaction = nullptr;
                }
                DestroyParser(data);
            }
            break;
        default:
            break;
    }
    return lws_callback_http_dummy(wsi, reason, user, in, len);
}

}  // namespace

struct HttpListener::Library {
    lws_protocols protocols[2] = {};
    lws_http_mount mount = {};
    lws_context* context = nullptr;
    ConnectionLimits limits{HttpListener::kMaxConnections, HttpListener::kMaxConnectionsPerAddress};
};

HttpListener::HttpListener(uint16_t port, const std::string& rootPath,
                           const std::string& interfaceName, uint32_t uploadIdleMs,
                           uint32_t uploadTotalMs)
    : port_(port),
      rootPath_(rootPath.empty() || rootPath.back() != '/' ? rootPath + "/" : rootPath),
      interfaceName_(interfaceName),
      uploadIdleMs_(uploadIdleMs),
      uploadTotalMs_(uploadTotalMs),
      library_(new Library()) {}

HttpListener::~HttpListener() {
    if (library_->context != nullptr) {
        g_stopping = true;
        lws_context_destroy(library_->context);
        g_stopping = false;
    }
}

namespace {

// Whether the port can be bound on the listener's address. The library keeps a little memory when
// it fails to create a context, so a taken port is told before asking it.
bool PortIsFree(uint16_t port, const std::string& interfaceName) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!interfaceName.empty()) {
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size()));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return free;
}

}  // namespace

bool HttpListener::Start() {
    if (!PortIsFree(port_, interfaceName_)) {
        return false;
    }
    lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE | LLL_USER, nullptr);
    Library& lib = *library_;
    lib.protocols[0].name = "http";
    lib.protocols[0].callback = HandleHttpCallback;
    lib.protocols[0].per_session_data_size = sizeof(ConnectionData);
    lib.protocols[0].user = this;
    lib.mount.mountpoint = "";
    lib.mount.mountpoint_len = 0;
    lib.mount.origin = "http";
    lib.mount.origin_protocol = LWSMPRO_CALLBACK;

    lws_context_creation_info info;
    std::memset(&info, 0, sizeof info);
    info.port = port_;
    info.iface = interfaceName_.empty() ? nullptr : interfaceName_.c_str();
    info.protocols = lib.protocols;
    info.user = &lib.limits;
    info.mounts = &lib.mount;
    info.timeout_secs = 300;
    info.max_http_header_data = kHeaderData;
    info.pt_serv_buf_size = kHeaderData;
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    lib.context = lws_create_context(&info);
    return lib.context != nullptr;
}

int HttpListener::Service() {
    return library_->context != nullptr ? lws_service(library_->context, 0) : -1;
}

void HttpListener::TrimAfterAnswer() {
    g_trimAfterAnswer.store(true);
}

void HttpListener::Cancel() {
    if (library_->context != nullptr) {
        lws_cancel_service(library_->context);
    }
}
