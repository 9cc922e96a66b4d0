/*
 * Converts the stored route list between neighbouring layouts, in both directions. Each layout has
 * its own item class; a step names the list types of its source and target, and a callback sets
 * the member that only the target layout has. Steps up take the target buffer first and steps down
 * take the source first, so the two kinds are easy to mix up. The steps are gathered in one table,
 * which the route list passes to its base class.
 */
#include "storage/RouteListMigrations.h"

#include "log/Log.h"
#include "storage/ListMigrationText.h"
#include "storage/RouteList.h"

namespace {

// Route items of the older layouts: the route's fields, then the layout's extra member.
class RouteItemV1 : public RouteItem {};

// The base constructor runs first, so the extra member is inserted after the five route fields.
class RouteItemV2 : public RouteItem {
public:
    RouteItemV2() { test = InsertValue("test", "test", 256, false); }
    JsonStringField* test;
};

class RouteItemV3 : public RouteItem {};

// Reuses the member name of layout 2 for a number, so the two item classes are not
// interchangeable.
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

// Shared by the step down to 6 and AddRouteLayout6Members, so both give the same value. The step
// up to 6 spells the number itself and does not follow a change made here.
constexpr unsigned kLayout6Test2 = 123;

using RouteListV1 = LayoutList<RouteItemV1>;
using RouteListV2 = LayoutList<RouteItemV2>;
using RouteListV3 = LayoutList<RouteItemV3>;
using RouteListV4 = LayoutList<RouteItemV4>;
using RouteListV5 = LayoutList<RouteItemV5>;
using RouteListV6 = LayoutList<RouteItemV6>;
using RouteListV7 = LayoutList<RouteItemV7>;

int RouteListMigrateUpInitial(void*, const void*) {
    // The zeroed buffer stays an empty text: a chain started here yields an empty list.
    Log("[I] RouteList. Initial migrate to v%08X", 1u);
    return 1;
}
// Layout 1 has no older list layout to convert to, so nothing is written.
int RouteListMigrateDownInitial(const void*, void*) {
    return 1;
}

int RouteListMigrateUp2(void* dst, const void* prev) {
    return ConvertListStep<RouteListV1, RouteListV2>(
        "RouteList", prev, dst, true, 2,
        [](RouteItemV2* item) { item->test->SetValue("hello from migrate"); });
}
int RouteListMigrateDown2(const void* src, void* dst) {
    return ConvertListStep<RouteListV2, RouteListV1>("RouteList", src, dst, false, 2,
                                                     NoExtraValues);
}
// The text of test is lost here, because layout 3 has no member to hold it.
int RouteListMigrateUp3(void* dst, const void* prev) {
    return ConvertListStep<RouteListV2, RouteListV3>("RouteList", prev, dst, true, 3,
                                                     NoExtraValues);
}
// The old text cannot be recovered from layout 3, so the callback sets one explicitly instead of
// leaving the constructor's default.
int RouteListMigrateDown3(const void* src, void* dst) {
    return ConvertListStep<RouteListV3, RouteListV2>(
        "RouteList", src, dst, false, 3, [](RouteItemV2* item) { item->test->SetValue(""); });
}
int RouteListMigrateUp4(void* dst, const void* prev) {
    return ConvertListStep<RouteListV3, RouteListV4>(
        "RouteList", prev, dst, true, 4, [](RouteItemV4* item) { item->test->value = 42; });
}
int RouteListMigrateDown4(const void* src, void* dst) {
    return ConvertListStep<RouteListV4, RouteListV3>("RouteList", src, dst, false, 4,
                                                     NoExtraValues);
}
int RouteListMigrateUp5(void* dst, const void* prev) {
    return ConvertListStep<RouteListV4, RouteListV5>("RouteList", prev, dst, true, 5,
                                                     NoExtraValues);
}
// The value differs from the one the step up sets: a list taken from 3 to 4 holds 42, and after
// going on to 5 and back to 4 it holds 19.
int RouteListMigrateDown5(const void* src, void* dst) {
    return ConvertListStep<RouteListV5, RouteListV4>(
        "RouteList", src, dst, false, 5, [](RouteItemV4* item) { item->test->value = 19; });
}
int RouteListMigrateUp6(void* dst, const void* prev) {
    return ConvertListStep<RouteListV5, RouteListV6>(
        "RouteList", prev, dst, true, 6, [](RouteItemV6* item) { item->test2->value = 123; });
}
int RouteListMigrateDown6(const void* src, void* dst) {
    return ConvertListStep<RouteListV6, RouteListV5>("RouteList", src, dst, false, 6,
                                                     NoExtraValues);
}
int RouteListMigrateUp7(void* dst, const void* prev) {
    return ConvertListStep<RouteListV6, RouteListV7>("RouteList", prev, dst, true, 7,
                                                     NoExtraValues);
}
int RouteListMigrateDown7(const void* src, void* dst) {
    return ConvertListStep<RouteListV7, RouteListV6>(
        "RouteList", src, dst, false, 7,
        [](RouteItemV6* item) { item->test2->value = kLayout6Test2; });
}

JsonObject* NoModel() {
    return nullptr;
}

// The empty entry 0 makes the index equal the layout number. Entry n holds the step up from n - 1
// and the step down to n - 1: entry 3 converts 2 to 3 and 3 to 2. The last entry matches
// RouteList::kVersion.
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

// Uses the same name and number type as RouteItemV6, so the two must change together.
void AddRouteLayout6Members(JsonObject& item) {
    item.InsertValue("test2", kLayout6Test2, true);
}

// The extern declaration in the header gives this const object external linkage. The count of 8
// includes the empty entry 0.
const MigrationTable RouteListMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
