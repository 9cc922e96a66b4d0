/*
 * Turns a change to an alias into journal lines, one for its access key ("RFID") and one for its
 * unlock code, each written only when that text is not empty. The key only chooses the wording:
 * with an alias part when there is one, without it otherwise. An alias that has neither text
 * leaves no line, while the deletion of all records writes a fixed pair. The methods keep no state
 * between calls and do not call each other.
 */
#include "storage/CallerAliasJournal.h"

#include <cstring>

#include "common/text/ChangeOriginNames.h"
#include "log/Log.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasChecks.h"

// The alias is used without a check, so it must not be null. One that holds both an access key and
// an unlock code gives two lines, RFID first.
void CallerAliasJournal::Added(CallerAlias* alias, int interface, const char* user) {
    const char* from = ChangeOriginNames::Get(interface);
    const char* k = alias->Key();
    user = TextOrEmpty(user);
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID added, value: %s alias: %s. Username:%s, From:%s", alias->AccessKey(), k,
                user, from);
        } else {
            Log("[N] RFID added, value: %s. Username:%s, From:%s", alias->AccessKey(), user, from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code added, value: %s, alias: %s. Username:%s, From:%s", alias->UnlockCode(),
                k, user, from);
        } else {
            Log("[N] Code added, value: %s. Username:%s, From:%s", alias->UnlockCode(), user, from);
        }
    }
}

// Takes the same branches as Added, with the reason in brackets. The reason goes to the format as
// it was passed, whereas user goes through TextOrEmpty first.
void CallerAliasJournal::NotAdded(CallerAlias* alias, int interface, const char* user,
                                  const char* reason) {
    const char* from = ChangeOriginNames::Get(interface);
    const char* k = alias->Key();
    user = TextOrEmpty(user);
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID not added (%s), value: %s, alias: %s. Username:%s, From:%s", reason,
                alias->AccessKey(), k, user, from);
        } else {
            Log("[N] RFID not added (%s), value: %s. Username:%s, From:%s", reason,
                alias->AccessKey(), user, from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code not added (%s), value: %s, alias: %s. Username:%s, From:%s", reason,
                alias->UnlockCode(), k, user, from);
        } else {
            Log("[N] Code not added (%s), value: %s. Username:%s, From:%s", reason,
                alias->UnlockCode(), user, from);
        }
    }
}

void CallerAliasJournal::Deleted(CallerAlias* alias, int interface, const char* user, bool all) {
    const char* from = ChangeOriginNames::Get(interface);
    user = TextOrEmpty(user);
    // This test has to come before the first use of alias, since the deletion of all records has
    // no single alias to name.
    if (alias == nullptr) {
        if (all) {
            Log("[N] RFIDs deleted all. Username:%s, From:%s", user, from);
            Log("[N] Codes deleted all. Username:%s, From:%s", user, from);
        }
        // Null without all ends here with nothing written.
        return;
    }
    const char* k = alias->Key();
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID deleted, value: %s alias: %s. Username:%s, From:%s", alias->AccessKey(),
                k, user, from);
        } else {
            Log("[N] RFID deleted, value: %s. Username:%s, From:%s", alias->AccessKey(), user,
                from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code deleted, value: %s, alias: %s. Username:%s, From:%s", alias->UnlockCode(),
                k, user, from);
        } else {
            Log("[N] Code deleted, value: %s. Username:%s, From:%s", alias->UnlockCode(), user,
                from);
        }
    }
}

// Both aliases must be non-null. The new one decides whether a line is written, the old one only
// supplies the values to compare and show.
void CallerAliasJournal::Updated(CallerAlias* newAlias, CallerAlias* oldAlias, int interface,
                                 const char* user) {
    const char* from = ChangeOriginNames::Get(interface);
    user = TextOrEmpty(user);
    const char* newK = newAlias->Key();
    // An empty old key is shown as the word null, so that "old alias:" is not left blank.
    const char* oldK = oldAlias->Key()[0] != '\0' ? oldAlias->Key() : "null";
    bool keysDiffer = strcmp(newAlias->Key(), oldAlias->Key()) != 0;
    const char* newAkc = newAlias->AccessKey();
    // A changed key is enough: access key AB kept while the key goes from 12 to 13 still gives a
    // line, with AB as both old and new value. An empty new access key gives none.
    if (newAkc[0] != '\0' && (keysDiffer || strcmp(newAkc, oldAlias->AccessKey()) != 0)) {
        if (newK[0] != '\0') {
            Log("[N] RFID updated, old value: %s, new value: %s, old alias: %s new alias: %s. "
                "Username:%s, From:%s",
                oldAlias->AccessKey(), newAkc, oldK, newK, user, from);
        } else {
            Log("[N] RFID updated, old value: %s, new value: %s. Username:%s, From:%s",
                oldAlias->AccessKey(), newAkc, user, from);
        }
    }
    const char* newUc = newAlias->UnlockCode();
    // Judged apart from the access key, so one update can write two lines, one or none.
    if (newUc[0] != '\0' && (keysDiffer || strcmp(newUc, oldAlias->UnlockCode()) != 0)) {
        if (newK[0] != '\0') {
            Log("[N] Code updated, old value: %s, new value: %s, old alias: %s new alias: %s. "
                "Username:%s, From:%s",
                oldAlias->UnlockCode(), newUc, oldK, newK, user, from);
        } else {
            Log("[N] Code updated, old value: %s, new value: %s. Username:%s, From:%s",
                oldAlias->UnlockCode(), newUc, user, from);
        }
    }
}
