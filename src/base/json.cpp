#include "base/json.h"

#include <sstream>

namespace tl {

namespace {

std::string escapeHtmlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // These characters only occur inside strings in serialised JSON, so a
  // plain pass over the text escapes exactly the string contents.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string dumpHtmlSafe(const Json& value, int indent) {
  // Invalid UTF-8 in strings is replaced rather than thrown about.
  return escapeHtmlCharacters(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

std::string dumpHtmlSafe(const OrderedJson& value, int indent) {
  return escapeHtmlCharacters(
      value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace));
}

Result<Json> parseFirstJsonValue(std::string_view text) {
  std::istringstream stream{std::string(text)};
  try {
    Json value;
    stream >> value;
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

Result<Json> parseSingleJsonValue(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tl
