// The text, number and field helpers in one include.
#pragma once

#include "common/text/FieldValues.h"
#include "common/text/TextCompare.h"
#include "common/text/TextFormat.h"
#include "common/text/TextParse.h"
#include "common/text/TextScan.h"
