#include "base/json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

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

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the JSON number literal at the start of `text`, or 0.
size_t numberLiteralLength(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i;
}

// A number beyond the range of a double (1e400) would make the JSON reader
// refuse the whole text, although such a number usually sits under a key
// nobody reads. Each one is turned into an empty string literal padded to the
// same length (so byte positions stay put) and remembered by its place among
// the string values; the reader below turns those back into an infinite
// number, which every typed field refuses.
struct OutOfRangeNumbers {
  std::string text;
  std::vector<int> signs;  // per string value in order: 0 a real string, else the sign
  bool any = false;
};

OutOfRangeNumbers markOutOfRangeNumbers(std::string_view text) {
  OutOfRangeNumbers out{.text = std::string(text), .signs = {}, .any = false};
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      size_t next = end + 1;
      while (next < text.size() && isJsonSpace(text[next])) ++next;
      // A string followed by a colon is a key, which the reader reports apart.
      if (next >= text.size() || text[next] != ':') out.signs.push_back(0);
      i = end + 1;
      continue;
    }
    if (c == '-' || isDigit(c)) {
      const size_t length = numberLiteralLength(text.substr(i));
      if (length == 0) {
        ++i;
        continue;
      }
      const std::string literal(text.substr(i, length));
      const double value = std::strtod(literal.c_str(), nullptr);
      if (std::isinf(value)) {
        out.text.replace(i, length, "\"\"" + std::string(length - 2, ' '));
        out.signs.push_back(value < 0 ? -1 : 1);
        out.any = true;
      }
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

// The standard document builder, with the marked strings read back as
// numbers out of range.
class DocumentReader : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  DocumentReader(Json& result, const std::vector<int>& signs)
      : json_sax_dom_parser(result, true), signs_(signs) {}

  bool string(std::string& value) {
    const size_t index = nextString_++;
    if (index < signs_.size() && signs_[index] != 0) {
      double number = signs_[index] * std::numeric_limits<double>::infinity();
      return number_float(number, value);
    }
    return json_sax_dom_parser::string(value);
  }

 private:
  const std::vector<int>& signs_;
  size_t nextString_ = 0;
};

std::string describeByte(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return c == '\'' ? "\"'\"" : fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("byte 0x{:02x}", c);
}

// The reader's failure in plain words: where and what, never the library's
// own message.
Error readFailure(std::string_view text, const Json::exception& e) {
  size_t first = 0;
  while (first < text.size() && isJsonSpace(text[first])) ++first;
  if (first == text.size()) return Error("no JSON value in an empty text");
  const auto* parseError = dynamic_cast<const Json::parse_error*>(&e);
  if (parseError == nullptr) return Error("unreadable JSON value");
  const size_t at = parseError->byte;
  if (at == 0 || at > text.size()) return Error("unexpected end of JSON input");
  return Error(fmt::format("invalid character {} at byte {} of the JSON text",
                           describeByte(static_cast<unsigned char>(text[at - 1])), at));
}

Result<Json> readJson(std::string_view text, bool wholeText) {
  const OutOfRangeNumbers marked = markOutOfRangeNumbers(text);
  try {
    Json value;
    DocumentReader reader(value, marked.signs);
    Json::sax_parse(marked.text.begin(), marked.text.end(), &reader,
                    nlohmann::detail::input_format_t::json, wholeText);
    return value;
  } catch (const Json::exception& e) {
    return fail(readFailure(text, e));
  }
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
  return readJson(text, /*whole_text=*/false);
}

Result<Json> parseSingleJsonValue(std::string_view text) {
  return readJson(text, /*whole_text=*/true);
}

}  // namespace tl
