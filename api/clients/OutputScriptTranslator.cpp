/*
 * Translates output scripts between the device's function text, such as void
 * system_run(){relay(1);}, and readable statements grouped by output and event. FromDeviceJson
 * fills the stored scripts, and ToRestJson splits them into functions and swaps statements back
 * through the dictionary. FromRestJson goes the other way, taking events from the request body
 * and, where a named output leaves an event out, from the script already stored. Settings
 * therefore have to be loaded before a partial change is merged; ToDeviceJson then hands back the
 * result. Both directions share the event and output tables, which fix member names and function
 * order.
 */
#include "api/clients/OutputScriptTranslator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "outputscript/RelayScriptsChecker.h"
#include "outputscript/ScriptEvents.h"

namespace {

// Pairs the member name used in REST bodies with the function name used in device scripts.
struct EventName {
    const char* rest;
    const char* device;
};

// The order here is the order of functions in compiled and normalized scripts and of members in
// the REST reply. A function whose name is not in the device column is dropped by NormalizeScript
// and left out of the REST form.
const EventName kEvents[] = {
    {"system-run", "system_run"},
    {"system-fault", "system_fault"},
    {"input A closed", "input_a_closed"},
    {"input A opened", "input_a_opened"},
    {"input B closed", "input_b_closed"},
    {"input B opened", "input_b_opened"},
    {"input C closed", "input_c_closed"},
    {"input C opened", "input_c_opened"},
    {"unlock command", "unlock_command"},
    {"lock command", "lock_command"},
    {"custom situation command", "custom_sit_command"},
    {"extreme situation command", "extrem_sit_command"},
};

// Selects the vocabulary FromRestJson compiles an output with; the three relays share one.
enum Kind { kRelayKind, kBeeperKind, kDisplayKind };

struct OutputForm {
    const char* rest;
    const char* device;
    Kind kind;
    bool printAllowed;
};

// Rows must stay in the order of the Output enum, because the same index picks the row here and
// the script in scripts_. FromDeviceJson also counts on the relays being the first three.
const OutputForm kOutputs[] = {
    {"relay1", "out0", kRelayKind, true},       {"relay2", "out1", kRelayKind, true},
    {"relay3", "out2", kRelayKind, true},       {"beeper", "beeper", kBeeperKind, false},
    {"display", "display", kDisplayKind, true},
};

// Consecutive pieces each ending at "}" (or the end), the "}" put back; empty pieces skipped.
std::vector<std::string> SplitFunctionTexts(const std::string& script) {
    std::vector<std::string> functions;
    size_t start = 0;
    while (start < script.size()) {
        // Braces are not matched against quotes, so a "}" inside a printed text would end the
        // function early; IsPrintLiteral refuses braces for that reason.
        size_t close = script.find('}', start);
        size_t end = close == std::string::npos ? script.size() : close;
        // Text left after the last "}", such as a line end, still becomes a piece. It has no "{",
        // so SplitFunction gives it an empty body and an event name that matches no known event.
        if (end > start) {
            functions.push_back(script.substr(start, end - start) + "}");
        }
        start = end + 1;
    }
    return functions;
}

// The event name of a function text's header and its body.
void SplitFunction(const std::string& function, std::string& event, std::string& body) {
    size_t open = function.find('{');
    std::string header = function.substr(0, open);
    event.clear();
    // Dropping white space first makes the fixed offsets below work however the header is spaced:
    // "void system_run()" becomes "voidsystem_run()".
    for (char c : header) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            event += c;
        }
    }
    // Cuts the 4 characters of "void" and the 2 of "()": "voidsystem_run()" has 16, so 10 are
    // taken from offset 4, giving "system_run". The guard keeps size - 6 from wrapping below zero;
    // a shorter header stays as it is.
    if (event.size() > 5) {
        event = event.substr(4, event.size() - 6);
    }
    body.clear();
    if (open != std::string::npos) {
        size_t close = function.find('}', open + 1);
        body = function.substr(open + 1,
                               close == std::string::npos ? std::string::npos : close - open - 1);
    }
}

// The body's statements, each with its ";"; a rest after the last ";" counts when not empty.
std::vector<std::string> SplitBody(const std::string& body) {
    std::vector<std::string> statements;
    size_t start = 0;
    for (size_t semi = body.find(';'); semi != std::string::npos; semi = body.find(';', start)) {
        statements.push_back(body.substr(start, semi - start) + ";");
        start = semi + 1;
    }
    if (start < body.size()) {
        statements.push_back(body.substr(start) + ";");
    }
    return statements;
}

// Strips blanks at both ends only. Blanks inside a statement stay, so "wait( 50 )" will not match
// the dictionary.
std::string Trim(const std::string& text) {
    const char* kBlanks = " \n\r\t";
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return "";
    }
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Code points of a UTF-8 text, or -1 when it is not valid UTF-8.
long CountUtf8(const std::string& text) {
    long count = 0;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Number of continuation bytes that must follow the lead byte; it also indexes kMinimum
        // below.
        size_t extra = 0;
        uint32_t point = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
        } else {
            // A continuation byte in lead position, or a lead of 0xF8 and above, ends up here.
            return -1;
        }
        // i + extra is the index of the sequence's last byte, so a text cut off in the middle of a
        // character is refused before the loop reads past its end.
        if (i + extra >= text.size() && extra > 0) {
            return -1;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return -1;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives
            // 0xE9, one character from two bytes.
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points beyond Unicode are no valid UTF-8.
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (point < kMinimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return -1;
        }
        i += extra + 1;
        ++count;
    }
    return count;
}

}  // namespace

OutputScriptTranslator::OutputScriptTranslator() {
    for (const char* wait :
         {"wait(50);", "wait(100);", "wait(200);", "wait(500);", "wait(1000);", "wait(2000);",
          "wait(3000);", "wait(5000);", "wait(10000);", "wait(20000);", "wait(50000);"}) {
        // The flags follow StatementEntry's order: display, beeper, relay. Waits and loops are
        // open to all three and read the same in both forms.
        dictionary_[wait] = {wait, true, true, true};
    }
    for (const char* loop :
         {"loop(2);",   "loop(3);",   "loop(4);",   "loop(5);",  "loop(6);",  "loop(7);",
          "loop(8);",   "loop(9);",   "loop(10);",  "loop(20);", "loop(30);", "loop(40);",
          "loop(50);",  "loop(60);",  "loop(70);",  "loop(80);", "loop(90);", "loop(100);",
          "loop(200);", "loop(300);", "loop(400);", "loop(500);"}) {
        dictionary_[loop] = {loop, true, true, true};
    }
    for (const char* sound : {"sound(0);", "sound(2);", "sound(4);", "sound(8);", "sound(9);"}) {
        dictionary_[sound] = {sound, false, true, true};
    }
    // Device texts must stay distinct, since ViewScript searches by them and takes the first match
    // in an unordered map.
    dictionary_["relay_on();"] = {"relay(1);", false, false, true};
    dictionary_["relay_off();"] = {"relay(0);", false, false, true};
    // The device text is compared as a whole, including the blank after the comma; a script spaced
    // differently would not be recognised by ViewScript.
    dictionary_["wait_until_a_closed();"] = {"wait_input(0x01, 0x00);", false, true, true};
    dictionary_["wait_until_a_opened();"] = {"wait_input(0x01, 0x01);", false, true, true};
    dictionary_["wait_until_b_closed();"] = {"wait_input(0x02, 0x00);", false, true, true};
    dictionary_["wait_until_b_opened();"] = {"wait_input(0x02, 0x02);", false, true, true};
    dictionary_["wait_until_c_closed();"] = {"wait_input(0x04, 0x00);", false, true, true};
    dictionary_["wait_until_c_opened();"] = {"wait_input(0x04, 0x04);", false, true, true};
    dictionary_["signal_opened();"] = {"signal(1);", false, false, true};
    dictionary_["signal_closed();"] = {"signal(2);", false, false, true};
    dictionary_["signal_exit_button_pressed();"] = {"signal(4);", false, false, true};
    dictionary_["signal_exit_button_released();"] = {"signal(8);", false, false, true};
    dictionary_["signal_abnormal_opened();"] = {"signal(9);", false, false, true};
    dictionary_["signal_abnormal_closed();"] = {"signal(10);", false, false, true};
    // Open to display and relay scripts, not to the beeper.
    dictionary_["print_previous_state();"] = {"print(\"\");", true, false, true};
}

void OutputScriptTranslator::FromDeviceJson(const std::string& text) {
    RequestParams params;
    // A text that does not parse changes only the loaded flag; scripts and relay flags keep their
    // earlier values.
    if (!params.Parse(text)) {
        loaded_ = false;
        return;
    }
    for (int output = 0; output < kOutputCount; ++output) {
        // Scripts are stored as they are read, so a failure at a later output leaves the earlier
        // ones already replaced. The relay flags are cleared because they would no longer belong
        // to the stored scripts.
        if (!params.GetString(kOutputs[output].device, scripts_[output])) {
            loaded_ = false;
            for (bool& uses : usesRelay_) {
                uses = false;
            }
            return;
        }
    }
    loaded_ = true;
    // The checker takes the board's layout: five zero-filled fields, the relay scripts first.
    std::vector<char> block(static_cast<size_t>(kScriptFieldSize) * kOutputCount, '\0');
    for (int relay = 0; relay < 3; ++relay) {
        const std::string& script = scripts_[relay];
        // At most one byte less than the field is copied, so the zero fill leaves a terminator
        // even after a script that is cut to fit.
        memcpy(block.data() + relay * kScriptFieldSize, script.data(),
               std::min(script.size(), static_cast<size_t>(kScriptFieldSize - 1)));
    }
    // The checker gets a pointer into the block, which is declared first and so outlives it.
    RelayScriptsChecker checker(block.data());
    // Maps relay 0, 1 and 2 to the argument the checker is called with.
    static const int kScriptIndexes[] = {1, 2, 4};
    for (int relay = 0; relay < 3; ++relay) {
        usesRelay_[relay] = checker.UsesRelay(kScriptIndexes[relay]);
    }
}

std::string OutputScriptTranslator::ToDeviceJson() const {
    JsonStringBuilder json;
    for (int output = 0; output < kOutputCount; ++output) {
        json.AddString(kOutputs[output].device, scripts_[output]);
    }
    return json.Finish();
}

std::string OutputScriptTranslator::ToRestJson() const {
    JsonStringBuilder json;
    for (int output = 0; output < kOutputCount; ++output) {
        // The event map is already finished JSON, so it is added raw to become a nested object
        // rather than a quoted string.
        json.AddRawText(kOutputs[output].rest, MakeEventNameMap(ViewScript(scripts_[output])));
    }
    return json.Finish();
}

// Works in output order and stops at the first failure. A caller that needs all or nothing should
// run it on a copy and keep the copy only on true.
bool OutputScriptTranslator::FromRestJson(const RequestParams& body, std::string& error) {
    bool any = false;
    for (const OutputForm& output : kOutputs) {
        any = any || body.Has(output.rest);
    }
    if (!any) {
        error = "select at least one field : 'relay1', 'relay2', 'relay3', 'beeper', 'display'";
        return false;
    }
    for (int output = 0; output < kOutputCount; ++output) {
        const OutputForm& form = kOutputs[output];
        if (!body.Has(form.rest)) {
            // An output the body does not name keeps its known events but is rewritten in
            // canonical form, so its text can change even though nobody asked for it.
            NormalizeScript(scripts_[output]);
            continue;
        }
        // Taken before compiling so that events missing from the body can be carried over from the
        // old script.
        const FunctionMap current = ParseScriptFunctions(scripts_[output]);
        const Vocabulary vocabulary = form.kind == kRelayKind    ? RelayVocabulary()
                                      : form.kind == kBeeperKind ? BeeperVocabulary()
                                                                 : DisplayVocabulary();
        // Compiled into a local and moved in only on success, so a failing output keeps its old
        // script.
        std::string script;
        if (!CompileOutput(body, form.rest, vocabulary, script, error, current,
                           form.printAllowed)) {
            return false;
        }
        scripts_[output] = std::move(script);
    }
    return true;
}

// The three vocabulary builders differ only in the flag they test. Each returns a new map by
// value, from the friendly statement to the device one.
OutputScriptTranslator::Vocabulary OutputScriptTranslator::RelayVocabulary() const {
    Vocabulary vocabulary;
    for (const auto& [friendly, entry] : dictionary_) {
        if (entry.relay) {
            vocabulary[friendly] = entry.device;
        }
    }
    return vocabulary;
}

OutputScriptTranslator::Vocabulary OutputScriptTranslator::BeeperVocabulary() const {
    Vocabulary vocabulary;
    for (const auto& [friendly, entry] : dictionary_) {
        if (entry.beeper) {
            vocabulary[friendly] = entry.device;
        }
    }
    return vocabulary;
}

OutputScriptTranslator::Vocabulary OutputScriptTranslator::DisplayVocabulary() const {
    Vocabulary vocabulary;
    for (const auto& [friendly, entry] : dictionary_) {
        if (entry.display) {
            vocabulary[friendly] = entry.device;
        }
    }
    return vocabulary;
}

OutputScriptTranslator::FunctionMap OutputScriptTranslator::ParseScriptFunctions(
    const std::string& script) {
    FunctionMap functions;
    for (const std::string& function : SplitFunctionTexts(script)) {
        std::string event;
        std::string body;
        SplitFunction(function, event, body);
        for (const std::string& statement : SplitBody(body)) {
            // Functions repeated for one event are joined in script order. An entry appears only
            // once there is a statement, so an event with an empty body is absent and
            // BuildFunction later writes nothing for it.
            functions[event] += statement;
        }
    }
    return functions;
}

std::string OutputScriptTranslator::BuildFunction(const std::string& event,
                                                  const FunctionMap& functions) {
    auto found = functions.find(event);
    if (found == functions.end()) {
        return "";
    }
    return "void " + event + "(){" + found->second + "}";
}

// For example, "void system_run(){wait(50);} void other(){loop(2);} void system_run(){relay(1);}"
// becomes "void system_run(){wait(50);relay(1);}".
void OutputScriptTranslator::NormalizeScript(std::string& script) {
    const FunctionMap functions = ParseScriptFunctions(script);
    script.clear();
    for (const EventName& event : kEvents) {
        script += BuildFunction(event.device, functions);
    }
}

OutputScriptTranslator::FunctionMap OutputScriptTranslator::ViewScript(
    const std::string& script) const {
    FunctionMap view;
    for (const std::string& function : SplitFunctionTexts(script)) {
        std::string event;
        std::string body;
        SplitFunction(function, event, body);
        std::string& text = view[event];
        for (const std::string& statement : SplitBody(body)) {
            bool matched = false;
            // The dictionary is keyed by friendly text, so the way back is a linear search over
            // the device texts.
            for (const auto& [friendly, entry] : dictionary_) {
                if (entry.device == statement) {
                    text += friendly;
                    matched = true;
                    break;
                }
            }
            // A literal print keeps its text; anything else unknown is not shown.
            if (!matched && statement.find("print") != std::string::npos) {
                text += statement;
            }
        }
    }
    return view;
}

std::string OutputScriptTranslator::MakeEventNameMap(const FunctionMap& view) {
    JsonStringBuilder json;
    for (const EventName& event : kEvents) {
        auto found = view.find(event.device);
        // An event without statements is still written, as an empty text, so the reply has the
        // same members for each output.
        json.AddString(event.rest, found == view.end() ? std::string() : found->second);
    }
    return json.Finish();
}

bool OutputScriptTranslator::SplitStatements(const std::string& text,
                                             std::vector<std::string>& statements) {
    statements.clear();
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t semi = text.find(';'); semi != std::string::npos; semi = text.find(';', start)) {
        pieces.push_back(text.substr(start, semi - start));
        start = semi + 1;
    }
    // A missing ";" after the last statement is accepted, and the loop at the end adds it. Blanks
    // after a final ";" do form a piece, which trims to nothing and makes the result false.
    if (start < text.size()) {
        pieces.push_back(text.substr(start));
    }
    bool whole = true;
    bool printOpen = false;
    for (const std::string& raw : pieces) {
        const std::string piece = Trim(raw);
        if (piece.find("print(") != std::string::npos) {
            statements.push_back(piece);
            // Without a ")" the print was cut at a ";" inside its text, so the next piece belongs
            // to it: print("a;b") arrives as print("a and b").
            printOpen = piece.find(')') == std::string::npos;
        } else if (printOpen) {
            // There is a last statement to extend, because printOpen is set only after a print was
            // pushed. The pieces are rejoined, but the result is false, so CompileOutput refuses
            // the event.
            statements.back() += ";" + piece;
            whole = false;
            printOpen = piece.find(')') == std::string::npos;
        } else if (!piece.empty()) {
            statements.push_back(piece);
        } else {
            whole = false;
        }
    }
    for (std::string& statement : statements) {
        statement += ";";
    }
    return whole;
}

bool OutputScriptTranslator::IsPrintLiteral(const std::string& statement) {
    static const char kHead[] = "print(\"";
    static const char kTail[] = "\");";
    const size_t head = strlen(kHead);
    const size_t tail = strlen(kTail);
    // The length check comes first, so head and tail cannot overlap and the subtraction below
    // cannot wrap.
    if (statement.size() < head + tail || statement.compare(0, head, kHead) != 0 ||
        statement.compare(statement.size() - tail, tail, kTail) != 0) {
        return false;
    }
    const std::string text = statement.substr(head, statement.size() - head - tail);
    // These characters would confuse the splitters, which look for braces and a closing
    // parenthesis without regard to quotes. A double quote inside the text is not refused here.
    if (text.find_first_of("(){}\\") != std::string::npos) {
        return false;
    }
    // The limit is on characters, not bytes, so 40 two-byte letters pass. Invalid UTF-8 counts as
    // -1 and fails the lower bound.
    const long characters = CountUtf8(text);
    return characters >= 1 && characters <= static_cast<long>(kMaxPrintCharacters);
}

// Turns "relay_on();" and "wait(500);" for system_run into "void
// system_run(){relay(1);wait(500);}". The script is appended to only after the last statement is
// accepted, so a refused event adds nothing.
bool OutputScriptTranslator::CompileEvent(const std::string& event,
                                          const std::vector<std::string>& statements,
                                          const Vocabulary& vocabulary, bool printAllowed,
                                          std::string& script) {
    std::string function = "void " + event + "(){";
    for (const std::string& statement : statements) {
        auto found = vocabulary.find(statement);
        if (found != vocabulary.end()) {
            // The vocabulary is tried before the literal print, which is copied unchanged.
            function += found->second;
        } else if (printAllowed && IsPrintLiteral(statement)) {
            function += statement;
        } else {
            return false;
        }
    }
    script += function + "}";
    return true;
}

// Appends to the script, which the caller passes in empty. The error is meaningful only on false,
// since its opening words are set at the start and remain there on success.
bool OutputScriptTranslator::CompileOutput(const RequestParams& body, const std::string& key,
                                           const Vocabulary& vocabulary, std::string& script,
                                           std::string& error, const FunctionMap& current,
                                           bool printAllowed) {
    error = "error in the '" + key + "' field in the method: ";
    const RequestParams output = RequestParams::FromMember(body, key);
    bool any = false;
    for (const EventName& event : kEvents) {
        any = any || output.Has(event.rest);
    }
    if (!any) {
        error = "error in the '" + key + "': field cannot be empty";
        return false;
    }
    for (const EventName& event : kEvents) {
        if (!output.Has(event.rest)) {
            // Leaving an event out keeps its old statements, while sending an empty text removes
            // its function, as the branch below adds nothing.
            script += BuildFunction(event.device, current);
            continue;
        }
        std::string text;
        if (!output.GetString(event.rest, text)) {
            error += std::string("'") + event.rest + "'";
            return false;
        }
        // Only a truly empty text clears the event; one made of blanks goes on to SplitStatements
        // and is refused.
        if (text.empty()) {
            continue;
        }
        std::vector<std::string> statements;
        if (!SplitStatements(text, statements) ||
            !CompileEvent(event.device, statements, vocabulary, printAllowed, script)) {
            error += std::string("'") + event.rest + "'";
            return false;
        }
    }
    // Checked on the whole output, carried-over events included, so a short change can fail
    // because of what was stored before. 1535 bytes is the longest script accepted.
    if (script.size() >= kMaxScriptSize) {
        error = "too long script in '" + key + "'";
        return false;
    }
    return true;
}
