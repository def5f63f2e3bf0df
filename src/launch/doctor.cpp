/*
 * Inspects the local installation and turns each finding, errors included, into a DoctorCheck, so
 * a broken part becomes a failed line and the others are still examined. doctorChecks gathers the
 * results in report order, and runDoctor prints them once the last check is done. The report
 * itself fails only when writing the output does.
 */
#include "launch/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "auth/credential_store.h"
#include "base/files.h"
#include "base/os.h"
#include "base/process.h"
#include "base/tls_trust.h"
#include "config/config.h"
#include "piconfig/agent_dir.h"
#include "piconfig/extension_files.h"
#include "piconfig/package_setting.h"
#include "piconfig/web_search_package.h"
#include "runtime/install_layout.h"
#include "runtime/node_check.h"

namespace tl::launch {

DoctorCheck checkPi(const config::LauncherHome& home) {
  // A launch runs Pi's bundled entry when the tree has it, else the entry point.
  if (auto bundle = runtime::resolveBundle(home)) return {"Pi runtime", *bundle, true};
  auto entry = runtime::resolveEntryPoint(home);
  if (entry) return {"Pi runtime", *entry, true};
  return {"Pi runtime", runtime::missingMessage(home), false};
}

DoctorCheck checkNode(const config::Config& config) {
  auto managed = runtime::resolveNode(config.launcher);
  if (managed) return {"Node", *managed + " (managed)", true};
  // Only a managed Node that was never provisioned leads on to the search path. Any other error is
  // reported here, so that a Node found elsewhere does not hide it.
  if (!(managed.error() == runtime::ErrBundledNodeUnprovisioned())) {
    return {"Node", "cannot resolve bundled Node: " + managed.error().message(), false};
  }
  // The report only reads: a verdict is used when remembered, never written.
  auto verdict = runtime::checkSearchPathNode(config.launcher, config.system.searchPath,
                                              runtime::VerdictMemory::ReadOnly);
  if (verdict.ok) return {"Node", verdict.path + " " + verdict.version, true};
  return {"Node", runtime::nodeTooOldMessage(verdict, config.authHost), false};
}

namespace {

// A path given by a variable is shown with the variable's name, so that the
// reader sees where it came from.
std::string trustSourceText(const std::string& path, const std::string& given,
                            std::string_view variable) {
  // The origin is told by comparing values: with SSL_CERT_FILE set to "/etc/ca.pem" and chosen,
  // the text is "/etc/ca.pem (SSL_CERT_FILE)". With the variable unset, given is empty and a
  // system path is shown bare.
  return path == given ? path + " (" + std::string(variable) + ")" : path;
}

// The kind must match as well as the permission: a folder named where a certificate file is
// expected counts as unreadable.
bool readable(const std::string& path, bool folder) {
  auto status = statPath(path);
  return status && (folder ? S_ISDIR(status->st_mode) : S_ISREG(status->st_mode)) &&
         ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

DoctorCheck checkTrustedCertificates(const HttpSystemSettings& http) {
  const std::string name = "trusted certificates";
  const std::string& envFile = http.certFile;
  const std::string& envDir = http.certDir;
  const TrustSources sources = chooseTrustSources(envFile, envDir, systemTrustLocations());
  if (sources.file.empty() && sources.dir.empty()) {
    return {name,
            "none found where this system keeps them; " + std::string(kNoTrustedCertificatesAdvice),
            false};
  }
  std::string shown;
  // The file is looked at before the folder, and the first unreadable one ends the check, even if
  // the other could be read.
  for (const auto& [path, given, variable, folder] :
       {std::tuple{sources.file, envFile, "SSL_CERT_FILE", false},
        std::tuple{sources.dir, envDir, "SSL_CERT_DIR", true}}) {
    if (path.empty()) continue;
    const std::string text = trustSourceText(path, given, variable);
    // The system's places were found readable; a given one may not be.
    if (!readable(path, folder)) return {name, "cannot read " + text, false};
    shown += (shown.empty() ? "" : ", ") + text;
  }
  // The system's note is added only when no certificate file was given by variable; a given folder
  // alone does not suppress it.
  if (const auto note = systemTrustNote(http.goos); !note.empty() && envFile.empty()) {
    shown += "; ";
    shown += note;
  }
  return {name, shown, true};
}

DoctorCheck checkToken(const config::LauncherHome& home) {
  // This judges the stored token without asking the service, so a pass does not prove that the
  // token is still accepted; hence the pointer to tl status.
  if (auth::hasUsableToken(auth::loadToken(home))) {
    return {"authentication", "token present (run tl status to verify)", true};
  }
  return {"authentication", "not logged in; run tl login", false};
}

DoctorCheck checkTLPath() {
  auto path = os::executablePath();
  // buildPiSpawnEnv applies the same test for an absolute path before it adds
  // TL_BOOTSTRAP_EXECUTABLE, so a pass here means that a child would receive the variable.
  if (path && path->starts_with("/")) return {"TL bootstrap path", *path, true};
  return {"TL bootstrap path", "cannot resolve current executable", false};
}

DoctorCheck checkManagedExtension(const std::string& agent) {
  const std::string path = joinPath(joinPath(agent, "extensions"), "tarnline.ts");
  // An empty agent folder is treated as a failed read, so no path without a folder in front is
  // tried. Every read failure ends in the same "not installed" message.
  auto content = agent.empty() ? Result<std::string>(fail("no agent folder"))
                               : readFile(path, piconfig::kPiExtensionFileLimit);
  if (!content) return {"managed extension", "not installed; TL will install it on launch", false};
  // A file that exists without the marker is shown by its path but fails the check.
  return {"managed extension", path,
          piconfig::hasManagedPiExtensionMarker(*content, piconfig::kManagedPiExtensionMarker)};
}

DoctorCheck checkManagedSearch(const std::string& agentDir) {
  const std::string name = "managed web search";
  const std::string path = piconfig::managedWebSearchPackagePath(agentDir);
  auto inspection = piconfig::inspectManagedWebSearchPackage(path);
  if (!inspection) return {name, inspection.error().message(), false};
  // The order matters: a foreign package is named as such before the test for a current one could
  // call it not installed. Pi's settings are consulted only once the package itself is in order.
  if (inspection->foreign) return {name, "foreign package at managed path", false};
  if (!inspection->current) return {name, "not installed; TL will install it on launch", false};
  auto listed = piconfig::inspectManagedPackageSetting(agentDir, path);
  // Settings that cannot be inspected and settings that do not list the package give the same
  // message.
  if (!listed || !*listed) return {name, "package is not enabled in Pi settings", false};
  return {name, "installed", true};
}

std::vector<DoctorCheck> doctorChecks(const config::Config& config) {
  const std::string agentDir = piconfig::piAgentDir(config.system.piAgentDir, config.system.home);
  // A braced list is evaluated from left to right, so the checks also run in report order.
  return {
      checkPi(config.launcher),    checkNode(config), checkTrustedCertificates(config.system.http),
      checkToken(config.launcher), checkTLPath(),     checkManagedExtension(agentDir),
      checkManagedSearch(agentDir)};
}

std::string formatDoctorCheck(const DoctorCheck& check) {
  return std::string(check.ok ? "✓" : "✗") + " " + check.name + ": " + check.message + "\n";
}

Result<void> runDoctor(const TextSink& out, const config::Config& config) {
  // The first failed write stops the printing and becomes the result; a failed check does not.
  for (const auto& check : doctorChecks(config)) TL_TRY(out(formatDoctorCheck(check)));
  return {};
}

}  // namespace tl::launch
