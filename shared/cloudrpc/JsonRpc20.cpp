/*
 * Assembles JSON-RPC envelopes in layers: the base constructor registers the version, and each
 * derived constructor adds its own fields after it. Parsing goes through the base's FromJson
 * override, so requests and answers alike get the version check.
 */
#include "shared/cloudrpc/JsonRpc20.h"

#include "common/text/TextCompare.h"
#include "log/Log.h"

namespace {
constexpr char kVersion[] = "2.0";
constexpr int kVersionSize = 16;
constexpr int kMethodSize = 256;
}  // namespace

JsonRpc20::JsonRpc20() {
    jsonrpc = InsertValue("jsonrpc", kVersion, kVersionSize, false);
}

bool JsonRpc20::FromJson(void* value, FieldRead& read) {
    if (!JsonObject::FromJson(value, read)) {
        return false;
    }
    // Must follow the base read, which fills in the value compared here.
    if (!StrEqual(jsonrpc->value, kVersion, -1)) {
        Log("[E] JsonRpc20 version err: %s != %s", jsonrpc->value, kVersion);
        return false;
    }
    return true;
}

JsonRpc20Request::JsonRpc20Request() : JsonRpc20Request("", nullptr, kNoId) {}

JsonRpc20Request::JsonRpc20Request(const char* method, JsonObject* params, unsigned int id) {
    this->method = InsertValue("method", method, kMethodSize, false);
    // A null model is replaced by noParams_, a member of this request, so the substitute exists
    // exactly as long as the request does.
    this->params = InsertValue("params", params != nullptr ? params : &noParams_, false);
    this->id = InsertValue("id", id, false);
}

void JsonRpc20Request::SetParams(JsonObject* params) {
    this->params = ReInsertValue("params", params != nullptr ? params : &noParams_, false);
}

JsonRpc20Response::JsonRpc20Response(unsigned int id) {
    this->id = InsertValue("id", id, false);
}

JsonRpc20ErrorResponse::JsonRpc20ErrorResponse(JsonObject* error, unsigned int id)
    : JsonRpc20Response(id) {
    this->error = InsertValue("error", error, true);
}

JsonRpc20ResultResponse::JsonRpc20ResultResponse(JsonObject* result, unsigned int id)
    : JsonRpc20Response(id) {
    this->result = InsertValue("result", result, true);
}
