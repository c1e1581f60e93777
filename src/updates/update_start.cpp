#include "updates/update_start.h"

namespace vexul::update_start {

void startup_update_check(desktop::Application& /*app*/) {
  // No update plugin: there is no channel to check.
}

}  // namespace vexul::update_start
