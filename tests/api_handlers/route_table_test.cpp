// The whole route table in registration order, what the router answers outside it, and the path
// parameter reader.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ConcretePath.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Checks the controller's registered routes against a hand-written table, then sends requests to
// see how the router answers outside it and without the rights. The table is compared as a whole,
// so a route added, dropped or moved in the controller has to be changed here at the same place.
// Path parts that start with a colon are parameters, which Concrete fills in before matching.
// UPLOAD entries are not an HTTP method; each one here stands beside a POST of the same path.
// Requests go straight to HandleRequest, without a network.
const ApiController::Registrations kRoutes = {
    // Apartment (17)
    {"POST", "/apartments"},
    {"GET", "/apartments/:apartmentId"},
    {"PATCH", "/apartments/:apartmentId"},
    {"DELETE", "/apartments/:apartmentId"},
    {"DELETE", "/apartments"},
    {"GET", "/apartments"},
    {"POST", "/apartments/:apartmentId/rfids"},
    {"DELETE", "/rfids_apartment"},
    {"DELETE", "/apartments/:apartmentId/rfids"},
    {"PATCH", "/settings/apartments/apply"},
    {"POST", "/apartments/:apartmentId/codes"},
    {"DELETE", "/codes_apartment"},
    {"DELETE", "/apartments/:apartmentId/codes"},
    {"GET", "/settings/analog/line_voltage/start/:number"},
    {"GET", "/settings/analog/line_voltage/stop"},
    {"GET", "/settings/analog/line_voltage/range/start/:startNum/end/:endNum/timeout/:timeout"},
    {"GET", "/analog_handset_status/:number"},
    // Rfid (8)
    {"POST", "/rfids"},
    {"POST", "/rfids_pack"},
    {"GET", "/rfids/:rfid"},
    {"PATCH", "/rfids/:rfid"},
    {"DELETE", "/rfids/:rfid"},
    {"GET", "/rfids"},
    {"GET", "/rfids_apartment"},
    {"GET", "/rfids_all"},
    // Code (8)
    {"POST", "/codes"},
    {"POST", "/codes_pack"},
    {"GET", "/codes/:code"},
    {"PATCH", "/codes/:code"},
    {"DELETE", "/codes/:code"},
    {"GET", "/codes"},
    {"GET", "/codes_apartment"},
    {"GET", "/codes_all"},
    // ApartmentRange (5)
    {"POST", "/apart_ranges"},
    {"GET", "/apart_ranges"},
    {"DELETE", "/apart_ranges"},
    {"GET", "/apart_ranges/:houseId/start/:startNum/end/:endNum"},
    {"DELETE", "/apart_ranges/:houseId/start/:startNum/end/:endNum"},
    // Network (8)
    {"GET", "/vlans"},
    {"POST", "/vlans"},
    {"DELETE", "/vlans/:number"},
    {"GET", "/routes"},
    {"POST", "/routes"},
    {"DELETE", "/routes"},
    {"GET", "/network_utility/timeout/:timeout"},
    {"POST", "/network_utility/timeout/:timeout"},
    // Door (6)
    {"POST", "/doors/:doorId/open"},
    {"GET", "/doors/:doorId"},
    {"PATCH", "/doors/:doorId"},
    {"GET", "/doors"},
    {"PATCH", "/doors/:doorId/param"},
    {"GET", "/doors/:doorId/param"},
    // Settings (66)
    {"PATCH", "/settings/door_left_open_timeout"},
    {"GET", "/settings/video"},
    {"PATCH", "/settings/video"},
    {"GET", "/settings/motion_detection"},
    {"PATCH", "/settings/motion_detection"},
    {"GET", "/settings/audio/system"},
    {"GET", "/settings/audio/sip"},
    {"GET", "/settings/audio/analog"},
    {"GET", "/settings/audio/webrtc"},
    {"GET", "/settings/audio/notify_speaker_volume"},
    {"GET", "/settings/audio/notify/end_conversation"},
    {"GET", "/settings/audio/rtsp"},
    {"GET", "/settings/security/password_policy"},
    {"PATCH", "/settings/audio/sip"},
    {"PATCH", "/settings/audio/analog"},
    {"PATCH", "/settings/audio/system"},
    {"PATCH", "/settings/audio/webrtc"},
    {"PATCH", "/settings/security/password_policy"},
    {"PATCH", "/settings/audio/notify_speaker_volume"},
    {"PATCH", "/settings/audio/notify/end_conversation"},
    {"PATCH", "/settings/audio/rtsp"},
    {"GET", "/settings/face_detection"},
    {"PATCH", "/settings/face_detection"},
    {"PATCH", "/settings/wiegand"},
    {"PATCH", "/settings/nfc_reader"},
    {"PATCH", "/settings/mifare_sl3"},
    {"GET", "/configuration"},
    {"PATCH", "/configuration"},
    {"GET", "/sip"},
    {"PATCH", "/sip"},
    {"PATCH", "/sip/separate"},
    {"POST", "/settings/account"},
    {"DELETE", "/settings/account"},
    {"PATCH", "/settings/account/password"},
    {"PATCH", "/settings/account/rights"},
    {"GET", "/settings/account"},
    {"GET", "/main_network"},
    {"PATCH", "/main_network"},
    {"PATCH", "/firewall"},
    {"GET", "/firewall"},
    {"PATCH", "/ports"},
    {"GET", "/ports"},
    {"PATCH", "/settings/ble"},
    {"GET", "/settings/ble"},
    {"PATCH", "/settings/display"},
    {"PATCH", "/settings/ntp"},
    {"PATCH", "/settings/dtmf"},
    {"PATCH", "/settings/sos"},
    {"PATCH", "/settings/concierge"},
    {"PATCH", "/settings/external"},
    {"PATCH", "/settings/call"},
    {"PATCH", "/settings/incoming_call"},
    {"PATCH", "/settings/syslog"},
    {"PATCH", "/settings/ftp/image"},
    {"PATCH", "/settings/ftp/update"},
    {"PATCH", "/settings/ftp/backup"},
    {"PATCH", "/settings/disable_notifications"},
    {"PATCH", "/settings/webrtc"},
    {"GET", "/settings/osd"},
    {"PATCH", "/settings/osd"},
    {"GET", "/settings/analog"},
    {"PATCH", "/settings/analog"},
    {"GET", "/settings/fill_analog_tables"},
    {"POST", "/settings/fill_analog_tables"},
    {"GET", "/settings/discrete_output_logic"},
    {"PATCH", "/settings/discrete_output_logic"},
    // Action (44)
    {"GET", "/intercom/check_status"},
    {"GET", "/reg_status"},
    {"POST", "/reboot"},
    {"POST", "/reset"},
    {"GET", "/version"},
    {"POST", "/settings/image"},
    {"UPLOAD", "/settings/image"},
    {"POST", "/firmware/update"},
    {"POST", "/emergency/start_playback"},
    {"POST", "/emergency/stop_playback"},
    {"POST", "/settings/backup"},
    {"POST", "/settings/restore"},
    {"POST", "/custom/start/:doorId"},
    {"POST", "/custom/start"},
    {"POST", "/extreme/start/:doorId"},
    {"POST", "/extreme/start"},
    {"POST", "/custom/stop/:doorId"},
    {"POST", "/extreme/stop/:doorId"},
    {"POST", "/custom/stop"},
    {"POST", "/extreme/stop"},
    {"POST", "/autokeycollection/start"},
    {"POST", "/autokeycollection/stop"},
    {"POST", "/door_open_any_key/start"},
    {"POST", "/door_open_any_key/stop"},
    {"POST", "/free_passage/start"},
    {"POST", "/free_passage/stop"},
    {"POST", "/ukd_notify_mode/stop"},
    {"POST", "/ukd_notify_mode/start/repeats/:repeatsNum/cycles/:cyclesNum/with_dial/:withDialNum"},
    {"GET", "/operating_mode"},
    {"POST", "/call/start"},
    {"POST", "/call/stop"},
    {"GET", "/log/system"},
    {"POST", "/log/system"},
    {"GET", "/log/calling"},
    {"GET", "/log/passing"},
    {"GET", "/aliases/export"},
    {"POST", "/aliases/import"},
    {"UPLOAD", "/aliases/import"},
    {"GET", "/aliases/settings/export"},
    {"POST", "/aliases/settings/import"},
    {"UPLOAD", "/aliases/settings/import"},
    {"POST", "/settings/sound_notify/:sound_name"},
    {"UPLOAD", "/settings/sound_notify/:sound_name"},
    {"DELETE", "/settings/sound_notify/:sound_name"},
};

using api_handlers_test::Concrete;

// The router, the controller and its cache are real, but neither the listener nor the connection
// is started, so what a request needs must be put in place by SetUp.
class RouteTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The controller is built before this runs, since member initialisers come before SetUp,
        // so the password file has to be read after construction. Passwords come from the file and
        // roles from the user list below.
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << "api:pw\nop:pw\n";
        // Both users can log in with pw; role 40 is let through to the routes and role 100 gets
        // 403.
        const std::string list = R"([{"name":"api","role":40,"rights":0},)"
                                 R"({"name":"op","role":100,"rights":0}])";
        // Hands the list to the cache directly, as the broker's message callback would, because
        // the connection here is not running.
        controller_->Settings().OnMessage("users/list", list.c_str(),
                                          static_cast<int>(list.size()));
    }

    // An empty user name leaves the authorization empty, which is how the 401 case is made. Both
    // users share the password pw, so the name alone picks the role.
    HttpResponse Request(const std::string& method, const std::string& path,
                         const std::string& user = "api") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.authorization = user.empty() ? "" : MakeBasicAuthToken(user, "pw");
        return router_->HandleRequest(request);
    }

    // The order matters: router_ takes server_, and controller_ takes router_ and connection_.
    // With root_ first, the scratch directory outlives the controller.
    ScratchRoot root_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_ =
        std::make_unique<ApiController>(router_, connection_);
};

TEST_F(RouteTableTest, RegistersEveryRouteInOrder) {
    // The comparison covers order as well as content. A route that moved fails here even if
    // requests still find it.
    EXPECT_EQ(kRoutes, controller_->RegisteredRoutes());
    size_t uploads = 0;
    for (const auto& [method, path] : kRoutes) {
        // These entries are counted and not matched, as MatchRoute is asked for real HTTP methods.
        // The count below keeps the skip from hiding a lost one.
        if (method == "UPLOAD") {
            ++uploads;
            continue;
        }
        ParamMap parameters;
        HttpDispatcher handler;
        // This proves that the path with its parameters filled in finds some handler under /v1.
        // Which handler it is and what parameters holds are not checked.
        EXPECT_TRUE(router_->MatchRoute("/v1" + Concrete(path), method, parameters, handler))
            << method << " " << path;
    }
    // With the start-up's own camera picture route, 163.
    EXPECT_EQ(162u, kRoutes.size());
    EXPECT_EQ(4u, uploads);
}

TEST_F(RouteTableTest, PathsAndMethodsWithoutARouteGetTheRouters404) {
    // The path exists for POST alone, so the wrong method gives 404 and not 405. The next two get
    // the same answer for an unregistered method and for a prefix other than /v1.
    EXPECT_EQ(404, Request("GET", "/v1/doors/2/open").status);
    EXPECT_EQ(404, Request("PUT", "/v1/doors").status);
    EXPECT_EQ(404, Request("GET", "/v2/doors").status);
    // The path is now a registered one, so these two come from the user: op is known but has the
    // wrong role, and a request without a login stops at 401.
    EXPECT_EQ(403, Request("GET", "/v1/doors", "op").status);
    EXPECT_EQ(401, Request("GET", "/v1/doors", "").status);
}

// Parsing reads from the front: a leading blank and a sign are taken, and text after the digits is
// dropped, so 3abc gives 3. Without a leading number, or with the parameter absent, the function
// returns false.
TEST(GetIntParameter, ReadsTheLeadingSignedNumber) {
    // The last four stand at the edges of a 32-bit signed integer: 2147483647 and -2147483648 are
    // read, while 2147483648 and the eleven-digit number are refused instead of wrapping.
    const ParamMap parameters = {{"a", "3"},           {"b", " 7"},         {"c", "3abc"},
                                 {"d", "-2"},          {"e", "abc"},        {"f", ""},
                                 {"g", "12345678901"}, {"h", "2147483647"}, {"i", "-2147483648"},
                                 {"j", "2147483648"}};
    const struct {
        const char* name;
        bool found;
        int32_t value;
    } cases[] = {
        {"a", true, 3},         {"b", true, 7},  {"c", true, 3},        {"d", true, -2},
        {"e", false, 0},        {"f", false, 0}, {"g", false, 0},       {"h", true, 2147483647},
        {"i", true, INT32_MIN}, {"j", false, 0}, {"missing", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is a value none of the cases yields, so the check after the call shows that a failed
        // read leaves the caller's variable as it was.
        int32_t value = 99;
        EXPECT_EQ(c.found, GetIntParameter(parameters, c.name, value));
        EXPECT_EQ(c.found ? c.value : 99, value);
    }
}

}  // namespace
