#include "runtime/pi_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/private_folder.h"
#include "embedded/assets.h"

namespace tl::runtime {

namespace {

// The entry file is a few kilobytes and its settings one line; a larger file
// in their place is not read.
constexpr size_t kPiEntryFileLimit = 1024 * 1024;

// What is in one of the two places now: nothing, the text wanted, or
// something else that may be replaced.
enum class Found { Nothing, Current, Other };

// `what` names the file in errors; `marker`, when given, is the line an
// existing file must start with to be replaced.
Result<Found> whatIsAt(const std::string& path, std::string_view wanted, std::string_view what,
                       std::optional<std::string_view> marker) {
  auto status = lstatPath(path);
  if (!status) {
    if (isNotFound(status.error())) return Found::Nothing;
    return fail(wrap(status.error(), fmt::format("read {}", what)));
  }
  if (!S_ISREG(status->st_mode)) {
    return fail(fmt::format("{} is not a regular file: {}", what, path));
  }
  auto current = readFile(path, kPiEntryFileLimit, FollowLinks::No);
  if (!current) return fail(wrap(current.error(), fmt::format("read {}", what)));
  if (*current == wanted && (status->st_mode & 07777) == 0600) return Found::Current;
  if (marker && !current->starts_with(std::string(*marker) + "\n")) {
    return fail(fmt::format("{} conflict at {}: file is not owned by tarnline", what, path));
  }
  return Found::Other;
}

Result<void> replaceWith(const std::string& path, std::string_view text, std::string_view what,
                         std::string_view pattern) {
  if (auto written = writeFileAtomic(path, text, 0600, pattern, SyncFolder::No); !written) {
    return fail(wrap(written.error(), fmt::format("write {}", what)));
  }
  return {};
}

}  // namespace

std::string piEntrySettingsLine(const PiEntrySettings& settings) {
  const Json line = {
      {"bundle", settings.bundle},
      {"moduleScript", settings.moduleScript},
      {"compileCache", settings.compileCache},
      {"transformCache", settings.transformCache},
      {"startBootstrap", settings.startBootstrap},
  };
  return dumpHtmlSafe(line) + "\n";
}

Result<void> preparePrivateFolder(const std::string& path) {
  const DirHandle folder = TL_TRY(makeUsersFolder(path));
  const struct stat st = TL_TRY(folder.status());
  if ((st.st_mode & 077) != 0) TL_TRY(folder.setMode(0700));
  return {};
}

Result<std::string> ensurePiEntry(const PiEntryFiles& files, const PiEntrySettings& settings) {
  if (auto prepared = preparePrivateFolder(settings.compileCache); !prepared) {
    return fail(wrap(prepared.error(), "prepare Pi's compile cache"));
  }
  if (auto prepared = preparePrivateFolder(settings.transformCache); !prepared) {
    return fail(wrap(prepared.error(), "prepare Pi's extension transform cache"));
  }
  const std::string_view module = embedded::piEntryModule();
  const std::string line = piEntrySettingsLine(settings);
  // The entry's place is looked at first: a file there that is not the
  // launcher's refuses the launch before its settings are written.
  const Found entry = TL_TRY(whatIsAt(files.module, module, "Pi entry", kPiEntryMarker));
  const Found written = TL_TRY(whatIsAt(files.settings, line, "Pi entry settings", std::nullopt));
  // The settings go first, so a module in place never reads older ones.
  if (written != Found::Current) {
    TL_TRY(replaceWith(files.settings, line, "Pi entry settings", ".pi-entry.json.tmp-*"));
  }
  if (entry != Found::Current) {
    TL_TRY(replaceWith(files.module, module, "Pi entry", ".pi-entry.mjs.tmp-*"));
  }
  return files.module;
}

}  // namespace tl::runtime
