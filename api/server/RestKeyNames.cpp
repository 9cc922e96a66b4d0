/*
 * Turns the member name an intercom section uses into the key a REST client knows, so that an
 * error body can name the field the client sent. RestKeyOf picks the row of kSections whose
 * setTopic matches, then searches that section's own table for the member. RestKeyDetail puts the
 * result in quotes for the error text. The tables are constant and nothing is stored between
 * calls, so the functions may be called in any order.
 */
#include "api/server/RestKeyNames.h"

#include <cstring>

namespace {

// Both pointers refer to string literals, which live as long as the program, so a pair owns
// nothing and can be copied freely.
struct KeyName {
    const char* member;
    const char* restKey;
};

// The key arrays have no end marker, so count is the only bound the search in RestKeyOf has.
struct SectionKeys {
    TopicId setTopic;
    const KeyName* keys;
    size_t count;
};

// Names are compared exactly and with case, so a row must spell the member just as the refusal
// gives it.
const KeyName kWebrtc[] = {
    {"stunAddress", "stun_address"},
    {"stunUsername", "stun_username"},
    {"stunPassword", "stun_password"},
};

// The ticker text and the three lines are one member on the intercom.
const KeyName kDisplay[] = {
    {"welcomeDisplay", "welcome_display"},
    {"displayMessage", "text"},
    {"language", "lang"},
    {"adminPassword", "admin_password"},
    {"changeLineTimeout", "changeLineTimeout"},
    {"changeSymbolTimeout", "changeSymbolTimeout"},
};

// Only "file" changes here, to "filename". The rows that map a name to itself give the same answer
// as the fallback in RestKeyOf.
const KeyName kUpdatesFtp[] = {
    {"address", "address"}, {"user", "user"},     {"password", "password"},
    {"dir", "dir"},         {"file", "filename"},
};

const KeyName kPhotoEventsFtp[] = {
    {"address", "address"},
    {"user", "user"},
    {"password", "password"},
    {"dir", "dir"},
};

// The DTMF block's members of the common section.
const KeyName kCommon[] = {
    {"enteredNumberTimeoutSecs", "display_typed_number_time"},
    {"backlightPeriodSecs", "backlight_keypad_time"},
    {"ringingDurationMaxSecs", "dial_out_time"},
    {"callDurationMaxSecs", "max_call_time"},
    {"accelerometerSensitivity", "accelerometer_sensitivity"},
    {"dtmfCodeLen", "code_length"},
    {"dtmfCode1", "code1"},
    {"dtmfCode2", "code2"},
    {"dtmfCode3", "code3"},
    {"dtmfOutMode", "out_mode"},
    {"dtmfOutCode", "out_code"},
    {"internalDtmfEnabled", "internal_dtmf_enabled"},
};

// One section behind the SIP, analog and WebRTC audio routes.
const KeyName kAudioApp[] = {
    {"sipMic", "sip_mic_sensitivity"},
    {"sipVolume", "sip_volume"},
    {"sipIncomingVolume", "sip_incoming_volume"},
    {"ukdMic", "analog_mic_sensitivity"},
    {"ukdVolume", "analog_volume"},
    {"sipProxyVolume", "proxy_handset_speaker_volume"},
    {"ignoreCustomUkdAudioSettings", "ignore_custom_analog_audio_settings"},
    {"webrtcMic", "webrtc_mic_sensitivity"},
};

// "volume" and "mic" also occur in other tables, so a member is only unique together with its
// topic. The mixed case of "VQEMode" and "anr" has to stay, as the comparison is case-sensitive.
const KeyName kSystemAudio[] = {
    {"volume", "volume"},
    {"mic", "mic_sensitivity"},
    {"VQEMode", "vqe_mode"},
    {"EchoMode", "echo_mode"},
    {"AutoMicGain", "auto_mic_gain_enabled"},
    {"anr", "active_noise_reduction_enabled"},
    {"EchoParamLine", "echo_param_line"},
};

// "volume" becomes "notify_speaker_volume" here but stays "volume" in kSystemAudio, which is why
// the tables can't be merged into one.
const KeyName kNotifyAudio[] = {
    {"volume", "notify_speaker_volume"},
    {"enableEndConversationSound", "enable_end_conversation_sound"},
};

const KeyName kRtspAudio[] = {
    {"codec", "codec"},
    {"mic", "mic_sensitivity"},
};

// The output scripts behind the output logic route.
const KeyName kDeviceIo[] = {
    {"out0", "relay1"},
    {"out1", "relay2"},
    {"out2", "relay3"},
};

const KeyName kOsd[] = {
    {"showName", "show_name"},         {"dateTimePosition", "datetime_position"},
    {"namePosition", "name_position"}, {"showDateTime", "show_datetime"},
    {"dateFormat", "date_format"},     {"use24hClock", "use_24h_clock"},
    {"priorityRow", "priority_row"},
};

const KeyName kPorts[] = {
    {"rtspPort", "rtsp_port"},
    {"httpPort", "http_port"},
    {"httpsPort", "https_port"},
};

// Dropping the "typeWiegand" row would show the client that internal name instead of "type".
const KeyName kWiegand[] = {
    {"typeWiegand", "type"},
    {"muteNotifications", "mute_notifications"},
    {"reverseDataOrder", "reverse_data_order"},
    {"ledMode", "led_mode"},
};

const KeyName kSyslog[] = {
    {"server", "address"},
};

// The main network's query keys.
const KeyName kLan[] = {
    {"dhcpEnabled", "BootProto"},
    {"ip", "IPAddress"},
    {"broadcast", "Broadcast"},
    {"netmask", "SubnetMask"},
    {"mtu", "MTU"},
    {"gateway", "DefaultGateway"},
    {"primaryDNS", "DNSServer1"},
    {"secondaryDNS", "DNSServer2"},
    {"vpnEnabled", "VPNEnabled"},
    {"user", "VPNUser"},
    {"password", "VPNPassword"},
    {"mppeEnabled", "MPPEEnabled"},
    {"serverAddress", "VPNServer"},
    {"lcpEchoInterval", "LCPEchoInterval"},
    {"lcpEchoFailure", "LCPEchoFailure"},
    {"firewallEnabled", "firewall_enabled"},
    {"ipList", "white_list"},
};

// The date set by hand, sent beside the time section.
const KeyName kDateTime[] = {
    {"customDateTime", "custom_datetime"},
};

// Taking the array by reference lets the compiler deduce N, so the count follows the table when
// rows are added: kPorts gives 3. A plain pointer parameter would lose the length.
template <size_t N>
constexpr SectionKeys Section(TopicId setTopic, const KeyName (&keys)[N]) {
    return {setTopic, keys, N};
}
// A new table has no effect until it is listed here with the topic its section is set on.
const SectionKeys kSections[] = {
    Section(TOPIC_SETTINGS_WEBRTC_SET, kWebrtc),
    Section(TOPIC_SETTINGS_DISPLAY_SET, kDisplay),
    Section(TOPIC_SETTINGS_UPDATES_FTP_SET, kUpdatesFtp),
    Section(TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, kPhotoEventsFtp),
    Section(TOPIC_SETTINGS_LAN_SET, kLan),
    Section(TOPIC_SETTINGS_COMMON_SET, kCommon),
    Section(TOPIC_SETTINGS_AUDIOAPP_SET, kAudioApp),
    Section(TOPIC_SETTINGS_AUDIO_SET, kSystemAudio),
    Section(TOPIC_SETTINGS_AUDIONOTIFY_SET, kNotifyAudio),
    Section(TOPIC_SETTINGS_AUDIORTSP_SET, kRtspAudio),
    Section(TOPIC_SETTINGS_DEVICEIO_SET, kDeviceIo),
    Section(TOPIC_SETTINGS_OSD_SET, kOsd),
    Section(TOPIC_SETTINGS_PORTS_SET, kPorts),
    Section(TOPIC_SETTINGS_WIEGANDREADER_SET, kWiegand),
    Section(TOPIC_SETTINGS_SYSLOG_SET, kSyslog),
    Section(TOPIC_DATETIME_CURRENT_SET, kDateTime),
};

}  // namespace

// A linear search, first by topic and then by member; the first matching pair wins. With
// TOPIC_SETTINGS_LAN_SET, "primaryDNS" gives "DNSServer1".
std::string RestKeyOf(TopicId setTopic, const std::string& member) {
    for (const SectionKeys& section : kSections) {
        if (section.setTopic != setTopic) {
            continue;
        }
        for (size_t i = 0; i < section.count; ++i) {
            // The std::string on the left makes this a comparison of characters, not of pointers.
            if (member == section.keys[i].member) {
                return section.keys[i].restKey;
            }
        }
    }
    // Reached for an unlisted topic as well as for an unlisted member, so a key that needs no
    // translation can be left out of the tables.
    return member;
}

std::string RestKeyDetail(TopicId setTopic, const std::string& member) {
    // The empty name is tested first, since it would otherwise come out as a pair of quotes with
    // nothing between them. "stunAddress" of the WebRTC section gives 'stun_address' with its
    // quotes.
    return member.empty() ? std::string() : "'" + RestKeyOf(setTopic, member) + "'";
}
