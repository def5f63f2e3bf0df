/*
 * Walks UTF-8 text one code point at a time to quote, trim, split, compare and clean it, and also
 * builds URL query escapes and readable durations. The functions that look at code points share
 * one decoder, which reports a malformed byte as code point -1 with length 1, so their loops can
 * step by the returned length and still advance on bad input. The query escaper works on raw bytes
 * instead. No state is kept between calls.
 */
#include "base/text.h"

#include <array>

#include <fmt/format.h>

namespace tl {

// The caller must pass `pos` below text.size(), since the first byte is read unchecked. The lead
// byte gives the length and the top bits, and each continuation byte shifts in six more: E2 82 AC
// goes 0x2, 0x82, 0x20AC.
DecodedRune decodeRune(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  size_t length = 0;
  int cp = 0;
  int min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start a sequence.
    return {-1, 1};
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (pos + length > text.size()) return {-1, 1};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF decodes to 0x2F, below 0x80, so a slash cannot be spelled
  // in two bytes. Surrogates are not valid in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, length};
}

namespace {

bool isUnicodeSpace(int cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Printable in the sense of a quoted display: letters, marks, numbers,
// punctuation, symbols and the ASCII space. Control, format, separator
// (other than ' '), private-use and non-characters are escaped.
bool isPrintable(int cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD) return false;
  // Catches the wider spaces and the line separators, such as U+2028 and U+3000.
  if (cp != ' ' && isUnicodeSpace(cp)) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || cp == 0x061C || cp == 0x180E)
    return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // Masking off the low bit and the plane matches the last two code points of every plane, such as
  // U+FFFE and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  if (cp >= 0xE0000 && cp <= 0xE007F) return false;  // tag characters
  if (cp >= 0xF0000) return false;
  return true;
}

// Simple case folding of the code points that matter for identifiers.
int foldRune(int cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  if (cp == 0x212A) return 'k';  // KELVIN SIGN
  if (cp == 0x017F) return 's';  // LATIN SMALL LETTER LONG S
  return cp;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = decodeRune(text, i);
    if (r.codepoint < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i += 1;
      continue;
    }
    const int cp = r.codepoint;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          out.append(text.substr(i, r.length));
        } else if (cp < 0x80) {
          out += fmt::format("\\x{:02x}", cp);
        } else if (cp <= 0xFFFF) {
          out += fmt::format("\\u{:04x}", cp);
        } else {
          out += fmt::format("\\U{:08x}", cp);
        }
    }
    i += r.length;
  }
  out += '"';
  return out;
}

// The result is a view into `text`, so it is valid only as long as the caller's characters are.
std::string_view trimSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    auto r = decodeRune(text, start);
    if (r.codepoint < 0 || !isUnicodeSpace(r.codepoint)) break;
    start += r.length;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t begin = end - 1;
    // Goes back over at most three continuation bytes, the most a sequence can have, and never
    // before `start`.
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
           end - begin < 4)
      --begin;
    auto r = decodeRune(text, begin);
    // The rune must end exactly at `end`: for a blank followed by a stray 0x80, the blank decodes
    // with length 1 and trimming stops.
    if (r.codepoint < 0 || begin + r.length != end || !isUnicodeSpace(r.codepoint)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// Each text has its own index because equal runes can differ in size: "k" takes one byte, the
// Kelvin sign three.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ra = decodeRune(a, i);
    auto rb = decodeRune(b, j);
    if (ra.codepoint < 0 || rb.codepoint < 0) {
      if (a[i] != b[j]) return false;
    } else if (foldRune(ra.codepoint) != foldRune(rb.codepoint)) {
      return false;
    }
    i += ra.length;
    j += rb.length;
  }
  // Both must be used up, or "PATH" would equal "PATHS".
  return i == a.size() && j == b.size();
}

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  // npos means no field is open.
  size_t fieldStart = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    auto r = decodeRune(text, pos);
    const bool space = r.codepoint >= 0 && isUnicodeSpace(r.codepoint);
    if (space && fieldStart != std::string_view::npos) {
      fields.push_back(text.substr(fieldStart, pos - fieldStart));
      fieldStart = std::string_view::npos;
    } else if (!space && fieldStart == std::string_view::npos) {
      fieldStart = pos;
    }
    pos += r.length;
  }
  // A field that runs to the end of the text has no space after it to close it.
  if (fieldStart != std::string_view::npos) fields.push_back(text.substr(fieldStart));
  return fields;
}

std::string safeForTerminal(std::string_view text, LineFeeds lineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const DecodedRune r = decodeRune(text, i);
    const int cp = r.codepoint;
    const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (cp == '\n' && lineFeeds == LineFeeds::Keep) {
      out += '\n';
    } else if (control) {  // an invalid byte too: its code point is -1
      out += kControlStandIn;
    } else {
      out.append(text.substr(i, r.length));
    }
    i += r.length;
  }
  return out;
}

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep `c >> 4` within 0 to 15 as an index: 0xC3 gives "%C3". A literal plus
  // becomes "%2B", distinct from a blank.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string durationText(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Tested before whole seconds, which whole minutes also are: 60000 gives "1min", 90000 falls
  // through to "90s".
  if (ms >= 60000 && ms % 60000 == 0) return fmt::format("{}min", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
}

}  // namespace tl
