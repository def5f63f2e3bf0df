// The Pi child's environment, built from the launcher's own: foreign
// credentials and the launcher's child variables removed, the variables
// through which the managed extension finds the launcher added, and for a
// private Node runtime the search path replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tl::launch {

// "KEY=value" entries in order; an entry without "=" is its own key.
using EnvList = std::vector<std::string>;

// The launch notice for the managed extension; set only by the launch itself.
inline constexpr std::string_view launchNoticeKey = "TL_LAUNCH_NOTICE";

// The text before the first "=", or the whole entry.
std::string_view envKey(std::string_view entry);

// `parent` without the foreign agent credentials and transport variables
// (exact match): the harness's plain environment.
EnvList stripped(const EnvList& parent);

// The base child environment: stripped, without the launcher's child
// variables and the OpenAI-family credentials (exact match) and without the
// launch notice (any case), then TL_BOOTSTRAP_EXECUTABLE (when the running
// executable's path is known and absolute) and "TL_HARNESS=pi" last.
EnvList buildPiSpawnEnv(const EnvList& parent);
// The same with the launcher's executable path given (nullopt: unknown).
EnvList buildPiSpawnEnv(const EnvList& parent, const std::optional<std::string>& executable);

// `env` with its search path replaced by the private one for the Node
// executable at `privateNode`. `parent` is read only on Windows.
EnvList withPrivateNodePath(std::string_view platform, const EnvList& env, const EnvList& parent,
                            std::string_view privateNode);

// The search-path value for a private Node executable.
std::string piPath(std::string_view platform, const EnvList& parent, std::string_view privateNode);

// A copy of `env` without entries whose key equals `key` in any case,
// followed by key=value.
EnvList setEnv(const EnvList& env, std::string_view key, std::string_view value);

// The value of the first "KEY=value" entry whose key equals `name` in any
// case; empty when none.
std::string lookup(const EnvList& parent, std::string_view name);

// The non-empty entries joined with `separator`.
std::string join(std::string_view separator, const std::vector<std::string>& entries);

}  // namespace tl::launch
