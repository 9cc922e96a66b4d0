// The peripheral board's copy of the board-related settings: the 7980-byte block sent to the board
// with command 0x21 and received from it with the same command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/MainSettingsRecord.h"

constexpr size_t kBoardSettingsBlockSize = 7980;
// The block's byte that carries the concierge button flag; it is not taken back from the board.
constexpr size_t kBoardConciergeOffset = 7937;

// Fills the block from the record (the stamp bytes 0..3 are left zero for the sender).
void BuildBoardSettingsBlock(const MainSettingsRecord& record, uint8_t* block);

// Writes the fields the board may change into the record; texts get a terminator in their last
// byte, since the board's copy may lack one.
void TakeBoardSettingsBlock(const uint8_t* block, MainSettingsRecord& record);
