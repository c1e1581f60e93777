#pragma once

// The numbered schema steps. Entry n is the SQL script of step n, run as one batch inside the
// step's transaction; a file's user_version is the last step it committed.

#include <string_view>

namespace vexul::schema_steps {

inline constexpr int current_version = 34;

// One group per source file, in step order.
extern const std::string_view steps_01_11[11];
extern const std::string_view steps_12_21[10];
extern const std::string_view steps_22_28[7];
extern const std::string_view steps_29_34[6];

// The script of step n, 1 <= n <= current_version.
std::string_view step_script(int n);

}  // namespace vexul::schema_steps
