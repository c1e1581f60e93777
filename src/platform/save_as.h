#pragma once

// The Save As dialog of the file export: the toolkit's own chooser (GTK's native file chooser,
// shown on the main thread, owned by no window) and, in test builds, an answer without a dialog
// from a folder named by the environment. The dialog proposes the file name, offers one filter of
// the name's extension and asks before it replaces an existing file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::save_as {

inline constexpr std::string_view title = "Salvar arquivo VEXUL";

struct Request {
  std::string proposed_name;  // UTF-8, as the export names it
  std::string extension;      // the text after the name's last full stop, e.g. "pdf"
};

// "Arquivo {extension}" and "*.{extension}".
std::string filter_name(std::string_view extension);
std::string filter_pattern(std::string_view extension);

struct Outcome {
  enum class Kind { chosen, cancelled, failed };
  Kind kind = Kind::cancelled;
  // chosen: the path as the toolkit handed it over (bytes of the file system's encoding); none
  // when the choice has no local path.
  std::optional<std::string> path;
  unsigned long code = 0;  // failed: the dialog's error code
};

using Answer = std::function<void(Outcome)>;

// Shows GTK's native Save As chooser; call on the GTK main thread. `answer` runs once on the main
// thread when the dialog closes; its throws are dropped.
void show_native_dialog(const Request& request, Answer answer);

// The choice of a test build without a dialog: `folder` joined with the proposed name, or
// cancelled when `folder` is none or empty.
Outcome answer_from_folder(const Request& request, const char* folder);

#ifdef VEXUL_TEST_BUILD
// Test builds: the folder the export's stand-in answers from (VEXUL_TEST_SAVE_AS), or none.
const char* test_folder();
// Test builds: with VEXUL_TEST_SAVE_AS_SNAPSHOT=<png> the native dialog, once drawn, is
// photographed with the whole screen into <png>, what it shows (title, proposed name, filter) is
// written as JSON beside it (<png>.json), and the dialog is then cancelled.
const char* dialog_snapshot_file();
#endif

}  // namespace vexul::save_as
