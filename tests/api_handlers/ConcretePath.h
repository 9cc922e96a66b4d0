// A concrete request path for a registered route pattern: every ":name" piece becomes "2".
#pragma once

#include <string>

namespace api_handlers_test {

inline std::string Concrete(const std::string& pattern) {
    std::string path;
    size_t at = 0;
    while (at < pattern.size()) {
        const size_t colon = pattern.find("/:", at);
        if (colon == std::string::npos) {
            path += pattern.substr(at);
            break;
        }
        path += pattern.substr(at, colon - at) + "/2";
        at = pattern.find('/', colon + 1);
        if (at == std::string::npos) {
            break;
        }
    }
    return path;
}

}  // namespace api_handlers_test
