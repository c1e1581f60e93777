/*
 * Maps a step number to its SQL script across four arrays, after a compile-time check that their
 * sizes add up to current_version.
 */
#include "storage/schema_steps.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace vexul::schema_steps {

static_assert(std::size(steps_01_11) + std::size(steps_12_21) + std::size(steps_22_28) + std::size(steps_29_34) ==
              current_version);

std::string_view step_script(int n) {
  if (n >= 1 && n <= 11) return steps_01_11[n - 1];
  // Step 12 reads index 0, step 21 index 9.
  if (n >= 12 && n <= 21) return steps_12_21[n - 12];
  if (n >= 22 && n <= 28) return steps_22_28[n - 22];
  if (n >= 29 && n <= 34) return steps_29_34[n - 29];
  throw std::out_of_range("no schema step " + std::to_string(n));
}

}  // namespace vexul::schema_steps
