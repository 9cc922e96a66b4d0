// JSON-RPC 2.0 envelopes of the cloud bridge: requests, plain answers and the error and result
// answers. An envelope refers to its parameter, error or result model and never owns it: the
// caller deletes both after writing or parsing.
#pragma once

#include "json/JsonObject.h"

class JsonRpc20 : public JsonObject {
public:
    JsonRpc20();

    // The base read, then "jsonrpc" must be "2.0".
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;

    JsonStringField* jsonrpc;
};

class JsonRpc20Request : public JsonRpc20 {
public:
    static constexpr unsigned int kNoId = 4294967295u;

    // Method "", no id; the parameters read as an empty object, so that a parse takes the method
    // and the id of any request.
    JsonRpc20Request();
    JsonRpc20Request(const char* method, JsonObject* params, unsigned int id);

    // Points "params" at another model (kept by the caller).
    void SetParams(JsonObject* params);

    JsonStringField* method;
    JsonObjectField* params;
    JsonUIntField* id;

private:
    JsonObject noParams_;
};

class JsonRpc20Response : public JsonRpc20 {
public:
    explicit JsonRpc20Response(unsigned int id = 0);

    JsonUIntField* id;
};

class JsonRpc20ErrorResponse : public JsonRpc20Response {
public:
    JsonRpc20ErrorResponse(JsonObject* error, unsigned int id);

    JsonObjectField* error;
};

class JsonRpc20ResultResponse : public JsonRpc20Response {
public:
    JsonRpc20ResultResponse(JsonObject* result, unsigned int id);

    JsonObjectField* result;
};
