// The journal lines of the directory's changes: a card or code added, refused, deleted or updated,
// with the user and where the change came from.
#pragma once

class CallerAlias;

class CallerAliasJournal {
public:
    static void Added(CallerAlias* alias, int interface, const char* user);
    static void NotAdded(CallerAlias* alias, int interface, const char* user, const char* reason);
    // alias null: the lines of a deletion of every record (when all), else none.
    static void Deleted(CallerAlias* alias, int interface, const char* user, bool all);
    static void Updated(CallerAlias* newAlias, CallerAlias* oldAlias, int interface,
                        const char* user);
};
