/*
 * Creates settings models for particular layout versions, with a zeroed record buffer sized from
 * the main layout table. Each Create function returns a new, default-constructed object of its own
 * class as a JsonObject, so code that receives it need not know the concrete type.
 */
#include "storage/VersionedSettingsModel.h"

#include "storage/MainSettingsLayouts.h"

// A version that FindMainLayout does not know gives an empty record, not an error, while version_
// still keeps the number asked for. Check the record's size before reading fields at fixed
// offsets.
VersionedSettingsModel::VersionedSettingsModel(uint32_t version) : version_(version) {
    const MainLayout* layout = FindMainLayout(version);
    record_.assign(layout != nullptr ? layout->size : 0, 0);
}

// Nothing here keeps the new object, so it is up to the receiver to free it.
JsonObject* SettingsModelV10231123::Create() {
    return new SettingsModelV10231123();
}

JsonObject* SettingsModelV10231221::Create() {
    return new SettingsModelV10231221();
}

JsonObject* SettingsModelV10240130::Create() {
    return new SettingsModelV10240130();
}

JsonObject* SettingsModelV10240226::Create() {
    return new SettingsModelV10240226();
}

JsonObject* SettingsModelV10240503::Create() {
    return new SettingsModelV10240503();
}

JsonObject* SettingsModelV10240514::Create() {
    return new SettingsModelV10240514();
}

JsonObject* SettingsModelV10240606::Create() {
    return new SettingsModelV10240606();
}

JsonObject* SettingsModelV10240717::Create() {
    return new SettingsModelV10240717();
}

JsonObject* SettingsModelV10240723::Create() {
    return new SettingsModelV10240723();
}

JsonObject* SettingsModelV10240906::Create() {
    return new SettingsModelV10240906();
}

JsonObject* SettingsModelV10241004::Create() {
    return new SettingsModelV10241004();
}

JsonObject* SettingsModelV10241007::Create() {
    return new SettingsModelV10241007();
}

JsonObject* SettingsModelV10241122::Create() {
    return new SettingsModelV10241122();
}

JsonObject* SettingsModelV10241204::Create() {
    return new SettingsModelV10241204();
}

JsonObject* SettingsModelV10250214::Create() {
    return new SettingsModelV10250214();
}
