#pragma once

// The start-up log: the one diagnostic channel that exists before any window does. Lines are
// "[{secs}] pid={pid} {message}"; writes before the log is open are dropped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexul::startup_log {

inline constexpr std::uintmax_t rotation_threshold = 2 * 1024 * 1024;

// Prepares the data folder, rotates a log past 2 MiB, opens it and writes the launch's first
// line. Throws Failure with the text shown to the user.
std::filesystem::path open_startup_log();

// Appends one line; never fails towards its caller; any thread.
void append_startup_log(std::string_view message);

// Routes escaped exceptions (std::terminate) and fatal signals to log_panic, then exit 101.
void install_panic_hook();

// Writes "PANIC: {}\nBacktrace:\n{}" to the log and "PANIC: {}\n{}\n" to standard error.
void log_panic(std::string_view description);

// "exception {type} {context}: {what}" for the exception being handled (or being terminated on).
std::string describe_current_exception(std::string_view context);

// The calling thread's backtrace, one resolved frame a line.
std::string capture_backtrace();

// Debug-quoted form of a path: double quotes around, backslashes and quotes escaped.
std::string debug_quoted(std::string_view text);

}  // namespace vexul::startup_log
