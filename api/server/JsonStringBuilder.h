// The small writer every JSON text of the REST API is composed with: members or items each
// followed by a comma, closed by Finish. Keys are written as given; only AddString escapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RequestParams;

class JsonStringBuilder {
public:
    explicit JsonStringBuilder(bool isArray = false);

    JsonStringBuilder& AddInt(const char* key, int32_t value);
    JsonStringBuilder& AddUInt(const char* key, uint32_t value);
    JsonStringBuilder& AddFloat(const char* key, float value);
    JsonStringBuilder& AddFloatPrecision(const char* key, float value, int decimals);
    JsonStringBuilder& AddBool(const char* key, bool value);
    JsonStringBuilder& AddNull(const char* key);
    JsonStringBuilder& AddEmptyString(const char* key);
    JsonStringBuilder& AddString(const char* key, const char* value);
    JsonStringBuilder& AddString(const char* key, const std::string& value) {
        return AddString(key, value.c_str());
    }
    JsonStringBuilder& AddRawValue(const char* key, const std::string& json);
    JsonStringBuilder& AddRawText(const char* key, const std::string& json) {
        return AddRawValue(key, json);
    }
    JsonStringBuilder& AddObject(const char* key, JsonStringBuilder& nested);
    // A JSON value as the next item; an empty text adds nothing.
    JsonStringBuilder& AddItem(const std::string& text);
    // Each text as a JSON string, escaped as AddString does.
    JsonStringBuilder& AddStringItems(const std::vector<std::string>& texts);
    JsonStringBuilder& AddIntItems(const std::vector<uint8_t>& values);
    JsonStringBuilder& AddIntItemsFrom(const std::vector<int32_t>& values);
    JsonStringBuilder& AddParamsItems(const std::vector<RequestParams>& items);

    // Closes the text (once; later calls change nothing) and returns a copy.
    std::string Finish();

    bool isArray;
    std::string text;

private:
    void Key(const char* key);
};

// Appends text as a JSON string (quotes included) with the escapes of the REST replies.
void AppendJsonString(std::string& out, const char* text);
