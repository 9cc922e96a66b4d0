// Runs an alias or access-key search of a caller-alias list on a thread of its own and calls back
// with the record found (valid only during the call) or none; a new search cancels the running one.
#pragma once

#include "storage/CallersAliasesList.h"

class CallerAliasFinder {
public:
    using Callback = void (*)(void* context, CallerAlias* found);

    static bool StartByKey(const char* key, CallersAliasesList* list, Callback callback,
                           void* context);
    static bool StartByAccessKey(const char* card, CallersAliasesList* list, Callback callback,
                                 void* context, bool inverse);

private:
    static bool Start(const char* key, const char* card, CallersAliasesList* list,
                      Callback callback, void* context, bool inverse);
};
