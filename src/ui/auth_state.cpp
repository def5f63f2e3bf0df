/*
 * Merges an account answer into a copy of the state, leaving the caller's unchanged.
 */
#include "ui/auth_state.h"

namespace tl::ui {

AuthState withAccount(const AuthState& state, const AccountMsg& msg) {
  if (msg.signedOut) return AuthState{.updateNudge = state.updateNudge};
  AuthState out = state;
  // A balance-only answer leaves the unverified mark as it was.
  if (!msg.identity.empty()) {
    out.identity = msg.identity;
    out.identityUnverified = false;
  }
  if (!msg.balance.empty()) out.balance = msg.balance;
  return out;
}

}  // namespace tl::ui
