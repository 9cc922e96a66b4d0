/*
 * Converts the image settings by walking one table that pairs the broker key, the REST key and the
 * member of each value. Reading, writing and comparing all loop over that table, so they cover the
 * same values in the same order. Two rows need their own branch: the infrared mode, a number for
 * the broker but a name in REST, and the WDR switch, a bool among integers.
 */
#include "api/converters/ImageParameterSet.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

// One value of the set: its keys on both sides, its place in the record and the largest value a
// REST body may give (0 for none). irMode and wdrEnabled are handled apart.
struct IntValue {
    const char* mqttKey;
    const char* restKey;
    // Null in the Wdr row, because a bool member does not fit this pointer type; each loop tests
    // for that kind before going through the pointer.
    int32_t ImageParameterSet::*field;
    uint32_t restMaximum;
};

// IrMode differs from Int only in the REST form; the broker methods and the comparison treat both
// as plain integers.
enum class Kind { Int, IrMode, Wdr };

struct Entry {
    Kind kind;
    IntValue value;
};

// The row order is the key order of both written forms and decides which bad value stops a read
// first. A new integer member needs a row here, or it is neither converted nor compared.
const Entry kEntries[] = {
    {Kind::Int, {"irThreshold", "ir_threshold", &ImageParameterSet::irThreshold, 0}},
    {Kind::Int, {"irHystWidth", "ir_hyst_width", &ImageParameterSet::irHystWidth, 0}},
    {Kind::Int,
     {"irExposureWindow", "ir_exposure_window", &ImageParameterSet::irExposureWindow, 0}},
    {Kind::IrMode, {"irMode", "ir_mode", &ImageParameterSet::irMode, 0}},
    {Kind::Int, {"irBrightness", "ir_brightness", &ImageParameterSet::irBrightness, 0}},
    {Kind::Wdr, {"wdrEnabled", "wdr_enabled", nullptr, 0}},
    {Kind::Int, {"wdrLevel", "wdr_level", &ImageParameterSet::wdrLevel, 0}},
    {Kind::Int,
     {"lightCompensationMode", "light_compensation_mode", &ImageParameterSet::lightCompensationMode,
      2}},
    {Kind::Int,
     {"lightCompensationValue", "light_compensation_value",
      &ImageParameterSet::lightCompensationValue, 255}},
    {Kind::Int, {"hue", "hue", &ImageParameterSet::hue, 0}},
    {Kind::Int, {"luma", "luma", &ImageParameterSet::luma, 0}},
    {Kind::Int, {"contrast", "contrast", &ImageParameterSet::contrast, 0}},
    {Kind::Int, {"saturation", "saturation", &ImageParameterSet::saturation, 0}},
    {Kind::Int,
     {"noiseReduction2D", "noise_reduction_2dnr", &ImageParameterSet::noiseReduction2D, 0}},
    {Kind::Int,
     {"noiseReduction3D", "noise_reduction_3dnr", &ImageParameterSet::noiseReduction3D, 4}},
    {Kind::Int, {"gammaMode", "gamma_mode", &ImageParameterSet::gammaMode, 4}},
};

std::string NameOf(const CodeNameTable& table, int32_t code) {
    auto it = table.find(code);
    return it != table.end() ? it->second : std::string();
}

}  // namespace

bool ImageParameterSet::FromMqttJson(const RequestParams& params) {
    for (const Entry& e : kEntries) {
        const bool ok = e.kind == Kind::Wdr ? params.GetBool(e.value.mqttKey, wdrEnabled)
                                            : params.GetInt(e.value.mqttKey, this->*e.value.field);
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string ImageParameterSet::ToMqttJson() const {
    JsonStringBuilder json;
    for (const Entry& e : kEntries) {
        if (e.kind == Kind::Wdr) {
            json.AddBool(e.value.mqttKey, wdrEnabled);
        } else {
            json.AddInt(e.value.mqttKey, this->*e.value.field);
        }
    }
    return json.Finish();
}

bool ImageParameterSet::FromRestJson(const RequestParams& params) {
    // Held back until the loop ends, so irMode keeps its old code when another value is refused.
    std::string irModeName;
    for (const Entry& e : kEntries) {
        switch (e.kind) {
            case Kind::IrMode:
                if (!params.GetString(e.value.restKey, irModeName)) {
                    return false;
                }
                break;
            case Kind::Wdr:
                if (!params.GetBool(e.value.restKey, wdrEnabled)) {
                    return false;
                }
                break;
            case Kind::Int:
                if (!params.GetInt(e.value.restKey, this->*e.value.field)) {
                    return false;
                }
                // Cast to unsigned, a negative value fails the same test: -1 becomes 4294967295,
                // above a maximum of 4. Rows with maximum 0 skip the check and accept negatives
                // too. The value is already in the record when it is refused.
                if (e.value.restMaximum != 0 &&
                    static_cast<uint32_t>(this->*e.value.field) > e.value.restMaximum) {
                    return false;
                }
                break;
        }
    }
    // The lookup result is stored before it is tested, so an unknown name leaves -1 in irMode; a
    // caller that must keep the old settings reads into a copy.
    irMode = FindCodeByName(irModeName, IrModeTable());
    return irMode != -1;
}

std::string ImageParameterSet::ToRestJson() const {
    JsonStringBuilder json;
    for (const Entry& e : kEntries) {
        switch (e.kind) {
            case Kind::IrMode:
                json.AddString(e.value.restKey, NameOf(IrModeTable(), irMode));
                break;
            case Kind::Wdr:
                json.AddBool(e.value.restKey, wdrEnabled);
                break;
            case Kind::Int:
                json.AddInt(e.value.restKey, this->*e.value.field);
                break;
        }
    }
    return json.Finish();
}

bool ImageParameterSet::operator==(const ImageParameterSet& other) const {
    for (const Entry& e : kEntries) {
        // The conditional picks one whole comparison per row, so the null pointer of the Wdr row
        // is never used.
        if (e.kind == Kind::Wdr ? wdrEnabled != other.wdrEnabled
                                : this->*e.value.field != other.*e.value.field) {
            return false;
        }
    }
    return true;
}
