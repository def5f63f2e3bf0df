/*
 * Splits a buffer of terminal bytes into key names. decodeKeys repeatedly hands the unread rest to
 * decodeOne, which picks the escape or plain decoder and reports how many bytes the key used.
 * Incomplete means the bytes so far are a prefix of an escape sequence; they stay in the caller's
 * buffer, and pendingEscape lets the caller choose a poll timeout for them.
 */
#include "ui/keys.h"

#include "base/text.h"

namespace tl::ui {

namespace {

constexpr char escByte = '\x1b';

enum class Parse { Complete, Incomplete };

struct Decoded {
  Parse state;
  size_t length = 0;
  std::string key{};
};

std::string cursorKey(char finalByte) {
  switch (finalByte) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    default:
      return "unknown";
  }
}

// ESC [ parameters intermediates final
Decoded decodeCsi(std::string_view in) {
  size_t i = 2;
  while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3f) ++i;
  size_t paramsEnd = i;
  while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2f) ++i;
  if (i >= in.size()) return {Parse::Incomplete};
  char finalByte = in[i];
  // The offending byte is left out of the length, so it is decoded as a key of its own: ESC [ 5 CR
  // gives "unknown" (3 bytes), then "enter".
  if (finalByte < 0x40 || finalByte > 0x7e) return {Parse::Complete, i, "unknown"};
  // Parameters carry modifiers, so ESC [ A is "up", while ESC [ 1 ; 5 A is consumed whole, 6
  // bytes, as "unknown".
  bool bare = paramsEnd == 2 && i == 2;
  return {Parse::Complete, i + 1, bare ? cursorKey(finalByte) : "unknown"};
}

std::string plainKey(std::string_view in, size_t& length) {
  unsigned char c = static_cast<unsigned char>(in[0]);
  length = 1;
  switch (c) {
    case '\r':
    case '\n':
      return "enter";
    case ' ':
      return "space";
    case '\t':
      return "tab";
    case 0x7f:
    case 0x08:
      return "backspace";
    case 0x03:
      return "ctrl+c";
    default:
      break;
  }
  // 0x1a gives 'a' + 26 - 1 = 'z', so "ctrl+z".
  if (c < 0x20) return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  auto rune = decodeRune(in, 0);
  length = rune.length;
  return std::string(in.substr(0, rune.length));
}

Decoded decodeOne(std::string_view in) {
  if (in[0] != escByte) {
    Decoded d{Parse::Complete};
    d.key = plainKey(in, d.length);
    return d;
  }
  if (in.size() == 1) return {Parse::Incomplete};
  if (in[1] == '[') return decodeCsi(in);
  if (in[1] == 'O') {  // cursor keys in application mode
    if (in.size() < 3) return {Parse::Incomplete};
    return {Parse::Complete, 3, cursorKey(in[2])};
  }
  // Only the first escape is consumed; the second may begin a sequence.
  if (in[1] == escByte) return {Parse::Complete, 1, "esc"};
  size_t length = 0;
  std::string inner = plainKey(in.substr(1), length);
  return {Parse::Complete, 1 + length, "alt+" + inner};
}

}  // namespace

bool pendingEscape(std::string_view input) {
  return !input.empty() && decodeOne(input).state == Parse::Incomplete;
}

std::vector<KeyMsg> decodeKeys(std::string& input, bool inputIdle) {
  std::vector<KeyMsg> keys;
  size_t pos = 0;
  while (pos < input.size()) {
    Decoded d = decodeOne(std::string_view(input).substr(pos));
    if (d.state == Parse::Incomplete) {
      if (!inputIdle) break;
      // Nothing more came: the escape stood alone, and whatever followed
      // it in this read is decoded afresh.
      keys.push_back({"esc"});
      // Skips just the escape byte: an idle ESC [ yields "esc" and then "[".
      pos += 1;
      continue;
    }
    keys.push_back({std::move(d.key)});
    pos += d.length;
  }
  input.erase(0, pos);
  return keys;
}

}  // namespace tl::ui
