#include "piconfig/settings_json.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace tl::piconfig {

namespace {

constexpr std::uint64_t kNumberLiteralSubtype = 0x4e;
// Deeper documents are refused rather than risking the stack on write.
constexpr size_t kMaxDepth = 10000;
// The parser's error for a number beyond the range of a double.
constexpr int kNumberOverflow = 406;

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The number tokens of a JSON text in document order. Only meaningful for
// the part of the text that the parser accepted, which is all it is used for:
// the parser reports numbers in the same order but not their text.
std::vector<std::string_view> numberTokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = i;
      while (i < text.size() && isNumberChar(text[i])) ++i;
      tokens.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return tokens;
}

const char* kindName(Json::value_t type) {
  switch (type) {
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    default:
      return "a number";
  }
}

// Builds the tree from parser events, numbers as the literals given in
// document order.
class SettingsBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit SettingsBuilder(const std::vector<std::string_view>& numbers) : numbers_(numbers) {}

  bool null() override { return scalar(Json(nullptr), Json::value_t::null); }
  bool boolean(bool value) override { return scalar(Json(value), Json::value_t::boolean); }
  bool number_integer(number_integer_t) override { return number(); }
  bool number_unsigned(number_unsigned_t) override { return number(); }
  bool number_float(number_float_t, const string_t&) override { return number(); }
  bool string(string_t& value) override {
    return scalar(Json(std::move(value)), Json::value_t::string);
  }
  bool binary(binary_t&) override { return refuse("unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (stack_.empty()) return refuse("top-level value is an array, not an object");
    return open(Json::array());
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (complete_) {
      trailing_ = true;
    } else if (!error_) {
      error_ = Error(ex.what());
    }
    return false;
  }

  Json take() { return root_.is_null() ? Json::object() : std::move(root_); }
  bool complete() const { return complete_; }
  bool trailing() const { return trailing_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  bool refuse(std::string message) {
    if (!error_) error_ = Error(std::move(message));
    return false;
  }

  bool number() {
    if (nextNumber_ >= numbers_.size()) return refuse("number text not found");
    return scalar(numberLiteral(numbers_[nextNumber_++]), Json::value_t::number_float);
  }

  bool scalar(Json value, Json::value_t type) {
    if (stack_.empty()) {
      if (type != Json::value_t::null) {
        return refuse(std::string("top-level value is ") + kindName(type) + ", not an object");
      }
      complete_ = true;
      return true;
    }
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) return refuse("exceeded max depth");
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
    } else {
      stack_.push_back(&place(std::move(container)));
    }
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  Json& place(Json value) {
    Json& parent = *stack_.back();
    if (parent.is_object()) {
      // A repeated key keeps its last value.
      Json& slot = parent[key_];
      slot = std::move(value);
      return slot;
    }
    parent.push_back(std::move(value));
    return parent.back();
  }

  const std::vector<std::string_view>& numbers_;
  size_t nextNumber_ = 0;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  bool complete_ = false;
  bool trailing_ = false;
  std::optional<Error> error_;
};

Result<Json> parseSettings(std::string_view text, const std::vector<std::string_view>& numbers) {
  SettingsBuilder builder(numbers);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const Json::exception& e) {
    return fail(Error(e.what()));
  }
  if (builder.trailing()) return fail("trailing content after the top-level object");
  if (!ok || !builder.complete()) {
    return fail(builder.error().value_or(Error("unexpected end of JSON input")));
  }
  return builder.take();
}

// Only a number with an exponent or more digits than any double has can
// fall outside the range.
bool overflowsDouble(std::string_view number) {
  if (number.size() < 309 && number.find_first_of("eE") == std::string_view::npos) return false;
  try {
    std::ignore = Json::parse(number);
  } catch (const Json::exception& e) {
    return e.id == kNumberOverflow;
  }
  return false;
}

// The text with every number beyond the range of a double replaced by a
// finite one of the same length, so that the parser takes it and positions
// in its messages stay true. Only the literals are ever kept, never the
// values, so the stand-ins are never seen.
std::string withFiniteNumbers(std::string_view text, const std::vector<std::string_view>& numbers) {
  std::string finite(text);
  for (const std::string_view number : numbers) {
    if (!overflowsDouble(number)) continue;
    // Such a number has an exponent or over 300 digits: never shorter than "1e0".
    const std::string standIn = "1e" + std::string(number.size() - 2, '0');
    finite.replace(static_cast<size_t>(number.data() - text.data()), number.size(), standIn);
  }
  return finite;
}

void appendIndent(std::string& out, int depth) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void encodeValue(const Json& value, int depth, std::string& out) {
  if (auto literal = numberLiteralText(value)) {
    out += *literal;
  } else if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      appendIndent(out, depth + 1);
      out += dumpHtmlSafe(Json(name));
      out += ": ";
      encodeValue(member, depth + 1, out);
    }
    out += '\n';
    appendIndent(out, depth);
    out += '}';
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ",\n";
      first = false;
      appendIndent(out, depth + 1);
      encodeValue(element, depth + 1, out);
    }
    out += '\n';
    appendIndent(out, depth);
    out += ']';
  } else {
    out += dumpHtmlSafe(value);
  }
}

}  // namespace

Json numberLiteral(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberLiteralSubtype);
}

std::optional<std::string_view> numberLiteralText(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberLiteralSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<Json> decodePiSettings(std::string_view text) {
  const std::vector<std::string_view> numbers = numberTokens(text);
  auto decoded = parseSettings(text, numbers);
  // The parser wants every number's value as a double; the settings keep
  // only its text, so a number out of that range is no reason to refuse.
  if (decoded || std::ranges::none_of(numbers, overflowsDouble)) return decoded;
  return parseSettings(withFiniteNumbers(text, numbers), numbers);
}

std::string encodePiSettings(const Json& settings) {
  std::string out;
  encodeValue(settings, 0, out);
  out += '\n';
  return out;
}

}  // namespace tl::piconfig
