// Splitting texts, matching paths against ":name" patterns, URL query pairs and the user name of
// Basic credentials: what the HTTP server and the router need before any other helper.
#pragma once

#include <string>
#include <vector>

#include "api/server/RequestParams.h"

std::vector<std::string> SplitString(const std::string& text, const std::string& separator);
std::vector<std::string> SplitStringOnChar(const std::string& text, char separator);
// A pattern piece holding ':' matches any piece of the path, the empty one included.
bool MatchPathPattern(const std::string& pattern, const std::string& path);
// name=value pieces; no percent-decoding; a later name replaces an earlier one.
ParamMap ParseQueryPairs(const std::string& text, char separator);
std::string GetBasicAuthUserName(const std::string& authorization);
