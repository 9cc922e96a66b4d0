// The whole-configuration model and the two backup document forms: section round trips, the
// packed document's sign against an independent CRC-32, the users of older packed documents, and
// the typed second parse and conversion of readable documents of the current and older layouts.
#include "intercom/backup/BackupDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "intercom/backup/ConfigurationModel.h"
#include "json/JsonArray.h"
#include "json/JsonText.h"
#include "shared/settings/BrokerUserModel.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/versions/MainSettingsTable.h"
#include "shared/versions/SettingsModelV10241204.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/MainSettingsRecord.h"
#include "storage/NetworkSettingsRecord.h"
#include "storage/SettingsStorage.h"
#include "tests/shared_versions/CurrentLayout.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// zlib's CRC-32 (reflected, polynomial 0xEDB88320, inverted in and out), bit by bit.
uint32_t Crc(uint32_t crc, const std::string& bytes) {
    // The inversions on entry and exit make calls chainable: Crc(Crc(0, a), b) equals Crc(0, a +
    // b), because the opening inversion undoes the closing one of the call before.
    crc = ~crc;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in exactly when a 1 is shifted out, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::string Le(uint32_t value) {
    // The lowest byte comes first: 0x10250214 gives 14 02 25 10. The braces choose the
    // character-list constructor, so zero bytes are kept and Le(5) is still four characters long.
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

// The main record as a panel without stored settings has it.
std::vector<uint8_t> DefaultRecord() {
    // Declared before the storage so that it is destroyed after it.
    ScratchRoot root;
    SettingsStorage storage(true, MainSettingsMigrations);
    storage.Load();
    // The bytes are copied because the storage ends with this function.
    return std::vector<uint8_t>(storage.Data(), storage.Data() + kMainSettingsSize);
}

MainSettingsRecord& AsRecord(std::vector<uint8_t>& bytes) {
    // A view into the vector's own buffer: it holds only while the vector is neither resized nor
    // destroyed, and the vector must have the full record size.
    return *reinterpret_cast<MainSettingsRecord*>(bytes.data());
}

std::string NetworkText() {
    NetworkSettingsModel network(nullptr);
    return JsonText(network);
}

// The settings argument is inserted as it stands, so it must itself be JSON text, such as a
// model's text or "{}". Layout versions are written as decimals: 0x10250214 becomes 270860820.
// networkVersion changes only the declared number; the network section is the current model's text
// in either case.
std::string ReadableDocument(uint32_t settingsVersion, const std::string& settings,
                             uint32_t networkVersion = 0x30240416) {
    return "{\"deviceVersion\":\"1.02.3\",\"settingsVersion\":" + std::to_string(settingsVersion) +
           ",\"networkSettingsVersion\":" + std::to_string(networkVersion) +
           ",\"timeSettingsVersion\":5,\"settings\":" + settings +
           ",\"networkSettings\":" + NetworkText() + ",\"users\":[]}";
}

// Header parse, typification, second parse and conversion, as a restore reads a document.
std::unique_ptr<DecryptDataModel> ReadReadable(const std::string& text) {
    // The first pass reads only what is needed to choose the models; settings and network sections
    // are read by the second pass.
    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    if (!header.FromJsonString(text.c_str(), -1)) {
        return nullptr;
    }
    std::unique_ptr<DecryptDataModel> typed(Typification(header));
    // The order matters: conversion works on what the second parse has filled in. A failure at any
    // step ends in null, so callers cannot tell from the result which step refused.
    if (typed == nullptr || !typed->FromJsonString(text.c_str(), -1) ||
        !typed->ToCurrentVersion()) {
        return nullptr;
    }
    return typed;
}

}  // namespace

TEST(ConfigurationModelTest, WritesThirtySectionsAndBackTheSameRecord) {
    std::vector<uint8_t> record = DefaultRecord();
    // These values are looked for again in a record that starts as zeros, so finding them there
    // proves that the model carried them over.
    strcpy(AsRecord(record).common.sosNumber, "112");
    AsRecord(record).ports.httpPort = 8080;
    strcpy(AsRecord(record).photo_events, "{\"photoEvents\":[1,2]}");
    ConfigurationModel model(record.data());
    EXPECT_TRUE(model.Validate());
    const std::string text = JsonText(model);
    size_t at = 0;
    for (const char* key : current_layout::kSectionOrder) {
        // The pattern includes the opening brace, so a section written as null, an array or a
        // string is not found. Each position must lie beyond the previous one, which checks the
        // order as well as the presence.
        size_t found = text.find(std::string("\"") + key + "\":{");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key << " out of order";
        at = found;
    }
    // The record holds this member as JSON text; in the document it appears as a nested object,
    // not as a quoted string.
    EXPECT_NE(text.find("\"photo_events\":{\"photoEvents\":[1,2]}"), std::string::npos);

    // Written into a fresh record, read again: the same document.
    std::vector<uint8_t> copy(kMainSettingsSize, 0);
    ASSERT_TRUE(model.ToSettings(copy.data()));
    EXPECT_STREQ(AsRecord(copy).common.sosNumber, "112");
    EXPECT_EQ(AsRecord(copy).ports.httpPort, 8080);
    EXPECT_STREQ(AsRecord(copy).photo_events, "{\"photoEvents\":[1,2]}");
    ConfigurationModel again(copy.data());
    // Comparing the whole texts covers every section that is written, not just the three fields
    // checked above.
    EXPECT_EQ(JsonText(again), text);
}

TEST(ConfigurationModelTest, PhotoEventsThatDoNotParseOrDoNotFit) {
    std::vector<uint8_t> record = DefaultRecord();
    // The text stops inside the array. The record still validates and the section is written as an
    // empty list, while the ports check below shows that the other sections still come out.
    strcpy(AsRecord(record).photo_events, "{\"photoEvents\":[1,");
    ConfigurationModel model(record.data());
    EXPECT_TRUE(model.Validate());
    std::string text = JsonText(model);
    EXPECT_NE(text.find("\"photo_events\":{\"photoEvents\":[]}"), std::string::npos);
    EXPECT_NE(text.find("\"ports\":{\"rtspPort\":554"), std::string::npos);

    // 300 codes need more than the 1023 characters the record holds: nothing cut is written.
    std::string events = "[";
    // The codes 1000 to 1299 take 300 * 4 digits, 299 commas and 2 brackets, 1501 characters in
    // all, so the list alone exceeds the limit.
    for (int i = 0; i < 300; ++i) {
        events += (i ? "," : "") + std::to_string(1000 + i);
    }
    events += "]";
    std::string longText = text;
    // 16 is the length of "photoEvents":[] with its quotes, so the section's closing brace stays
    // in place after the replacement.
    longText.replace(longText.find("\"photoEvents\":[]"), 16, "\"photoEvents\":" + events);
    // Reading accepts the long list; the limit applies when the record is written. Capturing the
    // log only after this step ties the message to ToSettings.
    ASSERT_TRUE(model.FromJsonString(longText.c_str(), -1));
    LogCapture log;
    std::vector<uint8_t> copy(kMainSettingsSize, 0);
    EXPECT_FALSE(model.ToSettings(copy.data()));
    EXPECT_TRUE(log.Contains("[E] Photo events do not fit the record"));
}

TEST(ConfigurationModelTest, AnInvalidSectionFailsValidation) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*spoil)(MainSettingsRecord& record);
    };
    const Case cases[] = {
        {"ports", [](MainSettingsRecord& r) { r.ports.httpPort = 0; }},
        {"security", [](MainSettingsRecord& r) { r.security.pwdMinLength = 3; }},
        {"osd", [](MainSettingsRecord& r) { r.osd.dateFormat = 3; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh default record, so a single field is out of range and a
        // refusal can only come from that field.
        std::vector<uint8_t> record = DefaultRecord();
        c.spoil(AsRecord(record));
        ConfigurationModel model(record.data());
        EXPECT_FALSE(model.Validate()) << c.name;
    }
}

TEST(BackupDocumentTest, SignCoversThePiecesInTheirOrder) {
    EncryptDataModel doc(0);
    doc.deviceVersion->SetValue("1.02.3");
    doc.settingsVersion->value = 0x10250214;
    doc.networkSettingsVersion->value = 0x30240416;
    doc.timeSettingsVersion->value = 5;
    std::string settings = "c2V0dGluZ3M=", network = "bmV0", routes = "cm91dGVz";
    std::string tenants = "dGVuYW50cw==", ending = "ZW5k", time = "dGltZQ==";
    // The length is passed separately, so the terminating zero of the string is not part of the
    // field or of the sign.
    auto set = [](JsonDataField* field, std::string& text) {
        field->SetValue(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(text.size()));
    };
    set(doc.settings, settings);
    set(doc.networkSettings, network);
    set(doc.routeStorage, routes);
    set(doc.sounds[6], tenants);  // notifyTenantsSound
    set(doc.sounds[7], ending);   // endConversationSound
    doc.Users()->Add(new BrokerUserModel("anna", "****", 0));
    char users[256];
    // The users enter the sign as their JSON text, after all the other pieces. The expected value
    // takes that text from the list itself, so this test fixes its place and not its format.
    doc.Users()->ToJsonString(users, sizeof users);

    // Without time settings or alias layouts none of their bytes enter.
    uint32_t expected = Crc(0, "1.02.3" + Le(0x10250214) + Le(0x30240416) + settings + network +
                                   routes + ending + tenants + users);
    // The time layout is set to 5 but stays out because there is no time data. The two sounds are
    // signed in the opposite order of their indexes: sounds[7] comes before sounds[6].
    EXPECT_EQ(doc.CalculateSign(), expected);
    // CalculateSign also stores its result in the sign member, which is what CheckSign compares
    // with afterwards.
    EXPECT_EQ(doc.sign->value, expected);
    EXPECT_TRUE(doc.CheckSign());

    // A non-zero alias layout adds its word even without alias data; time data adds its layout.
    doc.callerAliasVersion->value = 0x20241028;
    set(doc.timeSettings, time);
    // The alias layout joins the leading version words, but the time layout does not: it stands
    // directly before the time data, behind the sounds.
    expected = Crc(0, "1.02.3" + Le(0x10250214) + Le(0x30240416) + Le(0x20241028) + settings +
                          network + routes + ending + tenants + Le(5) + time + users);
    // This check has to come before CalculateSign, which replaces the outdated stored sign with
    // the new one.
    EXPECT_FALSE(doc.CheckSign());
    EXPECT_EQ(doc.CalculateSign(), expected);

    // Swapping the two sounds changes the sign; CheckSign keeps the stored value.
    set(doc.sounds[6], ending);
    set(doc.sounds[7], tenants);
    EXPECT_FALSE(doc.CheckSign());
    EXPECT_EQ(doc.sign->value, expected);
}

TEST(BackupDocumentTest, PackedDocumentReadsBackAndRefusesAChangedCharacter) {
    EncryptDataModel doc(0);
    doc.deviceVersion->SetValue("1.02.3");
    doc.settingsVersion->value = 0x10250214;
    doc.networkSettingsVersion->value = 0x30240416;
    std::string settings = "AAECAwQF";
    doc.settings->SetValue(reinterpret_cast<unsigned char*>(&settings[0]), 8);
    doc.Users()->Add(new BrokerUserModel("anna", "****", 500));
    // The sign is computed after the last member is set; a later change would leave the document
    // with a sign that no longer holds.
    doc.CalculateSign();
    const std::string written = JsonText(doc);
    EXPECT_NE(written.find("\"callersAliases\":null}"), std::string::npos) << written;

    for (bool spoil : {false, true}) {
        std::string input = written;
        if (spoil) {
            // The fourth character of the settings text, a 'C', becomes a 'D'. The document
            // remains well-formed JSON and both parses succeed, so only the sign can reveal the
            // change.
            input[input.find("AAECAwQF") + 3] = 'D';
        }
        EncryptDataModel first(0);
        void* parse = first.BeginFromJsonString(input.c_str(), -1);
        ASSERT_NE(parse, nullptr);
        // The first parse serves to choose the model for the document's layout, so the typed model
        // is created while that parse is still open. The same text is then read again into it.
        std::unique_ptr<EncryptDataModel> typed(CreateEncryptDataModel(first));
        JsonObject::EndFromJsonString(parse);
        void* second = typed->BeginFromJsonString(input.c_str(), -1);
        ASSERT_NE(second, nullptr);
        // The sign is checked between Begin and End of the second parse, the span in which this
        // test uses the parsed members.
        EXPECT_EQ(typed->CheckSign(), !spoil);
        EXPECT_FALSE(typed->LegacyUsers());
        JsonObject::EndFromJsonString(second);
    }
}

TEST(BackupDocumentTest, OlderPackedDocumentsCarryLegacyUsers) {
    const std::string users =
        "[{\"name\":\"anna\",\"password\":\"****\",\"role\":500,\"rights\":7},"
        "{\"name\":\"boris\",\"password\":\"****\",\"role\":100}]";
    // Two neighbouring layouts mark the border: 0x10241121 still has the older kind of users,
    // 0x10241122 has the current one. Both are given the same text.
    for (uint32_t version : {0x10241121u, 0x10241122u}) {
        EncryptDataModel doc(version);
        ASSERT_TRUE(doc.Users()->FromJsonString(users.c_str(), -1));
        ASSERT_EQ(doc.Users()->items.size(), 2u);
        if (version == 0x10241121u) {
            EXPECT_TRUE(doc.LegacyUsers());
            // The element type follows from the layout given to the constructor, so this cast is
            // right only in the branch where LegacyUsers() holds.
            auto* anna = static_cast<LegacyBrokerUserModel*>(doc.Users()->items[0]);
            // The older model does not know role 500 and keeps it as -1, whereas the current model
            // below keeps 500 and the rights.
            EXPECT_EQ(anna->role->value, -1);
            char text[256];
            doc.Users()->ToJsonString(text, sizeof text);
            EXPECT_EQ(std::string(text).find("rights"), std::string::npos);
        } else {
            EXPECT_FALSE(doc.LegacyUsers());
            auto* anna = static_cast<BrokerUserModel*>(doc.Users()->items[0]);
            EXPECT_EQ(anna->role->value, 500);
            EXPECT_EQ(anna->rights->value, 7u);
        }
    }
    // A legacy user needs its role.
    LegacyBrokerUsersList legacy;
    EXPECT_FALSE(legacy.FromJsonString("[{\"name\":\"anna\",\"password\":\"x\"}]", -1));
}

TEST(BackupDocumentTest, TimeLayoutIsRequiredOnlyInTheReadableHeader) {
    const std::string header =
        "{\"deviceVersion\":\"1.02.3\",\"settingsVersion\":270860820,"
        "\"networkSettingsVersion\":807666710}";
    DecryptDataModel readable{DecryptDataModel::HeaderOnly()};
    // The same text without a time layout is refused here and accepted by the packed header below,
    // so the requirement belongs to the readable form alone.
    EXPECT_FALSE(readable.FromJsonString(header.c_str(), -1));
    BaseEncryptDataModel packed;
    EXPECT_TRUE(packed.FromJsonString(header.c_str(), -1));
}

TEST(BackupDocumentTest, ReadableDocumentOfTheCurrentLayoutComesBackWhole) {
    std::vector<uint8_t> record = DefaultRecord();
    strcpy(AsRecord(record).common.sosNumber, "112");
    AsRecord(record).ports.httpsPort = 8443;
    ConfigurationModel model(record.data());
    LogCapture log;
    std::unique_ptr<DecryptDataModel> doc =
        ReadReadable(ReadableDocument(0x10250214, JsonText(model)));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsValid());
    EXPECT_TRUE(
        log.Contains("[I] BaseDecryptDataModel:: SettingsVersion: 270860820, "
                     "NetworkSettingsVersion: 807666710, TimeSettingsVersion: 5"));
    // The cast gives null for any other model, so this also checks which type the document chose
    // for its settings.
    auto* settings = dynamic_cast<ConfigurationModel*>(doc->Settings());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(JsonText(*settings), JsonText(model));
    EXPECT_NE(dynamic_cast<NetworkSettingsModel*>(doc->NetworkSettings()), nullptr);
}

TEST(BackupDocumentTest, ReadableDocumentOfAnOlderLayoutIsConverted) {
    // The default record taken down to 0x10241204 and written by that layout's own model.
    std::vector<uint8_t> record = DefaultRecord();
    strcpy(AsRecord(record).common.sosNumber, "112");
    AsRecord(record).ports.httpsPort = 8443;
    // The buffer has the older layout's size, since the migration runs downwards here, from
    // 0x10250214 to 0x10241204.
    std::vector<uint8_t> older(SettingsModelV10241204::kRecordSize, 0);
    ASSERT_NE(
        MigrateInMemory(0x10250214, kMainSettingsSize, record.data(), 0x10241204, older.data(),
                        static_cast<uint32_t>(older.size()), MainSettingsMigrations),
        kMigrationFailed);
    SettingsModelV10241204 olderModel(older.data());
    std::unique_ptr<DecryptDataModel> doc =
        ReadReadable(ReadableDocument(0x10241204, JsonText(olderModel)));
    ASSERT_NE(doc, nullptr);
    auto* settings = dynamic_cast<ConfigurationModel*>(doc->Settings());
    ASSERT_NE(settings, nullptr);
    // The conversion result is written into a zeroed record, so the two values below must have
    // passed through the older layout's text and back up.
    std::vector<uint8_t> converted(kMainSettingsSize, 0);
    ASSERT_TRUE(settings->ToSettings(converted.data()));
    EXPECT_STREQ(AsRecord(converted).common.sosNumber, "112");
    EXPECT_EQ(AsRecord(converted).ports.httpsPort, 8443);
    EXPECT_TRUE(settings->Validate());
}

TEST(BackupDocumentTest, UnknownOrModelLessLayoutsAreNotConverted) {
    std::vector<uint8_t> record = DefaultRecord();
    ConfigurationModel model(record.data());
    {
        // Unknown layouts: current models with the warnings, settings first, then no conversion.
        LogCapture log;
        // Both declared layouts are 0 while the sections have the current form. They can therefore
        // be parsed with the current models, and it is the conversion that refuses.
        const std::string text = ReadableDocument(0, JsonText(model), 0);
        DecryptDataModel header{DecryptDataModel::HeaderOnly()};
        ASSERT_TRUE(header.FromJsonString(text.c_str(), -1));
        std::unique_ptr<DecryptDataModel> typed(Typification(header));
        ASSERT_NE(typed, nullptr);
        // Taken before the second parse, so that only the lines of Typification are counted.
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[W] Typification. Not supported settings! Set current version");
        EXPECT_EQ(lines[1],
                  "[W] Typification. Not supported network settings! Set current version");
        ASSERT_TRUE(typed->FromJsonString(text.c_str(), -1));
        EXPECT_FALSE(typed->ToCurrentVersion());
        EXPECT_FALSE(typed->IsValid());
    }
    // A known layout without a JSON model cannot be read at all.
    DecryptDataModel header{DecryptDataModel::HeaderOnly()};
    // An empty settings object is enough, because the header pass does not look into it.
    ASSERT_TRUE(header.FromJsonString(ReadableDocument(0x10231018, "{}").c_str(), -1));
    EXPECT_EQ(Typification(header), nullptr);
    DecryptDataModel network{DecryptDataModel::HeaderOnly()};
    // Here the settings layout is the current one and only the network layout, 12, has no model:
    // either of the two is enough to get null.
    ASSERT_TRUE(network.FromJsonString(ReadableDocument(0x10250214, "{}", 12).c_str(), -1));
    EXPECT_EQ(Typification(network), nullptr);
}

TEST(BackupDocumentTest, FileNameKeepsOnlySafeSerialCharacters) {
    // The last argument selects the ending: true gives _decrypt, false gives _encrypt.
    EXPECT_EQ(BackupFileName("1.02.3", "ABC123", "20250214093000", true),
              "settings_1.02.3_ABC123_20250214093000_decrypt.dat");
    // An empty serial number leaves its place empty between two underscores, so the other parts
    // keep their positions.
    EXPECT_EQ(BackupFileName("1.02.3", "", "20250214093000", false),
              "settings_1.02.3__20250214093000_encrypt.dat");
    // Dots, slashes and the space are dropped from the serial number, while letters, digits, '_'
    // and '-' stay: "../A B/c_d-1" becomes "ABc_d-1".
    EXPECT_EQ(BackupFileName("1.02.3", "../A B/c_d-1", "20250214093000", false),
              "settings_1.02.3_ABc_d-1_20250214093000_encrypt.dat");
}
