// The REST key a client sends for a member of an intercom section: a refusal the intercom's rules
// give names the member, the client is told the key it sent. One table per section.
#pragma once

#include <string>

#include "common/text/TopicCatalogue.h"

// The key of member in the section set on setTopic; the member itself when the table lacks it.
std::string RestKeyOf(TopicId setTopic, const std::string& member);
// The detail of an error body naming that key ("" for no member).
std::string RestKeyDetail(TopicId setTopic, const std::string& member);
