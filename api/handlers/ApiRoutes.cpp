// The route table of the whole REST API, in the order the router tries it.
#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiRouter.h"

// Ties each method and path of the API to a handler and decides how it runs. A GET that one cached
// settings record can answer goes through CachedRoute on the server's loop, a change of one
// section through ChangeRoute or BlockRoute, and a change of several through OrderedChangeRoute or
// a BlockRoute with several sections. Routes made with Post, Get, Patch and Delete run on the
// workers. The settings part also fills the block members, so a block must be assigned where its
// route is made. An upload needs two entries on one path: a chunk callback that collects and a
// POST that acts on the result.
template <typename Record>
void ApiController::CachedRoute(const std::string& path, Record (SettingsCache::*read)() const,
                                std::string (*write)(const Record&)) {
    // The path is recorded bare, while the router gets it with the prefix added, so a comparison
    // with RegisteredRoutes() must leave the prefix out.
    registrations_.emplace_back("GET", path);
    // Captures the two pointers by value, because path and the arguments are gone when a request
    // arrives. It also holds this, so the route must not run once the controller is destroyed. The
    // cache is read at each request, so a later change of a section shows without registering
    // again.
    HttpDispatcher handler = [this, read, write](HttpRequest& request) {
        return CachedReply(request, (settingsCache_.get()->*read)(), write);
    };
    // TellBrokerAway wraps the finished handler and so sees its reply: the 500 for a record that
    // has not arrived also gets Retry-After while the broker is away.
    router_->AddRoute("GET", ApiRouter::kPrefix + path, TellBrokerAway(std::move(handler)),
                      ApiRoute::Runs::kOnLoop);
}

// The form for replies that are more than a JSON body. Nothing here checks whether the record has
// arrived, so the answer function must handle a record that is still empty and choose the status
// itself.
template <typename Record>
void ApiController::CachedRoute(const std::string& path, Record (SettingsCache::*read)() const,
                                HttpResponse (*answer)(const Record&)) {
    registrations_.emplace_back("GET", path);
    HttpDispatcher handler = [this, read, answer](HttpRequest& request) {
        // The answer function receives the record and not the request, so the request has to be
        // audited here, before the reply is built.
        AuditRequest(request);
        return answer((settingsCache_.get()->*read)());
    };
    router_->AddRoute("GET", ApiRouter::kPrefix + path, TellBrokerAway(std::move(handler)),
                      ApiRoute::Runs::kOnLoop);
}

// Keys and codes of an apartment share their handlers; the kKeyEntries or kCodeEntries bound with
// the route is what separates them, so a wrong kind here would change the other list.
void ApiController::RegisterApartmentRoutes() {
    Post("/apartments", Bind(&ApiController::OnAddApartment));
    Get("/apartments/:apartmentId", Bind(&ApiController::OnGetApartment));
    Patch("/apartments/:apartmentId", Bind(&ApiController::OnPatchApartment));
    Delete("/apartments/:apartmentId", Bind(&ApiController::OnDeleteApartment));
    Delete("/apartments", Bind(&ApiController::OnDeleteApartments));
    Get("/apartments", Bind(&ApiController::OnGetApartments));
    Post("/apartments/:apartmentId/rfids",
         Bind(&ApiController::OnAddApartmentEntries, kKeyEntries));
    // This path carries no apartment number, unlike the delete below it, so the handler has no
    // apartmentId parameter to read. The delete below clears the entries of the apartment named in
    // its path.
    Delete("/rfids_apartment", Bind(&ApiController::OnDeleteApartmentEntries, kKeyEntries));
    Delete("/apartments/:apartmentId/rfids",
           Bind(&ApiController::OnClearApartmentEntries, kKeyEntries));
    Patch("/settings/apartments/apply", Bind(&ApiController::OnApplyApartmentSettings));
    Post("/apartments/:apartmentId/codes",
         Bind(&ApiController::OnAddApartmentEntries, kCodeEntries));
    Delete("/codes_apartment", Bind(&ApiController::OnDeleteApartmentEntries, kCodeEntries));
    Delete("/apartments/:apartmentId/codes",
           Bind(&ApiController::OnClearApartmentEntries, kCodeEntries));
    // These checks are plain GETs on a worker: a cached route sees nothing but a settings record,
    // so the number, range and timeout in the path could not reach it.
    Get("/settings/analog/line_voltage/start/:number", Bind(&ApiController::OnStartLineVoltage));
    Get("/settings/analog/line_voltage/stop", Bind(&ApiController::OnStopLineVoltage));
    Get("/settings/analog/line_voltage/range/start/:startNum/end/:endNum/timeout/:timeout",
        Bind(&ApiController::OnLineVoltageRange));
    Get("/analog_handset_status/:number", Bind(&ApiController::OnHandsetStatus));
}

// Runs once for a kind and takes each path from it, so keys and codes get the same set of routes.
// A new route for entries needs a path field in EntryKind and a line here.
void ApiController::RegisterEntryRoutes(const EntryKind& kind) {
    Post(kind.path, Bind(&ApiController::OnAddEntry, kind));
    Post(kind.packPath, Bind(&ApiController::OnAddEntryPack, kind));
    Get(kind.entryPath, Bind(&ApiController::OnGetEntry, kind));
    Patch(kind.entryPath, Bind(&ApiController::OnPatchEntry, kind));
    Delete(kind.entryPath, Bind(&ApiController::OnDeleteEntry, kind));
    // The list handlers keep this pointer for as long as the routes exist, so kind must be an
    // object that outlives them. A temporary passed to this method would leave the pointer
    // dangling.
    const EntryKind* const of = &kind;
    // Bind has no form for a handler with a third argument, so this builds the closure for each
    // listing. The inner lambda copies the pointer and the listing, and so does not depend on the
    // local variable list after this method returns.
    auto list = [this, of](EntryListing listing) {
        return [this, of, listing](HttpRequest& request) {
            return OnListEntries(request, *of, listing);
        };
    };
    Get(kind.path, list(EntryListing::kPublic));
    Get(kind.apartmentListPath, list(EntryListing::kApartment));
    Get(kind.allListPath, list(EntryListing::kAll));
}

void ApiController::RegisterApartmentRangeRoutes() {
    Post("/apart_ranges", Bind(&ApiController::OnAddApartmentRange));
    Get("/apart_ranges", Bind(&ApiController::OnGetApartmentRanges));
    Delete("/apart_ranges", Bind(&ApiController::OnDeleteApartmentRanges));
    // A range is addressed by house, start and end together, and the DELETE below uses the same
    // three parameters, so the two paths must stay alike.
    Get("/apart_ranges/:houseId/start/:startNum/end/:endNum",
        Bind(&ApiController::OnGetApartmentRange));
    Delete("/apart_ranges/:houseId/start/:startNum/end/:endNum",
           Bind(&ApiController::OnDeleteApartmentRange));
}

void ApiController::RegisterNetworkRoutes() {
    Get("/vlans", Bind(&ApiController::OnGetVlans));
    Post("/vlans", Bind(&ApiController::OnAddVlan));
    Delete("/vlans/:number", Bind(&ApiController::OnDeleteVlan));
    Get("/routes", Bind(&ApiController::OnGetRoutes));
    Post("/routes", Bind(&ApiController::OnAddRoute));
    Delete("/routes", Bind(&ApiController::OnDeleteRoute));
    // Both methods lead to one handler, yet each needs its own entry, because a route is
    // registered for a single method.
    Get("/network_utility/timeout/:timeout", Bind(&ApiController::OnRunNetworkUtility));
    Post("/network_utility/timeout/:timeout", Bind(&ApiController::OnRunNetworkUtility));
}

void ApiController::RegisterDoorRoutes() {
    Post("/doors/:doorId/open", Bind(&ApiController::OnOpenDoor));
    Get("/doors/:doorId", Bind(&ApiController::OnGetDoor));
    Patch("/doors/:doorId", Bind(&ApiController::OnSetDoorState));
    Get("/doors", Bind(&ApiController::OnGetDoors));
    Patch("/doors/:doorId/param", Bind(&ApiController::OnSetDoorParam));
    Get("/doors/:doorId/param", Bind(&ApiController::OnGetDoorParam));
}

// Many paths here show or change parts of the same section. The section named in a route is the
// turn it takes, so it must be the one its handler changes; a wrong one would let two changes
// start from the same old copy.
void ApiController::RegisterSettingsRoutes() {
    Patch("/settings/door_left_open_timeout", Bind(&ApiController::OnSetDoorLeftOpenTimeout));
    // The plus turns the lambda into a plain function pointer, without which the compiler could
    // not deduce Record. It works only for a lambda that captures nothing. The return type picks
    // the CachedRoute form: std::string gives the body writer, HttpResponse the whole reply. The
    // getter and the function must name the same record type.
    CachedRoute(
        "/settings/video", &SettingsCache::GetVideoSettings,
        +[](const ApiVideoSettings& r) { return r.ToRestJson(); });
    // The list must name each section the handler changes. While a PATCH of motion detection holds
    // its turn, this route does not wait but answers busy, with about 3 seconds
    // (kSectionBusySeconds) to come back.
    OrderedChangeRoute("/settings/video", {Section::kVideo, Section::kMotionDetection},
                       Bind(&ApiController::OnSetVideo));
    CachedRoute(
        "/settings/motion_detection", &SettingsCache::GetMotionDetectionSettings,
        +[](const ApiMotionDetectionSettings& r) {
            // The conversion runs on a temporary copy, which is not const as r is, so it cannot
            // alter the record it was given.
            return ApiMotionDetectionSettings(r).ToRestJson();
        });
    // A ChangeRoute handler runs on the server's loop and returns a SectionChange instead of a
    // reply, so it must not wait for the verdict itself.
    ChangeRoute("PATCH", "/settings/motion_detection", Section::kMotionDetection,
                &ApiController::OnSetMotionDetection);
    CachedRoute(
        "/settings/audio/system", &SettingsCache::GetAudioSystemSettings,
        +[](const ApiSystemAudioSettings& r) { return r.ToRestJson(); });
    // This route and the next two read the same record and each writes out its own part, so a
    // change to ApiAudioAppSettings can affect all three.
    CachedRoute(
        "/settings/audio/sip", &SettingsCache::GetAudioAppSettings,
        +[](const ApiAudioAppSettings& r) { return r.SipToRestJson(); });
    CachedRoute(
        "/settings/audio/analog", &SettingsCache::GetAudioAppSettings,
        +[](const ApiAudioAppSettings& r) { return r.AnalogToRestJson(); });
    CachedRoute(
        "/settings/audio/webrtc", &SettingsCache::GetAudioAppSettings,
        +[](const ApiAudioAppSettings& r) { return r.WebrtcToRestJson(); });
    CachedRoute("/settings/audio/notify_speaker_volume", &SettingsCache::GetAudioNotifySettings,
                &ApiController::NotifySpeakerVolumeAnswer);
    CachedRoute("/settings/audio/notify/end_conversation", &SettingsCache::GetAudioNotifySettings,
                &ApiController::EndConversationSoundAnswer);
    CachedRoute(
        "/settings/audio/rtsp", &SettingsCache::GetAudioRtspSettings,
        +[](const ApiRtspAudioSettings& r) { return r.ToRestJson(); });
    CachedRoute(
        "/settings/security/password_policy", &SettingsCache::GetSecuritySettings,
        +[](const ApiPasswordPolicy& r) { return r.ToRestJson(); });
    // SIP and analog audio each take the turns of two sections, so a PATCH of one while the other
    // is under way is answered busy. The WebRTC change below needs the audio application section
    // alone and can use ChangeRoute.
    OrderedChangeRoute("/settings/audio/sip", {Section::kAudioApp, Section::kSystemAudio},
                       Bind(&ApiController::OnSetSipAudio));
    OrderedChangeRoute("/settings/audio/analog", {Section::kAudioApp, Section::kSystemAudio},
                       Bind(&ApiController::OnSetAnalogAudio));
    // Patch is told no section, so the route itself takes no turn for this change.
    Patch("/settings/audio/system", Bind(&ApiController::OnSetSystemAudio));
    ChangeRoute("PATCH", "/settings/audio/webrtc", Section::kAudioApp,
                &ApiController::OnSetWebrtcAudio);
    ChangeRoute("PATCH", "/settings/security/password_policy", Section::kSecurity,
                &ApiController::OnSetPasswordPolicy);
    ChangeRoute("PATCH", "/settings/audio/notify_speaker_volume", Section::kNotifyAudio,
                &ApiController::OnSetNotifySpeakerVolume);
    ChangeRoute("PATCH", "/settings/audio/notify/end_conversation", Section::kNotifyAudio,
                &ApiController::OnSetEndConversationSound);
    ChangeRoute("PATCH", "/settings/audio/rtsp", Section::kRtspAudio,
                &ApiController::OnSetRtspAudio);
    CachedRoute(
        "/settings/face_detection", &SettingsCache::GetFaceDetectionSettings,
        +[](const ApiFaceDetectionSettings& r) { return r.ToRestJson(); });
    // The block is stored in a member first and the route is given a pointer to that member, so
    // the member must hold a function before a request comes: calling an empty std::function
    // throws std::bad_function_call.
    applyFaceDetectionBlock_ = BindBlock(&ApiController::ApplyFaceDetectionBlock);
    BlockRoute("/settings/face_detection", {Section::kFaceDetection},
               &ApiController::applyFaceDetectionBlock_);
    applyWiegandBlock_ = BindBlock(&ApiController::ApplyWiegandBlock);
    BlockRoute("/settings/wiegand", {Section::kWiegandReader}, &ApiController::applyWiegandBlock_);
    applyNfcReaderBlock_ = BindBlock(&ApiController::ApplyNfcReaderBlock);
    BlockRoute("/settings/nfc_reader", {Section::kNfcReader}, &ApiController::applyNfcReaderBlock_);
    Patch("/settings/mifare_sl3", Bind(&ApiController::OnSetMifareSl3));
    // The document is made of many sections, while a cached route reads a single record, so it is
    // written on a worker.
    Get("/configuration", Bind(&ApiController::ExportConfiguration));
    Patch("/configuration", Bind(&ApiController::PatchConfigurationHandler));
    CachedRoute("/sip", &SettingsCache::GetSipSettings, &ApiController::SipTextAnswer);
    // The text and the JSON form change the same section and therefore share its turn, so neither
    // can publish a copy taken before the other's change.
    ChangeRoute("PATCH", "/sip", Section::kSip, &ApiController::OnSetSip);
    ChangeRoute("PATCH", "/sip/separate", Section::kSip, &ApiController::OnSetSipSeparate);
    Post("/settings/account", Bind(&ApiController::OnAddAccount));
    Delete("/settings/account", Bind(&ApiController::OnDeleteAccount));
    Patch("/settings/account/password", Bind(&ApiController::OnChangePassword));
    Patch("/settings/account/rights", Bind(&ApiController::OnChangeRights));
    Get("/settings/account", Bind(&ApiController::OnGetAccounts));
    CachedRoute("/main_network", &SettingsCache::GetLanSettings, &ApiController::MainNetworkAnswer);
    // The main network and the firewall are parts of one LAN record. With separate turns, a
    // firewall change copied before a new address was accepted would publish the old address
    // again; with the shared one, the second change starts from the result of the first.
    ChangeRoute("PATCH", "/main_network", Section::kLan, &ApiController::OnSetMainNetwork);
    ChangeRoute("PATCH", "/firewall", Section::kLan, &ApiController::OnSetFirewall);
    CachedRoute(
        "/firewall", &SettingsCache::GetLanSettings,
        +[](const ApiLanSettings& lan) { return lan.FirewallToRestJson(); });
    ChangeRoute("PATCH", "/ports", Section::kPorts, &ApiController::OnSetPorts);
    // PATCH /ports goes through OnSetPorts, so this block gets no BlockRoute, but the member still
    // has to be filled for code that applies the block through it.
    applyPortsBlock_ = BindBlock(&ApiController::ApplyPortsBlock);
    CachedRoute(
        "/ports", &SettingsCache::GetPortsSettings,
        +[](const ApiPortsSettings& r) { return r.ToRestJson(); });
    applyBleBlock_ = BindBlock(&ApiController::ApplyBleBlock);
    // The last argument sets emptyParseError, which the other block routes leave false: here a
    // body that is no JSON object is refused without an error body.
    BlockRoute("/settings/ble", {Section::kBle}, &ApiController::applyBleBlock_, true);
    CachedRoute(
        "/settings/ble", &SettingsCache::GetBleSettings,
        +[](const ApiBleSettings& r) { return r.ToRestJson(); });
    applyDisplayBlock_ = BindBlock(&ApiController::ApplyDisplayBlock);
    BlockRoute("/settings/display", {Section::kDisplay}, &ApiController::applyDisplayBlock_);
    applyNtpBlock_ = BindBlock(&ApiController::ApplyNtpBlock);
    BlockRoute("/settings/ntp", {Section::kTime}, &ApiController::applyNtpBlock_);
    // DTMF, call and disable_notifications all change the common section, so changes to these
    // three paths take turns with each other.
    applyDtmfBlock_ = BindBlock(&ApiController::ApplyDtmfBlock);
    BlockRoute("/settings/dtmf", {Section::kCommon}, &ApiController::applyDtmfBlock_);
    // BindBlock does not fit the button blocks, which take the user as a string and return a
    // BlockReply, so these members are set with lambdas. Their routes go through Patch and run on
    // a worker.
    applySosButtonBlock_ = [this](const RequestParams& block, const std::string& user) {
        return ApplySosButtonBlock(block, user);
    };
    Patch("/settings/sos", BlockReplyRoute(&ApiController::applySosButtonBlock_));
    applyConciergeButtonBlock_ = [this](const RequestParams& block, const std::string& user) {
        return ApplyConciergeButtonBlock(block, user);
    };
    Patch("/settings/concierge", BlockReplyRoute(&ApiController::applyConciergeButtonBlock_));
    applyExternalButtonBlock_ = [this](const RequestParams& block, const std::string& user) {
        return ApplyExternalButtonBlock(block, user);
    };
    Patch("/settings/external", BlockReplyRoute(&ApiController::applyExternalButtonBlock_));
    applyCallBlock_ = BindBlock(&ApiController::ApplyCallBlock);
    BlockRoute("/settings/call", {Section::kCommon}, &ApiController::applyCallBlock_);
    applyIncomingCallBlock_ = BindBlock(&ApiController::ApplyIncomingCallBlock);
    BlockRoute("/settings/incoming_call", {Section::kIncoming},
               &ApiController::applyIncomingCallBlock_);
    applySyslogBlock_ = BindBlock(&ApiController::ApplySyslogBlock);
    BlockRoute("/settings/syslog", {Section::kSyslog}, &ApiController::applySyslogBlock_);
    // Two sections make this an ordered change: it holds both turns from the start and answers
    // busy if either is taken, where the blocks with one section wait in line.
    applyFtpImageBlock_ = BindBlock(&ApiController::ApplyFtpImageBlock);
    BlockRoute("/settings/ftp/image", {Section::kPhotoEventsFtp, Section::kPhotoEvents},
               &ApiController::applyFtpImageBlock_);
    applyFtpUpdateBlock_ = BindBlock(&ApiController::ApplyFtpUpdateBlock);
    BlockRoute("/settings/ftp/update", {Section::kUpdatesFtp},
               &ApiController::applyFtpUpdateBlock_);
    applyFtpBackupBlock_ = BindBlock(&ApiController::ApplyFtpBackupBlock);
    BlockRoute("/settings/ftp/backup", {Section::kBackup}, &ApiController::applyFtpBackupBlock_);
    applyRelaysBlock_ = BindBlock(&ApiController::ApplyRelaysBlock);
    BlockRoute("/settings/disable_notifications", {Section::kCommon},
               &ApiController::applyRelaysBlock_);
    applyWebrtcBlock_ = BindBlock(&ApiController::ApplyWebrtcBlock);
    BlockRoute("/settings/webrtc", {Section::kWebrtc}, &ApiController::applyWebrtcBlock_);
    CachedRoute(
        "/settings/osd", &SettingsCache::GetOsdSettings,
        +[](const ApiOsdSettings& r) { return r.ToRestJson(); });
    ChangeRoute("PATCH", "/settings/osd", Section::kOsd, &ApiController::OnSetOsd);
    // No path takes the audio block as a whole; the routes under /settings/audio change its parts
    // one at a time.
    applyAudioBlock_ = BindBlock(&ApiController::ApplyAudioBlock);
    CachedRoute(
        "/settings/analog", &SettingsCache::GetUkdSettings,
        +[](const ApiUkdSettings& r) { return r.ToRestJson(false); });
    ChangeRoute("PATCH", "/settings/analog", Section::kUkd, &ApiController::OnSetAnalog);
    fillAnalogTables_ = [this](const std::string& body) { return FillAnalogTables(body); };
    Get("/settings/fill_analog_tables", Bind(&ApiController::OnGetFillAnalogTables));
    Post("/settings/fill_analog_tables", Bind(&ApiController::OnPostFillAnalogTables));
    Get("/settings/discrete_output_logic", Bind(&ApiController::OnGetDiscreteOutputLogic));
    Patch("/settings/discrete_output_logic", Bind(&ApiController::OnSetDiscreteOutputLogic));
}

void ApiController::RegisterActionRoutes() {
    Get("/intercom/check_status", Bind(&ApiController::OnCheckStatus));
    Get("/reg_status", Bind(&ApiController::OnRegStatus));
    Post("/reboot", Bind(&ApiController::OnReboot));
    Post("/reset", Bind(&ApiController::OnReset));
    Get("/version", Bind(&ApiController::OnVersion));
    Post("/settings/image", Bind(&ApiController::OnUploadImage));
    // The callback gets an event and bytes but no request, so whatever depends on the request, the
    // reply included, is left to the POST on the same path. The two paths must match, or the POST
    // would act without the collected picture.
    Upload("/settings/image", [this](int event, const std::vector<uint8_t>& bytes) {
        return OnImageChunk(event, bytes);
    });
    Post("/firmware/update", Bind(&ApiController::OnFirmwareUpdate));
    Post("/emergency/start_playback", Bind(&ApiController::OnStartEmergency));
    Post("/emergency/stop_playback", Bind(&ApiController::OnStopEmergency));
    Post("/settings/backup", Bind(&ApiController::OnBackup));
    Post("/settings/restore", Bind(&ApiController::OnRestore));
    // The paths with and without a door share one handler, which learns of the door from the
    // doorId parameter; on the shorter path that parameter is absent.
    Post("/custom/start/:doorId", Bind(&ApiController::OnStartCustom));
    Post("/custom/start", Bind(&ApiController::OnStartCustom));
    Post("/extreme/start/:doorId", Bind(&ApiController::OnStartExtreme));
    Post("/extreme/start", Bind(&ApiController::OnStartExtreme));
    // Each stop pair shares one handler.
    HttpDispatcher stopOne = Bind(&ApiController::OnStopSituation);
    // Post takes its handler by value, so passing the variable twice gives each route a copy of
    // its own.
    Post("/custom/stop/:doorId", stopOne);
    Post("/extreme/stop/:doorId", stopOne);
    // Binds the same method as stopOne, so the two differ just in whether their paths carry a
    // doorId.
    HttpDispatcher stopAll = Bind(&ApiController::OnStopSituation);
    Post("/custom/stop", stopAll);
    Post("/extreme/stop", stopAll);
    Post("/autokeycollection/start", Bind(&ApiController::OnStartAutoKeyCollection));
    Post("/autokeycollection/stop", Bind(&ApiController::OnStopAutoKeyCollection));
    Post("/door_open_any_key/start", Bind(&ApiController::OnStartDoorOpenAnyKey));
    Post("/door_open_any_key/stop", Bind(&ApiController::OnStopDoorOpenAnyKey));
    // Free passage is kept in a settings section, so unlike the other modes it is started and
    // stopped through ChangeRoute, with POST as the method. Start and stop share one turn and
    // cannot overlap.
    ChangeRoute("POST", "/free_passage/start", Section::kFreePassage,
                &ApiController::OnStartFreePassage);
    ChangeRoute("POST", "/free_passage/stop", Section::kFreePassage,
                &ApiController::OnStopFreePassage);
    Post("/ukd_notify_mode/stop", Bind(&ApiController::OnStopUkdNotify));
    // The repeats, cycles and dial setting all come from the path, and there is no shorter form
    // with defaults.
    Post("/ukd_notify_mode/start/repeats/:repeatsNum/cycles/:cyclesNum/with_dial/:withDialNum",
         Bind(&ApiController::OnStartUkdNotify));
    Get("/operating_mode", Bind(&ApiController::OnGetOperatingMode));
    Post("/call/start", Bind(&ApiController::OnCallStart));
    Post("/call/stop", Bind(&ApiController::OnCallStop));
    readSystemLog_ = [this](const std::string& body) { return ReadSystemLog(body); };
    Get("/log/system", Bind(&ApiController::OnGetSystemLog));
    Post("/log/system", Bind(&ApiController::OnPostSystemLog));
    Get("/log/calling", Bind(&ApiController::OnGetCallingLog));
    Get("/log/passing", Bind(&ApiController::OnGetPassingLog));
    Get("/aliases/export", Bind(&ApiController::OnExportAliases));
    Post("/aliases/import", Bind(&ApiController::OnImportAliases));
    Upload("/aliases/import", [this](int event, const std::vector<uint8_t>& bytes) {
        return OnAliasImportChunk(event, bytes);
    });
    Get("/aliases/settings/export", Bind(&ApiController::OnExportAliasSettings));
    Post("/aliases/settings/import", Bind(&ApiController::OnImportAliasSettings));
    // This import has its own callback and buffers but leaves its result in the same fields as the
    // alias table import, so a change to how one sets them also affects the other's answer.
    Upload("/aliases/settings/import", [this](int event, const std::vector<uint8_t>& bytes) {
        return OnAliasSettingsImportChunk(event, bytes);
    });
    Post("/settings/sound_notify/:sound_name", Bind(&ApiController::OnUploadSound));
    // The sound's name is in the path, which the callback does not receive, so the bytes are
    // collected without knowing which sound they are for; the POST handler has the name.
    Upload("/settings/sound_notify/:sound_name",
           [this](int event, const std::vector<uint8_t>& bytes) {
               return OnSoundChunk(event, bytes);
           });
    Delete("/settings/sound_notify/:sound_name", Bind(&ApiController::OnDeleteSound));
}
