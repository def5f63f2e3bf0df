#include "piconfig/users_pi_folder.h"

#include "base/private_folder.h"

namespace tl::piconfig {

Result<void> requireUsersPiFolder(const std::string& folder, std::string_view what) {
  auto opened = openUsersFolderBehindLinks(folder);
  if (opened) return {};
  const auto* refusal = opened.error().find<UntrustedPathPayload>();
  if (refusal == nullptr) return {};
  return fail(std::string(what) + " " + refusal->refusal);
}

}  // namespace tl::piconfig
