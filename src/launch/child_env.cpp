/*
 * Turns one environment list into another, working on a copy so that the caller's list stays as it
 * was. buildPiSpawnEnv passes the launcher's environment through stripped, drops further keys and
 * appends the launcher's own entries last. withPrivateNodePath can then swap the search path of
 * such a list, with piPath composing the value. Old entries are removed before new ones are added,
 * so an inherited entry of the same name does not end up beside the one written here.
 */
#include "launch/child_env.h"

#include <algorithm>
#include <array>

#include "base/os.h"
#include "base/process.h"
#include "base/text.h"

namespace tl::launch {

namespace {

// Foreign agents' credentials and transport settings.
constexpr std::array<std::string_view, 6> stripKeys = {
    "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "HTTPS_PROXY",
    "NODE_EXTRA_CA_CERTS",  "ANTHROPIC_API_KEY",       "ANTHROPIC_BASE_URL",
};

// Variables this launcher sets for its child; an inherited copy must never
// leak through (a parent tl's, say).
constexpr std::array<std::string_view, 9> launcherChildKeys = {
    "TL_HARNESS",
    "TL_PROVIDER",
    "TL_RELAY_PROVIDER_ID",
    "TL_RELAY_URL",
    "TL_RELAY_CA",
    "TL_AUTH_TOKEN",
    "TL_BOOTSTRAP_EXECUTABLE",
    "TL_DESKTOP_SESSION",
    "ANTHROPIC_CUSTOM_HEADERS",
};

// Only buildPiSpawnEnv drops these; a list that comes from stripped alone still carries them.
constexpr std::array<std::string_view, 8> openAIFamilyKeys = {
    "OPENAI_API_KEY",       "OPENAI_BASE_URL",    "OPENAI_ORG_ID",   "AZURE_OPENAI_API_KEY",
    "CHATGPT_ACCESS_TOKEN", "CHATGPT_ACCOUNT_ID", "CHATGPT_API_KEY", "CODEX_API_KEY",
};

// On Windows, the presence of this variable keeps the current folder out of the search for a
// program named without a path.
constexpr std::string_view windowsExeSearchKey = "NoDefaultCurrentDirectoryInExePath";

template <size_t N>
bool inExact(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

EnvList withoutFoldedKey(const EnvList& env, std::string_view key) {
  EnvList out;
  out.reserve(env.size() + 1);
  for (const auto& entry : env) {
    if (!equalFold(envKey(entry), key)) out.push_back(entry);
  }
  return out;
}

// Unix rule: cut before the last "/"; "/" itself when that is the first byte.
std::string unixFolderOf(std::string_view executable) {
  std::string_view path = trimSpace(executable);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// A file directly under a drive keeps the separator: "C:\node.exe" gives "C:\", because "C:" alone
// means the current folder of that drive. Deeper paths lose it, so "C:\node\node.exe" gives
// "C:\node".
std::string windowsFolderOf(std::string_view executable) {
  std::string_view path = trimSpace(executable);
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return "";
  if (sep == 0) return "\\";
  if (sep == 2 && path[1] == ':') return std::string(path.substr(0, 2)) + "\\";
  return std::string(path.substr(0, sep));
}

std::string windowsSystemFolder(const EnvList& parent) {
  std::string root = lookup(parent, "SystemRoot");
  // A missing or blank SystemRoot falls back to the usual folder. Trailing separators go next, so
  // "D:\Win\" ends as "D:\Win\System32" without a doubled one.
  if (trimSpace(root).empty()) root = "C:\\Windows";
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return root + "\\System32";
}

}  // namespace

std::string_view envKey(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

EnvList stripped(const EnvList& parent) {
  EnvList out;
  out.reserve(parent.size());
  for (const auto& entry : parent) {
    if (!inExact(stripKeys, envKey(entry))) out.push_back(entry);
  }
  return out;
}

EnvList buildPiSpawnEnv(const EnvList& parent) {
  auto exe = os::executablePath();
  // An unknown path is no failure here: the list is built without TL_BOOTSTRAP_EXECUTABLE.
  return buildPiSpawnEnv(parent, exe ? std::optional<std::string>(*exe) : std::nullopt);
}

EnvList buildPiSpawnEnv(const EnvList& parent, const std::optional<std::string>& executable) {
  EnvList out;
  out.reserve(parent.size() + 2);
  for (auto& entry : stripped(parent)) {
    std::string_view key = envKey(entry);
    if (inExact(launcherChildKeys, key) || inExact(openAIFamilyKeys, key) ||
        equalFold(key, launchNoticeKey)) {
      continue;
    }
    // The loop works on stripped's own copies, so they can be moved out; key points into entry and
    // must not be read after this.
    out.push_back(std::move(entry));
  }
  // Only an absolute path is any use to the extension, which runs it from
  // Pi's own working folder.
  if (executable && executable->starts_with('/')) {
    out.push_back("TL_BOOTSTRAP_EXECUTABLE=" + *executable);
  }
  out.emplace_back("TL_HARNESS=pi");
  return out;
}

EnvList withPrivateNodePath(std::string_view platform, const EnvList& env, const EnvList& parent,
                            std::string_view privateNode) {
  const bool windows = platform == "windows";
  EnvList out;
  out.reserve(env.size() + 2);
  for (const auto& entry : env) {
    std::string_view key = envKey(entry);
    // Windows commonly spells it "Path"; matching in any case prevents a second search path beside
    // the one added below.
    if (equalFold(key, "PATH")) continue;
    if (windows && equalFold(key, windowsExeSearchKey)) continue;
    out.push_back(entry);
  }
  out.push_back("PATH=" + piPath(platform, parent, privateNode));
  if (windows) out.push_back(std::string(windowsExeSearchKey) + "=1");
  return out;
}

std::string piPath(std::string_view platform, const EnvList& parent, std::string_view privateNode) {
  if (platform == "windows") {
    return join(";", {windowsFolderOf(privateNode), windowsSystemFolder(parent)});
  }
  // For "/opt/node/bin/node" this gives "/opt/node/bin:/usr/bin:/bin". A bare "node" has no
  // folder, and join leaves the gap out; an empty element would make Unix search the current
  // folder.
  return join(":", {unixFolderOf(privateNode), "/usr/bin", "/bin"});
}

EnvList setEnv(const EnvList& env, std::string_view key, std::string_view value) {
  EnvList out = withoutFoldedKey(env, key);
  out.push_back(std::string(key) + "=" + std::string(value));
  return out;
}

// An absent variable and one set to nothing both give an empty string. Only the first "=" splits,
// so "A=b=c" yields "b=c" for the name "a".
std::string lookup(const EnvList& parent, std::string_view name) {
  for (const auto& entry : parent) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (equalFold(std::string_view(entry).substr(0, eq), name)) return entry.substr(eq + 1);
  }
  return "";
}

std::string join(std::string_view separator, const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (entry.empty()) continue;
    if (!out.empty()) out.append(separator);
    out.append(entry);
  }
  return out;
}

}  // namespace tl::launch
