// A program that checks many changes before it sends them keeps one scratch record for the
// checks, so that each check does not make and clear a whole record.
#pragma once

#include <string>

#include "common/text/TopicCatalogue.h"

struct MainSettingsRecord;

// CheckSettingsSet in the caller's scratch: only the section's block is written, reset first to
// what a new record holds. One check of a section at a time; checks of different sections write
// different blocks.
bool CheckSettingsSet(TopicId setTopic, const std::string& settingsJson, std::string& field,
                      std::string& reason, MainSettingsRecord& scratch);
