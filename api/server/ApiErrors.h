// The API's error codes 1 to 70 with their fixed messages, and the error bodies built from them.
#pragma once

#include <map>
#include <string>

// The "code" of an error body: clients tell the errors apart by these numbers.
enum ApiError : int {
    API_ERROR_WRONG_PARAMETERS = 1,
    API_ERROR_WRONG_RELAY_INDEX = 2,
    API_ERROR_PANEL_TALKING = 3,
    API_ERROR_INTERNAL_REQUEST = 4,
    API_ERROR_AUTHENTICATION_REQUIRED = 5,
    API_ERROR_FORBIDDEN = 6,
    API_ERROR_PUBLIC_RFID = 7,
    API_ERROR_INTERNAL = 8,
    API_ERROR_WRONG_ACCESS_CODE = 9,
    API_ERROR_WRONG_DOOR_ACCESS = 10,
    API_ERROR_WRONG_APARTMENT_ID = 11,
    API_ERROR_APARTMENT_EXISTS = 12,
    API_ERROR_PUBLIC_RFID_EXISTS = 13,
    API_ERROR_WRONG_RFID_FORMAT = 14,
    API_ERROR_APARTMENT_RFID = 15,
    API_ERROR_INTERNALS_UNREADABLE = 16,
    API_ERROR_PASSWORD_NOT_SECURE = 17,
    API_ERROR_PUBLIC_CODE_EXISTS = 18,
    API_ERROR_APARTMENT_CODE = 19,
    API_ERROR_UPDATE_FAILED = 20,
    API_ERROR_ACCOUNT_NOT_FOUND = 21,
    API_ERROR_PASSWORD_MISMATCH = 22,
    API_ERROR_WRONG_CALL_TYPE = 23,
    API_ERROR_WRONG_SETTINGS_FORMAT = 24,
    API_ERROR_APARTMENT_NOT_FOUND = 25,
    API_ERROR_WRONG_JSON_FORMAT = 26,
    API_ERROR_APARTMENT_RFID_MISMATCH = 27,
    API_ERROR_PUBLIC_CODE = 28,
    API_ERROR_APARTMENT_RFID_EXISTS = 29,
    API_ERROR_APARTMENT_CODE_EXISTS = 30,
    API_ERROR_APARTMENT_CODE_MISMATCH = 31,
    API_ERROR_APARTMENT_CODE_NOT_FOUND = 32,
    API_ERROR_APARTMENT_RFID_NOT_FOUND = 33,
    API_ERROR_ADMINISTRATOR_ACCOUNT = 34,
    API_ERROR_RANGE_EXISTS = 35,
    API_ERROR_RANGE_NOT_FOUND = 36,
    API_ERROR_CALL_NUMBER_NOT_FOUND = 37,
    API_ERROR_WRONG_INTERFACE = 38,
    API_ERROR_CALL_NUMBER_BLOCKED = 39,
    API_ERROR_TEXT_BEYOND_DISPLAY = 40,
    API_ERROR_WRONG_CODE_FORMAT = 41,
    API_ERROR_CODE_REPEATED = 42,
    API_ERROR_RFID_REPEATED = 43,
    API_ERROR_NOTIFY_TENANTS_MODE = 44,
    API_ERROR_SAVING_DURING_CALL = 45,
    API_ERROR_LINE_OUT_OF_RANGE = 46,
    API_ERROR_TIMEOUT_OUT_OF_RANGE = 47,
    API_ERROR_WRONG_ECHO_PARAM_LINE = 48,
    API_ERROR_SL3_NOT_INSTALLED = 49,
    API_ERROR_WRONG_RING_TYPE = 50,
    API_ERROR_WRONG_RING_VOLUME = 51,
    API_ERROR_WRONG_VOLTAGE_IDLE = 52,
    API_ERROR_WRONG_VOLTAGE_LIFTED = 53,
    API_ERROR_WRONG_VOLTAGE_BUTTON_PRESSED = 54,
    API_ERROR_WRONG_DIGITAL_VOLTAGE_LIFTED = 55,
    API_ERROR_WRONG_CALLER_ALIAS = 56,
    API_ERROR_WRONG_MIC_SENSITIVITY = 57,
    API_ERROR_WRONG_ANALOG_VOLUME = 58,
    API_ERROR_WRONG_HANDSET_SPEAKER_VOLUME = 59,
    API_ERROR_EMERGENCY_MODE = 60,
    API_ERROR_CUSTOM_MODE = 61,
    API_ERROR_AUTO_KEY_COLLECTION_MODE = 62,
    API_ERROR_DOOR_OPEN_ANY_KEY_MODE = 63,
    API_ERROR_FREE_PASSAGE_MODE = 64,
    API_ERROR_WRONG_OUTPUT_LOGIC = 65,
    API_ERROR_WRONG_SIP_ACCOUNT = 66,
    API_ERROR_WRONG_MOTION_DETECTION = 67,
    API_ERROR_WRONG_CODE_TIME = 68,
    API_ERROR_CODES_NOT_UNIQUE = 69,
    API_ERROR_WRONG_ALIAS_IMPORT = 70,
};

const std::map<int, std::string>& ApiErrorTable();

// {"error":{"message":<message>,"code":<code>}}
std::string MakeErrorJson(int code);
// As MakeErrorJson with ", " and the detail after the message.
std::string MakeErrorJsonWithDetail(int code, const std::string& detail);
// The body of every 504: the change went to the program that keeps it, whose verdict did not come
// in time. It may still be made: read it back before sending it again.
std::string UnconfirmedChangeJson();
const char* UnconfirmedChangeDetail();
// The body of every 507: the program that keeps the change refused it, as its storage cannot keep
// it (full, or a write of the record failing). Nothing was changed.
std::string StorageFullJson();
// The error body of a change kept and not applied to the system: the file the system needs for
// it could not be written (full: for want of room). Sending it again tries again.
std::string NotAppliedJson(bool full);
const char* NotAppliedDetail(bool full);
// {"message":<message>,"code":<code>}, for errors inside a larger reply.
std::string MakeErrorMessageJson(int code);
// The error body of an add the directory had no room for, and its form inside a larger reply:
// nothing more can be added until something is deleted.
std::string DirectoryFullJson();
std::string DirectoryFullMessageJson();
