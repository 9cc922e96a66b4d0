/*
 * Provisioning starts when the board reports a record without a factory identity:
 * FactoryIdProvisioning keeps that record and creates a FactoryIdReader. A later "factoryid/read"
 * message makes the reader post the panel description to the given server and send the identity it
 * gets back to the board. The exchange ends only when the board reports a provisioned, plausible
 * record, upon which the reader requests a reboot. Both classes listen to the serial link, and
 * mutex_ protects the stored record and the reader pointer between that side and the broker side.
 */
#include "intercom/board/FactoryIdReader.h"

#include <cstring>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/FactoryIdModels.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/board/TFactoryIdHttpClient.h"
#include "intercom/periph/UartModule.h"
#include "log/Log.h"
#include "shared/boardlink/ZorCommandTable.h"
#include "shared/boardlink/ZorProtocol.h"

namespace {

// 17 characters and the terminator.
constexpr size_t kMacTextSize = 18;  // "xx:xx:xx:xx:xx:xx"
constexpr int kBodySize = 2048;
constexpr int kResponseSize = 2048;

}  // namespace

FactoryIdReader::FactoryIdReader(MqttConnection& connection, PeriphBoardManagementService* board,
                                 UartModule& uart, void (*copyIdentity)(void*, uint8_t*),
                                 void* identityOwner)
    : connection_(connection),
      board_(board),
      uart_(uart),
      copyIdentity_(copyIdentity),
      identityOwner_(identityOwner) {
    uart_.AddListener(this);
}

FactoryIdReader::~FactoryIdReader() {
    uart_.RemoveListener(this);
    Log("[I] ~FactoryIdReader");
}

// Returns 1 once the identity frame has been handed to the serial link, which does not mean the
// board has stored it; that shows in a later OnDeviceIdDataReceived. Failures of the post, the
// parsing or the checks return 0 and send nothing to the board.
int FactoryIdReader::Request(const FactoryIdUrlModel& url) {
    Log("[I] FactoryIdReader req. host:'%s', port:%d, path:'%s'", url.hostname->value,
        url.port->value, url.pathname->value);
    uint8_t record[kIdentitySize];
    // Works on a private copy, so the owner's lock is held for the copy only and not during the
    // HTTP exchange.
    copyIdentity_(identityOwner_, record);
    FactoryIdDeviceInfoModel info(record);
    char body[kBodySize + 1] = {};
    info.ToJsonString(body, kBodySize);

    TFactoryIdHttpClient client(url.hostname->value, url.port->value, nullptr);
    char response[kResponseSize] = {};
    // Passes 2047 as the room in a zeroed buffer of 2048, which keeps the last byte as a
    // terminator.
    int length = kResponseSize - 1;
    if (!client.PostRequest(url.pathname->value, body, response, &length)) {
        Log("[E] FactoryIdReader::Request - error PostRequest");
        return 0;
    }
    FactoryIdResponseModel answer;
    if (!answer.FromJsonString(response, length) || !answer.Validate()) {
        return 0;
    }
    uint8_t write[kIdentitySize] = {};
    // The record goes out with this flag at 1, while OnDeviceIdDataReceived acts only on one that
    // comes back with it at 0.
    write[DeviceDataField::kNotProvisioned] = 1;
    NetworkSettingsHelper::ParseMac(answer.deviceMac->value, write + DeviceDataField::kMac);
    // Copies at most kSerialNumberSize bytes. A shorter serial is followed by the zeros already in
    // the record; one of full length has no terminator there.
    memcpy(write + DeviceDataField::kSerialNumber, answer.deviceSn->value,
           strnlen(answer.deviceSn->value, kSerialNumberSize));
    ParseUuidText(answer.deviceUuid->value, write + DeviceDataField::kUuid);
    PutMilisecondsStamp(write);
    uart_.SendFrame(kZorDeviceIdData, write, kIdentitySize);
    Log("[I] FactoryIdReader resp. mac: '%s' sn: '%s'", answer.deviceMac->value,
        answer.deviceSn->value);
    return 1;
}

void FactoryIdReader::OnDeviceIdDataReceived(const uint8_t* payload) {
    if (payload[DeviceDataField::kNotProvisioned] != 0) {
        Log("[I] FactoryIdReader::OnDeviceIdDataReceived. still virgin");
        return;
    }
    const uint8_t* mac = payload + DeviceDataField::kMac;
    // Six equal bytes mean a blank address, such as all 00 or all FF.
    bool allEqual = true;
    for (size_t i = 1; i < kMacSize; ++i) {
        allEqual = allEqual && mac[i] == mac[0];
    }
    // The lowest bit of the first byte marks a group address: 01 is refused, 02 passes.
    if (allEqual || (mac[0] & 1) != 0) {
        Log("[E] FactoryIdReader::OnDeviceIdDataReceived. invalid MAC");
        return;
    }
    // One non-zero byte is enough for the serial number, and the UUID below is treated the same
    // way.
    bool serial = false;
    for (size_t i = 0; i < kSerialNumberSize; ++i) {
        serial = serial || payload[DeviceDataField::kSerialNumber + i] != 0;
    }
    if (!serial) {
        Log("[E] FactoryIdReader::OnDeviceIdDataReceived. invalid SerialNumber");
        return;
    }
    bool uuid = false;
    for (size_t i = 0; i < kUuidSize; ++i) {
        uuid = uuid || payload[DeviceDataField::kUuid + i] != 0;
    }
    if (!uuid) {
        Log("[E] FactoryIdReader::OnDeviceIdDataReceived. invalid Uuid");
        return;
    }
    char text[kMacTextSize] = {};
    NetworkSettingsHelper::FormatMac(mac, text, sizeof text);
    Log("[I] New MAC Addres: %s", text);
    // A reader exists only if a record without an identity came earlier in this run, so a panel
    // that starts already provisioned does not reboot from here.
    RequestReboot(connection_, REBOOT_SOURCE_FACTORY_ID, board_, "");
}

FactoryIdProvisioning::FactoryIdProvisioning(MqttConnection& connection,
                                             PeriphBoardManagementService* board, UartModule& uart)
    : connection_(connection), board_(board), uart_(uart) {
    topics_.insert(Topic(TOPIC_FACTORYID_READ));
    uart_.AddListener(this);
    connection_.AddHandler(this);
}

// Both registrations are withdrawn before the reader is taken out, so that new messages and frames
// stop being directed here first.
FactoryIdProvisioning::~FactoryIdProvisioning() {
    connection_.RemoveHandler(this);
    uart_.RemoveListener(this);
    std::unique_ptr<FactoryIdReader> reader;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader = std::move(reader_);
    }
    // The reader leaves the serial listeners outside this lock: a frame's dispatch holds the
    // listeners' lock and takes this one inside it.
    reader.reset();
}

// Static, so that it fits the reader's plain function pointer; self is the provisioning object
// passed in with it.
void FactoryIdProvisioning::CopyIdentity(void* self, uint8_t* out) {
    auto* provisioning = static_cast<FactoryIdProvisioning*>(self);
    std::lock_guard<std::mutex> lock(provisioning->mutex_);
    memcpy(out, provisioning->identity_, FactoryIdReader::kIdentitySize);
}

void FactoryIdProvisioning::OnDeviceIdDataReceived(const uint8_t* payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before the reader is created, so Request has a reported record to copy. Later reports
    // overwrite it, and the next request describes the newest one.
    memcpy(identity_, payload, FactoryIdReader::kIdentitySize);
    // One reader per run, from the first report without a factory identity.
    if (payload[DeviceDataField::kNotProvisioned] != 0 && !reader_) {
        reader_ =
            std::make_unique<FactoryIdReader>(connection_, board_, uart_, &CopyIdentity, this);
    }
}

bool FactoryIdProvisioning::HasReader() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reader_ != nullptr;
}

int FactoryIdProvisioning::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_FACTORYID_READ)) != 0) {
        return 0;
    }
    FactoryIdReader* reader = nullptr;
    {
        // The lock covers only the pointer read. Request calls CopyIdentity, which locks the same
        // non-recursive mutex, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        reader = reader_.get();
    }
    FactoryIdUrlModel url;
    // The topic is answered with 1 when no reader exists or the address is bad, just as after a
    // request, so the return value says nothing about success.
    if (reader == nullptr || !url.FromJsonString(payload, length) || !url.Validate()) {
        return 1;
    }
    reader->Request(url);
    return 1;
}
