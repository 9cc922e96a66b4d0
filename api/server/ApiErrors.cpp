#include "api/server/ApiErrors.h"

#include "api/server/JsonStringBuilder.h"

const std::map<int, std::string>& ApiErrorTable() {
    static const std::map<int, std::string> table = {
        {1, "Wrong parameters"},
        {2, "Wrong relay index"},
        {3, "Panels is talk now"},
        {4, "Error in internal HTTP request"},
        {5,
         "Authentication required. Please authenticate using your credentials via HTTP Basic "
         "Auth."},
        {6, "Access is forbidden"},
        {7, "RFID is public key, it can't be operated as apartment key"},
        {8, "Internal error"},
        {9, "Wrong access code"},
        {10, "Wrong door access"},
        {11, "Wrong apartment id"},
        {12, "Apartment with given id already exists"},
        {13, "Public RFID already exists"},
        {14, "Wrong RFID format"},
        {15, "RFID is apartment key, it can't be operated as public key"},
        {16, "Can't read internals config"},
        {17, "Password isn't secure"},
        {18, "Public code already exists"},
        {19, "Code is apartment code, it can't be operated as public code"},
        {20, "Update panel failed"},
        {21, "Account not found"},
        {22, "Current password mismatch"},
        {23, "Wrong call type"},
        {24, "Wrong settings format"},
        {25, "Apartment with given id not found"},
        {26, "Wrong JSON format"},
        {27, "Apartment RFID id mismatch with given id"},
        {28, "Code is public code, it can't be operated as apartment code"},
        {29, "Apartment RFID already exists"},
        {30, "Apartment code already exists"},
        {31, "Apartment code id mismatch with given id"},
        {32, "Apartment code not found"},
        {33, "Apartment RFID not found"},
        {34, "Administrator account can't be modified"},
        {35, "Apartment range with given params already exists"},
        {36, "Apartment range for given params not found"},
        {37, "Call number not found"},
        {38, "Wrong interface"},
        {39, "Call number is blocked"},
        {40, "Text goes beyond the display"},
        {41, "Wrong code format"},
        {42, "Code matches in request"},
        {43, "Rfid matches in request"},
        {44, "Notify tenants mode is enabled"},
        {45,
         "Saving settings during a conversation was prohibited, because this can lead to negative "
         "consequences"},
        {46, "Line number out of range"},
        {47, "Timeout for cyclic message or ticker out of range"},
        {48, "Wrong param line in 'echo_param_line'"},
        {49, "SL3 settings not installed"},
        {50, "Wrong 'ring_type' format"},
        {51, "Wrong 'ring_volume' format"},
        {52, "Wrong 'analog_line_voltage_idle' format"},
        {53, "Wrong 'analog_line_voltage_lifted' format"},
        {54, "Wrong 'analog_line_voltage_button_pressed' format"},
        {55, "Wrong 'digi_line_voltage_lifted' format"},
        {56, "Wrong validate caller alias settings"},
        {57, "Wrong 'analog_mic_sensitivity' format"},
        {58, "Wrong 'analog_volume' format"},
        {59, "Wrong 'proxy_handset_speaker_volume' format"},
        {60, "Emergency mode is enabled"},
        {61, "Custom mode is enabled"},
        {62, "Auto key collection mode is enabled"},
        {63, "Door open any key mode is enabled"},
        {64, "Free passage mode is enabled"},
        {65, "Wrong discrete output logic"},
        {66, "Wrong sip account settings"},
        {67, "Wrong motion detection settings"},
        {68, "Wrong unlock code time"},
        {69, "Some codes have not been added because they are not unique"},
        {70, "Wrong import aliase setting"},
    };
    return table;
}

namespace {

std::string Message(int code) {
    auto it = ApiErrorTable().find(code);
    // No caller passes another code; it gets the general one's text rather than no body.
    return it != ApiErrorTable().end() ? it->second : ApiErrorTable().at(8);
}

std::string Inner(int code, const std::string& message) {
    JsonStringBuilder inner;
    inner.AddString("message", message).AddInt("code", code);
    return inner.Finish();
}

std::string Wrapped(int code, const std::string& message) {
    JsonStringBuilder outer;
    outer.AddRawValue("error", Inner(code, message));
    return outer.Finish();
}

}  // namespace

std::string MakeErrorJson(int code) {
    return Wrapped(code, Message(code));
}

std::string MakeErrorJsonWithDetail(int code, const std::string& detail) {
    return Wrapped(code, Message(code) + ", " + detail);
}

std::string MakeErrorMessageJson(int code) {
    return Inner(code, Message(code));
}
