// Folders the launcher keeps what it reads and runs in must be the user's
// alone, as ssh holds ~/.ssh: owned by the effective user and writable by
// nobody else. Anything another user could change is refused, never
// narrowed, since what it holds may already be theirs; a mode is only ever
// changed through an open descriptor, so no link can redirect it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/dir_handle.h"
#include "base/error.h"

namespace tl {

enum class UntrustedReason { ForeignOwner, WritableByOthers };

// Carried by the error that refuses a path another user could change, so
// that the refusal can be shown as it stands however deep it was wrapped.
struct UntrustedPathPayload : ErrorPayload {
  UntrustedPathPayload(std::string p, UntrustedReason r, uid_t o, std::string text)
      : path(std::move(p)), reason(r), owner(o), refusal(std::move(text)) {}
  std::string path;
  UntrustedReason reason;
  uid_t owner;
  // The error's own message: the path and the fix, in one line.
  std::string refusal;
};

// Refuses the status of `path` when someone but the effective user could
// change it: another owner, or write access for group or others (a link's
// own mode means nothing, so only its owner counts).
[[nodiscard]] Result<void> requireUsersOwn(const struct stat& st, const std::string& path);

// Opens the folder `path`, whose last component must not be a link, and
// checks that it is the user's alone.
[[nodiscard]] Result<DirHandle> openUsersFolder(const std::string& path);

// Checks every entry directly in `dir` as requireUsersOwn does (links by
// their own status, not followed).
[[nodiscard]] Result<void> requireUsersEntries(const DirHandle& dir);

// The same for a folder the user may have put a link in place of (theirs
// to make): the folder the link leads to is opened and checked, and a
// refusal names both and asks for the link to be changed.
[[nodiscard]] Result<DirHandle> openUsersFolderBehindLinks(const std::string& path);

// The same for a file: one in place is checked as requireUsersOwn does; for
// a link in its place the file it leads to is, and when that is writable by
// others the refusal asks for the link to be changed (a chmod would go
// through it).
[[nodiscard]] Result<void> requireUsersFileBehindLink(const std::string& path);

// Like openUsersFolder, making the folder (and missing parents) with mode 0700 first
// when it is missing; a folder made here is set to exactly 0700 through its
// descriptor, whatever the umask left.
[[nodiscard]] Result<DirHandle> makeUsersFolder(const std::string& path);

}  // namespace tl
