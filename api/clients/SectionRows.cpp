/*
 * Turns a settings record into the JSON text sent to its section's set topic. Some rows write the
 * keys straight into a JsonStringBuilder and return true whatever the values are. Others fill the
 * section's settings model and print that, so the model's fields can refuse a value. Where a Form
 * takes a FieldRead, text is assigned only after the last check, so a refusal leaves the caller's
 * text as it was.
 */
#include "api/clients/SectionRows.h"

#include <memory>

#include "api/server/JsonStringBuilder.h"
#include "json/FieldRead.h"
#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/FtpSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "shared/settings/NfcReaderSettingsModel.h"
#include "shared/settings/PhotoEventsSettingsModel.h"

namespace {

// A text goes into the section's model whole or not at all: the intercom refuses what it would
// have to cut.
bool Whole(JsonStringField* field, const std::string& text, FieldRead& read) {
    return field->SetWhole(text.c_str(), text.size(), read);
}

}  // namespace

// Order and duplicates are kept: kSip, kLan, kSip gives three topics. SectionTurns::Take sorts its
// list and drops repeats itself. kCount is no section and must not be passed, as it lies past the
// end of the topic table.
std::vector<TopicId> SetTopicsOf(const std::vector<Section>& sections) {
    std::vector<TopicId> topics;
    topics.reserve(sections.size());
    for (const Section section : sections) {
        topics.push_back(SetTopicOf(section));
    }
    return topics;
}

bool SectionRow<Section::kDisplay>::Form(const Record& record, std::string& text) {
    // Writing the form joins the lines into the message: the caller's record stays as it was.
    Record copy = record;
    // The call is made on a copy that is not const, where RecordRow calls ToMqttJson on the const
    // record; hence this row's own Form.
    text = copy.ToMqttJson();
    return true;
}

bool SectionRow<Section::kSyslog>::Form(const Record& record, std::string& text) {
    JsonStringBuilder json;
    json.AddString("server", record.server)
        .AddString("protocol", record.protocol)
        .AddInt("level", record.level);
    text = json.Finish();
    return true;
}

bool SectionRow<Section::kUpdatesFtp>::Form(const Record& record, std::string& text) {
    JsonStringBuilder json;
    json.AddString("address", record.address)
        .AddString("user", record.user)
        .AddString("password", record.password)
        .AddString("dir", record.dir)
        .AddString("file", record.file);
    text = json.Finish();
    return true;
}

// The whole schedule goes out whatever recurrenceMode says: a dayOfMonth of 15 is sent even when
// the weekday flags are set too. No range is checked here.
bool SectionRow<Section::kBackup>::Form(const Record& record, std::string& text) {
    JsonStringBuilder json;
    json.AddString("address", record.address)
        .AddString("user", record.user)
        .AddString("password", record.password)
        .AddString("dir", record.dir)
        .AddInt("recurrenceMode", record.recurrenceMode)
        .AddBool("mon", record.mon)
        .AddBool("tue", record.tue)
        .AddBool("wed", record.wed)
        .AddBool("thu", record.thu)
        .AddBool("fri", record.fri)
        .AddBool("sat", record.sat)
        .AddBool("sun", record.sun)
        .AddInt("hours", record.hours)
        .AddInt("minutes", record.minutes)
        .AddInt("dayOfMonth", record.dayOfMonth);
    text = json.Finish();
    return true;
}

bool SectionRow<Section::kPhotoEventsFtp>::Form(const Record& record, std::string& text,
                                                FieldRead& read) {
    auto model = std::make_unique<FtpSettingsModel>();
    // The checks stop at the first refusal: when user does not fit, password and dir are not
    // tried, and read has been handed to no later field.
    if (!Whole(model->address, record.address, read) || !Whole(model->user, record.user, read) ||
        !Whole(model->password, record.password, read) || !Whole(model->dir, record.dir, read)) {
        return false;
    }
    text = JsonText(*model);
    return true;
}

bool SectionRow<Section::kPhotoEvents>::Form(const Record& events, std::string& text) {
    IntArray codes;
    for (const int32_t code : events) {
        codes.Add(code);
    }
    auto model = std::make_unique<PhotoEventsSettingsModel>();
    // The model is given a pointer to a local array. codes is declared before model and so is
    // destroyed after it, which keeps the pointer valid for the model's whole life.
    model->photoEvents->SetValue(&codes);
    text = JsonText(*model);
    return true;
}

bool SectionRow<Section::kNfcReader>::Form(const Record& record, std::string& text,
                                           FieldRead& read) {
    auto model = std::make_unique<NfcReaderSettingsModel>();
    // Only the two numbers can be refused; the four flags below are assigned directly. A refused
    // periodReadingMs leaves codeLength untried.
    if (!model->periodReadingMs->SetWhole(record.periodReadingMs, read) ||
        !model->codeLength->SetWhole(record.codeLength, read)) {
        return false;
    }
    model->disablesl3->value = record.disablesl3;
    model->reverseDataOrder->value = record.reverseDataOrder;
    model->findReverseCode->value = record.findReverseCode;
    model->useUidLength->value = record.useUidLength;
    text = JsonText(*model);
    return true;
}

bool SectionRow<Section::kIncoming>::Form(const Record& record, std::string& text,
                                          FieldRead& read) {
    auto model = std::make_unique<IncomingSettings>();
    model->proxyToUkd->value = record.proxyToUkd;
    // The flag is already in the model at this point, but a refusal discards the model with it, so
    // no half-filled section is sent.
    if (!Whole(model->ownNumber, record.ownNumber, read)) {
        return false;
    }
    text = JsonText(*model);
    return true;
}

// Empty strings are written like any other value, since nothing here tests them. A check that
// could refuse a field would need the FieldRead parameter, which also turns FormNamesFields true
// for the row.
bool SectionRow<Section::kWebrtc>::Form(const Record& record, std::string& text) {
    JsonStringBuilder json;
    json.AddString("stunAddress", record.stunAddress)
        .AddString("stunUsername", record.stunUsername)
        .AddString("stunPassword", record.stunPassword);
    text = json.Finish();
    return true;
}
