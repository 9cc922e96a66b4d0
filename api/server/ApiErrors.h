// The API's error codes 1 to 70 with their fixed messages, and the error bodies built from them.
#pragma once

#include <map>
#include <string>

const std::map<int, std::string>& ApiErrorTable();

// {"error":{"message":<message>,"code":<code>}}
std::string MakeErrorJson(int code);
// As MakeErrorJson with ", " and the detail after the message.
std::string MakeErrorJsonWithDetail(int code, const std::string& detail);
// {"message":<message>,"code":<code>}, for errors inside a larger reply.
std::string MakeErrorMessageJson(int code);
