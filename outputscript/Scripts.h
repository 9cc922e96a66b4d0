// The output script compiler: checks a script text and finds its event functions, and writes
// script text. Script text is outside input: every search stops at the end of the text range.
#pragma once

#include <cstdint>
#include <memory>

#include "outputscript/ScriptActions.h"
#include "outputscript/ScriptEvents.h"

namespace Scripts {

// Compiles [begin, end) into the twelve spans (cleared first); false on any error, which logs
// exactly one error line. Null arguments give false.
bool ParseText(const char* begin, const char* end, ScriptEventSpan* spans);
// The work of ParseText: each event in index order, stopping at the first error.
bool ParseFunctions(const char* begin, const char* end, ScriptEventSpan* spans);
// Finds the function with that head; an absent function leaves the span null and is no error.
bool FindEventFunction(const char* begin, const char* end, const char* head, ScriptEventSpan* span);
// Checks every statement of a body; a statement's ";" is looked for up to textEnd.
bool CheckBody(const char* bodyBegin, const char* bodyEnd, const char* textEnd);
// A named statement in [statement, end), end being its ";": true when it begins with the name and
// has either no argument (*argBegin null) or one in parentheses ([*argBegin, *argEnd)).
bool ParseStatementHead(const char* statement, const char* end, const char* name,
                        const char** argBegin, const char** argEnd);
// The statement in [statement, end), end being its ";"; null when it is not a statement.
std::unique_ptr<ScriptAction> ParseAction(const char* statement, const char* end);
// The statement from *cursor to the next ";" before textEnd, the cursor moved past that ";"; null
// (cursor untouched) when there is none or it does not parse.
std::unique_ptr<ScriptAction> NextAction(const char** cursor, const char* textEnd);

// Writes "<head>(){<body>}" and compiles it. Returns the position after the text (its terminator
// there), or null after emptying the buffer when an argument is null, the text does not fit or
// does not compile.
char* FormatEventFunction(char* buffer, int size, const char* head, const char* body);
// "wait(n);", "relay(n);", "signal(n);". Returns the position after the text (its terminator
// there), or null, the buffer untouched, when the buffer is null, size not positive or the text
// does not fit.
char* FormatWaitAction(char* buffer, int size, int n);
char* FormatRelayAction(char* buffer, int size, int n);
char* FormatSignalAction(char* buffer, int size, int n);

}  // namespace Scripts

// A wait of the scripts and of the relay and input profiles: 20 to 60000 ms.
bool IsValidWaitTime(int64_t ms);
