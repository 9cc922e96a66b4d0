/*
 * Works out the ACL text for program accounts and panel roles by cutting a given set of rules
 * down. ProgramAclRules takes away writes to topics that other programs own; RoleAclRules builds
 * on the role's template, adds the lines of a custom user's rights, and also bars secret reads and
 * writes that would replace something the user cannot read. Both go through Restrict, which splits
 * a grant only where it meets a barred filter and uses the topic catalogue to list what is left.
 * Results are kept in maps under a lock, so a change to the tables shows only in a newly started
 * process.
 */
#include "intercom/accounts/BrokerTopicRules.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common/text/TopicCatalogue.h"
#include "intercom/accounts/BrokerAccountTable.h"
#include "shared/settings/BrokerUserModel.h"

namespace {

// The answers and events only their owners publish (their account rows write them); everyone
// else takes them as that program's word, so nobody else may write them.
struct OwnedTopic {
    // May hold wildcards; it is compared through Overlap, so a grant is narrowed even when it only
    // partly meets this filter.
    const char* filter;
    // The blank after each name matters: ForeignOwned looks for the name with a blank on both
    // sides, so one name cannot match as a part of another.
    const char* owners;  // account names, each followed by a blank
};
// An entry here takes the write away from every panel role and from each program it does not list,
// even if their own rules grant it. "+" stands for one level, which is why the settings sections
// need both a three-level and a four-level filter.
const OwnedTopic kOwnedTopics[] = {
    {"settings/+/get", "ZorIntercomeV1 "},
    {"settings/+/+/get", "ZorIntercomeV1 "},
    {"users/list", "ZorIntercomeV1 "},
    {"users/list/rtsp", "ZorIntercomeV1 "},
    {"aliases/list", "ZorIntercomeV1 "},
    {"aliases/list/changed", "ZorIntercomeV1 "},
    {"aliases/list/filtered", "ZorIntercomeV1 "},
    {"aliases/settings", "ZorIntercomeV1 "},
    {"aliases/settings/list", "ZorIntercomeV1 "},
    {"aliases/settings/list/changed", "ZorIntercomeV1 "},
    {"aliases/change/verdict", "ZorIntercomeV1 "},
    {"apart_ranges/list", "ZorIntercomeV1 "},
    {"apart_ranges/list/changed", "ZorIntercomeV1 "},
    {"device/info", "ZorIntercomeV1 "},
    {"device/di/get", "ZorIntercomeV1 "},
    {"device/do/get", "ZorIntercomeV1 "},
    {"device/line/voltage/status", "ZorIntercomeV1 "},
    {"device/ukd/status", "ZorIntercomeV1 "},
    {"device/backup/get", "ZorIntercomeV1 "},
    {"device/backup/notify", "ZorIntercomeV1 "},
    {"device/backup/callaliase/get", "ZorIntercomeV1 "},
    {"device/backup/callaliase/wait", "ZorIntercomeV1 "},
    {"logs/passing", "ZorIntercomeV1 "},
    {"logs/calling", "ZorIntercomeV1 "},
    {"logs/message", "ZorIntercomeV1 "},
    {"tools/networkutilities/response", "ZorIntercomeV1 "},
    {"controls/script/signal", "ZorIntercomeV1 "},
    {"controls/system/restart", "ZorIntercomeV1 "},
    {"controls/facedetection", "ZorIntercomeV1 "},
    {"iot/updates", "ZorIntercomeV1 "},
    {"iot/statuses/device_status", "ZorIntercomeV1 "},
    {"events/call", "ZorIntercomeV1 "},
    {"events/device", "ZorIntercomeV1 "},
    {"events/sip/incoming", "ZorIntercomeV1 "},
    {"events/sip/registration", "ZorIntercomeV1 "},
    {"events/access", "ZorIntercomeV1 BareSip "},
    {"events/sip", "ZorIntercomeV1 BareSip "},
    {"events/motion", "Media "},
    {"events/motion_state", "Media "},
    {"events/facedetection/#", "Vultan "},
    {"events/daytime/started", "Marlisk "},
    {"events/nighttime/started", "Marlisk "},
    {"route/list", "Marlisk "},
    {"route/list/changed", "Marlisk "},
    {"vlan/list", "Marlisk "},
    {"vlan/list/changed", "Marlisk "},
    {"vlan/interfaces/list", "Marlisk "},
    {"updater/camera/chunk/response", "Updater "},
    {"updater/camera/status", "Updater "},
    {"migration/downgrade/versions", "Updater "},
    {"iot/responses", "ZorIntercomeV1 Calltrel "},
    {"iot/responses/snapshot", "Pictora "},
    {"iot/responses/webrtc_pong", "Calltrel "},
    {"iot/responses/webrtc_sdp_set", "Calltrel "},
    {"webrtc/pong", "Calltrel "},
    {"webrtc/sdp/set", "Calltrel "},
    {"rtsp/client/list", "Strevan "},
    {"device/answers", "ZorIntercomeV1 "},
    {"sound/answers", "Chimora "},
    {"sysconfig/answers", "Marlisk "},
};

// Topics whose payloads carry a password, a key or an administrator code in clear: the retained
// sections with secrets, the requests that carry them and the account and backup topics.
const char* const kSecretTopics[] = {
    "settings/sip/get",
    "settings/common/get",
    "settings/iot/get",
    "settings/photoevents/ftp/get",
    "settings/updates/ftp/get",
    "settings/backup/get",
    "settings/facedetection/get",
    "settings/display/get",
    "settings/lan/get",
    "settings/webrtc/get",
    "settings/+/set",
    "settings/+/+/set",
    "settings/nfcsecure/#",
    "users/list/rtsp",
    "users/add",
    "users/update",
    "users/set/password",
    "users/list/rights",
    "device/backup/#",
    "https/#",
    "iot/#",
};

// What each right of a custom user names, bit by bit. No right names a section whose get carries
// a secret: the secret filter takes its reading away, and writes follow reads.
const char* const kCustomRights[] = {
    // watch
    "topic read settings/video/get\n"
    "topic read settings/osd/get\n"
    "topic read events/call\n"
    "topic read events/motion\n"
    "topic read events/motion_state\n"
    "topic read events/facedetection/#\n"
    "topic read webrtc/pong\n"
    "topic read webrtc/sdp/set\n"
    "topic read logs/calling\n"
    "topic write webrtc/open\n"
    "topic write webrtc/close\n"
    "topic write webrtc/ping\n"
    "topic write webrtc/sdp/get\n"
    "topic write webrtc/ice/candidate\n"
    "topic write logs/calling/retrieve",
    // door_access
    "topic read events/access\n"
    "topic read device/do/get\n"
    "topic read device/di/get\n"
    "topic read logs/passing\n"
    "topic write device/do/set\n"
    "topic write device/do/refresh\n"
    "topic write device/di/refresh\n"
    "topic write controls/script/cmd\n"
    "topic write controls/alias/unlock\n"
    "topic write controls/gatemode/unlock\n"
    "topic write logs/passing/retrieve",
    // audio_settings
    "topic read settings/audio/get\n"
    "topic read settings/audioapp/get\n"
    "topic write settings/audio/set\n"
    "topic write settings/audioapp/set\n"
    "topic write settings/sip/volume/set\n"
    "topic write settings/sip/mic_gain/set",
    // video_all_control_items
    "topic read settings/video/get\n"
    "topic read settings/osd/get\n"
    "topic read settings/motiondetection/get\n"
    "topic read controls/infrared\n"
    "topic write settings/video/set\n"
    "topic write settings/osd/set\n"
    "topic write settings/motiondetection/set",
    // network_all_control_items
    "topic read settings/ports/get\n"
    "topic read route/list\n"
    "topic read route/list/changed\n"
    "topic read vlan/list\n"
    "topic read vlan/list/changed\n"
    "topic read vlan/interfaces/list\n"
    "topic read tools/networkutilities/response\n"
    "topic write settings/ports/set\n"
    "topic write route/list/retrieve\n"
    "topic write route/list/add\n"
    "topic write route/list/update\n"
    "topic write route/list/delete\n"
    "topic write vlan/list/retrieve\n"
    "topic write vlan/list/add\n"
    "topic write vlan/list/update\n"
    "topic write vlan/list/delete\n"
    "topic write vlan/interfaces/list/retrieve\n"
    "topic write tools/networkutilities/request",
    // sip_accounts_all_control_items
    "topic read events/sip/registration",
    // alarm_all_control_items
    "topic read events/device\n"
    "topic read settings/deviceio/get\n"
    "topic write settings/deviceio/set",
    // intercom_kkm_addressing
    "topic read apart_ranges/list\n"
    "topic read apart_ranges/list/changed\n"
    "topic write apart_ranges/list/retrieve\n"
    "topic write apart_ranges/add\n"
    "topic write apart_ranges/update\n"
    "topic write apart_ranges/delete\n"
    "topic write apart_ranges/delete/all",
    // intercom_analog_line_diagnostic
    "topic read device/line/voltage/status\n"
    "topic read device/ukd/status\n"
    "topic write device/line/voltage/check\n"
    "topic write device/ukd/check",
    // intercom_settings_analog_levels
    "topic read settings/ukd/get\n"
    "topic read settings/audioukd/get\n"
    "topic write settings/ukd/set\n"
    "topic write settings/audioukd/set",
    // intercom_settings_call_settings
    "topic read settings/incoming/get\n"
    "topic write settings/incoming/set\n"
    "topic write controls/sip/dial\n"
    "topic write controls/sip/cancel\n"
    "topic write controls/sip/dial/alias\n"
    "topic write controls/sip/cancel/alias",
    // intercom_settings_concierge_apartment
    "topic read aliases/list\n"
    "topic read aliases/list/changed\n"
    "topic write aliases/list/retrieve\n"
    "topic write aliases/update",
    // intercom_settings_service_codes: the codes are in the common and display sections
    "",
    // intercom_settings_other_settings
    "topic read settings/ble/get\n"
    "topic read settings/photoevents/get\n"
    "topic write settings/ble/set\n"
    "topic write settings/photoevents/set",
    // intercom_alarm
    "topic read events/device",
    // intercom_apartments_all_items_without_rfids_codes
    "topic read aliases/list\n"
    "topic read aliases/list/changed\n"
    "topic read aliases/settings\n"
    "topic read aliases/settings/list\n"
    "topic read aliases/settings/list/changed\n"
    "topic write aliases/list/retrieve\n"
    "topic write aliases/add\n"
    "topic write aliases/update\n"
    "topic write aliases/delete\n"
    "topic write aliases/delete/all\n"
    "topic write aliases/delete_from_api\n"
    "topic write aliases/settings/retrieve\n"
    "topic write aliases/settings/update\n"
    "topic write aliases/settings/update/all\n"
    "topic write aliases/settings/list/retrieve\n"
    "topic write aliases/settings/list/update",
    // intercom_apartments_rfids_codes
    "topic read aliases/list\n"
    "topic read aliases/list/changed\n"
    "topic read aliases/list/filtered\n"
    "topic write aliases/list/retrieve\n"
    "topic write aliases/update\n"
    "topic write aliases/filter/alias\n"
    "topic write aliases/filter/accesskey\n"
    "topic write aliases/filter/unlockcode",
    // intercom_rfids_settings
    "topic read settings/wiegandreader/get\n"
    "topic read settings/nfcreader/get\n"
    "topic read settings/mode/autokeycollection/get\n"
    "topic read settings/mode/dooropenanykey/get\n"
    "topic write settings/wiegandreader/set\n"
    "topic write settings/nfcreader/set\n"
    "topic write settings/nfcsecure/set\n"
    "topic write settings/mode/autokeycollection/set\n"
    "topic write settings/mode/dooropenanykey/set",
    // intercom_display
    "topic write image/upload",
    // intercom_gate
    "topic write controls/sip/dial/gatemode",
    // notify
    "topic read settings/audionotify/get\n"
    "topic read settings/mode/ukdnotify/get\n"
    "topic write settings/audionotify/set\n"
    "topic write settings/mode/ukdnotify/set\n"
    "topic write sound/message",
    // rtsp
    "topic read settings/audiortsp/get\n"
    "topic read rtsp/client/list\n"
    "topic write settings/audiortsp/set\n"
    "topic write rtsp/client/list/retrieve",
    // onvif: its settings are in the common section
    "",
    // system_information
    "topic read device/info\n"
    "topic write device/info/refresh",
    // system_date_time
    "topic read settings/time/get\n"
    "topic write settings/time/set\n"
    "topic write datetime/current/set",
    // system_users
    "topic read users/list\n"
    "topic read settings/security/get\n"
    "topic write users/list/retrieve",
    // system_update
    "topic read updater/camera/chunk/response\n"
    "topic read updater/camera/status\n"
    "topic read migration/downgrade/versions\n"
    "topic write updater/camera/chunk/put\n"
    "topic write migration/downgrade/start",
    // system_reset_settings: a restore writes every section and account, so it is not here
    "topic write device/hardreset\n"
    "topic write device/clear",
    // system_reboot: the request; the announcement that follows is the intercom's
    "topic write device/hardreset",
    // system_syslog
    "topic read events/syslog\n"
    "topic read logs/message\n"
    "topic write logs/message/retrieve",
    // system_remote_syslog
    "topic read settings/syslog/get\n"
    "topic write settings/syslog/set",
};
// The position in the table is the bit number, so entries may not be reordered, and a right that
// grants nothing keeps its place with an empty string. A comma lost between two entries would join
// their strings and shift all later bits; the count check below catches that. With 31 entries the
// highest bit is 30, within the 32 bits of the rights.
constexpr unsigned kCustomRightCount = sizeof kCustomRights / sizeof kCustomRights[0];
static_assert(kCustomRightCount == 31, "one entry per right bit");

// A topic or filter split at its "/".
using TopicLevels = std::vector<std::string>;

// "settings/video/get" gives three levels. Text without a slash gives one, and an empty text gives
// a single empty level, so the result has at least one element.
TopicLevels Levels(const std::string& filter) {
    TopicLevels levels;
    size_t at = 0;
    while (true) {
        const size_t slash = filter.find('/', at);
        levels.push_back(filter.substr(at, slash == std::string::npos ? slash : slash - at));
        if (slash == std::string::npos) {
            return levels;
        }
        at = slash + 1;
    }
}

// Whether some topic matches both filters.
bool Overlap(const TopicLevels& a, size_t i, const TopicLevels& b, size_t j) {
    // "#" takes in the rest of the other side, also when nothing is left there: "iot/#" overlaps
    // "iot" as well as "iot/updates". Both "#" tests must come before the length test below, which
    // would refuse the shorter side.
    if (i < a.size() && a[i] == "#") {
        return true;
    }
    if (j < b.size() && b[j] == "#") {
        return true;
    }
    // Without a "#", both sides must end together: "settings/+/set" does not meet
    // "settings/sip/volume/set", because its third level is "set" against "volume".
    if (i == a.size() || j == b.size()) {
        return i == a.size() && j == b.size();
    }
    if (a[i] != "+" && b[j] != "+" && a[i] != b[j]) {
        return false;
    }
    return Overlap(a, i + 1, b, j + 1);
}

bool Overlap(const TopicLevels& a, const TopicLevels& b) {
    return Overlap(a, 0, b, 0);
}
bool OverlapAny(const std::vector<TopicLevels>& filters, const TopicLevels& levels) {
    for (const TopicLevels& f : filters) {
        if (Overlap(f, levels)) {
            return true;
        }
    }
    return false;
}
bool Under(const TopicLevels& topic, const TopicLevels& prefix) {
    return topic.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), topic.begin());
}

// The catalogue's topics split into levels, once.
const std::vector<TopicLevels>& CatalogueLevels() {
    // Built on the first call and constant afterwards; initialising a local static is thread safe,
    // so callers under different locks may share it.
    static const std::vector<TopicLevels> topics = [] {
        std::vector<TopicLevels> all;
        for (const char* topic : TopicCatalogue) {
            all.push_back(Levels(topic));
        }
        return all;
    }();
    return topics;
}

// Whether the filter takes in every topic under prefix (prefix itself included).
bool CoversAllUnder(const TopicLevels& filter, const TopicLevels& prefix) {
    // A "#" is required for a true result. For the prefix settings/video, "settings/#" covers the
    // branch, since its "#" stands at index 1, while "settings/video/get" does not: it runs past
    // the prefix at index 2 without having met one.
    for (size_t i = 0; i < filter.size(); ++i) {
        if (filter[i] == "#") {
            return i <= prefix.size();
        }
        if (i >= prefix.size() || (filter[i] != "+" && filter[i] != prefix[i])) {
            return false;
        }
    }
    return false;
}

std::string Join(const TopicLevels& levels) {
    std::string text;
    for (size_t i = 0; i < levels.size(); ++i) {
        text += (i == 0 ? "" : "/") + levels[i];
    }
    return text;
}

// The filters that grant what the filter grants among the catalogue's topics, less every topic a
// forbidden filter matches; a branch no forbidden filter reaches stays one "<branch>/#".
void Narrow(const TopicLevels& filter, const std::vector<TopicLevels>& forbidden,
            const std::vector<TopicLevels>& topics, TopicLevels& prefix,
            std::vector<std::string>& out) {
    const std::string here = Join(prefix);
    // Tries to keep the whole branch as one line before going down. The test runs against the
    // forbidden filters and not against the catalogue, so a forbidden filter that matches no
    // catalogued topic still stops the "#" from being written.
    if (!prefix.empty() && CoversAllUnder(filter, prefix)) {
        TopicLevels branch = prefix;
        branch.push_back("#");
        if (!OverlapAny(forbidden, branch)) {
            bool deeper = false;
            for (const TopicLevels& topic : topics) {
                deeper = deeper || (topic.size() > prefix.size() && Under(topic, prefix));
            }
            // A prefix with nothing below it in the list is a plain topic and is written without
            // "/#". Example: with a/b forbidden and a/c/d and a/c/e left in topics, "a/#" fails at
            // a, goes down to c and comes out as "a/c/#".
            out.push_back(deeper ? here + "/#" : here);
            return;
        }
    }
    // The branch could not stay whole, so the next levels are gathered without duplicates and in
    // sorted order, which makes the same input give the same text.
    std::set<std::string> children;
    for (const TopicLevels& topic : topics) {
        if (!Under(topic, prefix)) {
            continue;
        }
        if (topic.size() == prefix.size()) {
            // The prefix is itself a topic, apart from what lies below it. The list holds only
            // permitted topics that meet the filter, so it can be granted by name.
            out.push_back(here);
        } else {
            children.insert(topic[prefix.size()]);
        }
    }
    // prefix is one vector shared by the whole recursion: each push needs its pop, or the
    // following siblings would be built under the wrong parent.
    for (const std::string& child : children) {
        prefix.push_back(child);
        Narrow(filter, forbidden, topics, prefix, out);
        prefix.pop_back();
    }
}

std::vector<std::string> NarrowFilter(const std::string& text,
                                      const std::vector<TopicLevels>& forbidden) {
    const TopicLevels filter = Levels(text);
    // A filter that meets nothing forbidden comes back as it was, which also keeps its grant on
    // topics the catalogue does not list. Restrict relies on the unchanged text to recognise a
    // line it can leave whole.
    if (!OverlapAny(forbidden, filter)) {
        return {text};
    }
    std::vector<TopicLevels> topics;
    for (const TopicLevels& topic : CatalogueLevels()) {
        // From here on only catalogued topics survive, apart from what a kept "<branch>/#" takes
        // in. A topic missing from TopicCatalogue can therefore lose its grant as soon as the
        // filter around it has to be split.
        if (!OverlapAny(forbidden, topic) && Overlap(filter, topic)) {
            topics.push_back(topic);
        }
    }
    std::vector<std::string> out;
    TopicLevels prefix;
    Narrow(filter, forbidden, topics, prefix, out);
    // May be empty, when everything the filter matches is forbidden; the caller then writes no
    // line for that access.
    return out;
}

struct Rule {
    bool read = false;
    bool write = false;
    bool deny = false;
    std::string filter;
};

// "topic [read|write|readwrite|deny] <filter>"; a line without an access word grants both.
bool ParseRule(const std::string& line, Rule& rule) {
    // Callers pass a fresh Rule, since the two-word form does not reset deny. On a false result
    // the fields may be partly filled and are not to be used.
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    if (words.empty() || words[0] != "topic" || words.size() < 2 || words.size() > 3) {
        return false;
    }
    rule.filter = words.back();
    if (words.size() == 2) {
        rule.read = rule.write = true;
        return true;
    }
    rule.read = words[1] == "read" || words[1] == "readwrite";
    rule.write = words[1] == "write" || words[1] == "readwrite";
    rule.deny = words[1] == "deny";
    // An unknown access word leaves all three flags false, so the line is reported as no rule.
    return rule.read || rule.write || rule.deny;
}

// The rules with writes kept off what writeBarred matches and reads off what readBarred
// matches; lines left whole keep their bytes, repeated lines go.
std::string Restrict(const std::string& rules, const std::vector<TopicLevels>& writeBarred,
                     const std::vector<TopicLevels>& readBarred) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    // The first copy of a line keeps its place and later ones are dropped. Custom rights need
    // this, since several of them name the same topics, such as "topic read settings/video/get" in
    // both watch and video_all_control_items.
    auto add = [&](const std::string& line) {
        if (seen.insert(line).second) {
            lines.push_back(line);
        }
    };
    size_t at = 0;
    // "<=" lets the last line through when it has no newline after it. If the text ends in a
    // newline, this gives one more empty line, which is skipped below.
    while (at <= rules.size()) {
        size_t end = rules.find('\n', at);
        if (end == std::string::npos) {
            end = rules.size();
        }
        const std::string line = rules.substr(at, end - at);
        at = end + 1;
        Rule rule;
        // Lines that are no grant, such as the role comment, pass unchanged, and so do deny lines,
        // as they only take access away. Empty lines are left out: AssignRoles takes two newlines
        // in a row as the end of a user's block.
        if (!ParseRule(line, rule) || rule.deny) {
            if (!line.empty()) {
                add(line);
            }
            continue;
        }
        const std::vector<std::string> reads =
            rule.read ? NarrowFilter(rule.filter, readBarred) : std::vector<std::string>{};
        const std::vector<std::string> writes =
            rule.write ? NarrowFilter(rule.filter, writeBarred) : std::vector<std::string>{};
        // Whole means that each access the line grants came back as the very same filter.
        // Otherwise reads and writes are written apart, since they are cut by different lists:
        // "topic readwrite users/list" for a panel role keeps its read but loses its write to the
        // owner, and becomes "topic read users/list".
        const bool whole = (!rule.read || (reads.size() == 1 && reads[0] == rule.filter)) &&
                           (!rule.write || (writes.size() == 1 && writes[0] == rule.filter));
        if (whole) {
            add(line);
            continue;
        }
        for (const std::string& filter : reads) {
            add("topic read " + filter);
        }
        for (const std::string& filter : writes) {
            add("topic write " + filter);
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// Requests that replace a stored part whole, each with the topic that shows all of that part: a
// section's set and its get, a restore and the backup, an alias import and the alias export.
struct WholeWrite {
    TopicLevels write;
    TopicLevels read;
};
const std::vector<WholeWrite>& WholeWrites() {
    static const std::vector<WholeWrite> pairs = [] {
        std::vector<WholeWrite> all = {
            {Levels("device/backup/set"), Levels("device/backup/get")},
            {Levels("device/backup/callaliase/set"), Levels("device/backup/callaliase/get")},
        };
        // A set is paired only when the catalogue also has its get: "settings/audio/set" loses its
        // last four characters and becomes "settings/audio/get". A set without such a partner is
        // not treated as a whole write, and BlindWrites lets it through.
        const std::set<std::string> topics(std::begin(TopicCatalogue), std::end(TopicCatalogue));
        for (const std::string topic : TopicCatalogue) {
            // The prefix test has to come first: it ensures at least nine characters, so size() -
            // 4 below cannot wrap around.
            if (topic.rfind("settings/", 0) != 0 ||
                topic.compare(topic.size() - 4, 4, "/set") != 0) {
                continue;
            }
            const std::string get = topic.substr(0, topic.size() - 4) + "/get";
            if (topics.count(get) != 0) {
                all.push_back({Levels(topic), Levels(get)});
            }
        }
        return all;
    }();
    return pairs;
}

// Whether the rules grant the access on a topic; a deny line wins over any grant, as in the broker.
bool Grants(const std::vector<Rule>& rules, const TopicLevels& topic, bool write) {
    bool granted = false;
    for (const Rule& rule : rules) {
        // The topics asked about are plain ones, so overlapping means that the filter matches the
        // topic.
        if (Overlap(Levels(rule.filter), topic)) {
            if (rule.deny) {
                // Returns at once, so a deny wins wherever it stands, before or after the grants,
                // and for reads as well as writes.
                return false;
            }
            granted = granted || (write ? rule.write : rule.read);
        }
    }
    return granted;
}

// The whole writes the rules grant without the reading of what they replace.
std::vector<TopicLevels> BlindWrites(const std::string& text) {
    std::vector<Rule> rules;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        Rule rule;
        if (ParseRule(text.substr(at, end - at), rule)) {
            rules.push_back(rule);
        }
        at = end + 1;
    }
    std::vector<TopicLevels> blind;
    for (const WholeWrite& pair : WholeWrites()) {
        // Expects rules that are already narrowed, because the reading may have been lost to the
        // secret list. Example: device/backup/get falls under the secret "device/backup/#", so a
        // role below the administrator that still holds a write on device/backup/set is reported
        // here.
        if (Grants(rules, pair.write, true) && !Grants(rules, pair.read, false)) {
            blind.push_back(pair.write);
        }
    }
    return blind;
}

std::vector<TopicLevels> ForeignOwned(const char* account) {
    std::vector<TopicLevels> barred;
    // With a null account self stays empty and every owned topic is barred, which is what the
    // panel roles need. For "BareSip" the search is for " BareSip ": it is found among the owners
    // of events/sip, which stays writable, and not among those of device/info, which is barred.
    const std::string self = account != nullptr ? std::string(account) + " " : std::string();
    for (const OwnedTopic& owned : kOwnedTopics) {
        const std::string owners = std::string(" ") + owned.owners;
        if (self.empty() || owners.find(" " + self) == std::string::npos) {
            barred.push_back(Levels(owned.filter));
        }
    }
    return barred;
}

}  // namespace

std::string ProgramAclRules(const char* account, const char* rules) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, std::string> made;
    // Null and "" share a key, which is sound because ForeignOwned bars the same topics for both.
    // The rules text is part of the key, so an account asked about with other rules gets its own
    // entry.
    const std::pair<std::string, std::string> key(account != nullptr ? account : "",
                                                  rules != nullptr ? rules : "");
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(key);
    if (found == made.end()) {
        // No read is barred for a program: the empty list leaves its reads as they were given. The
        // work is done under the lock, so two callers with the same key do not both build it.
        found = made.emplace(key, Restrict(key.second, ForeignOwned(account), {})).first;
    }
    return found->second;
}

namespace {

std::string BuildRoleAclRules(int role, uint32_t rights) {
    const char* text = RoleAclTemplate(role);
    if (text == nullptr) {
        return std::string();
    }
    std::string rules = text;
    if (role == kRoleCustomUser) {
        // Rights 5, bits 0 and 2, add the watch and audio_settings lines after the template. Bit
        // 31 has no entry and is ignored. An empty entry adds just a newline, which Restrict
        // drops.
        for (unsigned bit = 0; bit < kCustomRightCount; ++bit) {
            if ((rights & (1u << bit)) != 0) {
                rules += std::string("\n") + kCustomRights[bit];
            }
        }
    }
    // The administrator reads everything it may change; the roles below it read no secret.
    std::vector<TopicLevels> secrets;
    if (role == kRoleViewer || role == kRoleOperator || role == kRoleCustomUser) {
        for (const char* secret : kSecretTopics) {
            secrets.push_back(Levels(secret));
        }
    }
    // A panel user is no program, so the null account bars the write on every owned topic, for the
    // administrator too.
    std::vector<TopicLevels> writeBarred = ForeignOwned(nullptr);
    std::string narrowed = Restrict(rules, writeBarred, secrets);
    // A part is taken whole and the intercom cannot tell who sent it: whoever may not read all of
    // it would overwrite what it cannot see.
    const std::vector<TopicLevels> blind = BlindWrites(narrowed);
    if (blind.empty()) {
        return narrowed;
    }
    writeBarred.insert(writeBarred.end(), blind.begin(), blind.end());
    // Starts again from the full rules with both lists of barred writes. One more pass is enough:
    // the reads are cut by the same secrets as before and the writes only shrink, so no new blind
    // write can appear.
    return Restrict(rules, writeBarred, secrets);
}

}  // namespace

std::string RoleAclRules(int role, uint32_t rights) {
    // Narrowing walks the catalogue: each role and rights set is worked out once.
    static std::mutex lock;
    static std::map<std::pair<int, uint32_t>, std::string> made;
    // Rights change the text only for a custom user. For other roles they are set to 0 in the key,
    // so that each such role has one entry whatever rights the caller passes.
    const std::pair<int, uint32_t> key(role, role == kRoleCustomUser ? rights : 0u);
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(key);
    if (found == made.end()) {
        found = made.emplace(key, BuildRoleAclRules(role, rights)).first;
    }
    return found->second;
}
