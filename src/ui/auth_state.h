// What the welcome screen shows about the account, and the late account
// answer that the launch preflight delivers to it.
#pragma once

#include <string>

namespace tl::ui {

struct AuthState {
  bool loggedIn = false;  // a session token is stored
  // The account's e-mail address, or its user id without one; may be empty.
  std::string identity{};
  // Not confirmed by the account service in this run.
  bool identityUnverified = false;
  std::string updateNudge{};  // one-line update hint, empty when none
  std::string balance{};      // the account summary line, empty while unknown

  friend bool operator==(const AuthState&, const AuthState&) = default;
};

struct AccountMsg {
  std::string identity{};
  std::string balance{};
  bool signedOut = false;

  bool empty() const { return identity.empty() && balance.empty() && !signedOut; }
  friend bool operator==(const AccountMsg&, const AccountMsg&) = default;
};

// The state with the account answer folded in: a sign-out keeps only the
// update hint; otherwise non-empty fields replace the known ones. A message
// never signs the user in.
AuthState withAccount(const AuthState& state, const AccountMsg& msg);

}  // namespace tl::ui
