// The first member of a request a route refuses, named by the REST key the client sent, and the
// readers that take a body member only when its JSON type fits: a member of another type (or a
// required one left out) is refused, never dropped, so the route's 400 says what to mend. A text
// with a NUL in it is refused too: cut there, it would not be what was sent.
#pragma once

#include <cstdint>
#include <string>

#include "api/server/RequestParams.h"

class RefusedKey {
public:
    // Members a body may leave out: true when absent (out untouched) or of the reader's type.
    bool ReadInt(const RequestParams& body, const char* key, int32_t& out);
    bool ReadUInt(const RequestParams& body, const char* key, uint32_t& out);
    bool ReadFloat(const RequestParams& body, const char* key, float& out);
    bool ReadBool(const RequestParams& body, const char* key, bool& out);
    bool ReadText(const RequestParams& body, const char* key, std::string& out);
    // Members the body must carry: absent is refused as well.
    bool NeedInt(const RequestParams& body, const char* key, int32_t& out);
    bool NeedFloat(const RequestParams& body, const char* key, float& out);
    bool NeedBool(const RequestParams& body, const char* key, bool& out);
    bool NeedText(const RequestParams& body, const char* key, std::string& out);

    // Parses a body into params; a number out of any range (1e400) refuses its member.
    bool Parse(RequestParams& params, const std::string& text);

    // Keeps key unless an earlier refusal was kept; always false, so a check can return it.
    bool Refuse(const std::string& key);
    // ok, refusing key when it is false.
    bool Check(bool ok, const std::string& key) { return ok || Refuse(key); }

    bool Any() const { return !key_.empty(); }
    const std::string& Key() const { return key_; }
    // The detail of the error body: the key in single quotes, as every named refusal writes it.
    std::string Detail() const;
    // The error body of code naming the key (the bare error body when none was refused).
    std::string Body(int code) const;

private:
    std::string key_;
};
