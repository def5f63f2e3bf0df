/*
 * Decodes a settings document in one forward pass by recursive descent over the caller's text.
 * Methods for objects, arrays and values call each other for nested content and hand down a
 * pointer to the slot to fill, where null means check but do not build. Any failure returns false
 * up the whole chain, so the caller gets no tree and no message. The text must outlive the read,
 * because the cursor points straight into it.
 */
#include "piconfig/settings_json_quick.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "piconfig/settings_json.h"

namespace tl::piconfig {

namespace {

// Deeper documents go to the thorough reader, which does not recurse.
constexpr size_t kQuickMaxDepth = 256;

// String bytes that stand for themselves: printable ASCII and DEL, except
// the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; the callers rule those out. For
// 0xE9 the second branch applies: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void appendUtf8(std::string& out, std::uint32_t codepoint) {
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

// All methods share one cursor that only moves forward. After a false return its position and any
// partly built tree mean nothing, so an instance serves a single document.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> document(std::optional<std::span<const std::string_view>> keys) {
    keys_ = keys;
    skipSpace();
    if (!next('{')) return std::nullopt;
    Json root;
    // The root has depth 1, which is how the object method knows that the key filter applies.
    if (!object(&root, 1)) return std::nullopt;
    skipSpace();
    if (at_ != end_) return std::nullopt;
    return root;
  }

 private:
  bool next(char c) const { return at_ != end_ && *at_ == c; }

  void skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }

  // Checks the value at the cursor and, unless `out` is null, builds it.
  bool value(Json* out, size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        if (out == nullptr) return string(nullptr);
        std::string text;
        if (!string(&text)) return false;
        *out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", Json(true), out);
      case 'f':
        return literal("false", Json(false), out);
      case 'n':
        return literal("null", Json(nullptr), out);
      default:
        return number(out);
    }
  }

  // Does not look at what follows the word: in "truex" the cursor stops at the x, and the
  // enclosing object or array then fails for lack of a comma or closing bracket.
  bool literal(std::string_view word, Json meaning, Json* out) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    if (out != nullptr) *out = std::move(meaning);
    return true;
  }

  // No key list means every member is wanted; an empty list means none, which leaves an empty root
  // after a full check.
  bool wanted(std::string_view key) const {
    return !keys_ || std::ranges::find(*keys_, key) != keys_->end();
  }

  // At the opening brace.
  bool object(Json* out, size_t depth) {
    // Objects and arrays share this count, so 256 nested levels pass and the 257th gives up. It
    // bounds the recursion and with it the stack.
    if (depth > kQuickMaxDepth) return false;
    ++at_;
    if (out != nullptr) *out = Json::object();
    skipSpace();
    if (next('}')) {
      ++at_;
      return true;
    }
    std::string key;
    for (;;) {
      if (!next('"')) return false;
      key.clear();
      // Only the top level may leave members out; their keys are needed then.
      const bool top = depth == 1;
      if (!string(out != nullptr || top ? &key : nullptr)) return false;
      skipSpace();
      if (!next(':')) return false;
      ++at_;
      skipSpace();
      // A repeated key keeps its last value.
      Json* slot = out != nullptr && (!top || wanted(key)) ? &(*out)[key] : nullptr;
      // The slot pointer stays good during this call, as nothing else is added to this object
      // until it returns.
      if (!value(slot, depth)) return false;
      skipSpace();
      if (next('}')) {
        ++at_;
        return true;
      }
      if (!next(',')) return false;
      ++at_;
      // The loop now demands a quote, so a comma right before the closing brace is refused.
      skipSpace();
    }
  }

  // At the opening bracket.
  bool array(Json* out, size_t depth) {
    if (depth > kQuickMaxDepth) return false;
    ++at_;
    if (out != nullptr) *out = Json::array();
    skipSpace();
    if (next(']')) {
      ++at_;
      return true;
    }
    for (;;) {
      Json* element = nullptr;
      if (out != nullptr) {
        // The element is added first and filled in place. Its pointer would not survive another
        // push_back on this array, but the next one comes only after the value is complete.
        out->push_back(Json());
        element = &out->back();
      }
      if (!value(element, depth)) return false;
      skipSpace();
      if (next(']')) {
        ++at_;
        return true;
      }
      if (!next(',')) return false;
      ++at_;
      skipSpace();
    }
  }

  // Eight bytes at a time while none of them needs a closer look.
  void skipPlainStringBytes() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v; };
    // A full word must remain, or the copy would read past the end; memcpy also allows any
    // alignment.
    while (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, sizeof word);
      // Each term raises the top bit of a byte that needs attention: 0x80 and above, below 0x20, a
      // quote, or a backslash. A tab shows the second term: 0x09 - 0x20 wraps to 0xE9, and masking
      // with ~0x09 leaves 0xE0, top bit set. A borrow can also flag a harmless neighbour, which
      // costs only speed, since the byte loop afterwards checks each byte exactly.
      const std::uint64_t special = word | ((word - 0x20 * kOnes) & ~word) |
                                    zeroByte(word ^ ('"' * kOnes)) |
                                    zeroByte(word ^ ('\\' * kOnes));
      if ((special & kHighBits) != 0) break;
      at_ += 8;
    }
    while (at_ != end_ && kPlainStringByte[static_cast<unsigned char>(*at_)]) ++at_;
  }

  // At the opening quote; appends the decoded text unless `out` is null.
  bool string(std::string* out) {
    ++at_;
    // Start of the bytes not yet copied. Multibyte sequences stay in the run, so text without
    // escapes is appended in one piece.
    const char* run = at_;
    for (;;) {
      skipPlainStringBytes();
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c >= 0x80) {
        const size_t length = utf8SequenceLength();
        if (length == 0) return false;
        at_ += length;
        continue;
      }
      // Flushed before the escape adds its own output, or the order would be wrong: for ab\ncd,
      // "ab" goes out, then the newline, and a new run starts at "cd".
      if (out != nullptr) out->append(run, at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c != '\\' || !escape(out)) return false;  // a control character or a bad escape
      run = at_;
    }
  }

  // The length of the well-formed UTF-8 sequence at the cursor, or 0.
  size_t utf8SequenceLength() const {
    // Past the end this gives -1, which is in no range, so a sequence cut short fails like a
    // malformed one.
    const auto byte = [&](size_t i) -> int {
      return at_ + i < end_ ? static_cast<unsigned char>(at_[i]) : -1;
    };
    const auto inRange = [&](size_t i, int low, int high) {
      const int b = byte(i);
      return b >= low && b <= high;
    };
    const int lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
      // 0x9F would encode a surrogate.
      const int low = lead == 0xE0 ? 0xA0 : 0x80;
      const int high = lead == 0xED ? 0x9F : 0xBF;
      return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      // The same idea for four bytes: 0xF0 needs at least 0x90 to avoid an overlong form, and 0xF4
      // at most 0x8F to stay within 0x10FFFF.
      const int low = lead == 0xF0 ? 0x90 : 0x80;
      const int high = lead == 0xF4 ? 0x8F : 0xBF;
      return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // At the backslash.
  bool escape(std::string* out) {
    // Without an output the escape is still decoded into a throwaway string, so members left out
    // meet the same rules.
    std::string ignored;
    return escapeInto(out != nullptr ? *out : ignored);
  }

  bool escapeInto(std::string& out) {
    ++at_;
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int unit = hexUnit();
    // Catches both bad digits (-1) and a low surrogate that comes first.
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) {
      appendUtf8(out, static_cast<std::uint32_t>(unit));
      return true;
    }
    // A high surrogate needs its low half right after it.
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    const int low = hexUnit();
    if (low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x10000 and 0x200
    // gives 0x1F600.
    appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(low) - 0xDC00));
    return true;
  }

  // Four hexadecimal digits, or -1.
  int hexUnit() {
    if (end_ - at_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(*at_++);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, kept as written.
  bool number(Json* out) {
    const char* start = at_;
    const auto digits = [&] {
      const char* first = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return at_ - first;
    };
    if (next('-')) ++at_;
    std::ptrdiff_t integer_digits = 1;
    // A leading zero ends the integer part, so "01" stops before the 1 and the caller refuses it.
    if (next('0')) {
      ++at_;
    } else if ((integer_digits = digits()) == 0) {
      return false;
    }
    if (next('.')) {
      ++at_;
      if (digits() == 0) return false;
    }
    std::ptrdiff_t exponent_digits = 0;
    if (next('e') || next('E')) {
      ++at_;
      if (next('+') || next('-')) ++at_;
      if ((exponent_digits = digits()) == 0) return false;
    }
    const std::string_view text(start, static_cast<size_t>(at_ - start));
    // The thorough reader refuses values beyond the double range. Below
    // 1e300 in size nothing can be; only the rest is worth converting.
    if (integer_digits > 200 || exponent_digits > 2) {
      // Up to 200 integer digits with an exponent of at most 99 stay below 1e299, so such numbers
      // skip this. 1e005 is converted and passes, while 1e400 fails.
      double parsed = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) {
        return false;
      }
    }
    if (out != nullptr) *out = numberLiteral(text);
    return true;
  }

  const char* at_;
  const char* end_;
  std::optional<std::span<const std::string_view>> keys_;
};

}  // namespace

std::optional<Json> decodeWellFormedPiSettings(
    std::string_view text, std::optional<std::span<const std::string_view>> keys) {
  try {
    return QuickReader(text).document(keys);
  } catch (const std::exception&) {
    return std::nullopt;  // the thorough reader answers instead
  }
}

}  // namespace tl::piconfig
