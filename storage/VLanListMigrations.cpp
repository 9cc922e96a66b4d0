/*
 * Converts the stored VLAN list between neighbouring layouts, one step up and one step down for
 * each. Every layout has its own item type, and a step reads the list as one type and writes it as
 * the next. Layouts 3 and 5 each have one extra number that their neighbours lack, so the steps
 * that enter them, from below or above, must supply its value. The table at the end puts the steps
 * in layout order.
 */
#include "storage/VLanListMigrations.h"

#include "log/Log.h"
#include "storage/ListMigrationText.h"
#include "storage/VLanList.h"

namespace {

// Interfaces of the older layouts; their defaults carry addresses, unlike the current model's.
class VLanLayoutItem : public VLanInterfaceModel {
public:
    VLanLayoutItem()
        : VLanInterfaceModel(0, false, "192.168.1.10", "192.168.1.0", "255.255.255.0", 1500) {}
};

// Layouts without an extra field still get types of their own, so each step names its source and
// target layout.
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

// This is the layout VLanList uses now (kVersion 6), but items built here start with the address
// texts above, not with empty ones.
class VLanInterfaceModelV6 : public VLanLayoutItem {};

using VLanListV1 = LayoutList<VLanInterfaceModelV1>;
using VLanListV2 = LayoutList<VLanInterfaceModelV2>;
using VLanListV3 = LayoutList<VLanInterfaceModelV3>;
using VLanListV4 = LayoutList<VLanInterfaceModelV4>;
using VLanListV5 = LayoutList<VLanInterfaceModelV5>;
using VLanListV6 = LayoutList<VLanInterfaceModelV6>;

int VLanListMigrateUpInitial(void*, const void*) {
    // The zeroed buffer stays an empty text: a chain started here yields an empty list.
    Log("[I] NetworkSettings. Initial migrate to v%08X", 1u);
    return 1;
}
int VLanListMigrateDownInitial(const void*, void*) {
    return 1;
}

int VLanListMigrateUp2(void* dst, const void* prev) {
    return ConvertListStep<VLanListV1, VLanListV2>("VLanList", prev, dst, true, 2, NoExtraValues);
}
// A down step carries the number of the layout it leaves: 2 here means from 2 to 1, with the
// direction flag false.
int VLanListMigrateDown2(const void* src, void* dst) {
    return ConvertListStep<VLanListV2, VLanListV1>("VLanList", src, dst, false, 2, NoExtraValues);
}
// The function passed in receives an item of the target type, so it can set the field the source
// lacks. On the way from 2 to 6, test becomes 19 in layout 3, has no member in 4, and test2
// becomes 45678 in 5 and has no member in 6.
int VLanListMigrateUp3(void* dst, const void* prev) {
    return ConvertListStep<VLanListV2, VLanListV3>(
        "VLanList", prev, dst, true, 3, [](VLanInterfaceModelV3* item) { item->test->value = 19; });
}
int VLanListMigrateDown3(const void* src, void* dst) {
    return ConvertListStep<VLanListV3, VLanListV2>("VLanList", src, dst, false, 3, NoExtraValues);
}
int VLanListMigrateUp4(void* dst, const void* prev) {
    return ConvertListStep<VLanListV3, VLanListV4>("VLanList", prev, dst, true, 4, NoExtraValues);
}
// Coming down, test is set to 42, not 19: layout 4 has no member to carry the earlier value, so
// going from 3 to 4 and back changes it.
int VLanListMigrateDown4(const void* src, void* dst) {
    return ConvertListStep<VLanListV4, VLanListV3>(
        "VLanList", src, dst, false, 4, [](VLanInterfaceModelV3* item) { item->test->value = 42; });
}
int VLanListMigrateUp5(void* dst, const void* prev) {
    return ConvertListStep<VLanListV4, VLanListV5>(
        "VLanList", prev, dst, true, 5,
        [](VLanInterfaceModelV5* item) { item->test2->value = 45678; });
}
int VLanListMigrateDown5(const void* src, void* dst) {
    return ConvertListStep<VLanListV5, VLanListV4>("VLanList", src, dst, false, 5, NoExtraValues);
}
int VLanListMigrateUp6(void* dst, const void* prev) {
    return ConvertListStep<VLanListV5, VLanListV6>("VLanList", prev, dst, true, 6, NoExtraValues);
}
int VLanListMigrateDown6(const void* src, void* dst) {
    return ConvertListStep<VLanListV6, VLanListV5>(
        "VLanList", src, dst, false, 6,
        [](VLanInterfaceModelV5* item) { item->test2->value = 45678; });
}

JsonObject* NoModel() {
    return nullptr;
}

// Row n holds the step up from n-1 and the step down to n-1. A new layout needs an item type, both
// steps, a row at the end and a higher VLanList::kVersion.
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
