/*
 * Converts the video settings between the broker's JSON, which carries numeric codes, and the REST
 * JSON, which carries the names those codes have in the static tables. Both directions meet in the
 * public fields of one record: a broker payload fills it and marks it valid, and the REST form is
 * written only from a valid one. A REST body is merged over the values already held, with
 * resolution limits for channels 1 to 3 checked on the way. The photo event code check at the end
 * is independent of that record.
 */
#include "api/converters/ApiVideoSettings.h"

#include <algorithm>
#include <cstdlib>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

namespace {

// The codes have gaps, 107 and 203 for example, so membership has to be looked up and cannot be a
// range test.
const int32_t kKnownEventCodes[] = {100, 101, 102, 103, 104, 105, 106, 108, 200, 201, 202, 300,
                                    301, 302, 303, 400, 401, 600, 700, 701, 702, 703, 704, 705};

// Compared as text with resolution names, so it must be spelled exactly as ResolutionTable spells
// that entry.
const char kLargest[] = "2560x1440";

// A code missing from the table gives "", which lets the REST form be written even when the broker
// sent a code without a name.
std::string NameOf(const CodeNameTable& table, int32_t code) {
    auto it = table.find(code);
    return it != table.end() ? it->second : std::string();
}

// A member that is a JSON object (an array parses into RequestParams too, so look at the text).
bool GetObject(const RequestParams& params, const std::string& name, RequestParams& out) {
    // The emptiness test must come before the look at the first character. The object is
    // recognised by '{' being that very first character of the stored text.
    auto it = params.values.find(name);
    return it != params.values.end() && !it->second.empty() && it->second[0] == '{' &&
           out.Parse(it->second);
}

// "<width>x<height>" of a resolution name.
void SplitResolution(const std::string& name, long& width, long& height) {
    // strtol stops at the 'x', so "720x576" gives 720 and 576. A name without 'x' gives height 0,
    // and an empty name gives 0 for both.
    width = std::strtol(name.c_str(), nullptr, 10);
    const size_t x = name.find('x');
    height = x == std::string::npos ? 0 : std::strtol(name.c_str() + x + 1, nullptr, 10);
}

// The one place that builds channel keys: REST output, REST input, the stream choices and the
// refused key all use it, so they stay in step.
std::string ChannelName(int32_t id) {
    return "channel" + std::to_string(id);
}

}  // namespace

bool ApiVideoSettings::FromMqttJson(const std::string& json) {
    RequestParams params;
    RequestParams snapshot;
    RequestParams day;
    RequestParams night;
    if (!params.Parse(json) || !params.GetInt("brc", bitrateControl) ||
        !GetObject(params, "snapshotChannel", snapshot) || !GetObject(params, "dayTime", day) ||
        !GetObject(params, "nightTime", night) || !params.GetBool("use5m", use5m) ||
        !params.GetBool("allMediaRotate", allMediaRotate) || !dayTime.FromMqttJson(day) ||
        !nightTime.FromMqttJson(night) || !snapshot.GetInt("size", snapshotSize)) {
        // The reads stop at the first failure, so members read earlier keep their new values while
        // the channel map is still the old one.
        valid = false;
        return valid;
    }
    // Cleared only once everything outside the list has been read. A bad item further on ends the
    // reading with the items before it already stored.
    channels.clear();
    for (const RequestParams& item : params.GetObjectVector("channels")) {
        int32_t id = 0;
        ApiVideoChannel channel;
        if (!item.GetInt("id", id) || !item.GetInt("size", channel.size) ||
            !item.GetInt("fps", channel.fps) || !item.GetInt("bitrate", channel.bitrate) ||
            !item.GetBool("sip", channel.sip) || !item.GetBool("webrtc", channel.webrtc) ||
            !item.GetInt("profile", channel.profile)) {
            valid = false;
            return valid;
        }
        // Keyed by id: a repeated id replaces the earlier item, and both writers later list the
        // channels in ascending id order.
        channels[id] = channel;
        valid = true;
    }
    return valid;
}

// Does not look at the valid flag and writes codes as they stand, without a table lookup.
std::string ApiVideoSettings::ToMqttJson() const {
    JsonStringBuilder list(true);
    for (const auto& [id, channel] : channels) {
        JsonStringBuilder item;
        item.AddInt("id", id)
            .AddInt("size", channel.size)
            .AddInt("fps", channel.fps)
            .AddInt("bitrate", channel.bitrate)
            .AddBool("sip", channel.sip)
            .AddBool("webrtc", channel.webrtc)
            .AddInt("profile", channel.profile);
        list.AddItem(item.Finish());
    }
    JsonStringBuilder snapshot;
    snapshot.AddInt("size", snapshotSize);
    JsonStringBuilder json;
    json.AddInt("brc", bitrateControl)
        .AddObject("channels", list)
        .AddRawValue("dayTime", dayTime.ToMqttJson())
        .AddRawValue("nightTime", nightTime.ToMqttJson())
        .AddObject("snapshotChannel", snapshot)
        .AddBool("use5m", use5m)
        .AddBool("allMediaRotate", allMediaRotate);
    return json.Finish();
}

std::string ApiVideoSettings::ToRestJson() const {
    if (!valid) {
        return "";
    }
    JsonStringBuilder json;
    json.AddString("bitrate_type", NameOf(RateControlTable(), bitrateControl));
    std::string sip;
    std::string webrtc;
    for (const auto& [id, channel] : channels) {
        JsonStringBuilder item;
        item.AddString("fps", NameOf(FrameRateTable(), channel.fps))
            .AddString("bitrate", NameOf(BitrateTable(), channel.bitrate))
            .AddString("resolution", NameOf(ResolutionTable(), channel.size))
            .AddString("profile", NameOf(ProfileTable(), channel.profile));
        json.AddObject(ChannelName(id).c_str(), item);
        // Only one name fits in each choice: if several channels carry the flag, the highest id
        // wins, and if none does, the text is "".
        if (channel.sip) {
            sip = ChannelName(id);
        }
        if (channel.webrtc) {
            webrtc = ChannelName(id);
        }
    }
    json.AddString("use_for_sip", sip)
        .AddString("use_for_webrtc", webrtc)
        .AddRawValue("day_time", dayTime.ToRestJson())
        .AddRawValue("night_time", nightTime.ToRestJson())
        .AddString("snapshot_size", NameOf(ResolutionTable(), snapshotSize))
        .AddBool("5mpx_mode", use5m)
        .AddBool("hallway_mode", allMediaRotate);
    return json.Finish();
}

bool ApiVideoSettings::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

// Fields are assigned while the checks go on, so a caller that needs the old record after a
// refusal has to work on a copy. The valid flag is neither read nor set here.
bool ApiVideoSettings::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    std::string bitrateType;
    std::string useForSip;
    std::string useForWebrtc;
    if (!refused.Parse(params, body) || params.values.count("") != 0) {
        return false;
    }
    if (!refused.NeedText(params, "bitrate_type", bitrateType) ||
        !refused.NeedText(params, "use_for_sip", useForSip) ||
        !refused.NeedText(params, "use_for_webrtc", useForWebrtc) ||
        !refused.ReadBool(params, "5mpx_mode", use5m) ||
        !refused.ReadBool(params, "hallway_mode", allMediaRotate)) {
        return false;
    }
    RequestParams day;
    RequestParams night;
    // The two image sets are taken as a pair: unless both members are JSON objects, neither is
    // read and both keep their values.
    if (GetObject(params, "day_time", day) && GetObject(params, "night_time", night) &&
        (!refused.Check(dayTime.FromRestJson(day), "day_time") ||
         !refused.Check(nightTime.FromRestJson(night), "night_time"))) {
        return false;
    }
    if (params.Has("snapshot_size")) {
        std::string name;
        if (!refused.NeedText(params, "snapshot_size", name)) {
            return false;
        }
        snapshotSize = FindCodeByName(name, ResolutionTable());
        if (snapshotSize == -1) {
            return refused.Refuse("snapshot_size");
        }
    }
    bitrateControl = FindCodeByName(bitrateType, RateControlTable());
    if (bitrateControl == -1) {
        return refused.Refuse("bitrate_type");
    }
    // All three channels are processed on every call; entries the map holds under other ids stay
    // untouched.
    for (int32_t n = 1; n <= 3; ++n) {
        if (!ChannelFromRestJson(params, n, useForSip, useForWebrtc)) {
            return refused.Refuse(ChannelName(n));
        }
    }
    // The loop has stored channels 1 and 2 by now, so these lookups add no default entries.
    // Channels 1 and 2 must differ in resolution name; channel 3 is not compared.
    const std::string first = NameOf(ResolutionTable(), channels[1].size);
    const std::string second = NameOf(ResolutionTable(), channels[2].size);
    if (first == second) {
        return refused.Refuse(ChannelName(2));
    }
    if (first == kLargest) {
        long width = 0;
        long height = 0;
        SplitResolution(second, width, height);
        // With the largest size on channel 1, channel 2 may be narrower than 720 at any height, or
        // exactly 720 wide and at most 576 high: "720x576" passes, "1280x720" is refused.
        if (!(width < 720 || (width == 720 && height <= 576))) {
            return refused.Refuse(ChannelName(2));
        }
    }
    return true;
}

bool ApiVideoSettings::ChannelFromRestJson(const RequestParams& params, int32_t n,
                                           const std::string& useForSip,
                                           const std::string& useForWebrtc) {
    const std::string key = ChannelName(n);
    RequestParams object;
    // A member that is present but not an object is refused at once; an absent one leaves the
    // object empty and goes on to the required strings.
    if (params.Has(key) && !GetObject(params, key, object)) {
        return false;
    }
    std::string fps;
    std::string bitrate;
    std::string resolution;
    if (!object.GetString("fps", fps) || !object.GetString("bitrate", bitrate) ||
        !object.GetString("resolution", resolution)) {
        return false;
    }
    // Starts from defaults, not from the stored channel, so a body without "profile" sets profile
    // code 0.
    ApiVideoChannel parsed;
    parsed.fps = FindCodeByName(fps, FrameRateTable());
    parsed.bitrate = FindCodeByName(bitrate, BitrateTable());
    parsed.size = FindCodeByName(resolution, ResolutionTable());
    if (object.Has("profile")) {
        std::string profile;
        if (!object.GetString("profile", profile)) {
            return false;
        }
        parsed.profile = FindCodeByName(profile, ProfileTable());
        if (parsed.profile == -1) {
            return false;
        }
    }
    if (parsed.fps == -1 || parsed.bitrate == -1 || parsed.size == -1) {
        return false;
    }
    // The largest size is left to channel 1 alone, and channel 3 may not use "1920x1080" either.
    if ((n == 2 && resolution == kLargest) ||
        (n == 3 && (resolution == kLargest || resolution == "1920x1080"))) {
        return false;
    }
    // Both flags are recomputed for each channel, so moving a stream to "channel2" also takes it
    // off channels 1 and 3.
    parsed.sip = useForSip == key;
    parsed.webrtc = useForWebrtc == key;
    // Stored only after every check, so a refused channel keeps its previous entry.
    channels[n] = parsed;
    return true;
}

// One unknown code fails the whole list: {100, 106} passes, {100, 107} does not.
bool ValidatePhotoEventCodes(const std::vector<int32_t>& codes) {
    return std::all_of(codes.begin(), codes.end(), [](int32_t code) {
        return std::find(std::begin(kKnownEventCodes), std::end(kKnownEventCodes), code) !=
               std::end(kKnownEventCodes);
    });
}
