// The welcome screen's colours: a violet rail down the left edge, white
// bold titles, grey information and hints, amber warnings.
#pragma once

#include "base/style.h"

namespace tl::ui {

inline constexpr TextStyle RailStyle{.bold = false, .foreground = 0x7C3AED};
inline constexpr TextStyle TitleStyle{.bold = true, .foreground = 0xFFFFFF};
inline constexpr TextStyle InfoTextStyle{.bold = false, .foreground = 0x9CA3AF};
inline constexpr TextStyle SelectedItemStyle{.bold = true, .foreground = 0x7C3AED};
inline constexpr TextStyle UnselectedItemStyle{.bold = false, .foreground = 0x6B7280};
inline constexpr TextStyle HintStyle{.bold = false, .foreground = 0x6B7280};
inline constexpr TextStyle WarnStyle{.bold = false, .foreground = 0xF59E0B};

// Rail glyphs and item markers.
inline constexpr std::string_view railTop = "┌";
inline constexpr std::string_view railRule = "│";
inline constexpr std::string_view railStatus = "◇";
inline constexpr std::string_view railQuestion = "◆";
inline constexpr std::string_view railBottom = "└";
inline constexpr std::string_view markerSelected = "●";
inline constexpr std::string_view markerUnselected = "○";

}  // namespace tl::ui
