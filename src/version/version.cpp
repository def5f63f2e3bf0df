#include "base/version.h"

namespace tl {

const std::string_view Version = TL_VERSION;

}  // namespace tl
