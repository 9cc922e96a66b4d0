/*
 * Turns a card record from the board, or an unlock request from the broker, into outputs for the
 * door controller to open. A card is converted to hexadecimal text under a snapshot of the reader
 * settings, then accepted at once in any-card mode or looked up among the aliases, and the search
 * callback opens the outputs or publishes a refusal. Unlock requests run a similar search by alias
 * or apartment range, but stay silent when nothing is found. An atomic flag admits one card at a
 * time and must be released wherever its handling ends. A separate count of running searches keeps
 * the service alive until their callbacks have returned.
 */
#include "intercom/access/AccessManagementService.h"

#include <cstdio>
#include <cstring>

#include "common/payloads/AccessValues.h"
#include "common/payloads/WiegandFormats.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/ChangeOriginNames.h"
#include "common/text/TextFormat.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/AccessUnlockModels.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/ApartmentsRangeFinder.h"
#include "storage/CallerAliasFinder.h"

namespace {

// Longest code in bytes. A data block starts 7 bytes into the 23 bytes of card data, so a full
// 16-byte read ends exactly at its last byte; raising this would read into the length byte.
constexpr int kCodeBytes = 16;
// The gate-mode unlock's message: "house:" and the house name.
constexpr size_t kUnlockMessageSize = 80;

// The card data record: a millisecond stamp, the reader type, the card data and its length.
constexpr size_t kCardTypeOffset = 4;
constexpr size_t kCardDataOffset = 5;
constexpr size_t kCardLengthOffset = 28;
// The card data fills offsets 5 to 27 of the record, right up to the length byte at 28.
constexpr int kCardDataBytes = 23;
// Where a data block (reader types 2 and 4) starts in the card data.
constexpr int kCardBlockOffset = 7;

// Reader types: 1 to 3 the board's own reader, 4 the external one.
constexpr int kReaderIdentifier = 1;
constexpr int kReaderBlock = 2;
// Converted exactly like type 1.
constexpr int kReaderIdentifierToo = 3;
constexpr int kReaderExternal = 4;

// An unknown format gives 0, which CardDataToCode then refuses as shorter than 3 bytes.
int WiegandCodeBytes(uint8_t typeWiegand) {
    const WiegandFormat* format = FindWiegandFormat(typeWiegand);
    return format == nullptr ? 0 : format->codeBytes;
}

// Swaps in place from both ends, so 04 A1 B2 becomes B2 A1 04; the middle byte of an odd count
// stays, and fewer than two bytes are left untouched.
void Reverse(uint8_t* bytes, int n) {
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        uint8_t b = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = b;
    }
}

bool AllZero(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

}  // namespace

// One card while its alias search runs.
struct CardSearchContext {
    // The search callback gets only one pointer, so the context carries the service along with the
    // card.
    AccessManagementService* service;
    // Taken from the settings when the card was read, and kept for a repeated search even if the
    // settings change meanwhile.
    bool findReverse;
    bool external;
    char message[512];
    // Room for 32 hexadecimal digits and the terminator.
    char code[2 * kCodeBytes + 2];
};

AccessManagementService::AccessManagementService(GeneralSettingsService& settings,
                                                 MqttConnection& connection, UartModule& board,
                                                 CallersAliasesService& aliases,
                                                 ApartmentsRangesList& ranges,
                                                 DoorControlService& doors)
    : settings_(settings),
      connection_(connection),
      board_(board),
      aliases_(aliases),
      ranges_(ranges),
      doors_(doors) {
    topics_.insert(Topic(TOPIC_CONTROLS_ALIAS_UNLOCK));
    topics_.insert(Topic(TOPIC_CONTROLS_GATEMODE_UNLOCK));
    // Registration comes last, when the topics and references are set, because requests and cards
    // may arrive from other threads from here on.
    connection_.AddHandler(this);
    board_.AddListener(this);
}

AccessManagementService::~AccessManagementService() {
    // No new card or request from here on; the searches still running end with their callbacks.
    board_.RemoveListener(this);
    connection_.RemoveHandler(this);
    // Cancelled before the wait, so that alias searches need not run to their end. Range searches
    // are not cancelled here; the wait below lasts until they finish.
    aliases_.Aliases().Cancel();
    std::unique_lock<std::mutex> lock(searchesMutex_);
    searchesDone_.wait(lock, [this] { return searches_ == 0; });
}

// Must be called before the search is started: its callback may run SearchFinished on another
// thread before the start call has even returned.
void AccessManagementService::SearchStarted() {
    std::lock_guard<std::mutex> lock(searchesMutex_);
    ++searches_;
}

void AccessManagementService::SearchFinished() {
    std::lock_guard<std::mutex> lock(searchesMutex_);
    --searches_;
    // Notified with the mutex still held: the destructor cannot see zero, and so cannot destroy
    // the condition variable, before this call is over.
    searchesDone_.notify_all();
}

// Returns 1 for its two topics even when the request turns out to be invalid or finds nothing, and
// 0 for a topic that is not its own.
int AccessManagementService::OnMessage(const char* topic, const char* payload, int length) {
    if (topic == nullptr || payload == nullptr)
        return 0;
    // The payload comes with a length, while the parsers below are given a C string; the copy
    // supplies the terminator. A zero or negative length gives an empty text.
    std::string text(payload, length > 0 ? static_cast<size_t>(length) : 0);
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_ALIAS_UNLOCK)) == 0) {
        AliasUnlock(text.c_str());
        return 1;
    }
    if (std::strcmp(topic, Topic(TOPIC_CONTROLS_GATEMODE_UNLOCK)) == 0) {
        GateModeUnlock(text.c_str());
        return 1;
    }
    return 0;
}

void AccessManagementService::AliasUnlock(const char* payload) {
    AliasUnlockModel request;
    if (!request.FromJsonString(payload, -1))
        return;
    SearchStarted();
    auto callback = [](void* service, CallerAlias* found) {
        auto* self = static_cast<AccessManagementService*>(service);
        self->AliasUnlockCommandCb(found);
        self->SearchFinished();
    };
    if (!CallerAliasFinder::StartByKey(request.id->value, &aliases_.Aliases(), callback, this)) {
        // No callback is expected after a failed start, so the count is taken back here; otherwise
        // the destructor would wait forever.
        SearchFinished();
    }
}

void AccessManagementService::AliasUnlockCommandCb(const CallerAlias* alias) {
    if (alias == nullptr)
        return;
    unsigned outputs = alias->fields.os->value;
    doors_.OpenOutputs(outputs, SCRIPT_SRC_SIP_UNLOCK, alias->Key(), "");
    // The log shows the outputs left after the restriction for this source, while the door
    // controller is handed the alias's full set.
    Log("[I] Unlock by alias, id:'%s', number:'%s', outs:%u", alias->Key(), alias->Value(),
        DoorControlService::RestrictOutputs(outputs, SCRIPT_SRC_SIP_UNLOCK));
}

void AccessManagementService::GateModeUnlock(const char* payload) {
    GateModeUnlockModel request;
    // A negative apartment would make the range search take any apartment of the house.
    if (!request.FromJsonString(payload, -1) || request.apartment->value < 0)
        return;
    SearchStarted();
    auto callback = [](void* service, ApartmentsRange* found, int apartment) {
        auto* self = static_cast<AccessManagementService*>(service);
        // The apartment was checked to be non-negative before the search, so the cast keeps its
        // value.
        self->GateModeUnlockCommandCb(found, static_cast<unsigned>(apartment));
        self->SearchFinished();
    };
    if (!StartApartmentsRangeFinder(request.id->value, request.apartment->value, &ranges_, callback,
                                    this)) {
        SearchFinished();
    }
}

void AccessManagementService::GateModeUnlockCommandCb(const ApartmentsRange* range,
                                                      unsigned apartment) {
    if (range == nullptr)
        return;
    // The largest 32-bit number has 10 digits, so it fits with its terminator.
    char key[16];
    std::snprintf(key, sizeof(key), "%u", apartment);
    char message[kUnlockMessageSize];
    // The house name is cut to 62 bytes: with the 6 of "house:" and the terminator that makes at
    // most 69 of the 80.
    std::snprintf(message, sizeof(message), "house:%.62s", range->House());
    unsigned outputs = range->fields.os->value;
    doors_.OpenOutputs(outputs, SCRIPT_SRC_SIP_UNLOCK, key, message);
    Log("[I] Unlock by gate-mode, house:'%s', apartment:'%s', outs:%u", range->House(), key,
        DoorControlService::RestrictOutputs(outputs, SCRIPT_SRC_SIP_UNLOCK));
}

// Either mode stops cards from being handled, and leaving both lets them through again. The
// exchange returns the former state, so the running searches are cancelled only on entering the
// blocked state, not on each repeated report of the same flags.
void AccessManagementService::OnModeFlags(uint16_t flags) {
    if ((flags & (kModeEmergency | kModeCustom)) == 0) {
        blocked_.store(false);
    } else if (!blocked_.exchange(true)) {
        aliases_.Aliases().Cancel();
    }
}

void AccessManagementService::OnNfcData(const uint8_t* payload) {
    if (payload == nullptr || blocked_.load())
        return;
    NfcDataProcess(payload);
}

// Copies what a card needs under the settings lock, so that conversion, searching and door opening
// go on without holding it and one card is judged by one consistent set.
CardCodeSettings AccessManagementService::ReadCardSettings() {
    CardCodeSettings s;
    std::lock_guard<std::recursive_mutex> lock(settings_.Lock());
    const MainSettingsRecord& record = settings_.Record();
    s.disableSl3 = record.nfc_reader.disablesl3 != 0;
    s.codeLength = record.nfc_reader.codeLength;
    s.nfcReverse = record.nfc_reader.reverseDataOrder != 0;
    s.findReverse = record.nfc_reader.findReverseCode != 0;
    s.useUidLength = record.nfc_reader.useUidLength != 0;
    s.typeWiegand = record.wiegand_reader.typeWiegand;
    s.wiegandReverse = record.wiegand_reader.reverseDataOrder != 0;
    s.anyKeyActive = record.door_open_any_key_mode.active != 0;
    s.anyKeyOutputs = record.door_open_any_key_mode.outputsSet;
    s.autoCollectionActive = record.auto_key_collection_mode.active != 0;
    s.autoCollectionOutputs = record.auto_key_collection_mode.outputsSet;
    return s;
}

void AccessManagementService::NfcDataProcess(const uint8_t* card) {
    bool expected = false;
    // A card that arrives while another is being handled is dropped, not queued. The exchange
    // tests and takes the guard in one step, so two threads cannot both pass.
    if (!cardBusy_.compare_exchange_strong(expected, true)) {
        Log("[I] AccessManagementService::NfcDataProcess busy");
        return;
    }
    // No card search can be running while this call holds the guard, so this stops other searches
    // on the shared alias list, such as an alias unlock.
    aliases_.Aliases().Cancel();

    const CardCodeSettings settings = ReadCardSettings();
    const int type = card[kCardTypeOffset];
    const bool external = type == kReaderExternal;
    char code[2 * kCodeBytes + 2] = {};
    const bool converted = CardDataToCode(card, settings, code, sizeof(code));
    char message[512];
    std::snprintf(message, sizeof(message),
                  external ? "type: %d(exter), code: %s" : "type: %d, code: %s", type, code);

    // Checked before any-card mode, so even there a card must give a valid code to open anything.
    if (!converted) {
        char plain[512];
        std::snprintf(plain, sizeof(plain), "type: %d, code: %s", type, code);
        Log("[W] AccessManagement. card error, %s", plain);
        doors_.PublishAccessEvent(ACCESS_STATE_CARD_REFUSED, "", plain, 0);
        cardBusy_.store(false);
        return;
    }
    if (settings.anyKeyActive) {
        AcceptAnyCard(external, message, settings.anyKeyOutputs);
        cardBusy_.store(false);
        return;
    }
    // The search outlives this call, so the card goes into a heap object. Once the search has
    // started, CardSearchCb owns and deletes it, and it may already be gone when StartCardSearch
    // returns; only after a failed start does it still belong to this method.
    auto* context = new CardSearchContext{this, settings.findReverse, external, {}, {}};
    std::snprintf(context->message, sizeof(context->message), "%s", message);
    std::snprintf(context->code, sizeof(context->code), "%s", code);
    if (!StartCardSearch(context)) {
        Log("[E] AccessManagementService:: start NfcData '%s'", message);
        delete context;
        cardBusy_.store(false);
    }
}

void AccessManagementService::AcceptAnyCard(bool external, const char* message, unsigned outputs) {
    const int src = external ? SCRIPT_SRC_EXTERNAL_CARD : SCRIPT_SRC_CARD;
    doors_.OpenOutputs(outputs, src, "", message);
    Log(external ? "[I] Accept ANY card, %s, ext_outs:%u" : "[I] Accept ANY card, %s, outs:%u",
        message, DoorControlService::RestrictOutputs(outputs, src));
}

// On false the context still belongs to the caller, which must delete it and release the busy
// guard.
bool AccessManagementService::StartCardSearch(CardSearchContext* context) {
    SearchStarted();
    auto callback = [](void* data, CallerAlias* found) {
        auto* ctx = static_cast<CardSearchContext*>(data);
        // Read before CardSearchCb, which deletes the context; the service pointer is still needed
        // afterwards to count the search as finished.
        AccessManagementService* self = ctx->service;
        self->CardSearchCb(ctx, found);
        self->SearchFinished();
    };
    if (!CallerAliasFinder::StartByAccessKey(context->code, &aliases_.Aliases(), callback, context,
                                             context->findReverse)) {
        SearchFinished();
        return false;
    }
    return true;
}

// On the search thread; releases the busy guard unless a new search for the card goes on.
void AccessManagementService::CardSearchCb(CardSearchContext* context, const CallerAlias* alias) {
    const bool external = context->external;
    const int src = external ? SCRIPT_SRC_EXTERNAL_CARD : SCRIPT_SRC_CARD;
    if (alias != nullptr) {
        const unsigned outputs = alias->fields.os->value;
        const unsigned allowed = DoorControlService::RestrictOutputs(outputs, src);
        // A known card is still refused when none of its outputs is permitted for this kind of
        // reader.
        if (allowed != 0) {
            doors_.OpenOutputs(outputs, src, alias->Key(), context->message);
            Log(external ? "[I] Accept card, %s, id:'%s', ext_outs:%u"
                         : "[I] Accept card, %s, id:'%s', outs:%u",
                context->message, alias->Key(), allowed);
        } else {
            doors_.PublishAccessEvent(
                external ? ACCESS_STATE_EXTERNAL_CARD_REFUSED : ACCESS_STATE_CARD_REFUSED, "",
                context->message, 0);
            Log(external ? "[W] AccessManagement. card error, %s, ext_outs:%u"
                         : "[W] AccessManagement. card error, %s, outs:%u",
                context->message, 0u);
        }
    } else {
        // Read afresh, so collection follows the settings at the end of the search. Only cards
        // from the board's own reader are collected, and not after a cancelled search, whose empty
        // result does not prove the card unknown.
        const CardCodeSettings settings = ReadCardSettings();
        // A card that could not be added (a full directory) is refused below: searching for it
        // again would never end and would keep the guard.
        if (settings.autoCollectionActive && !external && !aliases_.Aliases().IsCancelled() &&
            aliases_.AddAliasFromFields("", "", context->code, settings.autoCollectionOutputs, "",
                                        CHANGE_ORIGIN_AUTO_KEY_COLLECTION)) {
            Log("[I] AccessManagementService:: Added alias");
            // The new search gets its own copy, as each context is deleted by the callback that
            // receives it. It is counted before the current one is finished, so the count goes 1,
            // 2, 1 and the destructor cannot slip through in between.
            auto* next = new CardSearchContext(*context);
            delete context;
            if (!StartCardSearch(next)) {
                Log("[E] AccessManagementService:: start NfcData '%s'", next->message);
                delete next;
                cardBusy_.store(false);
            }
            // Returns with the busy guard still held when the new search runs; its callback finds
            // the alias just added, opens its outputs and releases the guard.
            return;
        }
        Log("[W] AccessManagement. card not found, %s", context->message);
        doors_.PublishAccessEvent(
            external ? ACCESS_STATE_EXTERNAL_CARD_REFUSED : ACCESS_STATE_CARD_REFUSED, "",
            context->message, 0);
    }
    delete context;
    cardBusy_.store(false);
}

// Works only on its arguments, so it needs no lock. The record must hold all 29 bytes, as the
// length is read from the last one whatever the type.
bool AccessManagementService::CardDataToCode(const uint8_t* card, const CardCodeSettings& s,
                                             char* code, size_t size) {
    if (size > 0)
        code[0] = '\0';
    const int type = card[kCardTypeOffset];
    const uint8_t* data = card + kCardDataOffset;
    const uint8_t* block = data + kCardBlockOffset;
    const int length = card[kCardLengthOffset];
    // Limits the reported length to the bytes the record really has, so 40 counts as 23. The raw
    // value is kept for the identifier-length branch, where 40 is refused instead of being
    // shortened.
    const int dataLength = length > kCardDataBytes ? kCardDataBytes : length;
    uint8_t bytes[kCodeBytes] = {};
    int n = 0;
    if (type == kReaderIdentifier || type == kReaderIdentifierToo) {
        // Identifier cards pass only with disableSl3 set or in any-card mode.
        if (!s.disableSl3 && !s.anyKeyActive)
            return false;
        if (s.useUidLength) {
            n = length;
            if (n < 3 || n > kCodeBytes)
                return false;
            std::memcpy(bytes, data, n);
        } else {
            n = s.codeLength;
            if (n < 3 || n > kCodeBytes)
                return false;
            if (dataLength < n) {
                // A short identifier is padded with zeros in front: 4 bytes with a code length of
                // 7 give 00 00 00 and then the 4 bytes. A longer one is cut to its first bytes.
                // The reversal comes afterwards, so it moves the padding to the end.
                std::memcpy(bytes + (n - dataLength), data, dataLength);
            } else {
                std::memcpy(bytes, data, n);
            }
        }
        if (s.nfcReverse)
            Reverse(bytes, n);
    } else if (type == kReaderBlock) {
        n = s.codeLength;
        if (n < 3 || n > kCodeBytes)
            return false;
        // Copies the whole block whatever the code length; only the first n bytes are reversed and
        // written out.
        std::memcpy(bytes, block, kCodeBytes);
        if (s.nfcReverse)
            Reverse(bytes, n);
    } else if (type == kReaderExternal) {
        // A 56 or 58 bit frame may carry a 4-byte identifier with 3 zero bytes before or after it.
        const bool identifier =
            (s.typeWiegand == 56 || s.typeWiegand == 58) && s.disableSl3 && s.useUidLength;
        // With zeros in front, 00 00 00 A1 B2 C3 D4 gives A1 B2 C3 D4. This layout is tried first,
        // so it wins when the bytes would fit both.
        if (identifier && AllZero(block, 3)) {
            std::memcpy(bytes, block + 3, 4);
            n = 4;
        } else if (identifier && AllZero(block + 4, 3)) {
            std::memcpy(bytes, block, 4);
            n = 4;
        } else {
            std::memcpy(bytes, block, kCodeBytes);
            // Outside the identifier case the length comes from the configured Wiegand format, not
            // from the record or the code length setting.
            n = WiegandCodeBytes(s.typeWiegand);
        }
        if (n < 3 || n > kCodeBytes)
            return false;
        // Runs after the zero bytes are stripped, so a 4-byte identifier is reversed on its own:
        // A1 B2 C3 D4 becomes D4 C3 B2 A1.
        if (s.wiegandReverse)
            Reverse(bytes, n);
    } else {
        return false;
    }
    // Two digits a byte and the terminator: 16 bytes need 33 characters, and the card path passes
    // a buffer of 34.
    if (size < static_cast<size_t>(2 * n + 1))
        return false;
    return BytesToHexText(bytes, code, n);
}
