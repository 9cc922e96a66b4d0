// Shorthand for the main settings record's layout steps: a LayoutStep between two layouts of the
// record, both checked at compile time against the layout table.
#pragma once

#include "storage/MainSettingsLayouts.h"
#include "storage/SettingsLayoutEditor.h"

template <uint32_t From, uint32_t To>
LayoutStep MainStep(const void* src, void* dst) {
    return LayoutStep(src, MainLayoutOf<From>().View(), dst, MainLayoutOf<To>().View());
}
