// Turns terminal input bytes into key names ("up", "enter", "ctrl+c", "q").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tl::ui {

struct KeyMsg {
  // "up", "down", "left", "right", "enter", "space", "esc", "tab",
  // "backspace", "ctrl+<letter>", "alt+<key>", a printable character as
  // itself, or "unknown" for a sequence this decoder does not name.
  std::string key;
};

// Decodes keys from the front of `input`, leaving an incomplete escape
// sequence in place so the next read can complete it. With `inputIdle`
// set (no more bytes came in time), a pending lone escape is the esc key.
std::vector<KeyMsg> decodeKeys(std::string& input, bool inputIdle);

// True when `input` holds the start of an escape sequence still waiting for
// more bytes.
bool pendingEscape(std::string_view input);

}  // namespace tl::ui
