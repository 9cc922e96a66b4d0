// The areas of a device clear request ("device/clear"), which the board also takes as the area of
// its clear command.
#pragma once

enum ClearArea : int {
    CLEAR_AREA_FACTORY_RESET = 1,  // the whole panel, through the factory reset; never sent
    CLEAR_AREA_BOARD_SETTINGS = 2,
    CLEAR_AREA_NFC_SECURE = 19,  // the SL3 card data
};
