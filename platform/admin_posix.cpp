/*
 * Reports raw-device rights exactly when the effective user id is 0.
 */
#include <unistd.h>

#include "platform/admin.hpp"

namespace sorvel::platform {

bool is_admin() noexcept { return ::geteuid() == 0; }

}  // namespace sorvel::platform
