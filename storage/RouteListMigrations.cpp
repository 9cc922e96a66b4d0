#include "storage/RouteListMigrations.h"

#include "json/Log.h"
#include "storage/ListMigrationText.h"
#include "storage/RouteList.h"

namespace {

// Route items of the older layouts: the route's fields, then the layout's extra member.
class RouteItemV1 : public RouteItem {};

class RouteItemV2 : public RouteItem {
public:
    RouteItemV2() { test = InsertValue("test", "test", 256, false); }
    JsonStringField* test;
};

class RouteItemV3 : public RouteItem {};

class RouteItemV4 : public RouteItem {
public:
    RouteItemV4() { test = InsertValue("test", 0u, true); }
    JsonUIntField* test;
};

class RouteItemV5 : public RouteItem {};

class RouteItemV6 : public RouteItem {
public:
    RouteItemV6() { test2 = InsertValue("test2", 0u, true); }
    JsonUIntField* test2;
};

class RouteItemV7 : public RouteItem {};

using RouteListV1 = LayoutList<RouteItemV1>;
using RouteListV2 = LayoutList<RouteItemV2>;
using RouteListV3 = LayoutList<RouteItemV3>;
using RouteListV4 = LayoutList<RouteItemV4>;
using RouteListV5 = LayoutList<RouteItemV5>;
using RouteListV6 = LayoutList<RouteItemV6>;
using RouteListV7 = LayoutList<RouteItemV7>;

void NoExtra(JsonObject*) {}

template <class Source, class Target, class SetExtra>
int Step(const void* source, void* dst, bool up, unsigned layout, SetExtra setExtra) {
    bool overflow = false;
    if (!ConvertListText<Source, Target>(source, dst, setExtra, &overflow)) {
        if (overflow) {
            Log(up ? "[E] RouteList. MigrateUp to v%08X. size is too big"
                   : "[E] RouteList. MigrateDown from v%08X. size is too big",
                layout);
        }
        return 0;
    }
    Log(up ? "[I] RouteList. MigrateUp to v%08X" : "[I] RouteList. MigrateDown from v%08X", layout);
    return 1;
}

int RouteListMigrateUpInitial(void*, const void*) {
    // The zeroed buffer stays an empty text: a chain started here yields an empty list.
    Log("[I] RouteList. Initial migrate to v%08X", 1u);
    return 1;
}
int RouteListMigrateDownInitial(const void*, void*) {
    return 1;
}

int RouteListMigrateUp2(void* dst, const void* prev) {
    return Step<RouteListV1, RouteListV2>(
        prev, dst, true, 2, [](RouteItemV2* item) { item->test->SetValue("hello from migrate"); });
}
int RouteListMigrateDown2(const void* src, void* dst) {
    return Step<RouteListV2, RouteListV1>(src, dst, false, 2, NoExtra);
}
int RouteListMigrateUp3(void* dst, const void* prev) {
    return Step<RouteListV2, RouteListV3>(prev, dst, true, 3, NoExtra);
}
int RouteListMigrateDown3(const void* src, void* dst) {
    return Step<RouteListV3, RouteListV2>(src, dst, false, 3,
                                          [](RouteItemV2* item) { item->test->SetValue(""); });
}
int RouteListMigrateUp4(void* dst, const void* prev) {
    return Step<RouteListV3, RouteListV4>(prev, dst, true, 4,
                                          [](RouteItemV4* item) { item->test->value = 42; });
}
int RouteListMigrateDown4(const void* src, void* dst) {
    return Step<RouteListV4, RouteListV3>(src, dst, false, 4, NoExtra);
}
int RouteListMigrateUp5(void* dst, const void* prev) {
    return Step<RouteListV4, RouteListV5>(prev, dst, true, 5, NoExtra);
}
int RouteListMigrateDown5(const void* src, void* dst) {
    return Step<RouteListV5, RouteListV4>(src, dst, false, 5,
                                          [](RouteItemV4* item) { item->test->value = 19; });
}
int RouteListMigrateUp6(void* dst, const void* prev) {
    return Step<RouteListV5, RouteListV6>(prev, dst, true, 6,
                                          [](RouteItemV6* item) { item->test2->value = 123; });
}
int RouteListMigrateDown6(const void* src, void* dst) {
    return Step<RouteListV6, RouteListV5>(src, dst, false, 6, NoExtra);
}
int RouteListMigrateUp7(void* dst, const void* prev) {
    return Step<RouteListV6, RouteListV7>(prev, dst, true, 7, NoExtra);
}
int RouteListMigrateDown7(const void* src, void* dst) {
    return Step<RouteListV7, RouteListV6>(src, dst, false, 7,
                                          [](RouteItemV6* item) { item->test2->value = 123; });
}

JsonObject* NoModel() {
    return nullptr;
}

const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {1, RouteListMigrateUpInitial, RouteListMigrateDownInitial, ListTextSize, NoModel},
    {2, RouteListMigrateUp2, RouteListMigrateDown2, ListTextSize, NoModel},
    {3, RouteListMigrateUp3, RouteListMigrateDown3, ListTextSize, NoModel},
    {4, RouteListMigrateUp4, RouteListMigrateDown4, ListTextSize, NoModel},
    {5, RouteListMigrateUp5, RouteListMigrateDown5, ListTextSize, NoModel},
    {6, RouteListMigrateUp6, RouteListMigrateDown6, ListTextSize, NoModel},
    {7, RouteListMigrateUp7, RouteListMigrateDown7, ListTextSize, NoModel},
};

}  // namespace

const MigrationTable RouteListMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
