// Text helpers with the semantics the launcher's formats and peers expect.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Double-quoted text with backslash escapes for quote, backslash and
// non-printable characters; invalid UTF-8 bytes come out as \xNN.
std::string quote(std::string_view text);

// Removes leading and trailing white space, Unicode spaces included
// (NBSP, NEL, the U+2000 block, ideographic space, ...).
std::string_view trimSpace(std::string_view text);

// Case-insensitive equality under simple Unicode case folding, enough for
// environment variable names (ASCII plus the Kelvin sign and long s).
bool equalFold(std::string_view a, std::string_view b);

// Splits at runs of white space (Unicode spaces included); no empty fields.
std::vector<std::string_view> splitFields(std::string_view text);

// Decodes one UTF-8 sequence at `pos`; returns the code point and its length,
// or code point -1 and length 1 for an invalid byte.
struct DecodedRune {
  int codepoint;
  size_t length;
};
DecodedRune decodeRune(std::string_view text, size_t pos);

// Text from outside (the service's answers, what error texts quote of them)
// as it may be shown on a terminal: every C0 control character, DEL and C1
// control (U+0080 to U+009F), and every byte that is not valid UTF-8 (the
// raw bytes 0x80 to 0x9F among them, C1 controls to an 8-bit terminal) is
// replaced by U+FFFD, so that no escape sequence, carriage return or forged
// line reaches the terminal while the text still shows where something was.
// A line feed is kept only where the text is shown on lines of its own; in
// a one-line field it would start a line that looks like tl's.
inline constexpr std::string_view kControlStandIn = "\uFFFD";
enum class LineFeeds { Replace, Keep };
std::string safeForTerminal(std::string_view text, LineFeeds lineFeeds = LineFeeds::Replace);

// Escapes text for a URL query component: unreserved characters stay, a
// blank becomes "+", every other byte "%XX".
std::string queryEscape(std::string_view text);

// A duration the way people read it: "50ms", "5s", "1.5s", "21min".
std::string durationText(std::chrono::milliseconds duration);

}  // namespace tl
