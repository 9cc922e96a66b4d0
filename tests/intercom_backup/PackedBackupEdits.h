// Packed backups changed the way a damaged or foreign one arrives: the main record's stored file
// rebuilt from a layout version and body (header written here, byte by byte, as the storage lays
// it out), or cut short, and the document signed again.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/text/Base64.h"
#include "intercom/backup/BackupDocument.h"
#include "platform/os/Crc.h"

namespace packed_backup_test {

inline void PutU32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// "OR", format 1, kind 0, version, body size, CRC-32 of header bytes 0..11 and the body.
inline std::string StoredFile(uint32_t version, const std::string& body) {
    std::string file(16, '\0');
    file[0] = 'O';
    file[1] = 'R';
    file[2] = 1;
    PutU32(file, 4, version);
    PutU32(file, 8, static_cast<uint32_t>(body.size()));
    const uint32_t crc = crc32(crc32(0, file.data(), 12), body.data(), body.size());
    PutU32(file, 12, crc);
    return file + body;
}

// The body of a stored file (after its 16-byte header).
inline std::string Body(const std::string& file) {
    return file.size() > 16 ? file.substr(16) : "";
}

inline std::string Text(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

// The document's sign as the panel computes it over its members.
inline uint32_t SignOf(const std::string& document, uint32_t settingsVersion) {
    EncryptDataModel model(settingsVersion);
    void* parse = model.BeginFromJsonString(document.c_str(), -1);
    const uint32_t sign = parse != nullptr ? model.CalculateSign() : 0;
    JsonObject::EndFromJsonString(parse);
    return sign;
}

// The packed document with its main record's file and layout replaced, signed again.
inline std::string WithMainFile(const std::string& document, uint32_t settingsVersion,
                                const std::string& file) {
    rapidjson::Document doc;
    doc.Parse(document.c_str());
    if (!doc.IsObject() || !doc.HasMember("settings")) {
        return "";
    }
    const std::string encoded = b64encode(file.data(), file.size());
    doc["settings"].SetString(encoded.c_str(), static_cast<rapidjson::SizeType>(encoded.size()),
                              doc.GetAllocator());
    doc["settingsVersion"].SetUint(settingsVersion);
    const uint32_t sign = SignOf(Text(doc), settingsVersion);
    doc["sign"].SetUint(sign);
    return Text(doc);
}

// The packed document with one member's stored file replaced (or added), signed again.
inline std::string WithFile(const std::string& document, const char* member,
                            const std::string& file) {
    rapidjson::Document doc;
    doc.Parse(document.c_str());
    if (!doc.IsObject() || !doc.HasMember("settingsVersion")) {
        return "";
    }
    const std::string encoded = b64encode(file.data(), file.size());
    rapidjson::Value text(encoded.c_str(), static_cast<rapidjson::SizeType>(encoded.size()),
                          doc.GetAllocator());
    if (doc.HasMember(member)) {
        doc[member] = text;
    } else {
        doc.AddMember(rapidjson::Value(member, doc.GetAllocator()), text, doc.GetAllocator());
    }
    const uint32_t settingsVersion = doc["settingsVersion"].GetUint();
    const uint32_t sign = SignOf(Text(doc), settingsVersion);
    doc["sign"].SetUint(sign);
    return Text(doc);
}

// The stored file of one member of the document; empty when it has none.
inline std::string FileOf(const std::string& document, const char* member) {
    rapidjson::Document doc;
    doc.Parse(document.c_str());
    if (!doc.IsObject() || !doc.HasMember(member) || !doc[member].IsString()) {
        return "";
    }
    return b64decode(doc[member].GetString());
}

// The stored file of the document's main record.
inline std::string MainFile(const std::string& document) {
    rapidjson::Document doc;
    doc.Parse(document.c_str());
    if (!doc.IsObject() || !doc.HasMember("settings") || !doc["settings"].IsString()) {
        return "";
    }
    return b64decode(doc["settings"].GetString());
}

}  // namespace packed_backup_test
