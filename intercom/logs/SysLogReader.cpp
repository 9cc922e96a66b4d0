/*
 * Answers a log request by walking the stored log files and publishing what the request selects.
 * OnMessage parses the request and GetLog runs the whole transfer before returning, handing each
 * file to PublishMessage, which sends its pieces through Send. The searching flag is passed by
 * reference from file to file, so a marker found in one file also opens the files after it. A
 * closing message ends the answer, even when nothing was selected.
 */
#include "intercom/logs/SysLogReader.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/SystemHelper.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorage.h"

namespace {

constexpr int kTextSize = 256;
constexpr const char* kCurrentLog = "/storage0/log/messages";
// The rotated logs are messages.0 (the newest) to messages.6.
constexpr int kLastRotatedLog = 6;

// The identifier, a newline, blanks and a newline as the 50th byte; an identifier too long for
// its newline is cut.
std::string Header(const char* clientId) {
    if (clientId[0] == '\0') {
        return std::string();
    }
    // For "abc" this gives 3 characters, a newline, 45 blanks and a newline, 50 bytes in all. An
    // identifier of 48 characters or more fills the header with no blanks.
    std::string header(clientId, strnlen(clientId, SysLogReader::kHeaderSize - 2));
    header += '\n';
    header.resize(SysLogReader::kHeaderSize - 1, ' ');
    header += '\n';
    return header;
}

}  // namespace

LogFilterModel::LogFilterModel() {
    from = InsertValue("from", "", kTextSize, true);
    filter = InsertValue("filter", "", kTextSize, true);
    clientId = InsertValue("clientId", "", kTextSize, true);
}

SysLogReader::SysLogReader(MqttConnection& connection) : connection_(connection) {
    // The topic is in the set before the handler joins the connection, so the connection never
    // meets a handler without it.
    topics_.insert(Topic(TOPIC_LOGS_MESSAGE_RETRIEVE));
    connection_.AddHandler(this);
}

SysLogReader::~SysLogReader() {
    connection_.RemoveHandler(this);
}

int SysLogReader::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_LOGS_MESSAGE_RETRIEVE)) != 0) {
        return 0;
    }
    LogFilterModel request;
    if (!request.FromJsonString(payload, length)) {
        return 0;
    }
    GetLog(request);
    return 1;
}

void SysLogReader::Send(const std::string& header, const char* data, size_t length) {
    std::string message = header;
    message.append(data, length);
    connection_.PublishRaw(Topic(TOPIC_LOGS_MESSAGE), 0, message.data(),
                           static_cast<int>(message.size()), 0);
}

void SysLogReader::GetLog(LogFilterModel& request) {
    std::lock_guard<std::mutex> guard(lock_);
    bool searching = request.from->value[0] != '\0';
    bool sent = false;
    char path[64];
    for (int i = kLastRotatedLog; i >= 0; --i) {
        snprintf(path, sizeof path, "%s.%d", kCurrentLog, i);
        if (SystemHelper::FileExists(path)) {
            FileStorage file(path, true);
            // The call stands left of the || so that it still runs once an earlier file has sent
            // something.
            sent = PublishMessage(request, file, searching) || sent;
        }
    }
    {
        FileStorage file(kCurrentLog, true);
        sent = PublishMessage(request, file, searching) || sent;
    }
    const std::string header = Header(request.clientId->value);
    if (!sent) {
        Send(header, "Text not found", strlen("Text not found"));
    }
    Send(header, "Log transfer complete", strlen("Log transfer complete"));
}

bool SysLogReader::PublishMessage(LogFilterModel& request, FileStorage& file, bool& searching) {
    const int64_t total = file.GetTotalSize();
    if (total <= 0) {
        return false;
    }
    const std::string header = Header(request.clientId->value);
    const std::string_view from(request.from->value);
    const std::string_view filter(request.filter->value);
    std::vector<char> block(kBlockSize + 1);
    bool sent = false;
    int64_t previous = -1;
    int64_t position = file.GetCurrentPosition();
    // Each pass must move the position: an incomplete last line leaves it where it was, and the
    // comparison with previous then ends the loop. The total is read once, so a log that grows
    // during the transfer does not keep it going.
    while (position >= 0 && position < total && position != previous) {
        previous = position;
        const int64_t count = file.Read(block.data(), kBlockSize);
        if (count < 0) {
            Log("[E] SysLogReader::PublishMessage. File read error!");
            break;
        }
        const std::string_view data(block.data(), static_cast<size_t>(count));
        if (searching) {
            const size_t found = data.find(from);
            if (found == std::string_view::npos) {
                position = file.GetCurrentPosition();
                continue;
            }
            searching = false;
            const size_t newline = data.find('\n', found);
            // Output starts on the line after the marker. With the marker at 4 and its newline at
            // 10, reading resumes 11 bytes into the block; without a newline in the block it
            // resumes right behind the marker.
            const size_t next =
                newline != std::string_view::npos ? newline + 1 : found + from.size();
            position = previous + static_cast<int64_t>(next);
            file.SetCurrentPosition(position);
            continue;
        }
        const size_t lastNewline = data.rfind('\n');
        if (filter.empty()) {
            if (lastNewline != std::string_view::npos) {
                Send(header, data.data(), lastNewline + 1);
                sent = true;
                // Steps back to just after the last whole line, so the cut line is read again in
                // full at the start of the next block.
                file.SetCurrentPosition(previous + static_cast<int64_t>(lastNewline + 1));
            }
            position = file.GetCurrentPosition();
            continue;
        }
        size_t searchFrom = 0;
        for (size_t at = data.find(filter); at != std::string_view::npos;
             at = data.find(filter, searchFrom)) {
            const size_t end = data.find('\n', at);
            if (end == std::string_view::npos) {
                break;  // in the incomplete last line: sent with the next block
            }
            const size_t lineStart = at == 0 ? 0 : data.rfind('\n', at - 1);
            // The test for 0 comes first because at - 1 would wrap around for a match on the first
            // byte. In "aa\nbb mark\ncc" the filter "mark" matches at 6, the line starts at 3 and
            // 8 bytes are sent, newline included.
            const size_t start = at == 0 || lineStart == std::string_view::npos ? 0 : lineStart + 1;
            Send(header, data.data() + start, end + 1 - start);
            sent = true;
            // Continuing behind the line keeps a line that holds the filter twice from being sent
            // twice.
            searchFrom = end + 1;
        }
        const size_t resume = lastNewline != std::string_view::npos && lastNewline + 1 > searchFrom
                                  ? lastNewline + 1
                                  : searchFrom;
        file.SetCurrentPosition(previous + static_cast<int64_t>(resume));
        position = file.GetCurrentPosition();
    }
    return sent;
}
