/*
 * Reads and changes the VLAN and route lists over the broker, and runs the network utilities.
 * Calls on the REST side publish a request and block; OnMessage receives the answers and wakes
 * them through a reply slot for each kind of list answer, or through the collected pieces and the
 * end event for a utility. List reads and changes share turn_, so one runs at a time, while
 * utility runs have a turn of their own. The value types check what REST clients send and
 * translate between the REST and broker forms, whose key names differ.
 */
#include "api/clients/NetworkListsClient.h"

#include <cstring>
#include <utility>

#include "api/clients/ChangeEnvelope.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/PagingModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/StopSignal.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"

namespace {

// The MTU limits are inclusive, and are checked on REST input alone; what the broker lists is
// taken as it comes.
constexpr uint32_t kMinMtu = 68;
// The numbers the system configuration program sets up; it stores no other.
constexpr uint32_t kFirstVlan = 1;
// Inclusive: 1 and 4094 pass, 0 and 4095 are refused.
constexpr uint32_t kLastVlan = 4094;
constexpr uint32_t kMaxMtu = 65535;
// RequestChange compares the whole answer with these texts, so even a space more in the notice
// would make a change count as failed.
constexpr const char* kAddedNotice = "{\"origin\":\"AddItems\"}";
constexpr const char* kDeletedNotice = "{\"origin\":\"DeleteItems\"}";

// A top-level list is kept under the empty key, which is how RetrieveVlanInterfaces reads one; a
// request body has to be an object, so that key refuses it.
bool ParseObject(const std::string& body, RequestParams& params) {
    return params.Parse(body) && !params.Has("");
}

// Each search goes on one place after the last replacement.
void ReplaceEach(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string ApiVlan::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddUInt("number", number).AddBool("dhcpEnabled", dhcpEnabled);
    // With DHCP on, the addresses go out as null whatever the fields hold; the REST form below
    // writes them as they are.
    if (dhcpEnabled) {
        json.AddNull("ip").AddNull("broadcast").AddNull("netmask");
    } else {
        json.AddString("ip", ip).AddString("broadcast", broadcast).AddString("netmask", netmask);
    }
    json.AddUInt("mtu", mtu);
    return json.Finish();
}

std::string ApiVlan::ToRestJson() const {
    JsonStringBuilder json;
    json.AddUInt("number", number)
        .AddBool("dhcp_enabled", dhcpEnabled)
        .AddString("ip", ip)
        .AddString("broadcast", broadcast)
        .AddString("netmask", netmask)
        .AddUInt("mtu", mtu);
    return json.Finish();
}

bool ApiVlan::FromMqttJson(const RequestParams& item) {
    return item.GetUInt("number", number) && item.GetBool("dhcpEnabled", dhcpEnabled) &&
           item.GetString("ip", ip) && item.GetString("broadcast", broadcast) &&
           item.GetString("netmask", netmask) && item.GetUInt("mtu", mtu);
}

// For callers that need no name of the refused key.
bool ApiVlan::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool ApiVlan::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    // The checks stop at the first failure, so the key reported is the first bad one in this
    // order.
    if (!ParseObject(body, params) ||
        !refused.Check(
            params.GetUInt("number", number) && number >= kFirstVlan && number <= kLastVlan,
            "number") ||
        !refused.NeedBool(params, "dhcp_enabled", dhcpEnabled) ||
        !refused.Check(params.GetUInt("mtu", mtu), "mtu")) {
        return false;
    }
    // With DHCP on, the addresses are neither read nor checked, and the outcome rests on the MTU
    // alone: 1500 is accepted here, 67 is refused.
    if (!refused.Check(mtu >= kMinMtu && mtu <= kMaxMtu, "mtu") || dhcpEnabled) {
        return !refused.Any();
    }
    // Addresses sent must be addresses, whether or not all three came.
    for (auto field : {std::make_pair("ip", &ip), std::make_pair("broadcast", &broadcast),
                       std::make_pair("netmask", &netmask)}) {
        if (!refused.ReadText(params, field.first, *field.second) ||
            (params.Has(field.first) &&
             !refused.Check(IsValidIpv4Address(*field.second), field.first))) {
            return false;
        }
    }
    return true;
}

std::string ApiNetworkRoute::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddString("gateway", gateway)
        .AddString("subnet", subnet)
        .AddString("netmask", netmask)
        .AddUInt("metric", metric)
        .AddString("iface", iface);
    return json.Finish();
}

bool ApiNetworkRoute::FromMqttJson(const RequestParams& item) {
    return item.GetString("gateway", gateway) && item.GetString("subnet", subnet) &&
           item.GetString("netmask", netmask) && item.GetUInt("metric", metric) &&
           item.GetString("iface", iface);
}

bool ApiNetworkRoute::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

// Each text is read before it is checked as an address, and the chain ends at the first refusal.
// The interface only has to be a text here; AddRoute checks that it exists.
bool ApiNetworkRoute::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    return ParseObject(body, params) && refused.NeedText(params, "gateway", gateway) &&
           refused.Check(IsValidIpv4Address(gateway), "gateway") &&
           refused.NeedText(params, "subnet", subnet) &&
           refused.Check(IsValidIpv4Address(subnet), "subnet") &&
           refused.NeedText(params, "netmask", netmask) &&
           refused.Check(IsValidIpv4Address(netmask), "netmask") &&
           refused.Check(params.GetUInt("metric", metric), "metric") &&
           refused.NeedText(params, "iface", iface);
}

bool NetworkUtilityMessage::FromRestJson(const std::string& body) {
    RefusedKey ignored;
    return FromRestJson(body, ignored);
}

bool NetworkUtilityMessage::FromRestJson(const std::string& body, RefusedKey& refused) {
    RequestParams params;
    return ParseObject(body, params) && refused.NeedText(params, "address", text) &&
           refused.NeedInt(params, "utility", utility) &&
           refused.Check(static_cast<uint32_t>(utility) <= 1, "utility");
}

std::string NetworkUtilityMessage::ToMqttJson() const {
    JsonStringBuilder json;
    // The key is spelled this way on the wire, in both directions. False marks a request to run;
    // RunUtility writes the stop message itself.
    json.AddString("message", text).AddInt("utility", utility).AddBool("isStoped", false);
    return json.Finish();
}

void NetworkUtilityMessage::FromMqttJson(const std::string& payload) {
    RequestParams params;
    params.Parse(payload);
    valid = params.GetString("message", text) && params.GetInt("utility", utility) &&
            params.GetBool("isStoped", isStoped);
    // The formatting depends on the utility and on the end flag, so it waits until all three
    // fields were read.
    if (valid) {
        text = FormatUtilityText(text, utility, isStoped);
    }
}

std::string FormatUtilityText(const std::string& text, int32_t utility, bool stopped) {
    std::string out = text;
    if (utility == 0) {
        ReplaceEach(out, "\\n", "");
    } else if (utility == 1) {
        // The order matters: the two-character escapes become real line breaks first, and only
        // then can doubled breaks be merged. For utility 1, a piece reading a,b\n\nc with the
        // escapes spelled out becomes "a b", one line break, "c", and a closing line break unless
        // it is the end piece.
        ReplaceEach(out, "\\n", "\n");
        ReplaceEach(out, "\\t", "\t");
        ReplaceEach(out, ",", " ");
        ReplaceEach(out, "\n\n", "\n");
        if (!stopped) {
            out += '\n';
        }
    }
    return out;
}

NetworkListsClient::NetworkListsClient(std::shared_ptr<MqttConnection> connection, Waits waits)
    : connection_(std::move(connection)), waits_(waits) {
    // The topics are filled in before AddHandler, because messages may arrive on the broker's
    // thread as soon as the handler is registered.
    for (TopicId id :
         {TOPIC_ROUTE_LIST, TOPIC_ROUTE_LIST_CHANGED, TOPIC_VLAN_LIST, TOPIC_VLAN_LIST_CHANGED,
          TOPIC_VLAN_INTERFACES_LIST, TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE}) {
        topics_.insert(Topic(id));
    }
    connection_->AddHandler(this);
}

NetworkListsClient::~NetworkListsClient() {
    connection_->RemoveHandler(this);
}

int NetworkListsClient::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr) {
        return 0;
    }
    // The length given decides where the text ends; a null payload or a length of zero or less
    // gives an empty text.
    std::string text(payload != nullptr && length > 0 ? payload : "",
                     payload != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    auto is = [topic](TopicId id) { return std::strcmp(topic, Topic(id)) == 0; };
    if (is(TOPIC_VLAN_LIST)) {
        vlanListSlot_.Put(text);
    } else if (is(TOPIC_VLAN_LIST_CHANGED)) {
        vlanChangedSlot_.Put(text);
    } else if (is(TOPIC_ROUTE_LIST)) {
        routeListSlot_.Put(text);
    } else if (is(TOPIC_ROUTE_LIST_CHANGED)) {
        routeChangedSlot_.Put(text);
    } else if (is(TOPIC_VLAN_INTERFACES_LIST)) {
        interfacesSlot_.Put(text);
    } else if (is(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE)) {
        // The event is set after the piece is stored and the lock released, so the waiter in
        // RunUtility finds the last piece in the list and does not wake into a held lock.
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(utilityMutex_);
            utilityResult_.FromMqttJson(text);
            utilityMessages_.push_back(utilityResult_.text);
            done = utilityResult_.isStoped;
        }
        if (done) {
            utilityDone_.Set();
        }
    }
    return 0;
}

// An unanswered page, a page that ends the list short of its total, or the cap reached before
// the total leaves the walk part-way: false.
bool NetworkListsClient::RequestList(ReplySlot& slot, const char* topic,
                                     const std::function<bool(const RequestParams&)>& callback) {
    // The callers already hold this turn, so the code relies on a thread being able to take it
    // again while holding it.
    const RequestTurn::Hold turn = turn_.Take();
    uint32_t offset = 0;
    uint32_t total = 0;
    bool lastResult = false;
    for (int32_t requests = 0; requests < kMaxPageRequests; ++requests) {
        PagingModel request(static_cast<int>(offset), kPageSize);
        {
            // The slot is opened before the request goes out, so an answer that comes before Wait
            // begins still finds it open. The tag covers the publishing alone.
            const TagScope tag(slot.Open());
            connection_->Publish(topic, JsonText(request).c_str(), 0);
        }
        const std::string answer = slot.Wait(waits_.pageMs);
        if (answer.empty()) {
            return false;
        }
        RequestParams page;
        page.Parse(answer);
        const bool counted = page.GetUInt("total", total);
        const std::vector<RequestParams> items = page.GetObjectVector("list");
        if (items.empty()) {
            // An empty page is a proper end only if the total was given and reached: total 0 at
            // offset 0 is a whole, empty list, while total 45 at offset 40 is a broken walk.
            return counted && offset >= total;
        }
        // Counts the items received, including those the callback could not read, so a bad item
        // does not shift the next page. With a total of 45 and full pages of 20, the offsets asked
        // for are 0, 20 and 40.
        offset += static_cast<uint32_t>(items.size());
        for (const RequestParams& item : items) {
            lastResult = callback(item);
        }
        if (offset >= total || !lastResult) {
            return true;
        }
    }
    // kMaxPageRequests bounds the walk even if the total keeps growing.
    return false;
}

// Tells of the latest walk, whether of VLANs or of routes, so it has to be read before another
// walk replaces the flag.
bool NetworkListsClient::WalkWasWhole() const {
    const RequestTurn::Hold turn = turn_.Take();
    return walkWhole_;
}

std::vector<ApiVlan> NetworkListsClient::RetrieveVlans() {
    const RequestTurn::Hold turn = turn_.Take();
    std::vector<ApiVlan> vlans;
    // Items that cannot be read are left out without marking the walk as partial: the flag tells
    // whether the pages came, not whether every item was understood. Returning true keeps the walk
    // going to the next page.
    walkWhole_ = RequestList(vlanListSlot_, Topic(TOPIC_VLAN_LIST_RETRIEVE),
                             [&vlans](const RequestParams& item) {
                                 ApiVlan vlan;
                                 if (vlan.FromMqttJson(item)) {
                                     vlans.push_back(vlan);
                                 }
                                 return true;
                             });
    return vlans;
}

std::vector<ApiNetworkRoute> NetworkListsClient::RetrieveRoutes() {
    const RequestTurn::Hold turn = turn_.Take();
    std::vector<ApiNetworkRoute> routes;
    walkWhole_ = RequestList(routeListSlot_, Topic(TOPIC_ROUTE_LIST_RETRIEVE),
                             [&routes](const RequestParams& item) {
                                 ApiNetworkRoute route;
                                 if (route.FromMqttJson(item)) {
                                     routes.push_back(route);
                                 }
                                 return true;
                             });
    return routes;
}

std::vector<std::string> NetworkListsClient::RetrieveVlanInterfaces() {
    const RequestTurn::Hold turn = turn_.Take();
    {
        const TagScope tag(interfacesSlot_.Open());
        connection_->Publish(Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE), "1", 0);
    }
    const std::string answer = interfacesSlot_.Wait(waits_.interfacesMs);
    std::vector<std::string> names;
    RequestParams list;
    // No answer in time and an answer that is not JSON both give an empty list, which AddRoute
    // reports as an internal error.
    if (answer.empty() || !list.Parse(answer)) {
        return names;
    }
    for (const RequestParams& item : list.GetObjectVector("")) {
        std::string name;
        if (item.GetString("name", name)) {
            names.push_back(name);
        }
    }
    return names;
}

// The list changes send their one item inside brackets, so {"number":5} goes out as
// [{"number":5}]; the utility messages go out as a bare object.
std::string NetworkListsClient::Envelope(const std::string& user, const std::string& settings,
                                         bool list) const {
    return ChangeEnvelope(user, list ? "[" + settings + "]" : settings);
}

int32_t NetworkListsClient::RequestChange(ReplySlot& slot, const char* topic,
                                          const std::string& item, const std::string& user,
                                          const char* expected) {
    const RequestTurn::Hold turn = turn_.Take();
    {
        const TagScope tag(slot.Open());
        // A failed publish returns at once, as no answer is to be expected.
        if (connection_->Publish(topic, Envelope(user, item, true).c_str(), 0) != 0) {
            return API_ERROR_INTERNAL;
        }
    }
    const std::string answer = slot.Wait(waits_.changeMs);
    // Silence gets a code of its own, since the change may still have been made; a notice other
    // than the expected one is an internal error.
    if (answer.empty()) {
        return kChangeUnconfirmed;
    }
    return answer == expected ? 0 : API_ERROR_INTERNAL;
}

int32_t NetworkListsClient::AddVlan(const ApiVlan& vlan, const std::string& user) {
    return RequestChange(vlanChangedSlot_, Topic(TOPIC_VLAN_LIST_ADD), vlan.ToMqttJson(), user,
                         kAddedNotice);
}

int32_t NetworkListsClient::DeleteVlan(const ApiVlan& vlan, const std::string& user) {
    return RequestChange(vlanChangedSlot_, Topic(TOPIC_VLAN_LIST_DELETE), vlan.ToMqttJson(), user,
                         kDeletedNotice);
}

int32_t NetworkListsClient::AddRoute(const ApiNetworkRoute& route, const std::string& user) {
    // Held over both steps, so no other list request of this client comes between the interface
    // check and the change.
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<std::string> names = RetrieveVlanInterfaces();
    if (names.empty()) {
        return API_ERROR_INTERNAL;
    }
    bool known = false;
    for (const std::string& name : names) {
        known = known || name == route.iface;
    }
    // Checked against a list fetched just now, so an interface added a moment ago is accepted.
    // DeleteRoute has no such check, and a route can be deleted after its interface is gone.
    if (!known) {
        return API_ERROR_WRONG_INTERFACE;
    }
    return RequestChange(routeChangedSlot_, Topic(TOPIC_ROUTE_LIST_ADD), route.ToMqttJson(), user,
                         kAddedNotice);
}

int32_t NetworkListsClient::DeleteRoute(const ApiNetworkRoute& route, const std::string& user) {
    return RequestChange(routeChangedSlot_, Topic(TOPIC_ROUTE_LIST_DELETE), route.ToMqttJson(),
                         user, kDeletedNotice);
}

// Blocks until the end piece comes or limitMs passes, then hands over the pieces joined in arrival
// order. With busySeconds the call does not queue behind another run.
bool NetworkListsClient::RunUtility(const std::string& request, std::string& collected,
                                    int32_t limitMs, const std::string& user,
                                    int32_t* busySeconds) {
    const BusyTurn::Hold one =
        busySeconds != nullptr ? utilityTurn_.TryTake(limitMs) : utilityTurn_.Take(limitMs);
    if (!one.Held()) {
        *busySeconds = utilityTurn_.SecondsLeft();
        return false;
    }
    if (busySeconds != nullptr) {
        *busySeconds = 0;
    }
    // Utility -1 with the end flag set is the stop message. Both envelopes are built before the
    // run starts and carry the same user.
    JsonStringBuilder stopSettings;
    stopSettings.AddString("message", "").AddInt("utility", -1).AddBool("isStoped", true);
    const std::string stop = Envelope(user, stopSettings.Finish(), false);
    const std::string run = Envelope(user, request, false);
    // An end piece of an earlier run that came after its time limit must not end this one.
    utilityDone_.Reset();
    {
        // Pieces left from an earlier run are dropped before the request goes out, so they cannot
        // mix with this run's output.
        std::lock_guard<std::mutex> lock(utilityMutex_);
        utilityMessages_.clear();
    }
    connection_->Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST), run.c_str(), 0);
    bool finished = false;
    {
        // Nobody reads a run whose client left: it is stopped, and the next one may start.
        const StopSignal::EndsWithClient mine;
        finished = utilityDone_.Wait(limitMs);
    }
    collected.clear();
    {
        std::lock_guard<std::mutex> lock(utilityMutex_);
        for (const std::string& piece : utilityMessages_) {
            collected += piece;
        }
        utilityMessages_.clear();
    }
    // A run that ended without any text counts as failed, and has nothing left to stop. A run that
    // reached its time limit goes on below instead: it is told to stop, and the pieces collected
    // so far are returned with true, even if there are none.
    if (finished && collected.empty()) {
        return false;
    }
    connection_->Publish(Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST), stop.c_str(), 0);
    return true;
}
