/*
 * Holds, as constant text in Mosquitto ACL syntax, what each account of the broker may read and
 * write. BrokerAccountTable gives a program's account name its finished lines, while users are
 * served by role: RoleAclTemplate returns the block for a role, and RoleComments leads from the
 * marker line at the head of such a block back to the role. Nothing here changes at run time, so
 * there is no order of calls to keep and no lock to take. A change to a topic name elsewhere must
 * be followed in these texts, since the broker compares plain topic strings.
 */
#include "intercom/accounts/BrokerAccountTable.h"

#include "shared/settings/BrokerUserModel.h"

// Every line but the last ends with a blank, as the other programs carry the same texts. Marlisk
// also writes "events/syslog", like every program: its broker log lines would be dropped otherwise.
const BrokerAccountRow BrokerAccountTable[kBrokerAccountCount] = {
    {"ZorIntercomeV1",
     "topic readwrite settings/# \n"
     "topic readwrite controls/infrared \n"
     "topic readwrite controls/sip/# \n"
     "topic readwrite controls/alias/# \n"
     "topic readwrite controls/gatemode/# \n"
     "topic readwrite controls/system/# \n"
     "topic readwrite controls/script/# \n"
     "topic readwrite users/# \n"
     "topic readwrite device/# \n"
     "topic readwrite route/# \n"
     "topic readwrite vlan/# \n"
     "topic readwrite aliases/# \n"
     "topic readwrite apart_ranges/# \n"
     "topic readwrite iot/# \n"
     "topic readwrite sound/# \n"
     "topic readwrite https/# \n"
     "topic readwrite logs/# \n"
     "topic readwrite tools/# \n"
     "topic readwrite factoryid/read/# \n"
     "topic readwrite migration/# \n"
     "topic read events/# \n"
     "topic read image/upload \n"
     "topic write events/call \n"
     "topic write events/syslog \n"
     "topic write events/access \n"
     "topic write events/device \n"
     "topic write events/sip \n"
     "topic write events/sip/incoming \n"
     "topic write events/sip/registration \n"
     "topic write controls/facedetection"},
    {"BareSip",
     "topic read settings/sip/get \n"
     "topic read settings/video/get \n"
     "topic read settings/audioapp/get \n"
     "topic read settings/incoming/get \n"
     "topic read settings/common/get \n"
     "topic read events/# \n"
     "topic read controls/sip/# \n"
     "topic read controls/system/# \n"
     "topic read settings/syslog/get \n"
     "topic write controls/script/cmd \n"
     "topic write controls/sip/incoming \n"
     "topic write controls/alias/unlock \n"
     "topic write controls/gatemode/unlock \n"
     "topic write events/syslog \n"
     "topic write events/access \n"
     "topic write events/sip"},
    {"Strevan",
     "topic read settings/audiortsp/# \n"
     "topic read users/list/rtsp \n"
     "topic read settings/video/get \n"
     "topic read settings/syslog/get \n"
     "topic read settings/ports/# \n"
     "topic write users/list/retrieve/rtsp \n"
     "topic write events/syslog \n"
     "topic readwrite rtsp/#"},
    {"Updater",
     "topic readwrite updater/camera/chunk/response \n"
     "topic readwrite updater/camera/chunk/put \n"
     "topic readwrite updater/camera/status \n"
     "topic write device/hardreset \n"
     "topic write events/syslog \n"
     "topic write migration/downgrade/versions \n"
     "topic read settings/syslog/get"},
    {"Media",
     "topic read settings/audio/get \n"
     "topic read settings/video/get \n"
     "topic read settings/osd/get \n"
     "topic read settings/facedetection/get \n"
     "topic read settings/motiondetection/get \n"
     "topic read settings/syslog/get \n"
     "topic read events/call \n"
     "topic read events/daytime/started \n"
     "topic read events/nighttime/started \n"
     "topic write events/syslog \n"
     "topic write events/motion \n"
     "topic write events/motion_state \n"
     "topic readwrite controls/infrared"},
    {"Pictora",
     "topic read iot/requests/snapshot \n"
     "topic read events/# \n"
     "topic read settings/syslog/get \n"
     "topic write iot/responses/snapshot \n"
     "topic write events/syslog \n"
     "topic settings/video/get"},
    {"Marlisk",
     "topic read settings/# \n"
     "topic read controls/system/# \n"
     "topic read users/list/rtsp \n"
     "topic read datetime/current/set \n"
     "topic read settings/syslog/get \n"
     "topic readwrite route/# \n"
     "topic readwrite vlan/# \n"
     "topic readwrite events/daytime/started \n"
     "topic readwrite events/nighttime/started \n"
     "topic write users/list/retrieve/rtsp \n"
     "topic write sysconfig/answers \n"
     "topic write events/syslog"},
    {"Chimora",
     "topic readwrite sound/# \n"
     "topic read settings/audionotify/get \n"
     "topic read settings/wiegandreader/get \n"
     "topic read events/# \n"
     "topic read settings/syslog/get \n"
     "topic write events/syslog\n"},
    {"Quenta",
     "topic readwrite settings/# \n"
     "topic readwrite device/# \n"
     "topic readwrite events/# \n"
     "topic readwrite aliases/# \n"
     "topic readwrite apart_ranges/# \n"
     "topic read users/# \n"
     "topic write users/add \n"
     "topic write users/update \n"
     "topic write users/delete \n"
     "topic write users/set/password \n"
     "topic write users/list/rights \n"
     "topic write users/list/retrieve \n"
     "topic write users/list/retrieve/rtsp \n"
     "topic readwrite logs/# \n"
     "topic readwrite route/# \n"
     "topic readwrite vlan/# \n"
     "topic readwrite sound/# \n"
     "topic read sysconfig/answers \n"
     "topic readwrite tools/networkutilities/# \n"
     "topic write datetime/current/set \n"
     "topic write updater/camera/chunk/put \n"
     "topic write controls/script/cmd \n"
     "topic write controls/sip/# \n"
     "topic write image/upload \n"
     "topic read updater/camera/chunk/response \n"
     "topic read updater/camera/status \n"
     "topic read controls/script/signal \n"
     "topic read controls/sip/dial \n"
     "topic read events/syslog \n"
     "topic read settings/syslog/get"},
    {"Vultan",
     "topic read settings/facedetection/# \n"
     "topic read events/motion_state \n"
     "topic read controls/infrared \n"
     "topic read settings/syslog/get \n"
     "topic read controls/facedetection \n"
     "topic read events/access \n"
     "topic write events/facedetection/#"},
    {"Onvif",
     "topic read events/motion \n"
     "topic read users/list/rtsp \n"
     "topic read settings/video/get \n"
     "topic read settings/syslog/get \n"
     "topic read settings/common/get \n"
     "topic read settings/ports/get \n"
     "topic write users/list/retrieve/rtsp \n"
     "topic write users/add \n"
     "topic write users/update \n"
     "topic write users/delete \n"
     "topic write users/set/password \n"
     "topic write users/list/rights \n"
     "topic write users/list/retrieve \n"
     "topic write datetime/current/set \n"
     "topic write device/hardreset \n"
     "topic readwrite settings/lan/# \n"
     "topic readwrite settings/time/#"},
    {"Webrenn",
     "topic read settings/security/get \n"
     "topic read events/# \n"
     "topic read settings/syslog/get \n"
     "topic read settings/ports/get \n"
     "topic read users/list \n"
     "topic write events/syslog"},
    {"Calltrel",
     "topic read settings/video/get \n"
     "topic read settings/webrtc/get \n"
     "topic read iot/requests/webrtc_open \n"
     "topic read iot/requests/webrtc_close \n"
     "topic read iot/requests/webrtc_ping \n"
     "topic read iot/requests/webrtc_sdp_get \n"
     "topic read iot/requests/webrtc_ice_candidate \n"
     "topic read events/# \n"
     "topic read settings/syslog/get \n"
     "topic read settings/audioapp/get \n"
     "topic readwrite webrtc/# \n"
     "topic write iot/responses/webrtc_sdp_set \n"
     "topic write iot/responses/webrtc_pong \n"
     "topic write iot/responses \n"
     "topic write events/syslog"},
};

namespace {

// The api, custom and operator templates deny (deny lines are applied before any grant) what
// must stay with the administrators: other users' passwords and changes, and the backup with its
// aliases. The account lists the API and the RTSP server trust ("users/list", "users/list/rtsp")
// are published by the intercom alone: every other account is denied there or reads them only
// (a deny line takes reading as well, so the accounts that read a list get narrower grants).
// A custom user's grants are those its rights name, added to its template when the file is written;
// the topics that carry secrets are taken from every role below the administrator then as well.
const char kAclCustom[] =
    "#role_custom\n"
    "topic deny users/list/rtsp\n"
    "topic deny users/add\n"
    "topic deny users/update\n"
    "topic deny users/delete\n"
    "topic deny users/set/password\n"
    "topic deny users/list/rights\n"
    "topic deny device/backup/get\n"
    "topic deny device/backup/callaliase/get";
// The administrator may read and write everything except two topics, which the deny lines take
// away in both directions. A deny without a wildcard covers just its own topic: users/list cannot
// be read or written, but users/list/retrieve and users/add still fall under the grants of #. The
// lists stay closed even to this role because other programs trust what arrives on them, and a
// forged list would give them false accounts. By the MQTT wildcard rules # does not reach topics
// that begin with a dollar sign, so the broker's own status topics are not part of this grant.
const char kAclAdmin[] =
    "#role_admin\n"
    "topic deny users/list\n"
    "topic deny users/list/rtsp\n"
    "topic read #\n"
    "topic write #";
// A read grant alone, so this role can publish nothing. The + stands for exactly one level and the
// # for any number of levels below it, including none: settings/rtsp/a and settings/rtsp/a/b both
// match, while settings/rtsp itself does not, as it lacks the level that + requires. Widening the
// filter to settings/# would open the settings of every other section to these users.
const char kAclRtsp[] =
    "#role_rtsp\n"
    "topic read settings/rtsp/+/#";
// The deny lines cut holes into the wide grants further down. The read of users/# would include
// users/set/password, and the read of device/# would include device/backup/get; both are closed by
// the denies, while users/list stays readable. Before a wide grant is added here, the topics
// beneath it must be checked and the secret ones denied. Doors can be opened by this role, since
// it may write controls/script/cmd and device/do/set. The marker line ends with a blank that the
// entry in RoleComments does not have, so the two are equal only up to that blank.
const char kAclApi[] =
    "#role_api \n"
    "topic deny users/list/rtsp \n"
    "topic deny users/add \n"
    "topic deny users/update \n"
    "topic deny users/delete \n"
    "topic deny users/set/password \n"
    "topic deny users/list/rights \n"
    "topic deny device/backup/get \n"
    "topic deny device/backup/callaliase/get \n"
    "topic readwrite settings/# \n"
    "topic readwrite device/line/voltage/check \n"
    "topic readwrite device/line/voltage/status \n"
    "topic readwrite events/# \n"
    "topic readwrite aliases/# \n"
    "topic readwrite apart_ranges/# \n"
    "topic readwrite device/hardreset \n"
    "topic readwrite device/ukd/# \n"
    "topic read users/# \n"
    "topic write users/list/retrieve \n"
    "topic write users/list/retrieve/rtsp \n"
    "topic readwrite sound/# \n"
    "topic write datetime/current/set \n"
    "topic write updater/camera/chunk/put \n"
    "topic write controls/script/cmd \n"
    "topic write device/do/refresh \n"
    "topic write device/info/refresh \n"
    "topic write device/di/refresh \n"
    "topic write device/do/set \n"
    "topic write device/backup/request \n"
    "topic write device/backup/set \n"
    "topic read updater/camera/chunk/response \n"
    "topic read updater/camera/status \n"
    "topic read controls/script/signal \n"
    "topic read device/# \n"
    "topic read controls/sip/dial \n"
    "topic read events/syslog";
// clang-format off
// What viewers and operators both read; the literal is joined into both blocks below. The
// sections among them that carry secrets are left out when the ACL file is written.
#define ACL_VIEWER_AND_OPERATOR_READS \
    "topic read settings/display/get\n" \
    "topic read settings/security/get\n" \
    "topic read settings/osd/get\n" \
    "topic read settings/sip/get\n" \
    "topic read settings/audio/get\n" \
    "topic read settings/audioukd/get\n" \
    "topic read settings/audionotify/get\n" \
    "topic read settings/audiortsp/get\n" \
    "topic read settings/ports/get\n" \
    "topic read settings/ukd/get\n" \
    "topic read settings/video/get\n" \
    "topic read settings/deviceio/get\n" \
    "topic read settings/common/get\n" \
    "topic read settings/iot/get\n" \
    "topic read settings/wiegandreader/get\n" \
    "topic read settings/nfcreader/get\n" \
    "topic read settings/lan/get\n" \
    "topic read settings/time/get\n" \
    "topic read settings/photoevents/get\n" \
    "topic read settings/photoevents/ftp/get\n" \
    "topic read settings/syslog/get\n" \
    "topic read settings/updates/ftp/get\n" \
    "topic read settings/backup/get\n" \
    "topic read settings/facedetection/get\n" \
    "topic read settings/incoming/get\n" \
    "topic read settings/webrtc/get\n" \
    "topic read settings/mode/autokeycollection/get\n" \
    "topic read settings/mode/dooropenanykey/get\n" \
    "topic read settings/mode/ukdnotify/get\n" \
    "topic read settings/motiondetection/get\n" \
    "topic read events/#\n" \
    "topic read device/info\n" \
    "topic read users/list\n" \
    "topic read apart_ranges/list\n" \
    "topic read apart_ranges/list/changed\n" \
    "topic read aliases/list\n" \
    "topic read aliases/list/changed\n" \
    "topic read device/di/get\n" \
    "topic read device/do/get\n" \
    "topic read webrtc/pong\n" \
    "topic read webrtc/sdp/set\n" \
    "topic read logs/passing\n" \
    "topic read logs/calling\n" \
    "topic read logs/message\n" \
    "topic read route/list\n" \
    "topic read route/list/changed\n" \
    "topic read vlan/list\n" \
    "topic read vlan/list/changed\n" \
    "topic read vlan/interfaces/list\n"

// There are no deny lines: what is not listed is not granted. The writes ask for data to be
// published again or run a webrtc session, and most pair with a read in the shared list, as
// aliases/list/retrieve does with aliases/list. None of them sets, adds, deletes or clears
// anything, and neither door topic is among them, so a grant of that kind belongs in the
// operator's block. The shared list must keep the newline after its last line: adjacent literals
// are joined as they stand, and without it vlan/interfaces/list would run into the next line's
// topic write.
const char kAclViewer[] =
    "#role_viewer\n"
    ACL_VIEWER_AND_OPERATOR_READS
    "topic write device/info/refresh\n"
    "topic write users/list/retrieve\n"
    "topic write apart_ranges/list/retrieve\n"
    "topic write aliases/list/retrieve\n"
    "topic write device/di/refresh\n"
    "topic write device/do/refresh\n"
    "topic write webrtc/open\n"
    "topic write webrtc/close\n"
    "topic write webrtc/ping\n"
    "topic write webrtc/sdp/get\n"
    "topic write webrtc/ice/candidate\n"
    "topic write logs/passing/retrieve\n"
    "topic write logs/calling/retrieve\n"
    "topic write logs/message/retrieve\n"
    "topic write route/list/retrieve\n"
    "topic write vlan/list/retrieve\n"
    "topic write vlan/interfaces/list/retrieve";
// The sets of the sections whose gets it may not read are left out when the file is written.
const char kAclOperator[] =
    "#role_operator\n"
    "topic deny device/backup/get\n"
    "topic deny device/backup/callaliase/get\n"
    ACL_VIEWER_AND_OPERATOR_READS
    "topic read device/backup/get\n"
    "topic read updater/camera/chunk/response\n"
    "topic read updater/camera/status\n"
    "topic read tools/networkutilities/response\n"
    "topic write settings/sip/volume/set\n"
    "topic write settings/sip/mic_gain/set\n"
    "topic write settings/sip/set\n"
    "topic write settings/audio/set\n"
    "topic write settings/audioukd/set\n"
    "topic write settings/audionotify/set\n"
    "topic write settings/audiortsp/set\n"
    "topic write settings/ports/set\n"
    "topic write settings/ukd/set\n"
    "topic write settings/video/set\n"
    "topic write settings/deviceio/set\n"
    "topic write settings/common/set\n"
    "topic write settings/iot/set\n"
    "topic write settings/wiegandreader/set\n"
    "topic write settings/nfcreader/set\n"
    "topic write settings/nfcsecure/set\n"
    "topic write settings/lan/set\n"
    "topic write settings/time/set\n"
    "topic write settings/photoevents/set\n"
    "topic write settings/photoevents/ftp/set\n"
    "topic write settings/syslog/set\n"
    "topic write settings/updates/ftp/set\n"
    "topic write settings/backup/set\n"
    "topic write settings/facedetection/set\n"
    "topic write settings/incoming/set\n"
    "topic write settings/webrtc/set\n"
    "topic write settings/mode/autokeycollection/set\n"
    "topic write settings/mode/dooropenanykey/set\n"
    "topic write settings/mode/ukdnotify/set\n"
    "topic write settings/motiondetection/set\n"
    "topic write device/info/refresh\n"
    "topic write users/list/retrieve\n"
    "topic write apart_ranges/list/retrieve\n"
    "topic write aliases/list/retrieve\n"
    "topic write device/di/refresh\n"
    "topic write device/do/refresh\n"
    "topic write webrtc/open\n"
    "topic write webrtc/close\n"
    "topic write webrtc/ping\n"
    "topic write webrtc/sdp/get\n"
    "topic write webrtc/ice/candidate\n"
    "topic write logs/passing/retrieve\n"
    "topic write logs/calling/retrieve\n"
    "topic write logs/message/retrieve\n"
    "topic write route/list/retrieve\n"
    "topic write vlan/list/retrieve\n"
    "topic write vlan/interfaces/list/retrieve\n"
    "topic write controls/sip/dial\n"
    "topic write controls/sip/cancel\n"
    "topic write controls/sip/dial/alias\n"
    "topic write controls/sip/cancel/alias\n"
    "topic write settings/iot/certs/renew\n"
    "topic write datetime/current/set\n"
    "topic write apart_ranges/add\n"
    "topic write apart_ranges/update\n"
    "topic write apart_ranges/delete\n"
    "topic write apart_ranges/delete/all\n"
    "topic write aliases/add\n"
    "topic write aliases/update\n"
    "topic write aliases/delete\n"
    "topic write aliases/delete/all\n"
    "topic write device/do/set\n"
    "topic write controls/script/cmd\n"
    "topic write sound/message\n"
    "topic write device/backup/request\n"
    "topic write updater/camera/chunk/put\n"
    "topic write device/hardreset\n"
    "topic write logs/passing/clear\n"
    "topic write logs/calling/clear\n"
    "topic write tools/networkutilities/request\n"
    "topic write route/list/add\n"
    "topic write route/list/update\n"
    "topic write route/list/delete\n"
    "topic write vlan/list/add\n"
    "topic write vlan/list/update\n"
    "topic write vlan/list/delete";
// clang-format on

}  // namespace

// Returns a pointer to constant text that lives as long as the program; the caller must not free
// it and copies it to add lines. None of the six templates ends with a newline, so whatever is
// appended needs one in front, or it becomes part of the last topic. A new role needs three things
// that agree: its template with a marker line at the head, a case here and an entry in
// RoleComments with the same marker.
const char* RoleAclTemplate(int role) {
    switch (role) {
        // This block holds deny lines alone and grants nothing by itself. They matter once the
        // user's rights are added: a right that brings a grant as wide as users/# still does not
        // open users/add or the password topic.
        case kRoleCustomUser:
            return kAclCustom;
        case kRoleAdmin:
            return kAclAdmin;
        case kRoleRtspUser:
            return kAclRtsp;
        case kRoleApiUser:
            return kAclApi;
        case kRoleViewer:
            return kAclViewer;
        // The operator starts from the same reads as the viewer, so a line added to the shared
        // list reaches both roles. Its own part adds the writes that change settings, aliases,
        // apartment ranges, routes and vlans, that open doors and that start calls. The users/
        // topics stay out of those writes apart from users/list/retrieve, so an operator can ask
        // for the list but cannot change an account.
        case kRoleOperator:
            return kAclOperator;
        default:
            // An unknown role gets null and not some weaker block, so it receives no grants by
            // accident. The caller must test for this before making a string of the result.
            return nullptr;
    }
}

// The way back from the ACL text to the role: the marker is a comment line to the broker, which
// skips it, but it still tells a reader of the file which block it has before it. Each text must
// match the head of its template, so #role_viewer has to be changed in both places at once. The
// entries are tied to their roles by value and not by position, so their order is free. The count
// comes from the header: more entries than it allows stop the build, while fewer leave empty ones
// at the end without an error.
const RoleComment RoleComments[kRoleCommentCount] = {
    {"#role_admin", kRoleAdmin},   {"#role_operator", kRoleOperator},
    {"#role_viewer", kRoleViewer}, {"#role_rtsp", kRoleRtspUser},
    {"#role_api", kRoleApiUser},   {"#role_custom", kRoleCustomUser},
};
