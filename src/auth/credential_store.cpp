#include "auth/credential_store.h"

#include <optional>

#include "base/files.h"
#include "base/os.h"
#include "base/private_folder.h"
#include "base/text.h"

namespace tl::auth {

const Error& ErrNotLoggedIn() {
  static const Error sentinel("not logged in — run: tl login");
  return sentinel;
}

CredentialOps realCredentialOps() {
  CredentialOps ops;
  ops.write = [](int fd, std::string_view data, const std::string& path) {
    return writeAll(fd, data, path);
  };
  ops.fileSync = [](int fd, const std::string& path) { return os::syncToStorage(fd, path); };
  ops.rename = [](const std::string& from, const std::string& to) { return renamePath(from, to); };
  ops.dirSync = [](const std::string& dir) { return syncDirectory(dir); };
  return ops;
}

namespace {

Result<config::LauncherLayout> layoutOf(const config::LauncherHome& launcher) {
  if (!launcher.asGiven) return fail(wrap(launcher.asGiven.error(), "cannot determine home dir"));
  return *launcher.asGiven;
}

}  // namespace

Result<std::string> tokenPath(const config::LauncherHome& launcher) {
  return TL_TRY(layoutOf(launcher)).tokenFile();
}

Result<void> saveToken(const config::LauncherHome& launcher, std::string_view token) {
  std::string path = TL_TRY(tokenPath(launcher));
  return saveWithOps(path, token, realCredentialOps());
}

Result<std::string> loadToken(const config::LauncherHome& launcher) {
  std::string path = TL_TRY(tokenPath(launcher));
  auto content = readFile(path, kTokenFileLimit);
  if (!content) {
    if (isNotFound(content.error())) return fail(ErrNotLoggedIn());
    return fail(wrap(content.error(), "cannot read token file"));
  }
  return content;
}

std::string storedTokenOrEmpty(const config::LauncherHome& launcher) {
  auto loaded = loadToken(launcher);
  return loaded ? *loaded : std::string();
}

Result<void> wipeToken(const config::LauncherHome& launcher) {
  const config::LauncherLayout layout = TL_TRY(layoutOf(launcher));
  for (const std::string& path : {layout.tokenFile(), layout.relayCAFile()}) {
    auto removed = removePath(path);
    if (!removed && !isNotFound(removed.error())) {
      return fail(wrap(removed.error(), "cannot remove " + baseName(path)));
    }
  }
  return {};
}

bool hasUsableToken(const Result<std::string>& loaded) {
  return loaded.has_value() && !trimSpace(*loaded).empty();
}

Result<void> restoreCredential(const std::string& path, std::string_view value) {
  // Writes the remembered text to a temporary file and renames it over the path. The folder is not
  // synced here because the rollback in saveWithOps does that right after.
  AtomicFile temp = TL_TRY(AtomicFile::create(path, ".token-rollback-*", 0600));
  TL_TRY(temp.write(value));
  return temp.commit(SyncFolder::No);
}

namespace {

Error wrapf(std::string_view context, const Error& cause) {
  return wrap(cause, context);
}

// Owner-only, set through the open folder. A link the user put in place of
// the folder is followed and the folder behind it checked, but its mode is
// the user's to choose: nothing is changed through a link. A folder that
// others may write, or that is another user's, is refused rather than
// narrowed: what it already holds may be theirs.
Result<void> secureCredentialDirectory(const std::string& dir) {
  const struct stat own = TL_TRY(lstatPath(dir));
  if (S_ISLNK(own.st_mode)) {
    TL_TRY(openUsersFolderBehindLinks(dir));
    return {};
  }
  const DirHandle folder = TL_TRY(openUsersFolder(dir));
  const struct stat st = TL_TRY(folder.status());
  if ((st.st_mode & 07777) != 0700) TL_TRY(folder.setMode(0700));
  return {};
}

Result<void> prepareFolderOf(const std::string& tokenFile) {
  const std::string dir = dirName(tokenFile);
  if (auto r = makeDirs(dir, 0700); !r)
    return fail(wrapf("cannot create credential directory", r.error()));
  if (auto r = secureCredentialDirectory(dir); !r)
    return fail(wrapf("cannot secure credential directory", r.error()));
  return {};
}

}  // namespace

Result<void> prepareCredentialFolder(const config::LauncherHome& launcher) {
  return prepareFolderOf(TL_TRY(tokenPath(launcher)));
}

Result<void> saveWithOps(const std::string& path, std::string_view token,
                         const CredentialOps& ops) {
  const std::string dir = dirName(path);
  TL_TRY(prepareFolderOf(path));

  std::optional<std::string> previous;
  if (auto content = readFile(path, kTokenFileLimit); content) {
    previous = std::move(*content);
  } else if (!isNotFound(content.error())) {
    return fail(wrapf("cannot read previous credential", content.error()));
  }

  auto created = AtomicFile::open(path, ".token-*");
  if (!created) return fail(wrapf("cannot create credential replacement", created.error()));
  // Removed on every way out unless it became the token.
  AtomicFile replacement = std::move(*created);

  if (auto r = replacement.setMode(0600); !r) {
    return fail(wrapf("cannot secure credential replacement", r.error()));
  }
  if (auto r = ops.write(replacement.fd(), token, replacement.tempPath()); !r) {
    return fail(wrapf("cannot write credential replacement", r.error()));
  }
  if (auto r = ops.fileSync(replacement.fd(), replacement.tempPath()); !r) {
    return fail(wrapf("cannot sync credential replacement", r.error()));
  }
  if (auto r = replacement.close(FileSync::No); !r) {
    return fail(wrapf("cannot close credential replacement", r.error()));
  }

  std::optional<std::string> backup;
  if (previous) {
    auto reserved = createUniqueFile(dir, ".token-backup-*", 0600);
    if (!reserved) {
      return fail(wrapf("cannot prepare credential backup", reserved.error()));
    }
    backup = reserved->path;
    std::ignore = reserved->fd.close(reserved->path);  // only the name is wanted
    std::ignore = removePath(reserved->path);
    if (auto r = ops.rename(path, *backup); !r) {
      return fail(wrapf("cannot back up previous credential", r.error()));
    }
  }

  if (auto r = replacement.commitWith(ops.rename); !r) {
    if (previous) {
      // The previous token is still safe under the backup name; say so when
      // it could not be put back, or the caller would believe it restored.
      if (auto restored = renamePath(*backup, path); !restored) {
        return fail(Error::wrapped(
            "cannot install credential replacement: " + r.error().message() +
                "; cannot restore previous credential: " + restored.error().message(),
            r.error()));
      }
    }
    return fail(wrapf("cannot install credential replacement", r.error()));
  }

  // From here the new token is in place; any failure puts the previous one back.
  auto rollback = [&](const Error& cause) -> Error {
    // With a previous token the restore renames over the new one in a single
    // step; removing the new one first would leave no credential at all when
    // the restore then fails (a disk that stays full or broken).
    if (!previous) std::ignore = removePath(path);
    if (previous) {
      Result<void> restored =
          backup ? renamePath(*backup, path) : restoreCredential(path, *previous);
      if (!restored) {
        return Error::wrapped(
            cause.message() + "; cannot restore previous credential: " + restored.error().message(),
            restored.error());
      }
    }
    if (auto synced = syncDirectory(dir); !synced) {
      return Error::wrapped(
          cause.message() + "; cannot sync credential rollback: " + synced.error().message(),
          synced.error());
    }
    return cause;
  };

  if (auto r = ops.dirSync(dir); !r) {
    return fail(wrapf("cannot sync credential directory", rollback(r.error())));
  }
  if (!previous) return {};
  if (auto r = removePath(*backup); !r) {
    return fail(wrapf("cannot remove credential backup", rollback(r.error())));
  }
  backup.reset();
  if (auto r = ops.dirSync(dir); !r) {
    return fail(wrapf("cannot sync credential backup cleanup", rollback(r.error())));
  }
  return {};
}

}  // namespace tl::auth
