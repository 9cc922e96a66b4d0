// The migration table of the main settings record: entry 0 for a record never stored, then the
// 72 layouts, oldest first.
#include "shared/versions/MainSettingsTable.h"

#include "shared/versions/SettingsModelV10231123.h"
#include "shared/versions/SettingsModelV10231221.h"
#include "shared/versions/SettingsModelV10240130.h"
#include "shared/versions/SettingsModelV10240226.h"
#include "shared/versions/SettingsModelV10240503.h"
#include "shared/versions/SettingsModelV10240514.h"
#include "shared/versions/SettingsModelV10240606.h"
#include "shared/versions/SettingsModelV10240717.h"
#include "shared/versions/SettingsModelV10240723.h"
#include "shared/versions/SettingsModelV10240906.h"
#include "shared/versions/SettingsModelV10241004.h"
#include "shared/versions/SettingsModelV10241007.h"
#include "shared/versions/SettingsModelV10241122.h"
#include "shared/versions/SettingsModelV10241204.h"
#include "shared/versions/SettingsModelV10250214.h"
#include "storage/MainSettingsLayouts.h"
#include "storage/MainSettingsMigrations.h"

namespace {

// Makes the size of one layout available as a function without parameters, the form the table's
// size column takes. Each version used in a row gives its own function, and the lookup is done
// when that function is called, not when the table is set up. The template argument repeats the
// version in the row's first member, and nothing here compares the two, so a copied row needs both
// changed.
template <uint32_t Version>
uint32_t LayoutSize() {
    return MainLayoutOf<Version>().size;
}

// Fills the model column of the layouts without a JSON model, 0x4167 to 0x10231018. From
// 0x10231123 on, the rows name the Create function of their own model class instead.
JsonObject* NoModel() {
    // For these rows the function pointer is set and its result is null, whereas in entry 0 the
    // function pointer itself is null. Code that walks the table has to tell the two cases apart:
    // test the pointer before calling, then test the result.
    return nullptr;
}

// The first layout has nothing before it.
int NoDowngrade(const void* /*src*/, void* /*dst*/) {
    // Returns 1 without reading the source or writing the destination, so the destination buffer
    // keeps what it held before the call. It stands in row 0x4167 only, beside
    // InitialSettings_V00004167; each later row names a downgrade step of its own.
    return 1;
}

// clang-format off
const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {0x4167, InitialSettings_V00004167, NoDowngrade, LayoutSize<0x4167>, NoModel},
    {0x417C, Upgrade_Settings_V0000417C, Downgrade_Settings_V0000417C, LayoutSize<0x417C>, NoModel},
    {0x417D, Upgrade_Settings_V0000417D, Downgrade_Settings_V0000417D, LayoutSize<0x417D>, NoModel},
    {0x417E, Upgrade_Settings_V0000417E, Downgrade_Settings_V0000417E, LayoutSize<0x417E>, NoModel},
    {0x417F, Upgrade_Settings_V0000417F, Downgrade_Settings_V0000417F, LayoutSize<0x417F>, NoModel},
    {0x4180, Upgrade_Settings_V00004180, Downgrade_Settings_V00004180, LayoutSize<0x4180>, NoModel},
    {0x4181, Upgrade_Settings_V00004181, Downgrade_Settings_V00004181, LayoutSize<0x4181>, NoModel},
    {0x4182, Upgrade_Settings_V00004182, Downgrade_Settings_V00004182, LayoutSize<0x4182>, NoModel},
    {0x4183, Upgrade_Settings_V00004183, Downgrade_Settings_V00004183, LayoutSize<0x4183>, NoModel},
    {0x4184, Upgrade_Settings_V00004184, Downgrade_Settings_V00004184, LayoutSize<0x4184>, NoModel},
    {0x4185, Upgrade_Settings_V00004185, Downgrade_Settings_V00004185, LayoutSize<0x4185>, NoModel},
    {0x4186, Upgrade_Settings_V00004186, Downgrade_Settings_V00004186, LayoutSize<0x4186>, NoModel},
    {0x4187, Upgrade_Settings_V00004187, Downgrade_Settings_V00004187, LayoutSize<0x4187>, NoModel},
    {0x4188, Upgrade_Settings_V00004188, Downgrade_Settings_V00004188, LayoutSize<0x4188>, NoModel},
    {0x4189, Upgrade_Settings_V00004189, Downgrade_Settings_V00004189, LayoutSize<0x4189>, NoModel},
    {0x418A, Upgrade_Settings_V0000418A, Downgrade_Settings_V0000418A, LayoutSize<0x418A>, NoModel},
    {0x418B, Upgrade_Settings_V0000418B, Downgrade_Settings_V0000418B, LayoutSize<0x418B>, NoModel},
    {0x418C, Upgrade_Settings_V0000418C, Downgrade_Settings_V0000418C, LayoutSize<0x418C>, NoModel},
    {0x418D, Upgrade_Settings_V0000418D, Downgrade_Settings_V0000418D, LayoutSize<0x418D>, NoModel},
    {0x418E, Upgrade_Settings_V0000418E, Downgrade_Settings_V0000418E, LayoutSize<0x418E>, NoModel},
    {0x418F, Upgrade_Settings_V0000418F, Downgrade_Settings_V0000418F, LayoutSize<0x418F>, NoModel},
    {0x4190, Upgrade_Settings_V00004190, Downgrade_Settings_V00004190, LayoutSize<0x4190>, NoModel},
    {0x4191, Upgrade_Settings_V00004191, Downgrade_Settings_V00004191, LayoutSize<0x4191>, NoModel},
    {0x4192, Upgrade_Settings_V00004192, Downgrade_Settings_V00004192, LayoutSize<0x4192>, NoModel},
    {0x4193, Upgrade_Settings_V00004193, Downgrade_Settings_V00004193, LayoutSize<0x4193>, NoModel},
    {0x4194, Upgrade_Settings_V00004194, Downgrade_Settings_V00004194, LayoutSize<0x4194>, NoModel},
    {0x4195, Upgrade_Settings_V00004195, Downgrade_Settings_V00004195, LayoutSize<0x4195>, NoModel},
    {0x4196, Upgrade_Settings_V00004196, Downgrade_Settings_V00004196, LayoutSize<0x4196>, NoModel},
    {0x4197, Upgrade_Settings_V00004197, Downgrade_Settings_V00004197, LayoutSize<0x4197>, NoModel},
    {0x4198, Upgrade_Settings_V00004198, Downgrade_Settings_V00004198, LayoutSize<0x4198>, NoModel},
    {0x4199, Upgrade_Settings_V00004199, Downgrade_Settings_V00004199, LayoutSize<0x4199>, NoModel},
    {0x419A, Upgrade_Settings_V0000419A, Downgrade_Settings_V0000419A, LayoutSize<0x419A>, NoModel},
    {0x419B, Upgrade_Settings_V0000419B, Downgrade_Settings_V0000419B, LayoutSize<0x419B>, NoModel},
    {0x419C, Upgrade_Settings_V0000419C, Downgrade_Settings_V0000419C, LayoutSize<0x419C>, NoModel},
    {0x419D, Upgrade_Settings_V0000419D, Downgrade_Settings_V0000419D, LayoutSize<0x419D>, NoModel},
    {0x419E, Upgrade_Settings_V0000419E, Downgrade_Settings_V0000419E, LayoutSize<0x419E>, NoModel},
    {0x419F, Upgrade_Settings_V0000419F, Downgrade_Settings_V0000419F, LayoutSize<0x419F>, NoModel},
    {0x41A0, Upgrade_Settings_V000041A0, Downgrade_Settings_V000041A0, LayoutSize<0x41A0>, NoModel},
    {0x41A1, Upgrade_Settings_V000041A1, Downgrade_Settings_V000041A1, LayoutSize<0x41A1>, NoModel},
    {0x41A2, Upgrade_Settings_V000041A2, Downgrade_Settings_V000041A2, LayoutSize<0x41A2>, NoModel},
    {0x41A3, Upgrade_Settings_V000041A3, Downgrade_Settings_V000041A3, LayoutSize<0x41A3>, NoModel},
    {0x41A4, Upgrade_Settings_V000041A4, Downgrade_Settings_V000041A4, LayoutSize<0x41A4>, NoModel},
    {0x41A5, Upgrade_Settings_V000041A5, Downgrade_Settings_V000041A5, LayoutSize<0x41A5>, NoModel},
    {0x41A6, Upgrade_Settings_V000041A6, Downgrade_Settings_V000041A6, LayoutSize<0x41A6>, NoModel},
    {0x10221221, Upgrade_Settings_V10221221, Downgrade_Settings_V10221221, LayoutSize<0x10221221>, NoModel},
    {0x10230119, Upgrade_Settings_V10230119, Downgrade_Settings_V10230119, LayoutSize<0x10230119>, NoModel},
    {0x10230127, Upgrade_Settings_V10230127, Downgrade_Settings_V10230127, LayoutSize<0x10230127>, NoModel},
    {0x10230207, Upgrade_Settings_V10230207, Downgrade_Settings_V10230207, LayoutSize<0x10230207>, NoModel},
    {0x10230327, Upgrade_Settings_V10230327, Downgrade_Settings_V10230327, LayoutSize<0x10230327>, NoModel},
    {0x10230419, Upgrade_Settings_V10230419, Downgrade_Settings_V10230419, LayoutSize<0x10230419>, NoModel},
    {0x10230516, Upgrade_Settings_V10230516, Downgrade_Settings_V10230516, LayoutSize<0x10230516>, NoModel},
    {0x10230529, Upgrade_Settings_V10230529, Downgrade_Settings_V10230529, LayoutSize<0x10230529>, NoModel},
    {0x10230622, Upgrade_Settings_V10230622, Downgrade_Settings_V10230622, LayoutSize<0x10230622>, NoModel},
    {0x10230629, Upgrade_Settings_V10230629, Downgrade_Settings_V10230629, LayoutSize<0x10230629>, NoModel},
    {0x10230718, Upgrade_Settings_V10230718, Downgrade_Settings_V10230718, LayoutSize<0x10230718>, NoModel},
    {0x10230831, Upgrade_Settings_V10230831, Downgrade_Settings_V10230831, LayoutSize<0x10230831>, NoModel},
    {0x10231018, Upgrade_Settings_V10231018, Downgrade_Settings_V10231018, LayoutSize<0x10231018>, NoModel},
    {0x10231123, Upgrade_Settings_V10231123, Downgrade_Settings_V10231123, LayoutSize<0x10231123>, SettingsModelV10231123::Create},
    {0x10231221, Upgrade_Settings_V10231221, Downgrade_Settings_V10231221, LayoutSize<0x10231221>, SettingsModelV10231221::Create},
    {0x10240130, Upgrade_Settings_V10240130, Downgrade_Settings_V10240130, LayoutSize<0x10240130>, SettingsModelV10240130::Create},
    {0x10240226, Upgrade_Settings_V10240226, Downgrade_Settings_V10240226, LayoutSize<0x10240226>, SettingsModelV10240226::Create},
    {0x10240503, Upgrade_Settings_V10240503, Downgrade_Settings_V10240503, LayoutSize<0x10240503>, SettingsModelV10240503::Create},
    {0x10240514, Upgrade_Settings_V10240514, Downgrade_Settings_V10240514, LayoutSize<0x10240514>, SettingsModelV10240514::Create},
    {0x10240606, Upgrade_Settings_V10240606, Downgrade_Settings_V10240606, LayoutSize<0x10240606>, SettingsModelV10240606::Create},
    {0x10240717, Upgrade_Settings_V10240717, Downgrade_Settings_V10240717, LayoutSize<0x10240717>, SettingsModelV10240717::Create},
    {0x10240723, Upgrade_Settings_V10240723, Downgrade_Settings_V10240723, LayoutSize<0x10240723>, SettingsModelV10240723::Create},
    {0x10240906, Upgrade_Settings_V10240906, Downgrade_Settings_V10240906, LayoutSize<0x10240906>, SettingsModelV10240906::Create},
    {0x10241004, Upgrade_Settings_V10241004, Downgrade_Settings_V10241004, LayoutSize<0x10241004>, SettingsModelV10241004::Create},
    {0x10241007, Upgrade_Settings_V10241007, Downgrade_Settings_V10241007, LayoutSize<0x10241007>, SettingsModelV10241007::Create},
    {0x10241122, Upgrade_Settings_V10241122, Downgrade_Settings_V10241122, LayoutSize<0x10241122>, SettingsModelV10241122::Create},
    {0x10241204, Upgrade_Settings_V10241204, Downgrade_Settings_V10241204, LayoutSize<0x10241204>, SettingsModelV10241204::Create},
    {0x10250214, Upgrade_Settings_V10250214, Downgrade_Settings_V10250214, LayoutSize<0x10250214>, SettingsModelV10250214::Create},
};
// clang-format on

static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == kMainLayoutCount + 1,
              "72 layouts and entry 0");

}  // namespace

// This object is the way to the rows from outside, as kEntries is local to this source. The count
// includes entry 0, so it is 73 for 72 layouts, and the layout at position n of the oldest-first
// order, counted from 1, is entry n. Rows stand in ascending version order, and a new layout goes
// at the end with its upgrade, downgrade, size and model functions. kMainLayoutCount must grow
// with it, or the assertion above stops the build; that assertion checks the number of rows, not
// their order or contents. The header's extern declaration gives this const object external
// linkage.
const MigrationTable MainSettingsMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};
