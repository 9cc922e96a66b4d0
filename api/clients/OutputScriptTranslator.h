// The five output scripts (three relays, beeper, display) in their two forms: the device scripts of
// the device IO settings and the readable REST form, one friendly text per event and output.
// A plain value: the REST handlers work on copies.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class RequestParams;

class OutputScriptTranslator {
public:
    // Script indexes, in the order of the device IO settings.
    enum Output : int { kOut0 = 0, kOut1, kOut2, kBeeper, kDisplay, kOutputCount };
    // A script of this many bytes or more does not fit the board's script field.
    static constexpr size_t kMaxScriptSize = 1536;
    static constexpr size_t kMaxPrintCharacters = 40;

    struct StatementEntry {
        std::string device;
        bool display;
        bool beeper;
        bool relay;
    };
    // Friendly statement -> device statement, both with their closing ";".
    using Vocabulary = std::unordered_map<std::string, std::string>;
    using FunctionMap = std::unordered_map<std::string, std::string>;

    OutputScriptTranslator();

    bool IsLoaded() const { return loaded_; }
    // Scripts read in order; the first one missing or not a text ends the reading unloaded.
    void FromDeviceJson(const std::string& text);
    std::string ToDeviceJson() const;
    std::string ToRestJson() const;
    // Compiles the outputs named in the body and normalizes the others; on false the error holds
    // the reply's detail and the outputs before the failing one keep their new scripts.
    bool FromRestJson(const RequestParams& body, std::string& error);

    const std::string& Script(int output) const { return scripts_[output]; }
    void SetScript(int output, std::string text) { scripts_[output] = std::move(text); }
    // Whether relay script 0, 1 or 2 switches its relay, from the last loaded settings.
    bool UsesRelay(int relay) const { return relay >= 0 && relay < 3 && usesRelay_[relay]; }

    Vocabulary RelayVocabulary() const;
    Vocabulary BeeperVocabulary() const;
    Vocabulary DisplayVocabulary() const;

    // Device event name -> the joined statements of its functions.
    static FunctionMap ParseScriptFunctions(const std::string& script);
    static std::string BuildFunction(const std::string& event, const FunctionMap& functions);
    // Only the twelve known events, in their order, without white space between functions.
    static void NormalizeScript(std::string& script);
    // Friendly statements, each with ";"; false for an empty piece or a print holding ";".
    static bool SplitStatements(const std::string& text, std::vector<std::string>& statements);
    // print("...") with 1 to 40 characters of valid UTF-8 and none of ( ) \ { }.
    static bool IsPrintLiteral(const std::string& statement);

private:
    FunctionMap ViewScript(const std::string& script) const;
    static std::string MakeEventNameMap(const FunctionMap& view);
    static bool CompileEvent(const std::string& event, const std::vector<std::string>& statements,
                             const Vocabulary& vocabulary, bool printAllowed, std::string& script);
    static bool CompileOutput(const RequestParams& body, const std::string& key,
                              const Vocabulary& vocabulary, std::string& script, std::string& error,
                              const FunctionMap& current, bool printAllowed);

    std::unordered_map<std::string, StatementEntry> dictionary_;
    std::string scripts_[kOutputCount];
    bool usesRelay_[3] = {};
    bool loaded_ = false;
};
