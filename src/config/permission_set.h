#pragma once

// The permission set: which window may make which call. It is compiled once from the files of
// permissions/ (embedded at build time) and the command table, and never changes afterwards, so
// checks read it from any thread without locking. It runs before the dispatcher for every named
// command and for every framework operation ("plugin:<plugin>|<operation>").
//
// Permission identifiers:
//   allow-<command with hyphens> / deny-<...>   the application's own, one pair per command of
//                                                the command table (never written down in a file)
//   <manifest>:allow-<op> / <manifest>:deny-<op> one pair per framework operation of a manifest
//   <manifest>:default                          the manifest's default operations
//   sets such as core:default                   a union of other permissions

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::permission_set {

// One file of permissions/, by its path relative to that folder.
struct SourceFile {
  std::string_view path;
  std::string_view text;
};

namespace generated {
extern const SourceFile files[];
extern const std::size_t file_count;
}  // namespace generated

// The files compiled into this executable, in path order.
std::span<const SourceFile> embedded_files();

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;      // exact labels, or a prefix followed by "*"
  std::vector<std::string> permissions;  // as written in its file
};

// One capability that grants a call name: its window-label patterns. Every entry is for local
// pages only, with no web-view patterns and no scope.
struct Entry {
  std::string capability;
  std::vector<std::string> windows;
};

enum class Decision { allowed, not_allowed, not_found };

class PermissionSet {
 public:
  // Throws std::logic_error naming the fault when the files are inconsistent: unreadable JSON, an
  // identifier that resolves to nothing (a misspelt or removed command), a deny permission in a
  // capability, an enabled capability without its file or a capability file that is not enabled.
  static PermissionSet compile(std::span<const SourceFile> files, std::span<const std::string> enabled_capabilities,
                               std::span<const std::string_view> app_commands);

  // In the enabled order.
  const std::vector<Capability>& capabilities() const { return capabilities_; }

  // The window allow-list entry of a call name, in capability order; empty when none grants it.
  std::span<const Entry> entries(std::string_view name) const;

  // Whether some manifest knows the name (application command or framework operation).
  bool known(std::string_view name) const;

  Decision decide(std::string_view window_label, bool local_page, std::string_view name) const;

  // Nothing when allowed; otherwise the refusal text the page's promise is rejected with.
  std::optional<std::string> check(std::string_view window_label, bool local_page, std::string_view name) const;

 private:
  std::vector<Capability> capabilities_;
  std::map<std::string, std::vector<Entry>, std::less<>> allow_list_;
  std::set<std::string, std::less<>> known_;
};

// The set compiled from embedded_files(), the enabled capabilities of the configuration and the
// command table; built on first use.
const PermissionSet& embedded();

// The check of every call: the calling window's label, the calling page's current URL and the call
// name. Nothing when allowed; "Command {} not allowed by ACL" or "Command {} not found" otherwise.
std::optional<std::string> check(std::string_view window_label, std::string_view page_url, std::string_view name);

// A page of the packaged interface (app://localhost/...) or of the local catalog scheme
// (vexul-catalog://localhost/...). Compared byte for byte; a port or user part is not local.
bool is_local_page(std::string_view url);

// An exact label, or a prefix followed by "*" that matches any run of characters (also none).
bool label_matches(std::string_view pattern, std::string_view label);

// "plugin:<plugin>|<operation>", the call name of a framework operation.
std::string operation_name(std::string_view plugin, std::string_view operation);

std::string not_allowed_text(std::string_view name);
std::string not_found_text(std::string_view name);

}  // namespace vexul::permission_set
