// The main settings record of a packed backup, decoded and checked the way the load will read it,
// so that a record the panel cannot use is refused before anything is written.
#pragma once

#include <cstdint>
#include <vector>

class FieldRead;
class JsonDataField;

class PackedMainRecord {
public:
    // Decodes the stored file of the member (header and body) and checks its header, its layout
    // and its size, and converts it to the current layout. The layout is the header's, as the
    // load takes it, whatever the document's "settingsVersion" says. False with the refused
    // field and reason in read.
    bool Read(const JsonDataField* member, FieldRead& read);
    // The record in the current layout, as the load gives it (numbers outside ranges since
    // narrowed brought into them, each with a line).
    const std::vector<uint8_t>& Loaded() const { return loaded_; }

private:
    std::vector<uint8_t> loaded_;
};
