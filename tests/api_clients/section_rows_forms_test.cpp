// The broker forms the rows write by hand: key order, number forms and escapes exactly as the
// intercom reads them, for texts and numbers at their edges. The intercom's own check of a set
// comes after the form, so a form writes what it is given, in range or not.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "api/clients/SectionRows.h"

namespace {

std::string Formed(const std::function<bool(std::string&)>& form) {
    std::string text;
    EXPECT_TRUE(form(text));
    return text;
}

// Every byte the writer escapes by name or by number, the quote and backslash, and bytes it
// leaves alone (DEL and a two-byte character).
const std::string kEscaped = "q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9";
const char kEscapedJson[] = R"(q\"b\\\b\t\n\f\r\u0001\u001F)"
                            "\x7f\xc3\xa9";

TEST(SectionRowForms, HandWrittenRowsPinTheirBytes) {
    using Syslog = SectionRow<Section::kSyslog>;
    using UpdatesFtp = SectionRow<Section::kUpdatesFtp>;
    using Backup = SectionRow<Section::kBackup>;
    using Webrtc = SectionRow<Section::kWebrtc>;

    ApiFtpBackupSettings backup;
    backup.address = kEscaped;
    backup.dir = "/b";
    backup.recurrenceMode = INT_MIN;
    backup.mon = true;
    backup.sun = true;
    backup.hours = 256;
    backup.minutes = -1;
    backup.dayOfMonth = INT_MAX;
    const std::string longText(300, 's');

    const struct {
        const char* name;
        std::function<bool(std::string&)> form;
        std::string expected;
    } cases[] = {
        {"syslog",
         [](std::string& t) {
             return Syslog::Form({"10.0.0.1", "udp", 0}, t);
         },
         R"({"server":"10.0.0.1","protocol":"udp","level":0})"},
        {"syslog escaped, largest level",
         [](std::string& t) {
             return Syslog::Form({kEscaped, "tcp", INT_MAX}, t);
         },
         std::string(R"({"server":")") + kEscapedJson +
             R"(","protocol":"tcp","level":2147483647})"},
        {"syslog smallest level",
         [](std::string& t) {
             return Syslog::Form({"", "", INT_MIN}, t);
         },
         R"({"server":"","protocol":"","level":-2147483648})"},
        {"ftp update",
         [](std::string& t) {
             return UpdatesFtp::Form({"a", "u", "p", "d", "f.bin"}, t);
         },
         R"({"address":"a","user":"u","password":"p","dir":"d","file":"f.bin"})"},
        {"ftp update escaped and empty",
         [](std::string& t) {
             return UpdatesFtp::Form({"", kEscaped, kEscaped, "", ""}, t);
         },
         std::string(R"({"address":"","user":")") + kEscapedJson + R"(","password":")" +
             kEscapedJson + R"(","dir":"","file":""})"},
        {"backup at the number edges",
         [&backup](std::string& t) { return Backup::Form(backup, t); },
         std::string(R"({"address":")") + kEscapedJson +
             R"(","user":"","password":"","dir":"/b","recurrenceMode":-2147483648,)"
             R"("mon":true,"tue":false,"wed":false,"thu":false,"fri":false,"sat":false,)"
             R"("sun":true,"hours":256,"minutes":-1,"dayOfMonth":2147483647})"},
        {"webrtc",
         [](std::string& t) {
             return Webrtc::Form({"stun.local", "su", "sp"}, t);
         },
         R"({"stunAddress":"stun.local","stunUsername":"su","stunPassword":"sp"})"},
        {"webrtc escaped, longer than any field",
         [&longText](std::string& t) {
             return Webrtc::Form({longText, kEscaped, ""}, t);
         },
         R"({"stunAddress":")" + longText + R"(","stunUsername":")" + kEscapedJson +
             R"(","stunPassword":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Formed(c.form));
    }
}

}  // namespace
