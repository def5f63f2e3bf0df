#include "ui/auth_state.h"

namespace tl::ui {

AuthState WithAccount(const AuthState& state, const AccountMsg& msg) {
  if (msg.SignedOut) return AuthState{.UpdateNudge = state.UpdateNudge};
  AuthState out = state;
  if (!msg.Identity.empty()) {
    out.Identity = msg.Identity;
    out.IdentityUnverified = false;
  }
  if (!msg.Balance.empty()) out.Balance = msg.Balance;
  return out;
}

}  // namespace tl::ui
