#include "launch/doctor.h"

#include "auth/credential_store.h"
#include "base/files.h"
#include "base/process.h"
#include "config/config.h"
#include "piconfig/agent_dir.h"
#include "piconfig/extension_files.h"
#include "piconfig/package_setting.h"
#include "piconfig/web_search_package.h"
#include "runtime/install_layout.h"
#include "runtime/node_check.h"

namespace tl::launch {

doctorCheck checkPi() {
  auto entry = pibin::Resolve();
  if (entry) return {"Pi runtime", *entry, true};
  return {"Pi runtime", pibin::MissingMessage(), false};
}

doctorCheck checkNode() {
  auto managed = pibin::ResolveNode();
  if (managed) return {"Node", *managed + " (managed)", true};
  if (!(managed.error() == pibin::ErrBundledNodeUnprovisioned())) {
    return {"Node", "cannot resolve bundled Node: " + managed.error().message(), false};
  }
  // The report only reads: a verdict is used when remembered, never written.
  auto verdict = piruntime::checkSearchPathNode(piruntime::VerdictMemory::ReadOnly);
  if (verdict.ok) return {"Node", verdict.path + " " + verdict.version, true};
  return {"Node", piruntime::nodeTooOldMessage(verdict, config::OSResolve().AuthHost), false};
}

doctorCheck checkToken() {
  if (auth::hasUsableToken(auth::Load())) {
    return {"authentication", "token present (run tl status to verify)", true};
  }
  return {"authentication", "not logged in; run tl login", false};
}

doctorCheck checkTLPath() {
  auto path = executablePath();
  if (path && path->starts_with("/")) return {"TL bootstrap path", *path, true};
  return {"TL bootstrap path", "cannot resolve current executable", false};
}

doctorCheck checkManagedExtension() {
  const std::string agent = piconfig::piAgentDir();
  const std::string path = joinPath(joinPath(agent, "extensions"), "tarnline.ts");
  auto content = agent.empty() ? Result<std::string>(fail("no agent folder")) : readFile(path);
  if (!content) return {"managed extension", "not installed; TL will install it on launch", false};
  return {"managed extension", path,
          piconfig::hasManagedPiExtensionMarker(*content, piconfig::kManagedPiExtensionMarker)};
}

doctorCheck checkManagedSearch() {
  const std::string name = "managed web search";
  const std::string path = piconfig::managedWebSearchPackagePath();
  auto inspection = piconfig::inspectManagedWebSearchPackage(path);
  if (!inspection) return {name, inspection.error().message(), false};
  if (inspection->foreign) return {name, "foreign package at managed path", false};
  if (!inspection->current) return {name, "not installed; TL will install it on launch", false};
  auto listed = piconfig::inspectManagedPackageSetting(path);
  if (!listed || !*listed) return {name, "package is not enabled in Pi settings", false};
  return {name, "installed", true};
}

std::vector<doctorCheck> doctorChecks() {
  return {checkPi(),           checkNode(), checkToken(), checkTLPath(), checkManagedExtension(),
          checkManagedSearch()};
}

std::string formatDoctorCheck(const doctorCheck& check) {
  return std::string(check.ok ? "✓" : "✗") + " " + check.name + ": " + check.message + "\n";
}

Result<void> runDoctor(const TextSink& out) {
  for (const auto& check : doctorChecks()) TL_TRY(out(formatDoctorCheck(check)));
  return {};
}

}  // namespace tl::launch
