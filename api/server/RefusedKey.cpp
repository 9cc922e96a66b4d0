/*
 * Reads typed members out of a parsed body and remembers the first key refused, for the error
 * answer. The Read and Need methods all go through Take and differ only in the getter and in
 * whether absence is a refusal. Take and Parse report failures to Refuse, and Detail and Body turn
 * the kept key into text. Nothing clears that key, so one object gathers the outcome of a series
 * of checks.
 */
#include "api/server/RefusedKey.h"

#include "api/server/ApiErrors.h"

namespace {

// get points to the RequestParams getter for Value's type. The result speaks for this member
// alone: it can be true although an earlier member was refused.
template <typename Value, typename Get>
bool Take(RefusedKey& refused, const RequestParams& body, const char* key, Value& out,
          bool required, Get get) {
    if (!body.Has(key)) {
        return !required || refused.Refuse(key);
    }
    // A failed read leaves out as it was: a value of another type is never half taken.
    Value value = out;
    if (!(body.*get)(key, value)) {
        return refused.Refuse(key);
    }
    out = value;
    return true;
}

}  // namespace

bool RefusedKey::ReadInt(const RequestParams& body, const char* key, int32_t& out) {
    return Take(*this, body, key, out, false, &RequestParams::GetInt);
}

bool RefusedKey::ReadUInt(const RequestParams& body, const char* key, uint32_t& out) {
    return Take(*this, body, key, out, false, &RequestParams::GetUInt);
}

bool RefusedKey::ReadFloat(const RequestParams& body, const char* key, float& out) {
    return Take(*this, body, key, out, false, &RequestParams::GetFloat);
}

bool RefusedKey::ReadBool(const RequestParams& body, const char* key, bool& out) {
    return Take(*this, body, key, out, false, &RequestParams::GetBool);
}

bool RefusedKey::ReadText(const RequestParams& body, const char* key, std::string& out) {
    return Take(*this, body, key, out, false, &RequestParams::GetText);
}

bool RefusedKey::NeedInt(const RequestParams& body, const char* key, int32_t& out) {
    return Take(*this, body, key, out, true, &RequestParams::GetInt);
}

bool RefusedKey::NeedFloat(const RequestParams& body, const char* key, float& out) {
    return Take(*this, body, key, out, true, &RequestParams::GetFloat);
}

bool RefusedKey::NeedBool(const RequestParams& body, const char* key, bool& out) {
    return Take(*this, body, key, out, true, &RequestParams::GetBool);
}

bool RefusedKey::NeedText(const RequestParams& body, const char* key, std::string& out) {
    return Take(*this, body, key, out, true, &RequestParams::GetText);
}

bool RefusedKey::Parse(RequestParams& params, const std::string& text) {
    if (params.Parse(text)) {
        return true;
    }
    // A plain syntax error names no member: false is returned while Any() stays as it was, so
    // callers must go by the result.
    if (params.RefusedMember()) {
        Refuse(*params.RefusedMember());
    }
    return false;
}

bool RefusedKey::Refuse(const std::string& key) {
    // An empty key_ means nothing was refused yet. After "a" and then "b" are refused, "a" stays.
    if (key_.empty()) {
        key_ = key;
    }
    return false;
}

std::string RefusedKey::Detail() const {
    return key_.empty() ? std::string() : "'" + key_ + "'";
}

std::string RefusedKey::Body(int code) const {
    return key_.empty() ? MakeErrorJson(code) : MakeErrorJsonWithDetail(code, Detail());
}
