/*
 * Turns a JSON-RPC snapshot request into one published answer, either a base64 JPEG or an error.
 * OnMessage hands the payload to SnapshotRequest, which checks it against the current video
 * settings; SendSnapshot then takes a frame and SnapshotResponse encodes and publishes it. The
 * steps share requestId_, set once per accepted request, and subscriber_, which is resumed just
 * for the time of one frame. Init has to succeed before messages arrive, because SendSnapshot uses
 * subscriber_ without testing it.
 */
#include "services/images/SnapshotProvider.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/Base64.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "platform/lumaret/LumaretImage.h"
#include "services/images/VideoSettingsHandler.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "shared/cloudrpc/JsonRpc20.h"

namespace {

constexpr int kFormatSize = 257;
constexpr const char* kFormat = "jpg";
constexpr uint32_t kJpegType = 3;

// Keeps the field pointers that InsertValue returns, so SnapshotRequest can read the values once
// the parse has filled the model.
class SnapshotRequestModel : public JsonObject {
public:
    SnapshotRequestModel() {
        width = InsertValue("width", 0, true);
        height = InsertValue("height", 0, true);
        format = InsertValue("format", "", kFormatSize, false);
    }
    JsonIntField* width;
    JsonIntField* height;
    JsonStringField* format;
};

class SnapshotResponseModel : public JsonObject {
public:
    SnapshotResponseModel(const char* uuid, int width, int height, unsigned char* base64,
                          int length) {
        InsertValue("uuid", uuid, kUuidTextSize, false);
        // The time at which the answer is built, after the frame was fetched and encoded, not the
        // capture time.
        InsertValue("timestamp", static_cast<unsigned int>(time(nullptr)), false);
        InsertValue("width", width, false);
        InsertValue("height", height, false);
        InsertValue("format", kFormat, 8, false);
        InsertValue("snapshot64", base64, length, false);
    }
};

}  // namespace

void SnapshotDimensions(int size, int* width, int* height) {
    // The index is the settings' size code, not a ranking: code 8 is 704x576 although code 7 is
    // 1920x1080. Reordering rows would change what stored codes mean.
    static const int kSizes[10][2] = {{0, 0},     {352, 288},  {640, 360},  {640, 480},
                                      {720, 480}, {720, 576},  {1280, 720}, {1920, 1080},
                                      {704, 576}, {2560, 1440}};
    if (size < 0 || size > 9) {
        size = 0;
    }
    *width = kSizes[size][0];
    *height = kSizes[size][1];
}

SnapshotProvider::SnapshotProvider(MqttConnection& connection, VideoSettingsHandler& video)
    : connection_(connection), video_(video) {
    // The connection must not be started yet: uuid_ is filled after the handler is registered, and
    // subscriber_ only in Init.
    topics_.insert(Topic(TOPIC_IOT_REQUESTS_SNAPSHOT));
    connection_.AddHandler(this);
    WaitDeviceUuidText(uuid_);
}

SnapshotProvider::~SnapshotProvider() {
    // Leaves the connection first, since a request handled after the removal below would have no
    // subscriber.
    connection_.RemoveHandler(this);
    if (subscriber_ != nullptr) {
        RemoveImageSubscriber(subscriber_);
        subscriber_ = nullptr;
    }
}

bool SnapshotProvider::Init() {
    subscriber_ = AddImageSubscriber("Images_jpg", &kJpegType, 1);
    if (subscriber_ == nullptr) {
        Log("[E] jpg imageSubscriber == NULL");
        return false;
    }
    SuspendImage(subscriber_);
    return true;
}

int SnapshotProvider::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_IOT_REQUESTS_SNAPSHOT)) == 0) {
        SnapshotRequest(payload, length);
    }
    return 0;
}

void SnapshotProvider::SnapshotRequest(const char* text, int length) {
    SnapshotRequestModel params;
    JsonRpc20Request request("", &params, JsonRpc20Request::kNoId);
    // Text that does not parse, or another method, is dropped without an answer and leaves
    // requestId_ as it was.
    if (!request.FromJsonString(text, length) || strcmp(request.method->value, "snapshot") != 0) {
        return;
    }
    int width = 0;
    int height = 0;
    SnapshotDimensions(video_.SnapshotSize(), &width, &height);
    // Stored before the checks, so that refusals and the later steps, which take no id, answer
    // under this request's id.
    requestId_ = request.id->value;

    char message[512];
    // The format is checked before the size. With size code 6 (1280x720), a request for 1280x720
    // or 0x0 is served, while 640x480 and 1280x0 are refused with the usable size in the message.
    if (strcmp(params.format->value, kFormat) != 0) {
        snprintf(message, sizeof message, "Unsupported format: '%s', use '%s'",
                 params.format->value, kFormat);
    } else if (params.width->value <= 0 && params.height->value <= 0) {
        SendSnapshot();
        return;
    } else if (params.width->value == width && params.height->value == height) {
        SendSnapshot();
        return;
    } else {
        snprintf(message, sizeof message, "Unsupported size: %dx%d, use %dx%d", params.width->value,
                 params.height->value, width, height);
    }
    Log("[E] SnapshotProvider::SnapshotRequest. %s", message);
    SendError(Topic(TOPIC_IOT_RESPONSES_SNAPSHOT), requestId_, kErrorCode, message);
}

void SnapshotProvider::SendSnapshot() {
    Log("[I] SnapshotProvider::SendSnapshot. Start SendSnapshot");
    // Frames are wanted from here on; each way out below suspends the subscriber again. The call
    // blocks its thread for up to two seconds while it waits.
    ResumeImage(subscriber_);
    if (HasImageEvent(subscriber_, kFrameTimeoutUs) != 0) {
        ImageFrameInfo* info = nullptr;
        uint8_t* data = nullptr;
        if (PopImageFrame(ImageFrameQueue(subscriber_), &info, &data, subscriber_) != 0) {
            // The frame is encoded and published before its event is released, because data points
            // to the frame popped from the queue.
            SnapshotResponse(data, info->length);
            ReleaseImageEvent(subscriber_);
            SuspendImage(subscriber_);
            Log("[I] SnapshotProvider::SendSnapshot. Finish");
            return;
        }
        // An event arrived but gave no frame: it is released here too, then answered like a
        // timeout.
        ReleaseImageEvent(subscriber_);
    }
    SuspendImage(subscriber_);
    SendError(Topic(TOPIC_IOT_RESPONSES_SNAPSHOT), requestId_, kErrorCode,
              "Image obtaining timeout.");
    Log("[E] SnapshotProvider::SendSnapshot. Image obtaining timeout!");
    Log("[I] SnapshotProvider::SendSnapshot. Finish");
}

void SnapshotProvider::SnapshotResponse(const uint8_t* data, uint32_t length) {
    // Base64 turns each started group of 3 bytes into 4 characters: 393216 bytes need exactly
    // 524288 and pass, 393217 need 524292 and are refused.
    size_t needed = 4 * ((static_cast<size_t>(length) + 2) / 3);
    if (needed > kBase64Limit) {
        SendError(Topic(TOPIC_IOT_RESPONSES_SNAPSHOT), requestId_, kErrorCode,
                  "Image data size exceeds.");
        Log("[E] SnapshotProvider::SendSnapshot. Image data size exceeds!");
        return;
    }
    std::vector<char> base64(kBase64Limit);
    // Goes in as the expected size and comes back as the length written; zero counts as a failed
    // encoding.
    size_t written = needed;
    b64encode(data, length, base64.data(), &written);
    if (written == 0) {
        SendError(Topic(TOPIC_IOT_RESPONSES_SNAPSHOT), requestId_, kErrorCode,
                  "Image encode error.");
        Log("[E] SnapshotProvider::SendSnapshot. Image encode error!");
        return;
    }
    int width = 0;
    int height = 0;
    // The answer's dimensions come from the settings, read again here, not from the frame itself.
    SnapshotDimensions(video_.SnapshotSize(), &width, &height);
    SnapshotResponseModel result(uuid_, width, height,
                                 reinterpret_cast<unsigned char*>(base64.data()),
                                 static_cast<int>(written));
    JsonRpc20ResultResponse answer(&result, requestId_);
    // Sized to the text: a fixed limit would cut the largest frames into invalid JSON.
    std::vector<char> text;
    int size = answer.ToJsonText(text);
    connection_.PublishRaw(Topic(TOPIC_IOT_RESPONSES_SNAPSHOT), 0, text.data(), size, 1);
    Log("[I] SnapshotProvider::SnapshotResponse. buffer size: %d", size);
}

void SnapshotProvider::SendError(const char* topic, unsigned int id, int code,
                                 const char* message) {
    IotErrorModel error(uuid_, code, message);
    JsonRpc20ErrorResponse answer(&error, id);
    char text[512];
    answer.ToJsonString(text, sizeof text);
    connection_.Publish(topic, text, 0);
}
