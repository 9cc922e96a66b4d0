// Payloads no topic of any program takes: broken and wrong-shaped JSON, deep nesting and a large
// binary blob. Sent to every topic of the catalogue by the programs' bad-input tests.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> GarbagePayloads() {
    return {"",
            "{",
            "not json",
            "null",
            "[1,2]",
            "42",
            "\"text\"",
            "{\"username\":5,\"settings\":[],\"state\":[1],\"list\":7}",
            std::string(60000, '[') + std::string(60000, ']'),
            std::string(200 * 1024, '\xff')};
}
