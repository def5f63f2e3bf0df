// The title screen's own texts.
#pragma once

#include <string_view>

namespace tl::ui::texts {

inline constexpr std::string_view itemLaunch = "Запустить";
inline constexpr std::string_view itemTopUp = "Пополнить";
inline constexpr std::string_view itemDoctor = "Проверить установку";
inline constexpr std::string_view itemProfile = "Открыть профиль";
inline constexpr std::string_view itemLogin = "Войти";

inline constexpr std::string_view productName = "tarnline";
inline constexpr std::string_view signedOut = "Вход не выполнен";
// Begins with a blank because identityDisplay() appends it straight to the name.
inline constexpr std::string_view unverifiedSuffix = " (последний известный; сейчас не проверен)";
inline constexpr std::string_view unverifiedUnknown = "не удалось проверить аккаунт";
inline constexpr std::string_view balanceUnknown = "—";
inline constexpr std::string_view accountChecking = "проверяем аккаунт…";
// Joins the parts of a line and is also what wrapPhrases() is given as its separator, so texts
// passed there, such as keyHint, must use exactly this string between their parts.
inline constexpr std::string_view partSeparator = " · ";
inline constexpr std::string_view question = "Что дальше?";
inline constexpr std::string_view keyHint = "↑/↓ · enter · q — выход";
inline constexpr std::string_view topUpTitle = "Пополнить баланс";
// The payment link follows directly, hence the blank at the end.
inline constexpr std::string_view topUpPayHere = "Оплатить здесь: ";
inline constexpr std::string_view topUpReturn = "Нажмите любую клавишу, чтобы вернуться";

// Line mode, where keys come as typed lines.
inline constexpr std::string_view linePrompt = "Введите номер и нажмите Enter (q — выход): ";
inline constexpr std::string_view lineTopUpReturn = "Нажмите Enter, чтобы вернуться ";

// Stands between the version and the web domain, so it carries the blanks on both sides.
inline constexpr std::string_view bannerTagline = " — консоль подписки — ";
// Unlike signedOut, the banner labels bring their own two-blank indent.
inline constexpr std::string_view bannerAccount = "  Аккаунт: ";
inline constexpr std::string_view bannerSignedInAs = "  Вы вошли как ";

}  // namespace tl::ui::texts
