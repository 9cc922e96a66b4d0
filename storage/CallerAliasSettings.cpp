/*
 * Holds one apartment's line settings and converts them between JSON fields, the stored item and
 * the block sent to the handset line. Values start from the registered defaults, from a main
 * settings record or from a stored item. The conversions narrow voltages to 16 bits and check no
 * ranges themselves, so Validate is the step that rejects bad input.
 */
#include "storage/CallerAliasSettings.h"

#include <cstring>

#include "platform/os/ByteOrder.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/LineVoltage.h"
#include "storage/MainSettingsRecord.h"

namespace {

// Layout indexes start at 0, so five layouts make the newest one 4.
constexpr int kCurrentLayout = kCallerAliasSettingsLayouts - 1;

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool VoltageFits(unsigned int value) {
    return value <= kMostLineVoltageUnits;
}

}  // namespace

CallerAliasSettings::CallerAliasSettings() {
    fields = RegisterCallerAliasSettingsFields(this, kCurrentLayout);
}

CallerAliasSettings::CallerAliasSettings(const char* key, const MainSettingsRecord* settings)
    : CallerAliasSettings() {
    if (key != nullptr) {
        fields.k->SetValue(key, static_cast<unsigned int>(strlen(key)));
    }
    // The delegated constructor has already set the defaults, such as rv 6 and ai 531, and they
    // stay when there is no record.
    if (settings == nullptr) {
        return;
    }
    const UkdDeviceBlock& line = settings->ukd_device;
    const AppAudioBlock& audio = settings->app_audio;
    fields.rt->value = line.ringType;
    fields.rv->value = line.ringVolume;
    fields.al->value = line.analogLineVoltageLifted;
    fields.ai->value = line.analogLineVoltageIdle;
    fields.ab->value = line.analogLineVoltageButtonPressed;
    fields.dl->value = line.digiLineVoltageLifted;
    fields.uv->value = static_cast<unsigned char>(audio.ukdVolume);
    fields.um->value = static_cast<unsigned char>(audio.ukdMic);
    fields.pv->value = static_cast<unsigned char>(audio.sipProxyVolume);
}

bool CallerAliasSettings::Equals(JsonObject* other) {
    auto* that = dynamic_cast<CallerAliasSettings*>(other);
    if (that == nullptr) {
        return false;
    }
    // A null key counts as an empty one, so two entries without a key are equal.
    const char* a = Key() != nullptr ? Key() : "";
    const char* b = that->Key() != nullptr ? that->Key() : "";
    return strcmp(a, b) == 0;
}

int CallerAliasSettings::FromBinary(const void* item) {
    return ReadCallerAliasSettingsItem(item, kCurrentLayout, fields);
}

int CallerAliasSettings::ToBinary(uint8_t* buffer) const {
    CallerAliasSettingsItem item;
    const char* key = Key() != nullptr ? Key() : "";
    size_t length = strlen(key);
    item.key = reinterpret_cast<const uint8_t*>(key);
    // The length is stored in one byte: a length of 300 is capped at 255, where a bare cast would
    // give 44.
    item.keyLength = static_cast<uint8_t>(length < 255 ? length : 255);
    item.rt = fields.rt->value;
    item.rv = fields.rv->value;
    item.ai = static_cast<uint16_t>(fields.ai->value);
    item.al = static_cast<uint16_t>(fields.al->value);
    item.ab = static_cast<uint16_t>(fields.ab->value);
    item.dl = static_cast<uint16_t>(fields.dl->value);
    item.um = fields.um->value;
    item.uv = fields.uv->value;
    item.pv = fields.pv->value;
    return EncodeCallerAliasSettingsItem(item, kCurrentLayout, buffer);
}

bool CallerAliasSettings::Validate(const CallerAliasSettings* settings) {
    if (settings == nullptr) {
        return false;
    }
    const CallerAliasSettingsFields& f = settings->fields;
    const char* key = settings->Key() != nullptr ? settings->Key() : "";
    // A key cut on arrival names another apartment.
    if (f.k->wasCut || (strlen(key) >= 16 && (static_cast<uint8_t>(key[15]) & 0xC0) == 0xC0)) {
        return false;
    }
    // The registered default of rv, 6, is also the highest value accepted.
    if (f.rt->value > 3 || f.rv->value > 6) {
        return false;
    }
    // Idle, lifted and button voltages must rise strictly, as the defaults 531, 1084 and 1577 do;
    // equal neighbours are refused. dl takes no part in this order.
    if (f.ai->value >= f.al->value || f.al->value >= f.ab->value) {
        return false;
    }
    if (!VoltageFits(f.ai->value) || !VoltageFits(f.al->value) || !VoltageFits(f.ab->value) ||
        !VoltageFits(f.dl->value)) {
        return false;
    }
    return f.um->value <= 15 && f.uv->value <= 15 && f.pv->value <= 15;
}

void CallerAliasSettings::TrimKey() {
    if (fields.k->value == nullptr) {
        return;
    }
    const char* begin = fields.k->value;
    const char* end = begin + strlen(begin);
    // Only the ends are trimmed: " 1 2 " becomes "1 2". A key of blanks alone ends with begin ==
    // end and is set to length 0.
    while (begin < end && Blank(*begin)) {
        ++begin;
    }
    while (end > begin && Blank(end[-1])) {
        --end;
    }
    fields.k->SetValue(begin, static_cast<unsigned int>(end - begin));
}

// The block needs kLineSettingsSize bytes: 2 single bytes, 4 voltages of 2 bytes and 3 volumes
// make 13. An ai of 531 (0x0213) goes out as 0x13, 0x02.
bool CallerAliasSettings::ToLineSettings(uint8_t* block) const {
    block[0] = fields.rt->value;
    block[1] = fields.rv->value;
    SetLe16(block + 2, static_cast<uint16_t>(fields.ai->value));
    SetLe16(block + 4, static_cast<uint16_t>(fields.al->value));
    SetLe16(block + 6, static_cast<uint16_t>(fields.ab->value));
    SetLe16(block + 8, static_cast<uint16_t>(fields.dl->value));
    block[10] = fields.uv->value;
    block[11] = fields.um->value;
    block[12] = fields.pv->value;
    return true;
}
