#include "storage/VLanListMigrations.h"

#include "json/Log.h"
#include "storage/ListMigrationText.h"
#include "storage/VLanList.h"

namespace {

// Interfaces of the older layouts; their defaults carry addresses, unlike the current model's.
class VLanLayoutItem : public VLanInterfaceModel {
public:
    VLanLayoutItem()
        : VLanInterfaceModel(0, false, "192.168.1.10", "192.168.1.0", "255.255.255.0", 1500) {}
};

class VLanInterfaceModelV1 : public VLanLayoutItem {};
class VLanInterfaceModelV2 : public VLanLayoutItem {};

class VLanInterfaceModelV3 : public VLanLayoutItem {
public:
    VLanInterfaceModelV3() { test = InsertValue("test", 0u, true); }
    JsonUIntField* test;
};

class VLanInterfaceModelV4 : public VLanLayoutItem {};

class VLanInterfaceModelV5 : public VLanLayoutItem {
public:
    VLanInterfaceModelV5() { test2 = InsertValue("test2", 0u, true); }
    JsonUIntField* test2;
};

class VLanInterfaceModelV6 : public VLanLayoutItem {};

using VLanListV1 = LayoutList<VLanInterfaceModelV1>;
using VLanListV2 = LayoutList<VLanInterfaceModelV2>;
using VLanListV3 = LayoutList<VLanInterfaceModelV3>;
using VLanListV4 = LayoutList<VLanInterfaceModelV4>;
using VLanListV5 = LayoutList<VLanInterfaceModelV5>;
using VLanListV6 = LayoutList<VLanInterfaceModelV6>;

void NoExtra(JsonObject*) {}

template <class Source, class Target, class SetExtra>
int Step(const void* source, void* dst, bool up, unsigned layout, SetExtra setExtra) {
    bool overflow = false;
    if (!ConvertListText<Source, Target>(source, dst, setExtra, &overflow)) {
        if (overflow) {
            Log(up ? "[E] VLanList. MigrateUp to v%08X. size is too big"
                   : "[E] VLanList. MigrateDown from v%08X. size is too big",
                layout);
        }
        return 0;
    }
    Log(up ? "[I] VLanList. MigrateUp to v%08X" : "[I] VLanList. MigrateDown from v%08X", layout);
    return 1;
}

int VLanListMigrateUpInitial(void*, const void*) {
    // The zeroed buffer stays an empty text: a chain started here yields an empty list.
    Log("[I] NetworkSettings. Initial migrate to v%08X", 1u);
    return 1;
}
int VLanListMigrateDownInitial(const void*, void*) {
    return 1;
}

int VLanListMigrateUp2(void* dst, const void* prev) {
    return Step<VLanListV1, VLanListV2>(prev, dst, true, 2, NoExtra);
}
int VLanListMigrateDown2(const void* src, void* dst) {
    return Step<VLanListV2, VLanListV1>(src, dst, false, 2, NoExtra);
}
int VLanListMigrateUp3(void* dst, const void* prev) {
    return Step<VLanListV2, VLanListV3>(prev, dst, true, 3,
                                        [](VLanInterfaceModelV3* item) { item->test->value = 19; });
}
int VLanListMigrateDown3(const void* src, void* dst) {
    return Step<VLanListV3, VLanListV2>(src, dst, false, 3, NoExtra);
}
int VLanListMigrateUp4(void* dst, const void* prev) {
    return Step<VLanListV3, VLanListV4>(prev, dst, true, 4, NoExtra);
}
int VLanListMigrateDown4(const void* src, void* dst) {
    return Step<VLanListV4, VLanListV3>(src, dst, false, 4,
                                        [](VLanInterfaceModelV3* item) { item->test->value = 42; });
}
int VLanListMigrateUp5(void* dst, const void* prev) {
    return Step<VLanListV4, VLanListV5>(
        prev, dst, true, 5, [](VLanInterfaceModelV5* item) { item->test2->value = 45678; });
}
int VLanListMigrateDown5(const void* src, void* dst) {
    return Step<VLanListV5, VLanListV4>(src, dst, false, 5, NoExtra);
}
int VLanListMigrateUp6(void* dst, const void* prev) {
    return Step<VLanListV5, VLanListV6>(prev, dst, true, 6, NoExtra);
}
int VLanListMigrateDown6(const void* src, void* dst) {
    return Step<VLanListV6, VLanListV5>(
        src, dst, false, 6, [](VLanInterfaceModelV5* item) { item->test2->value = 45678; });
}

JsonObject* NoModel() {
    return nullptr;
}

const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {1, VLanListMigrateUpInitial, VLanListMigrateDownInitial, ListTextSize, NoModel},
    {2, VLanListMigrateUp2, VLanListMigrateDown2, ListTextSize, NoModel},
    {3, VLanListMigrateUp3, VLanListMigrateDown3, ListTextSize, NoModel},
    {4, VLanListMigrateUp4, VLanListMigrateDown4, ListTextSize, NoModel},
    {5, VLanListMigrateUp5, VLanListMigrateDown5, ListTextSize, NoModel},
    {6, VLanListMigrateUp6, VLanListMigrateDown6, ListTextSize, NoModel},
};

}  // namespace

const MigrationTable VLanListMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
