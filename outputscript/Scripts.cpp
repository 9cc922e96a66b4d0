/*
 * Turns script text into the spans of its event functions and writes script text back out.
 * ParseText walks kScriptFunctionHeads; FindEventFunction locates each function and has CheckBody
 * push its statements through ParseAction, whose results are thrown away there, since only the
 * verdict counts. The spans point into the caller's text, so that text must outlive them.
 * NextAction later parses the same statements again, one at a time, to get the actions.
 * FormatEventFunction goes the other way and compiles what it wrote before reporting success.
 */
#include "outputscript/Scripts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text/TextParse.h"
#include "common/text/TextScan.h"
#include "log/Log.h"

// The index is the event index: spans[i] belongs to entry i, so the order must stay in step with
// the event numbers. FindText compares the exact bytes, with one blank after "void". That leading
// "void " also keeps "void lock_command" from matching inside "void unlock_command".
const char* const kScriptFunctionHeads[kScriptEventCount] = {
    "void system_run",     "void system_fault",       "void input_a_closed",
    "void input_a_opened", "void input_b_closed",     "void input_b_opened",
    "void input_c_closed", "void input_c_opened",     "void unlock_command",
    "void lock_command",   "void custom_sit_command", "void extrem_sit_command",
};

namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

const char* SkipWs(const char* p, const char* end) {
    while (p < end && IsWhitespace(*p)) {
        ++p;
    }
    return p;
}

const char* FindChar(const char* p, const char* end, char c) {
    // Callers pass positions such as closing + 1, which may equal end; without this test a p
    // beyond end would turn into a huge length for memchr.
    if (p >= end) {
        return nullptr;
    }
    return static_cast<const char*>(memchr(p, c, static_cast<size_t>(end - p)));
}

// First occurrence lying wholly before end.
const char* FindText(const char* p, const char* end, const char* word) {
    const size_t length = strlen(word);
    if (length == 0) {
        return nullptr;
    }
    for (; p < end && static_cast<size_t>(end - p) >= length; ++p) {
        // Jumps to the next place where the first character fits, then compares the whole word;
        // the loop's ++p steps past a candidate that failed.
        p = FindChar(p, end, word[0]);
        if (p == nullptr || static_cast<size_t>(end - p) < length) {
            return nullptr;
        }
        if (memcmp(p, word, length) == 0) {
            return p;
        }
    }
    return nullptr;
}

// The first opening character from start and its match before limit: the closing characters are
// taken in turn, each passing over one further opening one; the first with no further opening one
// before it is the match. A closing character before the first opening one fails.
bool MatchEnclosed(const char* start, const char* limit, char open, char close,
                   const char** opening, const char** closing) {
    const char* first = FindChar(start, limit, open);
    if (first == nullptr) {
        return false;
    }
    const char* passed = first;  // the last opening character a closing one paired off
    // In "(a(b)c)" the closing one at 4 finds the opening one at 2 and passes over it; the closing
    // one at 6 finds no further opening one and is the match for 0. In "(a)(b)" the next opening
    // one, at 3, lies after the closing one at 2, so 2 is the match.
    for (const char* c = FindChar(start, limit, close); c != nullptr;
         c = FindChar(c + 1, limit, close)) {
        const char* next = FindChar(passed + 1, limit, open);
        if (next == nullptr || next > c) {
            if (c < first) {
                return false;
            }
            *opening = first;
            *closing = c;
            return true;
        }
        passed = next;
    }
    return false;
}

// The argument as its own terminated text: the number readers run to a terminator.
std::string ArgumentText(const char* begin, const char* end) {
    return std::string(begin, static_cast<size_t>(end - begin));
}

// Stricter than ParseStatementHead, which accepts a bare name: here a missing argument list fails.
// argBegin and argEnd go together, as both are written once argBegin is given.
bool NamedArgument(const char* statement, const char* end, const char* name, std::string* arg,
                   const char** argBegin = nullptr, const char** argEnd = nullptr) {
    const char* begin = nullptr;
    const char* stop = nullptr;
    if (!Scripts::ParseStatementHead(statement, end, name, &begin, &stop) || begin == nullptr) {
        return false;
    }
    *arg = ArgumentText(begin, stop);
    if (argBegin != nullptr) {
        *argBegin = begin;
        *argEnd = stop;
    }
    return true;
}

std::unique_ptr<ScriptAction> ParseWait(const char* s, const char* e) {
    std::string arg;
    uint32_t ms = 0;
    if (!NamedArgument(s, e, "wait", &arg) ||
        SkipBlanksToDigit(arg.c_str(), arg.c_str() + arg.size()) == nullptr ||
        !ParseUInt(arg.c_str(), &ms) || !IsValidWaitTime(ms)) {
        return nullptr;
    }
    return std::make_unique<WaitAction>(ms);
}

std::unique_ptr<ScriptAction> ParseRelay(const char* s, const char* e) {
    std::string arg;
    if (!NamedArgument(s, e, "relay", &arg)) {
        return nullptr;
    }
    // The argument is tried as a boolean first and then as a number, of which only 0 and 1 pass.
    uint8_t flag = 0;
    if (ParseBool(arg.c_str(), &flag)) {
        return std::make_unique<RelayAction>(flag);
    }
    uint32_t value = 0;
    if (!ParseUInt(arg.c_str(), &value) || value > 1) {
        return nullptr;
    }
    return std::make_unique<RelayAction>(static_cast<uint8_t>(value));
}

std::unique_ptr<ScriptAction> ParseWaitInput(const char* s, const char* e) {
    std::string arg;
    uint32_t mask = 0;
    uint32_t value = 0;
    if (!NamedArgument(s, e, "wait_input", &arg) || !ParseUInt(arg.c_str(), &mask)) {
        return nullptr;
    }
    // The first number is read from the start of the argument and the second from just after the
    // first comma, so wait_input(3,1) gives mask 3 and value 1. The mask must keep a bit after the
    // cut to 16 bits: 65536 is refused because its low half is zero.
    const size_t comma = arg.find(',');
    if (comma == std::string::npos || !ParseUInt(arg.c_str() + comma + 1, &value) ||
        (mask & 0xFFFFu) == 0) {
        return nullptr;
    }
    return std::make_unique<WaitInputAction>(static_cast<uint16_t>(mask),
                                             static_cast<uint16_t>(value));
}

std::unique_ptr<ScriptAction> ParseLoop(const char* s, const char* e) {
    std::string arg;
    int32_t count = 0;
    // The bounds 2 to 1000 are inclusive and also make the narrowing to 16 bits below lossless.
    if (!NamedArgument(s, e, "loop", &arg) ||
        SkipBlanksToDigit(arg.c_str(), arg.c_str() + arg.size()) == nullptr ||
        !ParseInt(arg.c_str(), &count) || count < 2 || count > 1000) {
        return nullptr;
    }
    return std::make_unique<LoopAction>(static_cast<uint16_t>(count));
}

std::unique_ptr<ScriptAction> ParseSound(const char* s, const char* e) {
    std::string arg;
    int32_t sound = 0;
    // Read as a signed number so that a negative one can be refused before the cast to 8 bits
    // could wrap it.
    if (!NamedArgument(s, e, "sound", &arg) || !ParseInt(arg.c_str(), &sound) || sound < 0 ||
        sound > 255) {
        return nullptr;
    }
    return std::make_unique<SoundAction>(static_cast<uint8_t>(sound));
}

std::unique_ptr<ScriptAction> ParseSignal(const char* s, const char* e) {
    std::string arg;
    int32_t signal = 0;
    if (!NamedArgument(s, e, "signal", &arg) || !ParseInt(arg.c_str(), &signal)) {
        return nullptr;
    }
    // Only the listed values pass; 3 or 7, for instance, are refused although they lie between
    // accepted ones.
    switch (signal) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 9:
        case 10:
            return std::make_unique<SignalAction>(static_cast<uint8_t>(signal));
        default:
            return nullptr;
    }
}

// The text lies strictly between the first and the last character inside the parentheses.
std::unique_ptr<ScriptAction> ParsePrint(const char* s, const char* e) {
    std::string arg;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!NamedArgument(s, e, "print", &arg, &begin, &end)) {
        return nullptr;
    }
    // Drops one character at each end, whatever it is: print("ab") has four characters in the
    // parentheses and gives a text of two. print("") gives an empty text, while print() comes to
    // -2 and is refused.
    const long length = (end - begin) - 2;
    if (length < 0 || length > PrintAction::kMaxText) {
        return nullptr;
    }
    return std::make_unique<PrintAction>(begin + 1, static_cast<int>(length));
}

// Statement shape: a name, optionally one balanced argument list, nothing after it.
std::unique_ptr<ScriptAction> ParseIgnored(const char* s, const char* e) {
    const char* p = SkipWs(s, e);
    // An empty or blank statement is refused, so a doubled ";" in a body is an error.
    if (p >= e) {
        return nullptr;
    }
    if (FindChar(p, e, '(') == nullptr) {
        return FindChar(p, e, ')') == nullptr ? std::make_unique<IgnoredAction>() : nullptr;
    }
    const char* opening = nullptr;
    const char* closing = nullptr;
    // A list without a name before it is refused, and so is any text after the closing parenthesis
    // except whitespace.
    if (*p == '(' || !MatchEnclosed(p, e, '(', ')', &opening, &closing) ||
        SkipWs(closing + 1, e) != e) {
        return nullptr;
    }
    return std::make_unique<IgnoredAction>();
}

void EmptyBuffer(char* buffer, int size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
}

char* FormatAction(char* buffer, int size, const char* name, int n) {
    if (buffer == nullptr || size <= 0) {
        return nullptr;
    }
    // Composed here first so that the caller's buffer stays untouched when the text does not fit.
    // The longest result, "signal(-2147483648);", takes 20 characters.
    char text[48];
    const int length = snprintf(text, sizeof text, "%s(%d);", name, n);
    // The terminator needs a place too: "wait(20);" has 9 characters and needs a size of 10.
    if (length < 0 || length >= size) {
        return nullptr;
    }
    memcpy(buffer, text, static_cast<size_t>(length) + 1);
    return buffer + length;
}

}  // namespace

namespace Scripts {

bool ParseText(const char* begin, const char* end, ScriptEventSpan* spans) {
    if (begin == nullptr || end == nullptr || spans == nullptr || end < begin) {
        return false;
    }
    for (int i = 0; i < kScriptEventCount; ++i) {
        spans[i].Clear();
    }
    // An error in a later function can leave earlier spans filled, so all are cleared again and
    // the caller gets the whole set or nothing.
    if (!ParseFunctions(begin, end, spans)) {
        for (int i = 0; i < kScriptEventCount; ++i) {
            spans[i].Clear();
        }
        return false;
    }
    return true;
}

bool ParseFunctions(const char* begin, const char* end, ScriptEventSpan* spans) {
    for (int i = 0; i < kScriptEventCount; ++i) {
        if (!FindEventFunction(begin, end, kScriptFunctionHeads[i], &spans[i])) {
            return false;
        }
    }
    return true;
}

bool FindEventFunction(const char* begin, const char* end, const char* head,
                       ScriptEventSpan* span) {
    span->Clear();
    const char* at = FindText(begin, end, head);
    if (at == nullptr) {
        return true;
    }
    const char* p = SkipWs(at + strlen(head), end);
    const char* paramsOpen = nullptr;
    const char* paramsClose = nullptr;
    const char* bodyOpen = nullptr;
    const char* bodyClose = nullptr;
    const char* brace = nullptr;
    // The parameter list has to follow the head directly, so a longer name that merely begins with
    // the head is an error and not an absent function. The body opens at the first "{" after the
    // list. The order of the tests matters, as each search starts where the one before ended.
    if (p >= end || *p != '(' || !MatchEnclosed(p, end, '(', ')', &paramsOpen, &paramsClose) ||
        (brace = FindChar(paramsClose + 1, end, '{')) == nullptr ||
        !MatchEnclosed(brace, end, '{', '}', &bodyOpen, &bodyClose)) {
        Log("[E] Scripts func code error, col:%d", static_cast<int>(at - begin));
        return false;
    }
    const char* body = bodyOpen + 1;
    // The search covers the body as well as the text after it, so the head may not occur again in
    // either.
    if (FindText(body + 1, end, head) != nullptr) {
        Log("[E] Script function present multiple instances, col:%d",
            static_cast<int>(body - begin));
        return false;
    }
    if (!CheckBody(body, bodyClose, end)) {
        return false;
    }
    // Filled only after all checks have passed, so a failed function leaves the span cleared. The
    // ranges leave out the braces and the parentheses.
    span->bodyBegin = body;
    span->bodyEnd = bodyClose;
    span->paramsBegin = paramsOpen + 1;
    span->paramsEnd = paramsClose;
    return true;
}

bool CheckBody(const char* bodyBegin, const char* bodyEnd, const char* textEnd) {
    const char* p = bodyBegin;
    while (p < bodyEnd) {
        // The search ignores quotes, so a ";" inside a print text ends the statement there. If the
        // last statement, say wait(20), lacks its own ";", the range runs on over the "}" and the
        // text after the parenthesis gets it refused.
        const char* semicolon = FindChar(p, textEnd, ';');
        if (semicolon == nullptr || ParseAction(p, semicolon) == nullptr) {
            // This column counts from the start of the body, while those logged by
            // FindEventFunction count from the start of the text.
            Log("[E] Scripts action code error, col:%d", static_cast<int>(p - bodyBegin));
            return false;
        }
        p = semicolon + 1;
        // Without this skip, blanks before the closing brace would be taken for one more statement
        // and fail the body.
        while (p < bodyEnd && IsWhitespace(*p)) {
            ++p;
        }
    }
    return true;
}

bool ParseStatementHead(const char* statement, const char* end, const char* name,
                        const char** argBegin, const char** argEnd) {
    if (statement == nullptr || end == nullptr || name == nullptr) {
        return false;
    }
    const char* p = SkipWs(statement, end);
    const size_t length = strlen(name);
    if (p >= end || static_cast<size_t>(end - p) < length || memcmp(p, name, length) != 0) {
        return false;
    }
    p = SkipWs(p + length, end);
    // A bare name succeeds with null argument pointers; callers that need a value have to test for
    // that.
    if (p == end) {
        *argBegin = nullptr;
        *argEnd = nullptr;
        return true;
    }
    const char* opening = nullptr;
    const char* closing = nullptr;
    // The parenthesis right after the name is what tells names with a common start apart: "wait"
    // also matches the start of "wait_input(3,1)", but the next character is "_", so ParseWait
    // declines and ParseWaitInput gets its turn.
    if (*p != '(' || !MatchEnclosed(p, end, '(', ')', &opening, &closing) ||
        SkipWs(closing + 1, end) != end) {
        return false;
    }
    *argBegin = opening + 1;
    *argEnd = closing;
    return true;
}

std::unique_ptr<ScriptAction> ParseAction(const char* statement, const char* end) {
    if (statement == nullptr || end == nullptr || end < statement) {
        return nullptr;
    }
    using Parser = std::unique_ptr<ScriptAction> (*)(const char*, const char*);
    // ParseIgnored must stay last, because it accepts nearly any well-formed statement and would
    // hide the parsers after it. It also picks up what a named parser declined: wait(5) is below
    // the shortest wait and becomes an IgnoredAction, not an error.
    static const Parser kParsers[] = {&ParseWait,  &ParseRelay,  &ParseWaitInput, &ParseLoop,
                                      &ParseSound, &ParseSignal, &ParsePrint,     &ParseIgnored};
    for (Parser parse : kParsers) {
        if (std::unique_ptr<ScriptAction> action = parse(statement, end)) {
            return action;
        }
    }
    return nullptr;
}

std::unique_ptr<ScriptAction> NextAction(const char** cursor, const char* textEnd) {
    if (cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    const char* semicolon = FindChar(*cursor, textEnd, ';');
    if (semicolon == nullptr) {
        return nullptr;
    }
    std::unique_ptr<ScriptAction> action = ParseAction(*cursor, semicolon);
    // On "wait(20);relay(1);" the first call leaves the cursor at the "r". It moves only on
    // success, so a caller that goes on after null meets the same statement again.
    if (action != nullptr) {
        *cursor = semicolon + 1;
    }
    return action;
}

char* FormatEventFunction(char* buffer, int size, const char* head, const char* body) {
    if (buffer == nullptr || size <= 0) {
        return nullptr;
    }
    if (head == nullptr || body == nullptr) {
        EmptyBuffer(buffer, size);
        return nullptr;
    }
    // Both lengths are measured before anything moves, since the move can overwrite the body's
    // terminator when it lies in the buffer.
    const size_t headLength = strlen(head);
    const size_t bodyLength = strlen(body);
    const size_t total = headLength + 3 + bodyLength + 1;  // "(){" and "}"
    // "void lock_command" with the body "relay(1);" gives 17 + 3 + 9 + 1 = 30 characters and needs
    // a size of 31 for the terminator.
    if (total >= static_cast<size_t>(size)) {
        EmptyBuffer(buffer, size);
        return nullptr;
    }
    // The body may lie in the buffer itself (a caller building in place): moved first.
    memmove(buffer + headLength + 3, body, bodyLength);
    memmove(buffer, head, headLength);
    memcpy(buffer + headLength, "(){", 3);
    buffer[total - 1] = '}';
    buffer[total] = '\0';
    // The spans are dropped; only the verdict is used. A head that is not in kScriptFunctionHeads
    // is simply not found, which ParseText counts as no error.
    ScriptEventSpan spans[kScriptEventCount];
    if (!ParseText(buffer, buffer + total, spans)) {
        EmptyBuffer(buffer, size);
        return nullptr;
    }
    return buffer + total;
}

char* FormatWaitAction(char* buffer, int size, int n) {
    return FormatAction(buffer, size, "wait", n);
}

char* FormatRelayAction(char* buffer, int size, int n) {
    return FormatAction(buffer, size, "relay", n);
}

char* FormatSignalAction(char* buffer, int size, int n) {
    return FormatAction(buffer, size, "signal", n);
}

}  // namespace Scripts

bool IsValidWaitTime(int64_t ms) {
    // Both bounds are included. The 64-bit parameter takes signed and unsigned 32-bit values
    // unchanged, so a negative one fails the lower bound.
    return ms >= 20 && ms <= 60000;
}
