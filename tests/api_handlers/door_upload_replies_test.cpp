// What the door and upload routes answer for each outcome of the program that carries them out:
// taken, refused, silent (no verdict in time) and not sent, status and body. Unlike a settings
// change, a refusal there is the keeper's own fault: 500, not 400.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_handlers/ControllerOnBroker.h"

namespace {

// The name has to match both the "api:pw" line given to StartController and the Basic token built
// in Call, since the cases expect the route's own status and not a refused login.
const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0}])";
// Reply to an open command: the relay list with Relay 1 at state 1, which the taken case for door
// 1 turns into a 204.
const char kRelays[] =
    R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},{"name":"Relay 3","state":1}])";
const char kInternal[] = R"({"error":{"message":"Internal error","code":8}})";
// The two raw literals join into one string, and the test compares the body with it exactly, so a
// change of wording in the reply has to be made here too.
const char kUnconfirmed[] =
    R"({"error":{"message":"Internal error, the change was sent and is not confirmed: read it )"
    R"(back before sending it again","code":8}})";
// A line of the keeper under the request's tag that is not its success line.
const char kOtherLine[] = R"({"p":3,"m":"could not write the file"})";

// The order matters: Name uses the enumerator's value as an index into kNames.
enum class Route { kOpenDoor, kSetDoor, kImage, kSound, kDeleteSound };
// What the program on the other side does with the request.
enum class Peer { kTakes, kRefuses, kSilent, kNotFound, kNotSent };

const char* Name(Route route) {
    static const char* const kNames[] = {"open door", "set door", "image", "sound", "delete sound"};
    // A new route needs its name at the same position, or this reads past the end of the array.
    return kNames[static_cast<int>(route)];
}

// Call stores the wanted outcome in answer_ and sends the request through a router; the command
// reaches peer_ over the broker, whose script runs Answer, and Answer hands the reply straight to
// the controller's client while the request is waiting for it.
class DoorUploadRepliesTest : public api_handlers_test::ControllerOnBroker {
protected:
    void SetUp() override {
        // A fatal assertion inside a helper only leaves that helper; the wrapper makes SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(StartController({"device/do/refresh"}, "api:pw\n"));
        DeliverSection("users/list", kUsers);
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        // A controller whose connection never came up: nothing it sends goes out.
        offline_ = std::make_unique<ApiController>(offlineRouter_, offlineConnection_);
        // With no connection the user list cannot arrive by message, so it is handed in directly.
        // The length leaves out the literal's closing zero.
        offline_->Settings().OnMessage("users/list", kUsers, sizeof kUsers - 1);
    }
    void TearDown() override {
        // The script reaches into controller_ through Answer, so it is taken away before the rest
        // of the teardown.
        peer_.SetScript(nullptr);
        offline_.reset();
        ControllerOnBroker::TearDown();
    }

    // Each answer is handed to the controller on the thread of the request it answers (whose tag
    // it carries), as it would arrive: the test does not depend on when the controller subscribed.
    void Answer(const std::string& topic, const std::string& payload) {
        const Peer answer = answer_.load();
        // Nothing is delivered, so the request lasts until the controller's own wait runs out and
        // ends in 504.
        if (answer == Peer::kSilent) {
            return;
        }
        const bool takes = answer == Peer::kTakes;
        // This branch does not look at takes: any outcome but silence delivers the same relay
        // list, and the table has no refused row for this route.
        if (topic == "controls/script/cmd") {
            Deliver(controller_->DeviceIo(), "device/do/get", kRelays);
        } else if (topic == "device/do/set") {
            // A refusal: the levels come back with the relay elsewhere.
            std::string levels = payload;
            // The searched text is 8 characters long, so adding 8 lands on the digit: in
            // {"state":1} it is found at 1 and the digit is at 9. This needs a one-digit state
            // with no space after the colon.
            const size_t state = levels.find(R"("state":)") + 8;
            if (!takes) {
                levels[state] = levels[state] == '1' ? '0' : '1';
            }
            // When taken, the payload goes back unchanged and the levels agree with what was
            // asked; when refused, a 1 has become a 0 or the reverse.
            Deliver(controller_->DeviceIo(), "device/do/get", levels);
        } else if (topic == "image/upload") {
            Deliver(controller_->Settings(), "device/answers",
                    takes ? R"({"p":0,"m":"Display image uploaded"})" : kOtherLine);
        } else if (topic == "sound/upload/ringing") {
            Deliver(controller_->Settings(), "sound/answers",
                    takes ? R"({"p":0,"m":"File successfully uploaded"})" : kOtherLine);
        } else if (topic == "sound/delete") {
            // The not-found line and the other failure line both carry p 3, so only the text in m
            // can separate the 404 from the 500.
            Deliver(controller_->Settings(), "sound/answers",
                    takes                       ? R"({"p":0,"m":"File successfully deleted"})"
                    : answer == Peer::kNotFound ? R"({"p":3,"m":"ringing not found, nothing )"
                                                  R"(to delete"})"
                                                : kOtherLine);
        }
    }
    template <typename Client>
    static void Deliver(Client& client, const char* topic, const std::string& payload) {
        client.OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }

    HttpResponse Call(Route route, Peer answer) {
        // Set before the request goes out, because the script reads it as soon as the command
        // arrives.
        answer_ = answer;
        ApiController& controller = answer == Peer::kNotSent ? *offline_ : *controller_;
        // Controller and router are picked by the same test, as the chunks go to one and the
        // request to the other; a mixed pair would split an upload between two controllers.
        ApiRouter& router = answer == Peer::kNotSent ? *offlineRouter_ : *router_;
        HttpRequest request;
        request.authorization = MakeBasicAuthToken("api", "pw");
        switch (route) {
            case Route::kOpenDoor:
                request.method = "POST";
                request.path = "/v1/doors/1/open";
                break;
            case Route::kSetDoor:
                request.method = "PATCH";
                request.path = "/v1/doors/1";
                request.body = R"({"open":true})";
                break;
            case Route::kImage:
                request.method = "POST";
                request.path = "/v1/settings/image";
                request.uploadFilePath = root_.Path() + "/picture.bmp";
                // The chunks are fed before HandleRequest, so the file's content is already with
                // the controller when the request that completes the upload is handled.
                controller.OnImageChunk(kUploadFileStart, {});
                controller.OnImageChunk(kUploadFileData, std::vector<uint8_t>(65078, 0x7f));
                break;
            case Route::kSound:
                request.method = "POST";
                request.path = "/v1/settings/sound_notify/ringing";
                request.uploadFilePath = root_.Path() + "/ringing.wav";
                controller.OnSoundChunk(kUploadFileStart, {});
                controller.OnSoundChunk(kUploadFileData, std::vector<uint8_t>(1000, 0x11));
                break;
            case Route::kDeleteSound:
                request.method = "DELETE";
                request.path = "/v1/settings/sound_notify/ringing";
                break;
        }
        return router.HandleRequest(request);
    }

    std::atomic<Peer> answer_{Peer::kTakes};
    // Each topic listed has its branch in Answer, and a new one needs both. Being declared after
    // answer_, the peer is destroyed before the value its script reads.
    client_test::BrokerPeer peer_{
        {TOPIC_CONTROLS_SCRIPT_CMD, TOPIC_DEVICE_DO_SET, TOPIC_IMAGE_UPLOAD,
         TOPIC_SOUND_UPLOAD_RINGING, TOPIC_SOUND_DELETE},
        [this](client_test::BrokerPeer&, const std::string& topic, const std::string& payload) {
            Answer(topic, payload);
        }};
    std::shared_ptr<ApiRouter> offlineRouter_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> offlineConnection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> offline_;
};

// On every route silence gives 504 and an unsent command 503; only the door routes explain a
// failure in a JSON body. All rows share one fixture, so controller state carries over from row to
// row.
TEST_F(DoorUploadRepliesTest, EachOutcomeHasOneStatusAndBody) {
    const struct {
        Route route;
        Peer answer;
        int status;
        const char* body;
    } cases[] = {
        {Route::kOpenDoor, Peer::kTakes, 204, ""},
        {Route::kOpenDoor, Peer::kSilent, 504, kUnconfirmed},
        {Route::kOpenDoor, Peer::kNotSent, 503, kInternal},
        {Route::kSetDoor, Peer::kTakes, 204, ""},
        {Route::kSetDoor, Peer::kRefuses, 500, kInternal},
        {Route::kSetDoor, Peer::kSilent, 504, kUnconfirmed},
        {Route::kSetDoor, Peer::kNotSent, 503, kInternal},
        // The uploads answer without a body.
        {Route::kImage, Peer::kTakes, 200, ""},
        {Route::kImage, Peer::kRefuses, 500, ""},
        {Route::kImage, Peer::kSilent, 504, ""},
        {Route::kImage, Peer::kNotSent, 503, ""},
        {Route::kSound, Peer::kTakes, 200, ""},
        {Route::kSound, Peer::kRefuses, 500, ""},
        {Route::kSound, Peer::kSilent, 504, ""},
        {Route::kSound, Peer::kNotSent, 503, ""},
        {Route::kDeleteSound, Peer::kTakes, 204, ""},
        {Route::kDeleteSound, Peer::kNotFound, 404, ""},
        {Route::kDeleteSound, Peer::kRefuses, 500, ""},
        {Route::kDeleteSound, Peer::kSilent, 504, ""},
        {Route::kDeleteSound, Peer::kNotSent, 503, ""},
    };
    for (const auto& c : cases) {
        // The outcome is printed as its number in Peer: "image 2" is the silent image upload, "set
        // door 1" the refused door change.
        SCOPED_TRACE(std::string(Name(c.route)) + " " + std::to_string(static_cast<int>(c.answer)));
        const HttpResponse response = Call(c.route, c.answer);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.body, response.BodyText());
    }
}

}  // namespace
