// The main network section as key=value text, changed by the URL's query parameters, and the
// firewall in JSON.
#include <cstdint>
#include <string>

#include "api/converters/ApiTimeSettings.h"
#include "api/converters/SecretText.h"
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/handlers/HandlerSupport.h"
#include "api/server/ApiErrors.h"
#include "api/server/TextUtilities.h"
#include "shared/settings/NetworkSettingsModel.h"

namespace {

// The VPN texts' room in the intercom's record, terminator excluded.
constexpr size_t kMaxText = sizeof(NetworkSettingsRecord::user) - 1;
// Bound on LCPEchoInterval times LCPEchoFailure, tested once all parameters are applied: 30 and 2
// give 60 and pass, 30 and 3 give 90 and are refused.
constexpr uint32_t kMaxLcpProduct = 60;

// The word for off is "none", not "no". ReadYesNone takes the same two words, so a value printed
// by MainNetworkAnswer can be sent back unchanged.
const char* YesNone(bool on) {
    return on ? "yes" : "none";
}

// The match is exact, case included, and a refused value leaves the flag as it was.
bool ReadYesNone(const std::string& value, bool& on) {
    if (value != "yes" && value != "none") {
        return false;
    }
    on = value == "yes";
    return true;
}

// Both bounds are inclusive, and out is written only on success. The unsigned comparison also
// catches negative numbers: -1 becomes 4294967295 and fails an upper bound of 30 or 60.
bool ReadRange(const std::string& value, uint32_t low, uint32_t high, int32_t& out) {
    int32_t number = 0;
    if (!ParseIntChecked(value, number) || static_cast<uint32_t>(number) < low ||
        static_cast<uint32_t>(number) > high) {
        return false;
    }
    out = number;
    return true;
}

// The VPN account goes into the PPP options file: no blanks, quotes or control characters.
bool IsPlainCredential(const std::string& value) {
    // The length is counted in bytes and must leave room for the terminator in the record. An
    // empty value passes this test and the next one.
    if (value.size() > kMaxText || !HasNoControlCharacters(value)) {
        return false;
    }
    return value.find_first_of(" \"'") == std::string::npos;
}

// Puts one query parameter into the caller's copy of the section. False means a bad value or an
// unknown name alike; the caller then names the parameter and drops the copy, with whatever
// earlier parameters had already changed in it.
bool ApplyLanPair(ApiLanSettings& lan, const std::string& name, const std::string& value) {
    if (name == "BootProto") {
        if (value != "dhcp" && value != "none") {
            return false;
        }
        lan.dhcpEnabled = value == "dhcp";
        return true;
    }
    if (name == "IPAddress" || name == "Broadcast" || name == "SubnetMask" ||
        name == "DefaultGateway") {
        if (!IsValidIpv4Address(value)) {
            return false;
        }
        // The last branch can only be DefaultGateway, because the condition above lets in just
        // these four names. A name added there needs its own branch here, or it would overwrite
        // the gateway.
        std::string& field = name == "IPAddress"    ? lan.ip
                             : name == "Broadcast"  ? lan.broadcast
                             : name == "SubnetMask" ? lan.netmask
                                                    : lan.gateway;
        field = value;
        return true;
    }
    if (name == "MTU") {
        return ReadRange(value, NetworkSettingsModel::kMtuMin, NetworkSettingsModel::kMtuMax,
                         lan.mtu);
    }
    if (name == "DNSServer1" || name == "DNSServer2") {
        // The name servers are written into the resolver configuration.
        if (!value.empty() && !IsValidIpv4Address(value)) {
            return false;
        }
        (name == "DNSServer1" ? lan.primaryDNS : lan.secondaryDNS) = value;
        return true;
    }
    if (name == "VPNEnabled") {
        return ReadYesNone(value, lan.vpnEnabled);
    }
    if (name == "MPPEEnabled") {
        return ReadYesNone(value, lan.mppeEnabled);
    }
    if (name == "VPNUser") {
        if (!IsPlainCredential(value)) {
            return false;
        }
        lan.user = value;
        return true;
    }
    if (name == "VPNPassword") {
        if (!IsPlainCredential(value)) {
            return false;
        }
        // The stored password goes in with the new value because the result depends on both. The
        // answer prints this field through ShownSecret, so what a client read is not simply the
        // password.
        lan.password = KeptSecret(value, lan.password);
        return true;
    }
    if (name == "VPNServer") {
        // The server is held to the same rule as an NTP pool name.
        if (!ApiTimeSettings::IsValidNtpPool(value)) {
            return false;
        }
        lan.serverAddress = value;
        return true;
    }
    if (name == "LCPEchoInterval") {
        // Zero is allowed here and for LCPEchoFailure. Their product is left to OnSetMainNetwork,
        // since the other value of the pair may not have been applied yet.
        return ReadRange(value, 0, 30, lan.lcpEchoInterval);
    }
    if (name == "LCPEchoFailure") {
        return ReadRange(value, 0, 60, lan.lcpEchoFailure);
    }
    // An unknown name refuses the whole request instead of being skipped.
    return false;
}

}  // namespace

// Starts as a 500 and becomes a 200 only when the text is complete, so a section that is not valid
// yet is answered with the error status and no values.
HttpResponse ApiController::MainNetworkAnswer(const ApiLanSettings& lan) {
    HttpResponse response = StartText(500);
    if (!lan.IsValid()) {
        return response;
    }
    std::string text;
    text += "BootProto=" + std::string(lan.dhcpEnabled ? "dhcp" : "none") + "\n";
    text += "IPAddress=" + lan.ip + "\n";
    text += "Broadcast=" + lan.broadcast + "\n";
    text += "SubnetMask=" + lan.netmask + "\n";
    text += "MTU=" + std::to_string(static_cast<uint32_t>(lan.mtu)) + "\n";
    text += "DefaultGateway = " + lan.gateway + "\n";
    text += "DNSServer1=" + lan.primaryDNS + "\n";
    text += "DNSServer2=" + lan.secondaryDNS + "\n";
    text += "VPNEnabled=" + std::string(YesNone(lan.vpnEnabled)) + "\n";
    text += "VPNUser=" + lan.user + "\n";
    text += "VPNPassword=" + ShownSecret(lan.password) + "\n";
    text += "VPNServer=" + lan.serverAddress + "\n";
    text += "MPPEEnabled=" + std::string(YesNone(lan.mppeEnabled)) + "\n";
    text += "LCPEchoInterval=" + std::to_string(static_cast<uint32_t>(lan.lcpEchoInterval)) + "\n";
    text += "LCPEchoFailure=" + std::to_string(static_cast<uint32_t>(lan.lcpEchoFailure)) + "\n";
    response.status = 200;
    response.SetBody(text);
    return response;
}

// Nothing is read from the cache here. The work sits in the callback, which runs when the
// section's turn comes, so it starts from the values left by the change before it.
SectionChange ApiController::OnSetMainNetwork(HttpRequest& /*request*/) {
    HttpResponse response = StartText(500);
    return SectionChange::InTurn([this, response](const HttpRequest& asked,
                                                  LaterVerdict& later) mutable -> HttpResponse {
        // All edits go to this copy: a refusal at any later step leaves the cached section as it
        // was.
        ApiLanSettings copy = settingsCache_->GetLanSettings();
        if (!copy.IsValid()) {
            return response;
        }
        // The route takes query parameters only: a body would change nothing and be answered
        // 204.
        if (asked.query.empty() && !asked.body.empty()) {
            response.status = 400;
            response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, "query expected"));
            return response;
        }
        for (const auto& [name, value] : asked.query) {
            if (!ApplyLanPair(copy, name, value)) {
                response.status = 400;
                response.SetBody(
                    MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, "'" + name + "'"));
                return response;
            }
        }
        // The test covers the merged pair, even when only one value was sent: a cached interval of
        // 30 with a new failure count of 3 gives 90 and is refused. The 64-bit product cannot
        // wrap, whatever the cached values are.
        if (static_cast<uint64_t>(static_cast<uint32_t>(copy.lcpEchoInterval)) *
                static_cast<uint32_t>(copy.lcpEchoFailure) >
            kMaxLcpProduct) {
            response.status = 400;
            // The detail names LCPEchoFailure if the request sent it, also when both were sent,
            // and LCPEchoInterval otherwise.
            response.SetBody(MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS,
                                                     asked.query.count("LCPEchoFailure") != 0
                                                         ? "'LCPEchoFailure'"
                                                         : "'LCPEchoInterval'"));
            return response;
        }
        const SettingsVerdict verdict =
            settingsCache_->SetLanSettings(copy, later.By(UserOf(asked)));
        return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS));
    });
}

// The firewall settings are members of the same LAN section as the addresses, so the whole section
// is copied, patched from the JSON body and sent back. A change made from anything but the current
// section would undo other network settings.
SectionChange ApiController::OnSetFirewall(HttpRequest& /*request*/) {
    return SectionChange::InTurn(
        [this](const HttpRequest& asked, LaterVerdict& later) mutable -> HttpResponse {
            return PatchCopy(
                later, StartText(500), settingsCache_->GetLanSettings(),
                [&](ApiLanSettings& copy, RefusedKey& refused) {
                    return copy.FirewallFromRestJson(asked.body, refused);
                },
                // The rest of the section comes from the cache: nothing to send before it arrived.
                [&](const ApiLanSettings& copy) {
                    return copy.IsValid()
                               ? settingsCache_->SetLanSettings(copy, later.By(UserOf(asked)))
                               : SettingsCache::NoSection();
                },
                API_ERROR_WRONG_PARAMETERS);
        });
}
