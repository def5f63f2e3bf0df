// The OpenAI Responses event stream the relay answers with.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace standin {

// The text of the last user message of a Responses request, or empty.
std::string lastUserText(const nlohmann::json& request);

// Server-sent events, each "event: NAME\ndata: JSON\n\n", for one answer:
// the scripted tool call when the request has no tool output yet, else a
// message echoing the last user text.
std::vector<std::string> relayEvents(const nlohmann::json& request, const RelayScenario& relay);

}  // namespace standin
