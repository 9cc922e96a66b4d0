/*
 * Builds the JSON models of caller-alias and alias-settings records for each stored layout and
 * fills them from stored binary items. A model's constructor registers its JSON fields and keeps
 * the pointers in fields. FromBinary then hands those pointers to a shared reader, which decodes
 * the item, copies the values over and returns the item's size, or 0 on failure. Fields that a
 * layout lacks stay null, so registration and reading have to agree on the layout.
 */
#include "storage/CallerAliasModels.h"

#include "log/Log.h"
#include "storage/CallerAliasLayouts.h"

CallerAliasFields RegisterCallerAliasFields(JsonObject* model, bool withDtuc) {
    CallerAliasFields f;
    f.k = model->InsertVarCharField("k", "", 17, false);
    f.v = model->InsertVarCharField("v", "", 65, false);
    // The type of the default picks the kind of field: an unsigned char yields a JsonUCharField
    // and 0u a JsonUIntField, so the casts must stay.
    f.ct = model->InsertValue("ct", static_cast<unsigned char>(0), true);
    f.uc = model->InsertVarCharField("uc", "", 17, true);
    f.akc = model->InsertVarCharField("akc", "", 33, true);
    f.os = model->InsertValue("os", static_cast<unsigned char>(0), true);
    if (withDtuc) {
        f.dtuc = model->InsertValue("dtuc", 0u, true);
    }
    return f;
}

int ReadCallerAliasItem(const void* item, const CallerAliasFields& fields) {
    CallerAliasItem decoded;
    // A non-null dtuc is what tells the decoder that the layout carries that value; no separate
    // layout number is passed.
    ItemCheck check =
        DecodeCallerAliasItem(static_cast<const uint8_t*>(item), fields.dtuc != nullptr, &decoded);
    // Has to follow the order in which the decoder lists the texts, which is not the JSON order:
    // ct lies between v and uc there.
    JsonVarCharField* texts[kCallerAliasTexts] = {fields.k, fields.v, fields.uc, fields.akc};
    // Runs before the check is looked at, so with textsRead at 2 a failed item still leaves its k
    // and v in the model.
    for (int i = 0; i < decoded.textsRead; ++i) {
        texts[i]->SetValue(reinterpret_cast<const char*>(decoded.text[i]), decoded.length[i]);
    }
    switch (check) {
        case ItemCheck::Ok:
            break;
        case ItemCheck::TooBig:
            Log("[E] CallerAlias::FromBinary, size is too big");
            return 0;
        case ItemCheck::SizeWrong:
            Log("[E] CallerAlias::FromBinary, size wrong");
            return 0;
        case ItemCheck::TextTooLong:
            return 0;
    }
    fields.ct->value = decoded.ct;
    fields.os->value = decoded.os;
    if (fields.dtuc != nullptr) {
        fields.dtuc->value = decoded.dtuc;
    }
    // The first byte holds the length L of what follows it, so an item with L = 34 takes 35 bytes
    // and the next one starts there.
    return static_cast<const uint8_t*>(item)[0] + 1;
}

CallerAliasSettingsFields RegisterCallerAliasSettingsFields(JsonObject* model, int layout) {
    CallerAliasSettingsFields f;
    f.k = model->InsertVarCharField("k", "", 17, false);
    f.rt = model->InsertValue("rt", static_cast<unsigned char>(0), true);
    // Layouts only add fields: 0 and 1 have k and rt, 2 adds rv, 3 the four voltages, 4 the three
    // volumes.
    if (layout >= 2) {
        f.rv = model->InsertValue("rv", static_cast<unsigned char>(6), true);
    }
    if (layout >= 3) {
        f.al = model->InsertValue("al", 1084u, true);
        f.ai = model->InsertValue("ai", 531u, true);
        f.ab = model->InsertValue("ab", 1577u, true);
        f.dl = model->InsertValue("dl", 1084u, true);
    }
    if (layout >= 4) {
        f.uv = model->InsertValue("uv", static_cast<unsigned char>(15), true);
        f.um = model->InsertValue("um", static_cast<unsigned char>(4), true);
        f.pv = model->InsertValue("pv", static_cast<unsigned char>(4), true);
    }
    return f;
}

int ReadCallerAliasSettingsItem(const void* item, int layout,
                                const CallerAliasSettingsFields& fields) {
    CallerAliasSettingsItem decoded;
    ItemCheck check =
        DecodeCallerAliasSettingsItem(static_cast<const uint8_t*>(item), layout, &decoded);
    // The key is taken over even when the check fails below; the numbers are written only after it
    // passes.
    if (decoded.key != nullptr) {
        fields.k->SetValue(reinterpret_cast<const char*>(decoded.key), decoded.keyLength);
    }
    switch (check) {
        case ItemCheck::Ok:
            break;
        case ItemCheck::TooBig:
            Log("[E] CallerAliasSettings::FromBinary, size is too big");
            return 0;
        case ItemCheck::SizeWrong:
            Log("[E] CallerAliasSettings::FromBinary, size wrong");
            return 0;
        case ItemCheck::TextTooLong:
            return 0;
    }
    fields.rt->value = decoded.rt;
    // These tests mirror the ones at registration. Reading with a higher layout than the fields
    // were registered with would write through null pointers.
    if (layout >= 2) {
        fields.rv->value = decoded.rv;
    }
    if (layout >= 3) {
        fields.ai->value = decoded.ai;
        fields.al->value = decoded.al;
        fields.ab->value = decoded.ab;
        fields.dl->value = decoded.dl;
    }
    if (layout >= 4) {
        fields.um->value = decoded.um;
        fields.uv->value = decoded.uv;
        fields.pv->value = decoded.pv;
    }
    return static_cast<const uint8_t*>(item)[0] + 1;
}

CallerAliasV1::CallerAliasV1() {
    fields = RegisterCallerAliasFields(this, false);
}
int CallerAliasV1::FromBinary(const void* item) {
    return ReadCallerAliasItem(item, fields);
}
JsonObject* CallerAliasV1::Create() {
    return new CallerAliasV1();
}

CallerAliasV8::CallerAliasV8() {
    fields = RegisterCallerAliasFields(this, false);
}
int CallerAliasV8::FromBinary(const void* item) {
    return ReadCallerAliasItem(item, fields);
}
JsonObject* CallerAliasV8::Create() {
    return new CallerAliasV8();
}

CallerAliasV20241028::CallerAliasV20241028() {
    fields = RegisterCallerAliasFields(this, true);
}
int CallerAliasV20241028::FromBinary(const void* item) {
    return ReadCallerAliasItem(item, fields);
}
JsonObject* CallerAliasV20241028::Create() {
    return new CallerAliasV20241028();
}

// Passes one layout index to both the registration and the reader, so the two cannot drift apart
// within a model.
#define CALLER_ALIAS_SETTINGS_MODEL(Name, layout)                 \
    Name::Name() {                                                \
        fields = RegisterCallerAliasSettingsFields(this, layout); \
    }                                                             \
    int Name::FromBinary(const void* item) {                      \
        return ReadCallerAliasSettingsItem(item, layout, fields); \
    }                                                             \
    JsonObject* Name::Create() {                                  \
        return new Name();                                        \
    }

// Indexes 0 and 1 register the same fields; only the decoder is told them apart.
CALLER_ALIAS_SETTINGS_MODEL(CallerAliasSettingsV1, 0)
CALLER_ALIAS_SETTINGS_MODEL(CallerAliasSettingsV8, 1)
CALLER_ALIAS_SETTINGS_MODEL(CallerAliasSettingsV20240314, 2)
CALLER_ALIAS_SETTINGS_MODEL(CallerAliasSettingsV20240327, 3)
CALLER_ALIAS_SETTINGS_MODEL(CallerAliasSettingsV20240524, 4)
