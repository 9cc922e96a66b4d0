/*
 * Stateless text helpers for paths, query pairs and credentials. The path matcher and the query
 * parser both rest on SplitString, which keeps empty pieces, so a piece's position and the piece
 * count mean the same for every text compared.
 */
#include "api/server/PathHelpers.h"

#include "common/text/Base64.h"

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    // An empty separator is found at start without moving it on, so the loop below would never
    // end.
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest is added even when empty: "/a/" split on "/" gives "", "a", "".
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> SplitStringOnChar(const std::string& text, char separator) {
    return SplitString(text, std::string(1, separator));
}

bool MatchPathPattern(const std::string& pattern, const std::string& path) {
    if (pattern.find(':') == std::string::npos) {
        return pattern == path;
    }
    std::vector<std::string> patternPieces = SplitString(pattern, "/");
    std::vector<std::string> pathPieces = SplitString(path, "/");
    // "/a/:id" has three pieces, so it matches "/a/7" but not "/a/7/b", which has four.
    if (patternPieces.size() != pathPieces.size()) {
        return false;
    }
    for (size_t i = 0; i < patternPieces.size(); ++i) {
        if (patternPieces[i].find(':') == std::string::npos && patternPieces[i] != pathPieces[i]) {
            return false;
        }
    }
    return true;
}

ParamMap ParseQueryPairs(const std::string& text, char separator) {
    ParamMap pairs;
    for (const std::string& piece : SplitStringOnChar(text, separator)) {
        // Only the first '=' divides: "a=b=c" stores "b=c" under "a". A piece without '=' is
        // dropped.
        size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            pairs[piece.substr(0, eq)] = piece.substr(eq + 1);
        }
    }
    return pairs;
}

std::string GetBasicAuthUserName(const std::string& authorization) {
    static const std::string kScheme = "Basic ";
    if (authorization.compare(0, kScheme.size(), kScheme) != 0) {
        return "";
    }
    std::string decoded = b64decode(authorization.substr(kScheme.size()));
    // The first colon ends the name, so a password may hold colons itself.
    size_t colon = decoded.find(':');
    return colon == std::string::npos ? "" : decoded.substr(0, colon);
}
