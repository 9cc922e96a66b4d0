// A configuration document applied to the panel: its blocks taken one step after another, in the
// order the sections depend on each other; the first refused block ends the import, and the
// answer names the blocks taken before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/handlers/ApiController.h"

class ConfigurationImport {
public:
    ConfigurationImport(ApiController& controller, const RequestParams& document,
                        const std::string& user);

    // 204, or the status of the first refused block with its text in error, followed by the
    // blocks applied before it; applied holds that note alone ("" when none was applied).
    int32_t Run(std::string& error, std::string& applied);

private:
    // The texts of a block's refusal (400) and of its failure (any other status).
    struct StepTexts {
        const char* refusal;
        const char* failure;
    };

    // Each step applies the blocks it names that the document holds; false ends the import.
    bool SipAccounts();
    bool FtpServers();
    bool CallBlocks();
    bool Display();
    bool VideoSections();
    // The OSD, analog line and time blocks: a refused one is reported at the end, the rest goes
    // on.
    bool ReportedSections();
    bool CardReaders();
    bool Audio();
    // The common options are members of the document itself.
    bool CommonOptions();

    // A block applied by the route's own function.
    bool Block(const char* name, ApiController::BlockFunction& apply, const StepTexts& texts);
    bool ButtonBlock(const char* name, ApiController::BlockReplyFunction& apply,
                     const StepTexts& texts);
    // Ends the import with the block's status: the refusal text for 400 (with the key it named),
    // the failure text otherwise.
    bool Stop(const BlockOutcome& outcome, const StepTexts& texts);
    // Whether the intercom took the section; else ends the import with its verdict's status.
    bool Taken(const SettingsVerdict& verdict, const StepTexts& texts);
    // Ends the import with the status and text.
    bool End(int32_t status, std::string text);
    // The document's block, noted as reached; false when it holds none.
    bool Reach(const char* name, RequestParams& block);
    // "; applied: <blocks>" for the blocks taken before a refusal, "" when none was.
    std::string AppliedNote() const;

    ApiController& controller_;
    SettingsCache& settings_;
    const RequestParams& document_;
    const std::string& user_;
    int32_t status_;
    std::string error_;
    std::string reported_;
    // The blocks taken so far, in order; the last one may be the block being taken.
    std::vector<std::string> reached_;
};
