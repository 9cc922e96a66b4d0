/*
 * Carries the password policy between the broker's JSON and the fields; reading needs an object
 * with all three keys and records success in valid, which writing does not look at.
 */
#include "api/converters/ApiPasswordPolicy.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

void ApiPasswordPolicy::FromMqttJson(const std::string& payload) {
    RequestParams p;
    valid = p.Parse(payload) && !p.Has("") && p.GetBool("pwdComplexity", pwdComplexity) &&
            p.GetInt("pwdMinLength", pwdMinLength) && p.GetInt("autoLogout", autoLogout);
}

std::string ApiPasswordPolicy::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddBool("pwdComplexity", pwdComplexity)
        .AddInt("pwdMinLength", pwdMinLength)
        .AddInt("autoLogout", autoLogout);
    return json.Finish();
}
