/*
 * Compiles the command names and the embedded JSON manifests into an allow list from call name to
 * window patterns, then judges calls against it. `compile` first registers each permission and
 * only then reads the capabilities, because these refer to permissions by identifier. `Registry`
 * expands those identifiers into call names and lives only during compilation. A malformed or
 * contradictory manifest throws `std::logic_error`, so no partly built set results. At run time
 * `check` and `decide` read the finished set, and a call passes only with a known name, a local
 * page and a matching window.
 */
#include "config/permission_set.h"

#include "config/app_config.h"
#include "config/command_table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace vexul::permission_set {

namespace {

using nlohmann::json;

[[noreturn]] void defect(const std::string& what) { throw std::logic_error("permission set: " + what); }

std::string hyphenated(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// An absent key gives an empty list, while a present key of the wrong type is a defect. A caller
// that needs entries must test for emptiness itself, as `compile` does for `windows`.
std::vector<std::string> string_list(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (!it->is_array()) defect(where + ": " + key + " is not a list");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) defect(where + ": " + key + " holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// `find` on a JSON value that is not an object returns the end, so a list item that is, say, a
// number is reported here as missing its field.
std::string text_field(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) defect(where + ": " + key + " missing or not text");
  return it->get<std::string>();
}

// What a permission identifier stands for once resolved.
struct Resolved {
  // Applies to the whole entry: a permission either allows all its names or denies them.
  bool deny = false;
  std::vector<std::string> names;  // the call names it allows (or denies)
};

// Every permission that the manifests define, before capabilities are read.
class Registry {
 public:
  void define(const std::string& identifier, Resolved resolved, const std::string& where) {
    if (!permissions_.emplace(identifier, std::move(resolved)).second)
      defect(where + ": permission " + identifier + " defined twice");
  }
  // Call names are kept apart from permissions, so a name that no capability grants is still known
  // and is refused as not allowed instead of not found.
  void know(const std::string& name, const std::string& where) {
    if (!known_.insert(name).second) defect(where + ": call name " + name + " defined twice");
  }
  // Sets and single permissions share one namespace, hence the look at `permissions_` before
  // inserting. All sets must be added before the first `resolve`, which stores its results in that
  // same map.
  void add_set(const std::string& identifier, std::vector<std::string> members, const std::string& where) {
    if (permissions_.count(identifier) || !sets_.emplace(identifier, std::move(members)).second)
      defect(where + ": permission " + identifier + " defined twice");
  }

  // Sets may name other sets; a cycle is a defect rather than an endless walk.
  const Resolved& resolve(const std::string& identifier, const std::string& where, int depth = 0) {
    // Covers single permissions and sets already expanded by an earlier call, so each set is
    // expanded once.
    if (auto it = permissions_.find(identifier); it != permissions_.end()) return it->second;
    auto set = sets_.find(identifier);
    if (set == sets_.end()) defect(where + ": unknown permission " + identifier);
    // The first call has depth 0, so sets down to depth 16 are followed and one at 17 stops the
    // walk. This also caps honest nesting. A cycle never reaches the lookup above, as its sets are
    // stored only after all their members resolve.
    if (depth > 16) defect(where + ": permission set " + identifier + " refers to itself");
    Resolved out;
    for (const auto& member : set->second) {
      // The reference stays valid while deeper calls insert, because `std::map` does not move its
      // elements.
      const Resolved& part = resolve(member, where + " (in " + identifier + ")", depth + 1);
      if (part.deny) defect(where + ": permission set " + identifier + " holds a deny permission");
      out.names.insert(out.names.end(), part.names.begin(), part.names.end());
    }
    return permissions_.emplace(identifier, std::move(out)).first->second;
  }

  // Empties the registry's name set by moving it out, so it is called last.
  std::set<std::string, std::less<>> take_known() { return std::move(known_); }

 private:
  std::map<std::string, Resolved, std::less<>> permissions_;
  std::map<std::string, std::vector<std::string>, std::less<>> sets_;
  std::set<std::string, std::less<>> known_;
};

void add_framework_file(Registry& registry, const json& document, const std::string& where) {
  if (!document.is_object()) defect(where + ": not a JSON object");
  auto manifests = document.find("manifests");
  if (manifests == document.end() || !manifests->is_array()) defect(where + ": manifests missing");
  for (const auto& manifest : *manifests) {
    const std::string identifier = text_field(manifest, "identifier", where);
    const std::string plugin = text_field(manifest, "plugin", where);
    const std::string at = where + " " + identifier;
    const auto operations = string_list(manifest, "operations", at);
    for (const auto& operation : operations) {
      // With identifier "fs", plugin "fs" and operation "read_file", the call name is
      // "plugin:fs|read_file", underscore kept, while the permission is "fs:allow-read-file",
      // hyphenated.
      const std::string name = operation_name(plugin, operation);
      registry.know(name, at);
      registry.define(identifier + ":allow-" + hyphenated(operation), {false, {name}}, at);
      registry.define(identifier + ":deny-" + hyphenated(operation), {true, {name}}, at);
    }
    if (manifest.contains("default")) {
      Resolved defaults;
      for (const auto& operation : string_list(manifest, "default", at)) {
        // A default may name only operations of its own manifest, so a misspelled one stops the
        // build of the set instead of granting a name nobody calls.
        if (std::find(operations.begin(), operations.end(), operation) == operations.end())
          defect(at + ": default names unknown operation " + operation);
        defaults.names.push_back(operation_name(plugin, operation));
      }
      registry.define(identifier + ":default", std::move(defaults), at);
    }
  }
  if (auto sets = document.find("sets"); sets != document.end()) {
    if (!sets->is_array()) defect(where + ": sets is not a list");
    for (const auto& set : *sets)
      registry.add_set(text_field(set, "identifier", where), string_list(set, "permissions", where), where);
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::span<const SourceFile> embedded_files() { return {generated::files, generated::file_count}; }

// Works in three passes: register commands and framework files, check the capability files, then
// expand the enabled ones. The enabled list and the files must agree both ways, so a file without
// an entry is a defect just like an entry without a file.
PermissionSet PermissionSet::compile(std::span<const SourceFile> files,
                                     std::span<const std::string> enabled_capabilities,
                                     std::span<const std::string_view> app_commands) {
  Registry registry;
  // The application's own manifest: one allow/deny pair per command of the table.
  for (std::string_view command : app_commands) {
    const std::string name(command);
    registry.know(name, "__app-acl__");
    registry.define(command_table::allow_permission(command), {false, {name}}, "__app-acl__");
    registry.define(command_table::deny_permission(command), {true, {name}}, "__app-acl__");
  }

  std::map<std::string, std::pair<Capability, std::string>, std::less<>> found;  // identifier -> (capability, path)
  // Held back until all files are read, so a capability may come before the framework file that
  // defines its permissions.
  std::vector<std::pair<std::string, json>> capability_documents;
  for (const SourceFile& file : files) {
    const std::string path(file.path);
    // The last argument turns parse exceptions off; bad input comes back as a discarded value and
    // is reported with its path.
    json document = json::parse(file.text.begin(), file.text.end(), nullptr, false);
    if (document.is_discarded()) defect(path + ": not valid JSON");
    if (path.starts_with("framework/") && ends_with(path, ".json")) {
      add_framework_file(registry, document, path);
    } else if (path.starts_with("capabilities/") && ends_with(path, ".json")) {
      capability_documents.emplace_back(path, std::move(document));
    } else {
      defect(path + ": not a capability or framework manifest");
    }
  }

  for (const auto& [path, document] : capability_documents) {
    if (!document.is_object()) defect(path + ": not a JSON object");
    Capability capability;
    capability.identifier = text_field(document, "identifier", path);
    if (path != "capabilities/" + capability.identifier + ".json")
      defect(path + ": file name differs from identifier " + capability.identifier);
    if (document.contains("description")) capability.description = text_field(document, "description", path);
    // Every capability serves the local pages only; no remote address may call a command.
    if (text_field(document, "context", path) != "local") defect(path + ": context is not local");
    capability.windows = string_list(document, "windows", path);
    if (capability.windows.empty()) defect(path + ": no windows");
    for (const auto& pattern : capability.windows) {
      auto star = pattern.find('*');
      // `find` gives the first star, which must be the last character: "print-*" passes, "pr*nt"
      // and "**" do not.
      if (pattern.empty() || (star != std::string::npos && star != pattern.size() - 1))
        defect(path + ": window pattern " + pattern + " is not a label or a prefix followed by *");
    }
    if (document.contains("webviews") || document.contains("remote"))
      defect(path + ": web-view patterns and remote addresses are not used");
    capability.permissions = string_list(document, "permissions", path);
    const std::string identifier = capability.identifier;
    if (!found.emplace(identifier, std::make_pair(std::move(capability), path)).second)
      defect(path + ": capability defined twice");
  }

  PermissionSet set;
  for (const auto& identifier : enabled_capabilities) {
    auto it = found.find(identifier);
    if (it == found.end()) defect("enabled capability " + identifier + " has no file");
    const auto& [capability, path] = it->second;
    for (const auto& permission : capability.permissions) {
      const Resolved& resolved = registry.resolve(permission, path);
      if (resolved.deny) defect(path + ": deny permission " + permission + " is not used by any capability");
      for (const auto& name : resolved.names) {
        auto& entries = set.allow_list_[name];
        // Two permissions of one capability may grant the same name. Capabilities are handled one
        // after another, so looking at the last entry is enough to keep a single entry for each.
        if (entries.empty() || entries.back().capability != capability.identifier)
          entries.push_back({capability.identifier, capability.windows});
      }
    }
    set.capabilities_.push_back(capability);
    // Comes last in the loop because `capability` and `path` refer into this element. Removing it
    // makes a repeated enabled identifier fail at the lookup and leaves only files that were never
    // enabled.
    found.erase(it);
  }
  if (!found.empty()) defect(found.begin()->second.second + ": capability is not enabled");
  set.known_ = registry.take_known();
  return set;
}

// The span points into this set and must not outlive it; a name without grants gives an empty
// span.
std::span<const Entry> PermissionSet::entries(std::string_view name) const {
  auto it = allow_list_.find(name);
  if (it == allow_list_.end()) return {};
  return it->second;
}

bool PermissionSet::known(std::string_view name) const { return known_.find(name) != known_.end(); }

// The name is tested first, so an unknown command is reported as not found even to a page that is
// not local.
Decision PermissionSet::decide(std::string_view window_label, bool local_page, std::string_view name) const {
  if (!known(name)) return Decision::not_found;
  // Every entry is for local pages, so a page from anywhere else matches none.
  if (!local_page) return Decision::not_allowed;
  for (const Entry& entry : entries(name))
    for (const auto& pattern : entry.windows)
      if (label_matches(pattern, window_label)) return Decision::allowed;
  return Decision::not_allowed;
}

// An empty result means the call may proceed; otherwise the text is the refusal to report.
std::optional<std::string> PermissionSet::check(std::string_view window_label, bool local_page,
                                                std::string_view name) const {
  switch (decide(window_label, local_page, name)) {
    case Decision::allowed: return std::nullopt;
    case Decision::not_found: return not_found_text(name);
    case Decision::not_allowed: break;
  }
  return not_allowed_text(name);
}

// Compiled on first use and shared afterwards. If a manifest is defective the exception leaves the
// static uninitialised, so the next call compiles again and throws again.
const PermissionSet& embedded() {
  static const PermissionSet set = [] {
    std::vector<std::string_view> names;
    for (const auto& command : command_table::commands()) names.push_back(command.name);
    return PermissionSet::compile(embedded_files(), app_config::capabilities(), names);
  }();
  return set;
}

std::optional<std::string> check(std::string_view window_label, std::string_view page_url, std::string_view name) {
  return embedded().check(window_label, is_local_page(page_url), name);
}

bool is_local_page(std::string_view url) {
  for (std::string_view scheme : {std::string_view("app"), std::string_view("vexul-catalog")}) {
    std::string prefix = std::string(scheme) + "://localhost";
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    // The authority must end right after the host: no port, and "localhost.evil" is another host.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }
  return false;
}

// "print-*" matches "print-7" and also "print-" itself, and a lone "*" matches any label. Without
// a final star the label must be equal.
bool label_matches(std::string_view pattern, std::string_view label) {
  if (!pattern.empty() && pattern.back() == '*') return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

std::string operation_name(std::string_view plugin, std::string_view operation) {
  return "plugin:" + std::string(plugin) + "|" + std::string(operation);
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace vexul::permission_set
