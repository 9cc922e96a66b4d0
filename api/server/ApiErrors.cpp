/*
 * Builds the JSON error bodies of the API from a fixed table that maps each error code to its
 * message. Message looks a code up, Inner makes the bare object with the message and the code, and
 * Wrapped puts that object under "error". The public functions choose between the bare and the
 * wrapped form and may add a detail to the message. The storage, directory and unconfirmed-change
 * bodies share API_ERROR_INTERNAL, so within the body only the detail text tells them apart.
 */
#include "api/server/ApiErrors.h"

#include "api/server/JsonStringBuilder.h"

// The table is built on the first call and is const from then on, so callers may keep the
// reference and read it from several threads without a lock. A code added to ApiError needs its
// line here, or its replies carry the text of API_ERROR_INTERNAL.
const std::map<int, std::string>& ApiErrorTable() {
    static const std::map<int, std::string> table = {
        {API_ERROR_WRONG_PARAMETERS, "Wrong parameters"},
        {API_ERROR_WRONG_RELAY_INDEX, "Wrong relay index"},
        {API_ERROR_PANEL_TALKING, "Panels is talk now"},
        {API_ERROR_INTERNAL_REQUEST, "Error in internal HTTP request"},
        {API_ERROR_AUTHENTICATION_REQUIRED,
         "Authentication required. Please authenticate using your credentials via HTTP Basic "
         "Auth."},
        {API_ERROR_FORBIDDEN, "Access is forbidden"},
        {API_ERROR_PUBLIC_RFID, "RFID is public key, it can't be operated as apartment key"},
        {API_ERROR_INTERNAL, "Internal error"},
        {API_ERROR_WRONG_ACCESS_CODE, "Wrong access code"},
        {API_ERROR_WRONG_DOOR_ACCESS, "Wrong door access"},
        {API_ERROR_WRONG_APARTMENT_ID, "Wrong apartment id"},
        {API_ERROR_APARTMENT_EXISTS, "Apartment with given id already exists"},
        {API_ERROR_PUBLIC_RFID_EXISTS, "Public RFID already exists"},
        {API_ERROR_WRONG_RFID_FORMAT, "Wrong RFID format"},
        {API_ERROR_APARTMENT_RFID, "RFID is apartment key, it can't be operated as public key"},
        {API_ERROR_INTERNALS_UNREADABLE, "Can't read internals config"},
        {API_ERROR_PASSWORD_NOT_SECURE, "Password isn't secure"},
        {API_ERROR_PUBLIC_CODE_EXISTS, "Public code already exists"},
        {API_ERROR_APARTMENT_CODE, "Code is apartment code, it can't be operated as public code"},
        {API_ERROR_UPDATE_FAILED, "Update panel failed"},
        {API_ERROR_ACCOUNT_NOT_FOUND, "Account not found"},
        {API_ERROR_PASSWORD_MISMATCH, "Current password mismatch"},
        {API_ERROR_WRONG_CALL_TYPE, "Wrong call type"},
        {API_ERROR_WRONG_SETTINGS_FORMAT, "Wrong settings format"},
        {API_ERROR_APARTMENT_NOT_FOUND, "Apartment with given id not found"},
        {API_ERROR_WRONG_JSON_FORMAT, "Wrong JSON format"},
        {API_ERROR_APARTMENT_RFID_MISMATCH, "Apartment RFID id mismatch with given id"},
        {API_ERROR_PUBLIC_CODE, "Code is public code, it can't be operated as apartment code"},
        {API_ERROR_APARTMENT_RFID_EXISTS, "Apartment RFID already exists"},
        {API_ERROR_APARTMENT_CODE_EXISTS, "Apartment code already exists"},
        {API_ERROR_APARTMENT_CODE_MISMATCH, "Apartment code id mismatch with given id"},
        {API_ERROR_APARTMENT_CODE_NOT_FOUND, "Apartment code not found"},
        {API_ERROR_APARTMENT_RFID_NOT_FOUND, "Apartment RFID not found"},
        {API_ERROR_ADMINISTRATOR_ACCOUNT, "Administrator account can't be modified"},
        {API_ERROR_RANGE_EXISTS, "Apartment range with given params already exists"},
        {API_ERROR_RANGE_NOT_FOUND, "Apartment range for given params not found"},
        {API_ERROR_CALL_NUMBER_NOT_FOUND, "Call number not found"},
        {API_ERROR_WRONG_INTERFACE, "Wrong interface"},
        {API_ERROR_CALL_NUMBER_BLOCKED, "Call number is blocked"},
        {API_ERROR_TEXT_BEYOND_DISPLAY, "Text goes beyond the display"},
        {API_ERROR_WRONG_CODE_FORMAT, "Wrong code format"},
        {API_ERROR_CODE_REPEATED, "Code matches in request"},
        {API_ERROR_RFID_REPEATED, "Rfid matches in request"},
        {API_ERROR_NOTIFY_TENANTS_MODE, "Notify tenants mode is enabled"},
        {API_ERROR_SAVING_DURING_CALL,
         "Saving settings during a conversation was prohibited, because this can lead to negative "
         "consequences"},
        {API_ERROR_LINE_OUT_OF_RANGE, "Line number out of range"},
        {API_ERROR_TIMEOUT_OUT_OF_RANGE, "Timeout for cyclic message or ticker out of range"},
        {API_ERROR_WRONG_ECHO_PARAM_LINE, "Wrong param line in 'echo_param_line'"},
        {API_ERROR_SL3_NOT_INSTALLED, "SL3 settings not installed"},
        {API_ERROR_WRONG_RING_TYPE, "Wrong 'ring_type' format"},
        {API_ERROR_WRONG_RING_VOLUME, "Wrong 'ring_volume' format"},
        {API_ERROR_WRONG_VOLTAGE_IDLE, "Wrong 'analog_line_voltage_idle' format"},
        {API_ERROR_WRONG_VOLTAGE_LIFTED, "Wrong 'analog_line_voltage_lifted' format"},
        {API_ERROR_WRONG_VOLTAGE_BUTTON_PRESSED,
         "Wrong 'analog_line_voltage_button_pressed' format"},
        {API_ERROR_WRONG_DIGITAL_VOLTAGE_LIFTED, "Wrong 'digi_line_voltage_lifted' format"},
        {API_ERROR_WRONG_CALLER_ALIAS, "Wrong validate caller alias settings"},
        {API_ERROR_WRONG_MIC_SENSITIVITY, "Wrong 'analog_mic_sensitivity' format"},
        {API_ERROR_WRONG_ANALOG_VOLUME, "Wrong 'analog_volume' format"},
        {API_ERROR_WRONG_HANDSET_SPEAKER_VOLUME, "Wrong 'proxy_handset_speaker_volume' format"},
        {API_ERROR_EMERGENCY_MODE, "Emergency mode is enabled"},
        {API_ERROR_CUSTOM_MODE, "Custom mode is enabled"},
        {API_ERROR_AUTO_KEY_COLLECTION_MODE, "Auto key collection mode is enabled"},
        {API_ERROR_DOOR_OPEN_ANY_KEY_MODE, "Door open any key mode is enabled"},
        {API_ERROR_FREE_PASSAGE_MODE, "Free passage mode is enabled"},
        {API_ERROR_WRONG_OUTPUT_LOGIC, "Wrong discrete output logic"},
        {API_ERROR_WRONG_SIP_ACCOUNT, "Wrong sip account settings"},
        {API_ERROR_WRONG_MOTION_DETECTION, "Wrong motion detection settings"},
        {API_ERROR_WRONG_CODE_TIME, "Wrong unlock code time"},
        {API_ERROR_CODES_NOT_UNIQUE, "Some codes have not been added because they are not unique"},
        {API_ERROR_WRONG_ALIAS_IMPORT, "Wrong import aliase setting"},
    };
    return table;
}

namespace {

// Returns a copy, so callers can append a detail without touching the table. The entry for
// API_ERROR_INTERNAL has to stay: at() throws std::out_of_range without it, and this is the path
// every unknown code takes.
std::string Message(int code) {
    auto it = ApiErrorTable().find(code);
    // No caller passes another code; it gets the general one's text rather than no body.
    return it != ApiErrorTable().end() ? it->second : ApiErrorTable().at(API_ERROR_INTERNAL);
}

// The code is written as it was passed, even when its text is the fallback: 99 gives
// {"message":"Internal error","code":99}, while 6 gives {"message":"Access is
// forbidden","code":6}.
std::string Inner(int code, const std::string& message) {
    JsonStringBuilder inner;
    inner.AddString("message", message).AddInt("code", code);
    return inner.Finish();
}

std::string Wrapped(int code, const std::string& message) {
    JsonStringBuilder outer;
    // Inner's result is already JSON and goes in raw; added as a string it would reach the client
    // as quoted text instead of an object.
    outer.AddRawValue("error", Inner(code, message));
    return outer.Finish();
}

}  // namespace

// For API_ERROR_FORBIDDEN the result is {"error":{"message":"Access is forbidden","code":6}}.
std::string MakeErrorJson(int code) {
    return Wrapped(code, Message(code));
}

// The detail changes only the message, never the code. It is joined with ", " even when empty, so
// callers should pass a real text.
std::string MakeErrorJsonWithDetail(int code, const std::string& detail) {
    return Wrapped(code, Message(code) + ", " + detail);
}

// Leaves out the "error" wrapper, because the caller places this object inside a reply of its own.
std::string MakeErrorMessageJson(int code) {
    return Inner(code, Message(code));
}

// The message reads "Internal error, storage is full: the change was not stored, nothing changed",
// with code 8. Compare NotAppliedDetail, whose change was kept.
std::string StorageFullJson() {
    return MakeErrorJsonWithDetail(API_ERROR_INTERNAL,
                                   "storage is full: the change was not stored, nothing changed");
}

// Both texts say the change was kept but has no effect yet; full only selects the cause. They are
// string literals, so the pointer stays valid for the whole run and must not be freed.
const char* NotAppliedDetail(bool full) {
    return full ? "storage is full: the change was kept and is not in effect, send it again once "
                  "there is room"
                : "the system could not write a file for the change: it was kept and is not in "
                  "effect, send it again";
}

// Carries code 8 like StorageFullJson, so a client has to read the detail to learn whether the
// change was kept.
std::string NotAppliedJson(bool full) {
    return MakeErrorJsonWithDetail(API_ERROR_INTERNAL, NotAppliedDetail(full));
}

namespace {

// Shared by the two functions below, so the wrapped and the bare form report the same reason.
const char kDirectoryFull[] = "the directory is full";

}  // namespace

std::string DirectoryFullJson() {
    return MakeErrorJsonWithDetail(API_ERROR_INTERNAL, kDirectoryFull);
}

// Joins the message and the detail itself, since MakeErrorMessageJson takes no detail. The text
// equals that of DirectoryFullJson; only the "error" wrapper is absent.
std::string DirectoryFullMessageJson() {
    return Inner(API_ERROR_INTERNAL, Message(API_ERROR_INTERNAL) + ", " + kDirectoryFull);
}

// Returns the plain text, a literal with static lifetime, for replies that do not use the wrapped
// body.
const char* UnconfirmedChangeDetail() {
    return "the change was sent and is not confirmed: read it back before sending it again";
}

std::string UnconfirmedChangeJson() {
    return MakeErrorJsonWithDetail(API_ERROR_INTERNAL, UnconfirmedChangeDetail());
}
