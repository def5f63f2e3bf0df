#include "base/private_folder.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"

namespace tl {

namespace {

// The path as one shell word, so the fix can be pasted as it stands.
std::string shellWord(std::string_view path) {
  constexpr std::string_view plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
  if (!path.empty() && path.find_first_not_of(plain) == std::string_view::npos) {
    return std::string(path);
  }
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string whyUntrusted(UntrustedReason reason, uid_t owner) {
  return reason == UntrustedReason::ForeignOwner
             ? fmt::format("belongs to another user (uid {})", owner)
             : std::string("is writable by other users");
}

Error untrusted(const std::string& path, UntrustedReason reason, uid_t owner) {
  const std::string word = shellWord(path);
  std::string message =
      reason == UntrustedReason::ForeignOwner
          ? fmt::format("{} {}; move it aside: mv {} {}.foreign", path, whyUntrusted(reason, owner),
                        word, word)
          : fmt::format("{} {}; run: chmod go-w {}", path, whyUntrusted(reason, owner), word);
  auto payload = std::make_shared<UntrustedPathPayload>(path, reason, owner, message);
  return Error(std::move(message), std::move(payload));
}

// What is behind a link is not the user's to change or move: the fix is to
// the link. `kind` names what it should lead to ("folder", "file").
Error untrustedBehindLink(const std::string& link, const UntrustedPathPayload& target,
                          std::string_view kind) {
  std::string message =
      fmt::format("{} is a link to {}, which {}; link it to a {} of your own", link, target.path,
                  whyUntrusted(target.reason, target.owner), kind);
  auto payload =
      std::make_shared<UntrustedPathPayload>(target.path, target.reason, target.owner, message);
  return Error(std::move(message), std::move(payload));
}

}  // namespace

Result<void> requireUsersOwn(const struct stat& st, const std::string& path) {
  if (st.st_uid != ::geteuid()) {
    return fail(untrusted(path, UntrustedReason::ForeignOwner, st.st_uid));
  }
  if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(untrusted(path, UntrustedReason::WritableByOthers, st.st_uid));
  }
  return {};
}

Result<DirHandle> openUsersFolder(const std::string& path) {
  auto opened = DirHandle::openNoFollow(path);
  if (!opened) {
    // Another user's folder may not even open for this one: its owner
    // still tells why.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) TL_TRY(requireUsersOwn(st, path));
    return fail(opened.error());
  }
  DirHandle dir = std::move(*opened);
  const struct stat st = TL_TRY(dir.status());
  TL_TRY(requireUsersOwn(st, path));
  return dir;
}

Result<void> requireUsersEntries(const DirHandle& dir) {
  const std::vector<std::string> names = TL_TRY(dir.childNames());
  for (const auto& name : names) {
    auto st = dir.childStatus(name);
    // Gone since the listing: nothing there to trust or refuse.
    if (!st && isNotFound(st.error())) continue;
    if (!st) return fail(st.error());
    TL_TRY(requireUsersOwn(*st, dir.childPath(name)));
  }
  return {};
}

Result<DirHandle> openUsersFolderBehindLinks(const std::string& path) {
  const struct stat own = TL_TRY(lstatPath(path));
  if (!S_ISLNK(own.st_mode)) return openUsersFolder(path);
  const std::string resolved = TL_TRY(resolveLinks(path));
  auto opened = openUsersFolder(resolved);
  if (opened) return opened;
  if (const auto* refusal = opened.error().find<UntrustedPathPayload>()) {
    return fail(untrustedBehindLink(path, *refusal, "folder"));
  }
  return fail(opened.error());
}

Result<void> requireUsersFileBehindLink(const std::string& path) {
  const struct stat own = TL_TRY(lstatPath(path));
  if (!S_ISLNK(own.st_mode)) return requireUsersOwn(own, path);
  // A link that leads nowhere has nothing behind it to trust.
  auto target = statPath(path);
  if (!target) return {};
  auto checked = requireUsersOwn(*target, path);
  if (checked) return {};
  const auto* refusal = checked.error().find<UntrustedPathPayload>();
  // Moving the link aside is safe; a chmod would change the file behind it.
  if (refusal == nullptr || refusal->reason != UntrustedReason::WritableByOthers) return checked;
  const std::string resolved = TL_TRY(resolveLinks(path));
  const UntrustedPathPayload behind(resolved, refusal->reason, refusal->owner, "");
  return fail(untrustedBehindLink(path, behind, "file"));
}

Result<DirHandle> makeUsersFolder(const std::string& path) {
  TL_TRY(makeDirs(dirName(path), 0700));
  const bool made = ::mkdir(path.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return fail(systemError("mkdir", path, errno));
  DirHandle dir = TL_TRY(openUsersFolder(path));
  if (!made) return dir;
  const struct stat st = TL_TRY(dir.status());
  if ((st.st_mode & 07777) != 0700) TL_TRY(dir.setMode(0700));
  return dir;
}

}  // namespace tl
