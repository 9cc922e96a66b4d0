// The texts of the call end reasons, as the call events, the cancel requests and the notice log
// lines show them.
#pragma once

// Reasons 0 to 106 have an entry; the gaps and anything outside the table read "??".
constexpr int kEndReasonCount = 107;

const char* EndReasonTexts(int reason);
