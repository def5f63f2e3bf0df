/*
 * Builds a complete streamed answer in memory as a list of server-sent event strings, without
 * sending anything. relayEvents opens the stream, ends early for the two broken modes, and
 * otherwise takes the tool-call or the message path. Both paths walk one output item from
 * "in_progress" to "completed" and hand it to the closing response.completed event. The functions
 * share no state, so the same request and scenario give the same events.
 */
#include "relay_stream.h"

namespace standin {

namespace {

// Takes data by value because it adds "type" to its own copy; the same name then appears in the
// event line and in the JSON. dump() escapes line breaks inside strings, so the payload stays on
// one data line and only the final blank line ends the event.
std::string event(const std::string& type, nlohmann::json data) {
  data["type"] = type;
  return "event: " + type + "\ndata: " + data.dump() + "\n\n";
}

// Tells the second round of a tool exchange from the first: once the client sends back a
// function_call_output, relayEvents stops asking for the tool and echoes instead. A request that
// is not an object counts as having none, as contains() is then false.
bool hasToolOutput(const nlohmann::json& request) {
  if (!request.contains("input") || !request["input"].is_array()) return false;
  for (const auto& item : request["input"]) {
    if (item.is_object() && item.value("type", "") == "function_call_output") return true;
  }
  return false;
}

// The figures are fixed and don't depend on the text; the total must stay the sum of the two, here
// 12 + 5 = 17.
nlohmann::json usage() {
  return {{"input_tokens", 12},
          {"output_tokens", 5},
          {"total_tokens", 17},
          {"input_tokens_details", {{"cached_tokens", 0}}},
          {"output_tokens_details", {{"reasoning_tokens", 0}}}};
}

}  // namespace

// Walks the whole input and overwrites text at each user message, so the last one wins. A user
// message whose content is missing, or neither a string nor an array, leaves the earlier text in
// place, while an array without text parts resets it to empty.
std::string lastUserText(const nlohmann::json& request) {
  std::string text;
  if (!request.is_object() || !request.contains("input") || !request["input"].is_array())
    return text;
  for (const auto& item : request["input"]) {
    if (!item.is_object() || item.value("role", "") != "user") continue;
    // The conditional yields a temporary, which the const reference keeps alive for this pass of
    // the loop.
    const auto& content = item.contains("content") ? item["content"] : nlohmann::json();
    if (content.is_string()) {
      text = content.get<std::string>();
    } else if (content.is_array()) {
      // Parts are joined with no separator: texts "a" and "b" give "ab". Parts without a string
      // "text" are passed over.
      std::string joined;
      for (const auto& part : content) {
        if (part.is_object() && part.contains("text") && part["text"].is_string())
          joined += part["text"].get<std::string>();
      }
      text = joined;
    }
  }
  return text;
}

// Event order matters, since a client builds the answer from it: an item is added before its
// deltas, and its done events come before response.completed. The modes not tested here give the
// normal stream; Service::relay deals with them.
std::vector<std::string> relayEvents(const nlohmann::json& request, const RelayScenario& relay) {
  std::vector<std::string> events;
  const nlohmann::json response = {
      {"id", "resp_standin"}, {"object", "response"}, {"status", "in_progress"}};
  events.push_back(event("response.created", {{"response", response}}));
  events.push_back(event("response.in_progress", {{"response", response}}));

  // The stream stops after this unparsable payload, with no response.completed.
  if (relay.mode == "garbage") {
    events.push_back("event: response.output_text.delta\ndata: {not json at all\n\n");
    return events;
  }
  if (relay.mode == "error_event") {
    events.push_back(
        event("error", {{"code", "server_error"}, {"message", "the relay fell over"}}));
    return events;
  }

  // Filled by whichever branch runs, so that the completed response repeats the same item the
  // stream has just finished.
  nlohmann::json outputItem;
  if (relay.toolCall.is_object() && !hasToolOutput(request)) {
    // Arguments travel as a string holding JSON, not as a nested object: {"a":1} is sent as the
    // text "{\"a\":1}". Without "arguments" the text is "{}".
    const std::string arguments =
        relay.toolCall.value("arguments", nlohmann::json::object()).dump();
    nlohmann::json item = {{"type", "function_call"},   {"id", "fc_standin"},
                           {"call_id", "call_standin"}, {"name", relay.toolCall.value("name", "")},
                           {"arguments", ""},           {"status", "in_progress"}};
    events.push_back(event("response.output_item.added", {{"output_index", 0}, {"item", item}}));
    events.push_back(event("response.function_call_arguments.delta",
                           {{"output_index", 0}, {"item_id", "fc_standin"}, {"delta", arguments}}));
    events.push_back(
        event("response.function_call_arguments.done",
              {{"output_index", 0}, {"item_id", "fc_standin"}, {"arguments", arguments}}));
    // The item was announced with empty arguments; the finished copy must carry the full text that
    // the delta and done events gave.
    item["arguments"] = arguments;
    item["status"] = "completed";
    events.push_back(event("response.output_item.done", {{"output_index", 0}, {"item", item}}));
    outputItem = item;
  } else {
    // With no user text the reply is the prefix alone.
    const std::string text = relay.replyPrefix + lastUserText(request);
    nlohmann::json item = {{"type", "message"},
                           {"id", "msg_standin"},
                           {"role", "assistant"},
                           {"status", "in_progress"},
                           {"content", nlohmann::json::array()}};
    events.push_back(event("response.output_item.added", {{"output_index", 0}, {"item", item}}));
    const nlohmann::json emptyPart = {
        {"type", "output_text"}, {"text", ""}, {"annotations", nlohmann::json::array()}};
    events.push_back(event("response.content_part.added", {{"output_index", 0},
                                                           {"item_id", "msg_standin"},
                                                           {"content_index", 0},
                                                           {"part", emptyPart}}));
    // Two deltas, so the client has to join them.
    // Split on a character boundary: each delta must stay valid UTF-8.
    size_t half = text.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80) --half;
    // Both deltas are sent even when one is empty. For "aéb", 4 bytes, half starts at 2, inside
    // the two-byte é, and steps back to 1, giving "a" and "éb". Cutting inside é would make dump()
    // throw on invalid UTF-8.
    for (const std::string& delta : {text.substr(0, half), text.substr(half)}) {
      events.push_back(event("response.output_text.delta", {{"output_index", 0},
                                                            {"item_id", "msg_standin"},
                                                            {"content_index", 0},
                                                            {"delta", delta}}));
    }
    events.push_back(event(
        "response.output_text.done",
        {{"output_index", 0}, {"item_id", "msg_standin"}, {"content_index", 0}, {"text", text}}));
    nlohmann::json part = {
        {"type", "output_text"}, {"text", text}, {"annotations", nlohmann::json::array()}};
    events.push_back(event(
        "response.content_part.done",
        {{"output_index", 0}, {"item_id", "msg_standin"}, {"content_index", 0}, {"part", part}}));
    item["status"] = "completed";
    // The explicit array() keeps content a list although it holds one part.
    item["content"] = nlohmann::json::array({part});
    events.push_back(event("response.output_item.done", {{"output_index", 0}, {"item", item}}));
    outputItem = item;
  }
  nlohmann::json completed = {{"id", "resp_standin"},
                              {"object", "response"},
                              {"status", "completed"},
                              {"output", nlohmann::json::array({outputItem})},
                              {"usage", usage()}};
  events.push_back(event("response.completed", {{"response", completed}}));
  return events;
}

}  // namespace standin
