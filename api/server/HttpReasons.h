// The reason phrase of an HTTP status line.
#pragma once

// "" for a status without one here.
const char* HttpReason(int status);
