// The text, number and field helpers in one include.
#pragma once

#include "common/FieldValues.h"
#include "common/TextCompare.h"
#include "common/TextFormat.h"
#include "common/TextParse.h"
#include "common/TextScan.h"
