// The board service's modes: the board's mode flags taken and announced, the modes an emergency
// switches off, and the free-passage schedule (switched off once past its end date).
#include "common/payloads/CallValues.h"
#include "common/payloads/DeviceEventModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/NetworkSettingsHelper.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/PanelStatusRules.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "shared/settings/AutoKeyCollectionSettingsModel.h"
#include "shared/settings/DoorOpenAnyKeySettingsModel.h"
#include "shared/settings/FreePassageSettingsModel.h"

namespace Rules = PanelStatusRules;

namespace {

using Guard = std::lock_guard<std::mutex>;

}  // namespace

// Works on differences: old XOR new leaves a 1 for each flag that changed, so 0x05 followed by
// 0x06 gives 0x03 and the bit 0x04, set in both, triggers nothing. A word equal to the stored one
// publishes no event and only gets as far as the VPN query at the end.
void PeriphBoardManagementService::OnModeFlags(uint16_t flags) {
    uint16_t old;
    int callState;
    {
        // Both values are copied in one short lock. stateMutex_ is not recursive, and
        // PublishDeviceEvent locks it again through GetModeFlags, so it must not be held over the
        // rest of the method.
        Guard lock(stateMutex_);
        old = modeFlags_;
        callState = callState_;
    }
    const uint16_t changed = old ^ flags;
    auto turned = [&](uint16_t bit, const char* on, const char* off) {
        if ((changed & bit) != 0) {
            Log("%s", (flags & bit) != 0 ? on : off);
        }
    };
    if ((changed & Rules::kEmergency) != 0) {
        if ((flags & Rules::kEmergency) != 0) {
            // Called with stateMutex_ free, because it takes the settings lock and publishes up to
            // three messages.
            SwitchModesOff();
            Guard lock(stateMutex_);
            callState_ = 0;
        }
        turned(Rules::kEmergency, "[I] PeriphBoard rx On emergency mode",
               "[I] PeriphBoard rx Off emergency mode");
    }
    if ((changed & Rules::kCustom) != 0) {
        if ((flags & Rules::kCustom) != 0) {
            Guard lock(stateMutex_);
            callState_ = 0;
        }
        turned(Rules::kCustom, "[I] PeriphBoard rx On custom mode",
               "[I] PeriphBoard rx Off custom mode");
    }
    // The start of a pause is published at once, its end only when no call is ringing, being set
    // up or answered. The test uses the call state copied on entry, not the 0 that the emergency
    // or custom branch may just have stored.
    if ((changed & Rules::kFacePause) != 0) {
        if ((flags & Rules::kFacePause) != 0) {
            PublishFacePause(true);
        } else if (callState != CALL_EVENT_ANSWERED && callState != CALL_EVENT_RINGING &&
                   callState != CALL_EVENT_PICKED_UP_BY_PANEL &&
                   callState != CALL_EVENT_SETTING_UP) {
            PublishFacePause(false);
        }
    }
    turned(Rules::kAutoKeyCollection, "[I] PeriphBoard rx On auto key collection mode",
           "[I] PeriphBoard rx Off auto key collection mode");
    turned(Rules::kAnyKey, "[I] PeriphBoard rx On door opening mode with any key",
           "[I] PeriphBoard rx Off door opening mode with any key");
    turned(Rules::kFreePassage, "[I] PeriphBoard rx On free passage mode",
           "[I] PeriphBoard rx Off free passage mode");
    turned(Rules::kAnalogNotify, "[I] PeriphBoard rx On analog notification mode",
           "[I] PeriphBoard rx Off analog notification mode");
    if (changed != 0) {
        {
            // The new word has to be stored before the event goes out: PublishDeviceEvent reads
            // the flags back from modeFlags_ and would otherwise announce the old ones. The inner
            // scope frees the mutex for that read.
            Guard lock(stateMutex_);
            modeFlags_ = flags;
        }
        PublishDeviceEvent(DEVICE_EVENT_MODES);
    }
    uint32_t vpnStart = 0;
    // Asked on each call, whether or not a flag changed. When the query returns false, vpnStart_
    // keeps its earlier value.
    if (NetworkSettingsHelper::GetVpnUptime(&vpnStart)) {
        Guard lock(stateMutex_);
        vpnStart_ = vpnStart;
    }
}

// Leaves the settings record as it is: for each mode that is switched on, it publishes a settings
// change with active set to false. A mode that is already off gets no message. The blocks are
// copied under the settings lock and published after it is released.
void PeriphBoardManagementService::SwitchModesOff() {
    OutputsModeBlock autoKey;
    OutputsModeBlock anyKey;
    FreePassageBlock freePassage;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        autoKey = settings_.Record().auto_key_collection_mode;
        anyKey = settings_.Record().door_open_any_key_mode;
        freePassage = settings_.Record().free_passage_mode;
    }
    auto publish = [&](TopicId topic, JsonObject* section) {
        SettingsChangeModel change("root", CHANGE_ORIGIN_BOARD_EVENTS, section);
        connection_.Publish(Topic(topic), JsonText(change).c_str(), 0);
    };
    if (autoKey.active != 0) {
        // The section starts from the copied block and only its active value is overridden here.
        auto* section = new AutoKeyCollectionSettingsModel(&autoKey);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_SET, section);
    }
    if (anyKey.active != 0) {
        auto* section = new DoorOpenAnyKeySettingsModel(&anyKey);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_DOOROPENANYKEY_SET, section);
    }
    if (freePassage.active != 0) {
        auto* section = new FreePassageSettingsModel(&freePassage);
        section->active->value = false;
        publish(TOPIC_SETTINGS_MODE_FREEPASSAGE_SET, section);
    }
}

// Takes stateMutex_ itself, so a caller must not already hold it.
uint16_t PeriphBoardManagementService::GetModeFlags() {
    Guard lock(stateMutex_);
    return modeFlags_;
}

void PeriphBoardManagementService::AnnounceModes() {
    PublishDeviceEvent(DEVICE_EVENT_MODES);
}

// The flags are read at the moment of sending, so the event carries the word stored by then and
// not one passed in by the caller.
void PeriphBoardManagementService::PublishDeviceEvent(int event) {
    DeviceEventModel model(GetModeFlags(), event, "");
    connection_.Publish(Topic(TOPIC_EVENTS_DEVICE), JsonText(model).c_str(), 1);
}

// Tells whether free passage is in force now, with a side effect: once the schedule has expired it
// publishes a change that switches the mode off. Nothing here remembers that the message was sent,
// so each further call publishes it again until the record shows the mode as off.
bool PeriphBoardManagementService::IsFreePassageActive() {
    FreePassageBlock block;
    {
        std::lock_guard<std::recursive_mutex> guard(settings_.Lock());
        block = settings_.Record().free_passage_mode;
    }
    // An emergency overrides the schedule. It returns before the dates are looked at, so an
    // expired schedule is not switched off by this call.
    if (block.active == 0 || (GetModeFlags() & Rules::kEmergency) != 0) {
        return false;
    }
    const Rules::FreePassageState state = Rules::FreePassageAt(block, Now());
    if (state == Rules::FreePassageState::Expired) {
        auto* section = new FreePassageSettingsModel(&block);
        section->active->value = false;
        SettingsChangeModel change("root", CHANGE_ORIGIN_BOARD_EVENTS, section);
        connection_.Publish(Topic(TOPIC_SETTINGS_MODE_FREEPASSAGE_SET), JsonText(change).c_str(),
                            0);
    }
    // Any state other than Active gives false, including Expired, whose switch-off has just been
    // published.
    return state == Rules::FreePassageState::Active;
}
