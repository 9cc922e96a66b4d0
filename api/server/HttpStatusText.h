// The reason phrase of an HTTP status as a status line carries it; "" for one without a name here.
#pragma once

const char* HttpStatusText(int status);
