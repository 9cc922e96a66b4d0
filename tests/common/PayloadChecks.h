// Checks shared by the payload model suites: a model's written text, and variants of a known-good
// text (a member dropped, a member of the wrong JSON type, an overlong text) fed back to a fresh
// model of the same class.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonObject.h"
#include "json/JsonText.h"
#include "log/Log.h"

namespace payload {

// The refused variants log a parse error each; keep them out of the system log.
inline const bool kSystemLogOff = (SetSystemLogEnabled(false), true);

using Factory = std::function<std::unique_ptr<JsonObject>()>;

// One model class: a fresh (default) instance, a filled one and the exact text of the filled one.
// Every member of the filled instance differs from its default, so a read that skips a member
// shows in the round trip.
struct Case {
    const char* name;
    Factory fresh;
    Factory filled;
    std::string text;
    // Characters an overlong text member keeps (255 when not listed); members listed with 0 are
    // left out of the cut check.
    std::map<std::string, size_t> kept = {};
};

inline std::string Write(JsonObject& model) {
    std::string text = JsonText(model);
    // Buffers sized from the measure take the whole text.
    EXPECT_EQ(text.size(), static_cast<size_t>(model.GetSize()));
    return text;
}

inline std::string Serialize(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// Every path to a member of an object (nested objects included, array elements not), in order.
inline void MemberPaths(const rapidjson::Value& object, std::vector<std::string> prefix,
                        std::vector<std::vector<std::string>>& out) {
    for (const auto& member : object.GetObject()) {
        std::vector<std::string> path = prefix;
        path.push_back(member.name.GetString());
        out.push_back(path);
        if (member.value.IsObject()) {
            MemberPaths(member.value, path, out);
        }
    }
}

inline rapidjson::Value* Lookup(rapidjson::Value& root, const std::vector<std::string>& path,
                                size_t depth) {
    rapidjson::Value* at = &root;
    for (size_t i = 0; i < depth; ++i) {
        at = &(*at)[path[i].c_str()];
    }
    return at;
}

inline std::string Joined(const std::vector<std::string>& path) {
    std::string joined;
    for (const auto& part : path) {
        joined += (joined.empty() ? "" : ".") + part;
    }
    return joined;
}

// The text written by the filled instance, and read back whole by a fresh one.
inline void ExpectTextRoundTrip(const Case& c) {
    SCOPED_TRACE(c.name);
    auto filled = c.filled();
    EXPECT_EQ(Write(*filled), c.text);
    auto fresh = c.fresh();
    ASSERT_TRUE(fresh->FromJsonString(c.text.c_str(), -1));
    EXPECT_EQ(Write(*fresh), c.text);
}

// Dropping any one member, or giving it a value of another JSON type, fails the parse.
inline void ExpectEveryMemberRequiredAndTyped(const Case& c) {
    rapidjson::Document good;
    ASSERT_FALSE(good.Parse(c.text.c_str()).HasParseError()) << c.name;
    std::vector<std::vector<std::string>> paths;
    MemberPaths(good, {}, paths);
    for (const auto& path : paths) {
        SCOPED_TRACE(std::string(c.name) + " " + Joined(path));
        rapidjson::Document dropped;
        dropped.CopyFrom(good, dropped.GetAllocator());
        Lookup(dropped, path, path.size() - 1)->RemoveMember(path.back().c_str());
        EXPECT_FALSE(c.fresh()->FromJsonString(Serialize(dropped).c_str(), -1)) << "dropped";

        rapidjson::Document retyped;
        retyped.CopyFrom(good, retyped.GetAllocator());
        rapidjson::Value* member = Lookup(retyped, path, path.size());
        if (member->IsString()) {
            member->SetInt(7);
        } else {
            member->SetString("7");
        }
        EXPECT_FALSE(c.fresh()->FromJsonString(Serialize(retyped).c_str(), -1)) << "retyped";
    }
}

// A 300-character value of any text member is cut to what the member keeps.
inline void ExpectTextsCut(const Case& c) {
    rapidjson::Document good;
    ASSERT_FALSE(good.Parse(c.text.c_str()).HasParseError()) << c.name;
    std::vector<std::vector<std::string>> paths;
    MemberPaths(good, {}, paths);
    const std::string overlong(300, 'x');
    for (const auto& path : paths) {
        if (!Lookup(good, path, path.size())->IsString()) {
            continue;
        }
        auto listed = c.kept.find(Joined(path));
        const size_t kept = listed == c.kept.end() ? 255 : listed->second;
        if (kept == 0) {
            continue;
        }
        SCOPED_TRACE(std::string(c.name) + " " + Joined(path));
        rapidjson::Document longer;
        longer.CopyFrom(good, longer.GetAllocator());
        Lookup(longer, path, path.size())->SetString(overlong.c_str(), longer.GetAllocator());
        auto fresh = c.fresh();
        ASSERT_TRUE(fresh->FromJsonString(Serialize(longer).c_str(), -1));
        rapidjson::Document written;
        ASSERT_FALSE(written.Parse(Write(*fresh).c_str()).HasParseError());
        EXPECT_EQ(std::string(Lookup(written, path, path.size())->GetString()),
                  overlong.substr(0, kept));
    }
}

}  // namespace payload
