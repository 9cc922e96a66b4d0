// The members of a JSON object as name -> compact JSON text, with typed getters that parse the
// text again on demand and take a value only when its JSON type fits.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

using ParamMap = std::unordered_map<std::string, std::string>;

class RequestParams {
public:
    RequestParams() = default;
    explicit RequestParams(const std::string& json);
    explicit RequestParams(ParamMap values) : values(std::move(values)) {}

    static RequestParams FromMember(const RequestParams& source, const std::string& name);
    static bool ParseMember(const RequestParams& source, const std::string& name,
                            RequestParams& target);

    // Empties the map and fills it from an object's members (or an array under ""); false when the
    // text is no JSON object or array, a member name is empty (members before it stay), or a text
    // anywhere in it (a value or a member name) holds a NUL or is not UTF-8, escapes decoded.
    bool Parse(const std::string& json);
    // After a Parse refused the text for one member's value: for a number out of any range (1e400)
    // the member of the top object it stood in, for a text its own member (an array's for its
    // elements); none otherwise.
    const std::optional<std::string>& RefusedMember() const { return refused_; }
    bool GetParams(const std::string& name, RequestParams& target) const;
    std::string ToJson() const;

    bool Has(const std::string& name) const { return values.count(name) != 0; }
    bool SetIfPresent(const std::string& name, const std::string& valueText);

    bool GetUInt(const std::string& name, uint32_t& out) const;
    bool GetInt(const std::string& name, int32_t& out) const;
    bool GetFloat(const std::string& name, float& out) const;
    bool GetBool(const std::string& name, bool& out) const;
    // The whole string: false for one with a NUL in it, which a stored text would end at.
    bool GetString(const std::string& name, std::string& out) const;
    bool GetText(const std::string& name, std::string& out) const;
    bool GetStringList(const std::string& name, std::vector<std::string>& out) const;
    bool GetIntList(const std::string& name, std::vector<int32_t>& out) const;
    std::list<RequestParams> GetObjectList(const std::string& name) const;
    std::vector<RequestParams> GetObjectVector(const std::string& name) const;
    bool GetObjectArray(const std::string& name, std::vector<RequestParams>& out) const;

    ParamMap values;

private:
    std::optional<std::string> refused_;
};
