// The REST error bodies the route tests compare answers with.
#pragma once

#include <string>

namespace error_bodies {

// The error body naming the key refused.
inline std::string WrongKey(const char* key) {
    return std::string(R"({"error":{"message":"Wrong parameters, ')") + key + R"('","code":1}})";
}

}  // namespace error_bodies
