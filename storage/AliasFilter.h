// What a filter of the caller-alias directory finds records by. The directory and the REST side's
// requests of it name the filters alike.
#pragma once

enum class AliasFilter { Alias, AccessKey, UnlockCode };
