// The cloud requests that change settings sections: card reader profiles, face detection, relay
// and input profiles, WebRTC, video channels, the SIP video channel and the display picture.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/payloads/ClearAreas.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceIdentity.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/BoardRequestModels.h"
#include "intercom/board/DisplayImageTransfer.h"
#include "intercom/cloud/CustomImageModels.h"
#include "intercom/cloud/FaceDetectionParamsModel.h"
#include "intercom/cloud/IotCloudBridge.h"
#include "intercom/cloud/IotParamsModels.h"
#include "intercom/cloud/IotSipModels.h"
#include "intercom/cloud/VideoChannelsParamsModel.h"
#include "intercom/periph/BoardStateLists.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/cloudrpc/IotResultModels.h"
#include "shared/cloudrpc/JsonRpc20.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/DisplaySettingsModel.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/InputsProfileModel.h"
#include "shared/settings/NfcReaderSettingsModel.h"
#include "shared/settings/NfcSecureDataModel.h"
#include "shared/settings/RelayProfileModel.h"
#include "shared/settings/VideoSettingsModel.h"
#include "shared/settings/WebrtcSettingsModel.h"

namespace {

// Checks cloud requests for settings and publishes the resulting sections on the settings topics,
// with replies on iot/responses. Handlers either build a section from the request alone, as for
// card readers and face detection, or start from the stored section and change some fields, as for
// video, WebRTC and display. Stored settings are read under the settings lock, which is released
// before publishing. Relay and input profiles become script blocks that go out through
// PublishScripts, and an input profile first reads the relay profile back from the stored scripts.
// Pictures travel separately through image_.
constexpr char kResponses[] = "iot/responses";
constexpr char kSuccess[] = "success";
constexpr char kNotValidated[] = "Not validated.";
constexpr char kModelDesignation[] = "QX-5050";
// The welcomeDisplay value that goes with an uploaded picture: SetCustomImageRequest writes it and
// GetCustomImageRequest requires it.
constexpr int kCustomPicture = 3;

// The fixed beeper and display scripts every relay or input profile writes.
constexpr char kBeeperScript[] =
    "void unlock_command(){sound(2);}void lock_command(){sound(0);}void "
    "extrem_sit_command(){loop(3);sound(9);wait(20000);}void input_a_closed(){sound(2);}";
constexpr char kDisplayScript[] =
    "void input_a_closed(){print(\"\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C\n"
    "\xD0\xBE\xD1\x82\xD0\xBA\xD1\x80\xD1\x8B\xD1\x82\xD0\xB0\");wait(3000);print(\"\");}";

// Fills the beeper and display parts of a block; the output scripts are left to the caller.
void WriteFixedScripts(DeviceIoBlock& block) {
    memset(block.beeper, 0, sizeof block.beeper);
    memset(block.display, 0, sizeof block.display);
    // sizeof counts the terminating zero, so it is copied too. memcpy does not check the target,
    // so a longer script must still fit its field.
    memcpy(block.beeper, kBeeperScript, sizeof kBeeperScript);
    memcpy(block.display, kDisplayScript, sizeof kDisplayScript);
}

void SetSipChannel(VideoChannelsList& channels, int channel) {
    // The old flags are cleared first, so the earlier channel does not stay selected beside the
    // new one. If the id is not in the list, no flag is set afterwards.
    channels.ClearSipFlags();
    if (VideoChannel* target = channels.ById(channel)) {
        target->sip->value = true;
    }
}

}  // namespace

// The pointer must lead to a complete DeviceIoBlock, as it is cast back to that type. The callers
// keep ownership and free the block when they return.
void IotCloudBridge::PublishScripts(const char* block) {
    PublishSettings(
        Topic(TOPIC_SETTINGS_DEVICEIO_SET),
        new DiscreteOutputLogicSettingsModel(reinterpret_cast<const DeviceIoBlock*>(block)));
}

// Publishes reader settings and then asks for the secure NFC area to be cleared. SetSl3Profile is
// the counterpart that writes secure data instead, and it passes false where this one passes true
// as the second reader argument.
void IotCloudBridge::SetSl0Profile(const char* payload, int length) {
    Sl0ProfileModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_sl0_profile", &params, -10, &id)) {
        return;
    }
    // Held by a unique_ptr so a failed rule check frees the model; release() below hands it to
    // PublishSettings.
    auto reader = std::make_unique<NfcReaderSettingsModel>(
        params.scanPeriod->value, true, params.codeLength->value, params.codeReverseOrder->value,
        false, false);
    if (!CheckModelRules(*reader)) {
        Log("[E] IotCloudBridge::SetSl0Profile. Not validated.");
        SendError(kResponses, id, -10, kNotValidated);
        return;
    }
    PublishSettings(Topic(TOPIC_SETTINGS_NFCREADER_SET), reader.release());
    // Sent only after the reader settings passed their rules, so a refused profile does not lead
    // to a clear request.
    ClearDeviceModel clear;
    clear.name->SetValue(kModelDesignation);
    clear.area->value = CLEAR_AREA_NFC_SECURE;
    clear.ignoredMembers->value = 0;
    clear.whichIsInterface->value = CHANGE_ORIGIN_IOT;
    clear.whoIsUser->SetValue("");
    PublishText(Topic(TOPIC_DEVICE_CLEAR), clear, 0);
    SendResult(kResponses, id, kSuccess);
    Log("[I] IotCloudBridge::SetSl0Profile. Set profile.");
}

// Builds two sections from one request: the sector, block and key on one side, the reader's scan
// and code options on the other.
void IotCloudBridge::SetSl3Profile(const char* payload, int length) {
    Sl3ProfileModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_sl3_profile", &params, -1, &id)) {
        return;
    }
    auto secure = std::make_unique<NfcSecureDataModel>(params.sector->value, params.block->value,
                                                       params.key->value);
    auto reader = std::make_unique<NfcReaderSettingsModel>(
        params.scanPeriod->value, false, params.codeLength->value, params.codeReverseOrder->value,
        false, false);
    // Both models are checked before either is published, so one bad value cannot leave the device
    // with half of the profile.
    if (!CheckModelRules(*secure) || !CheckModelRules(*reader)) {
        Log("[E] IotCloudBridge::SetSl3Profile. Not validated.");
        SendError(kResponses, id, -1, kNotValidated);
        return;
    }
    PublishSettings(Topic(TOPIC_SETTINGS_NFCSECURE_SET), secure.release());
    PublishSettings(Topic(TOPIC_SETTINGS_NFCREADER_SET), reader.release());
    SendResult(kResponses, id, kSuccess);
    Log("[I] IotCloudBridge::SetSl3Profile. Set profile.");
}

// Serves set_face_detection by copying the cloud's fields into the device's own section, where
// many have other names: margin becomes outMargin, minFacesize becomes minDimension, upZone
// becomes recAreaTop.
void IotCloudBridge::SetVultanRequest(const char* payload, int length) {
    FaceDetectionParamsModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_face_detection", &params, 10042, &id)) {
        return;
    }
    const FaceDetectionConfigModel& in = *params.faceDetection;
    // Starts from a new model and not from the stored section, so a field not assigned below keeps
    // the value its constructor gave it.
    auto out = std::make_unique<FaceDetectionSettingsModel>();
    out->address->SetValue(in.address->value);
    out->reservedAddress->SetValue(in.reservedAddress->value);
    out->request->SetValue(in.request->value);
    out->token->SetValue(in.token->value);
    out->threshold->value = in.threshold->value;
    out->outMargin->value = in.margin->value;
    out->minDimension->value = in.minFacesize->value;
    out->maxDimension->value = in.maxFacesize->value;
    out->facePresenceTime->value = in.presenceTime->value;
    out->recAreaTop->value = in.upZone->value;
    out->recAreaBottom->value = in.downZone->value;
    out->recAreaLeft->value = in.leftZone->value;
    out->recAreaRight->value = in.rightZone->value;
    out->livenessFrameNum->value = in.frameNumber->value;
    out->frameInterval->value = in.frameInterval->value;
    out->detectionMode->value = in.detectionMode->value;
    out->rectImageFormat->value = in.format->value;
    // The rules are applied to the finished section, after the copying, so they cover the values
    // exactly as they will be published.
    if (!CheckModelRules(*out)) {
        Log("[E] IotCloudBridge::SetVultanRequest. Invalid paramters.");
        SendError(kResponses, id, 10042, "Invalid paramters.");
        return;
    }
    PublishSettings(Topic(TOPIC_SETTINGS_FACEDETECTION_SET), out.release());
    SendResult(kResponses, id, kSuccess);
    Log("[I] IotCloudBridge::SetVultanRequest success.");
}

// Turns a relay profile into output scripts and also sends the relay states that go with it.
// Nothing is published until the scripts have been written without error.
void IotCloudBridge::RelayProfile(const char* payload, int length) {
    RelayProfileModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_relay_profile", &params, -2, &id)) {
        return;
    }
    auto block = std::make_unique<DeviceIoBlock>();
    memset(block.get(), 0, sizeof *block);
    // Validate runs first, and WriteScripts is skipped when it fails. The block is freed on
    // refusal.
    if (!params.Validate() || !params.WriteScripts(block->out0)) {
        Log("[E] IotCloudBridge::RelayProfile. Not validated.");
        SendError(kResponses, id, -2, kNotValidated);
        return;
    }
    WriteFixedScripts(*block);
    RelaysStateList relays;
    // Keeps the lowest three relay bits: a mask of 0x0D becomes 0x05, which is relays 1 and 3.
    relays.SetBits(static_cast<uint16_t>(params.GetRelayMask() & 0x07));
    // GetSize is asked after the bits are set, and one byte is added for the terminating zero.
    std::vector<char> text(static_cast<size_t>(relays.GetSize()) + 1);
    relays.ToJsonString(text.data(), static_cast<int>(text.size()));
    // The relay states go out before the scripts.
    connection_.Publish(Topic(TOPIC_DEVICE_DO_SET), text.data(), 0);
    PublishScripts(reinterpret_cast<const char*>(block.get()));
    SendResult(kResponses, id, kSuccess);
    Log("[I] IotCloudBridge::RelayProfile. Set profile.");
}

// Reads the payload twice, because the exact profile type is known only after the first pass. The
// resulting inputs are then combined with the relay profile already in the settings.
void IotCloudBridge::InputsProfile(const char* payload, int length) {
    InputsProfileModel generic;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_inputs_profile", &generic, -10, &id)) {
        return;
    }
    // The generic model picks the matching typed model; a null result means there is none and is
    // refused below.
    std::unique_ptr<InputsProfileModel> typed(generic.CreateTypedCopy());
    bool valid = typed != nullptr;
    if (valid) {
        JsonRpc20Request second("set_inputs_profile", typed.get(), 0);
        // Validate is called only if the second parse succeeded, so it does not run on a
        // half-filled model.
        valid = second.FromJsonString(payload, length > 0 ? length : -1) && typed->Validate();
    }
    if (!valid) {
        Log("[E] IotCloudBridge::InputsProfile. Not validated.");
        SendError(kResponses, GetId(payload), -11, kNotValidated);
        return;
    }
    // The request holds inputs only, but the published block carries the output scripts as well.
    // Recovering the relay profile from the stored scripts keeps the relay behaviour from being
    // lost.
    RelayProfileModel relays;
    bool read;
    {
        // The lock covers only the reading of the stored scripts; from here on the handler works
        // with its own relays model.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        read = relays.HandleRelayScripts(settings_.Record().device_io.out0);
    }
    if (!read) {
        Log("[E] IotCloudBridge::InputsProfile. Cannot parse settings script.");
        SendError(kResponses, id, -3, "Cannot parse settings script.");
        return;
    }
    auto block = std::make_unique<DeviceIoBlock>();
    memset(block.get(), 0, sizeof *block);
    // Writes relay and input behaviour together into the new block. This error uses -10, while
    // unreadable stored scripts give -3 and an invalid profile gives -11.
    if (!relays.WriteScriptsWithInputs(block->out0, typed.get())) {
        Log("[E] IotCloudBridge::InputsProfile. Error create IOSettings.");
        SendError(kResponses, id, -10, "Error create IOSettings.");
        return;
    }
    // The block started out zeroed, so without this call the beeper and display scripts would be
    // published empty.
    WriteFixedScripts(*block);
    PublishScripts(reinterpret_cast<const char*>(block.get()));
    SendResult(kResponses, id, kSuccess);
    Log("[I] IotCloudBridge::InputsProfile. Set profile.");
}

// Changes the WebRTC section and the video section together, since the channel choice is stored as
// a flag on the video channels.
void IotCloudBridge::SetWebRtcRequest(const char* payload, int length) {
    IotWebrtcModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_webrtc", &params, -32602, &id)) {
        return;
    }
    if (!params.Validate()) {
        SendError(kResponses, id, -32602, "Invalid data");
        return;
    }
    std::unique_ptr<WebrtcSettingsModel> webrtc;
    std::unique_ptr<VideoSettingsModel> video;
    {
        // Both sections are taken under one hold of the lock, so they come from the same state of
        // the settings.
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        webrtc = std::make_unique<WebrtcSettingsModel>(&settings_.Record().web_rtc);
        video = std::make_unique<VideoSettingsModel>(&settings_.Record().video);
    }
    char address[255];
    // Joins the two values with a colon: medianat stun and server s:3478 give stun:s:3478.
    snprintf(address, sizeof address, "%s:%s", params.medianat->value, params.stunserver->value);
    webrtc->stunAddress->SetValue(address);
    webrtc->stunUsername->SetValue(params.userStun->value);
    webrtc->stunPassword->SetValue(params.passwordStun->value);
    const int channel = params.channel->value;
    for (int i = 1; i <= 3; ++i) {
        if (VideoChannel* c = video->channelList->ById(i)) {
            // Writes every channel found, not just the chosen one, so the earlier choice is
            // switched off. Channel 2 gives false, true, false.
            c->webrtc->value = i == channel;
        }
    }
    // Checked after all changes and before the first publish, so either both sections go out or
    // neither does.
    if (!CheckModelRules(*webrtc) || !CheckModelRules(*video)) {
        SendError(kResponses, id, -32602, "Data setting error");
        return;
    }
    PublishSettings(Topic(TOPIC_SETTINGS_WEBRTC_SET), webrtc.release());
    PublishSettings(Topic(TOPIC_SETTINGS_VIDEO_SET), video.release());
    // The STUN password is stored but kept out of the log.
    Log("[I] IotCloudBridge::SetWebRtcRequest. channel=%d, medianat=%s, stunserver=%s, "
        "user_stun=%s\n",
        channel, params.medianat->value, params.stunserver->value, params.userStun->value);
    SendResult(kResponses, id, kSuccess);
}

// Replaces the channel list inside the stored video section; the section's other fields stay as
// they were read.
void IotCloudBridge::SetVideoChannelsRequest(const char* payload, int length) {
    VideoChannelsParamsModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_video_channels", &params, -32699, &id)) {
        return;
    }
    if (!params.channels->Validate()) {
        SendError(kResponses, id, -32599, "Invalid settings.");
        return;
    }
    VideoSettingsModel* video;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        // A raw pointer is enough because no return lies between here and PublishSettings. An
        // early exit added later would have to free the model.
        video = new VideoSettingsModel(&settings_.Record().video);
    }
    video->channelList->CloneFrom(params.channels);
    PublishSettings(Topic(TOPIC_SETTINGS_VIDEO_SET), video);
    Log("[I] IotCloudBridge::Change video channels.");
    SendResult(kResponses, id, kSuccess);
}

// Answers with the number of the channel flagged for SIP, or -1 if none is flagged.
void IotCloudBridge::GetSipChannelRequest(const char* payload, int length) {
    IotEmptyParamsModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "get_sip_channel", &params, -32111, &id)) {
        return;
    }
    int channel = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        VideoSettingsModel video(&settings_.Record().video);
        // The search ends at the first hit, so flags on channels 2 and 3 would give 2. Numbers
        // missing from the list are skipped.
        for (int i = 1; i <= 3 && channel < 0; ++i) {
            VideoChannel* c = video.channelList->ById(i);
            if (c != nullptr && c->sip->value) {
                channel = i;
            }
        }
    }
    IotSipChannelModel result(channel);
    // The result is a model and not plain text, so the response is built here instead of through
    // SendResult. It is given a pointer to a local object and must be published before the handler
    // returns.
    JsonRpc20ResultResponse response(&result, id);
    PublishText(kResponses, response, 0);
    Log("[I] IotCloudBridge::Get sip channel.");
}

// Moves the SIP flag to the requested channel within the stored video section. The request is
// validated before the model is created, so a refusal has nothing to free.
void IotCloudBridge::SetSipChannelRequest(const char* payload, int length) {
    IotSetSipChannelModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_sip_channel", &params, -32112, &id)) {
        return;
    }
    if (!params.Validate()) {
        SendError(kResponses, id, -32112, "Invalid settings.");
        return;
    }
    VideoSettingsModel* video;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        video = new VideoSettingsModel(&settings_.Record().video);
    }
    SetSipChannel(*video->channelList, params.channel->value);
    PublishSettings(Topic(TOPIC_SETTINGS_VIDEO_SET), video);
    Log("[I] IotCloudBridge::Set sip channel.");
    SendResult(kResponses, id, kSuccess);
}

// Returns the custom welcome picture, but only while the display settings have it selected. The
// settings are tested first, so no download is started for any other picture.
void IotCloudBridge::GetCustomImageRequest(const char* payload, int length) {
    EmptyParamsModel params;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "get_custom_image", &params, -32599, &id)) {
        return;
    }
    unsigned int welcome;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        welcome = settings_.Record().display.welcomeDisplay;
    }
    if (welcome != kCustomPicture) {
        SendError(kResponses, id, -32599, "Image not installed.");
        return;
    }
    CustomImageResponseModel picture;
    // The order matters: image_ may be null, Download returns 0 on success, and only then is the
    // picture tested for completeness. Any of the three failures gives the same error.
    if (image_ == nullptr || image_->Download(&picture) != 0 || !picture.IsComplete()) {
        SendError(kResponses, id, -32599, "Invalid bitmap.");
        return;
    }
    // SetCustomImageRequest flips the rows before the upload, so flipping again here gives the
    // cloud the row order it sent.
    picture.FlipRows();
    char uuid[kUuidTextSize];
    GetDeviceUuidText(uuid);
    picture.uuid->SetValue(uuid);
    JsonRpc20ResultResponse response(&picture, id);
    PublishText(kResponses, response, 0);
    Log("[I] IotCloudBridge::Get custom image.");
}

// Selects the custom picture in the display settings and starts the upload of the new one. An
// incomplete picture is refused before either step.
void IotCloudBridge::SetCustomImageRequest(const char* payload, int length) {
    CustomImageRequestModel picture;
    unsigned int id = 0;
    if (!ParseRequest(payload, length, "set_custom_image", &picture, -32599, &id)) {
        return;
    }
    if (!picture.IsComplete()) {
        SendError(kResponses, id, -32599, "Invalid bitmap size.");
        return;
    }
    DisplaySettingsModel* display;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
        display = new DisplaySettingsModel(&settings_.Record().display);
    }
    // Only the welcome selection changes; the other display settings are carried over from the
    // stored section.
    display->welcomeDisplay->value = kCustomPicture;
    PublishSettings(Topic(TOPIC_SETTINGS_DISPLAY_SET), display);
    // Must come before ToJsonText, since that text is what gets uploaded; flipping afterwards
    // would have no effect on it.
    picture.FlipRows();
    std::vector<char> text;
    const int size = picture.ToJsonText(text);
    // Without an image transfer object the upload is skipped, while the display setting has
    // already been published.
    if (image_ != nullptr) {
        image_->StartUpload(text.data(), size);
    }
    Log("[I] IotCloudBridge::Set custom image.");
    SendResult(kResponses, id, kSuccess);
}
