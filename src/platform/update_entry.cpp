#include "platform/update_entry.h"

#include "support/semver.h"
#include "support/text.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace vexul::update_entry {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

UpdateEntryState failed_read(UpdateEntryState state, std::string_view message) {
  state.error = std::string(message);
  state.registration_failed = true;
  state.registered_version.reset();
  return state;
}

// Reads at most `limit` + 1 bytes, so a file that grew past the limit is seen as too large.
std::optional<std::string> read_bounded(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) break;
  }
  ::close(fd);
  return bytes;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

std::optional<Saved> parse_update_record(std::string_view text) {
  // nlohmann skips a UTF-8 byte-order mark by itself; the record must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool repeated = false;
  std::set<std::string> seen;
  const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch_keys);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (repeated || !value.is_object()) return std::nullopt;
  const auto schema = value.find("schema");
  const auto channel = value.find("channel");
  if (schema == value.end() || channel == value.end() || !channel->is_string()) return std::nullopt;
  // A whole number only: 1.0 is a float to the parser and is refused.
  if (!schema->is_number_unsigned() || schema->get<std::uint64_t>() > 255) return std::nullopt;
  Saved saved;
  saved.schema = static_cast<std::uint8_t>(schema->get<std::uint64_t>());
  saved.channel = channel->get<std::string>();
  if (const auto version = value.find("version"); version != value.end() && !version->is_null()) {
    if (!version->is_string()) return std::nullopt;
    saved.version = version->get<std::string>();
  }
  return saved;
}

std::string serialize_update_record(const Saved& saved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = saved.schema;
  out["channel"] = saved.channel;
  out["version"] = saved.version ? nlohmann::ordered_json(*saved.version) : nlohmann::ordered_json(nullptr);
  return out.dump();
}

UpdateEntryState read_update_record(std::string installed_version, std::string channel, fs::path record_path) {
  UpdateEntryState state;
  state.installed_version = std::move(installed_version);
  state.channel = std::move(channel);
  state.record_path = record_path;
  state.configured = true;

  // The record must not be redirected elsewhere.
  if (is_link(record_path)) return failed_read(std::move(state), record_invalid);
  std::error_code ec;
  [[maybe_unused]] const auto metadata = fs::status(record_path, ec);
  if (ec) return state;  // no record (the usual case) or not reachable: nothing registered
  const auto size = fs::file_size(record_path, ec);
  if (ec) return failed_read(std::move(state), record_unavailable);
  if (size > record_size_limit) return failed_read(std::move(state), record_invalid);
  const auto bytes = read_bounded(record_path, record_size_limit);
  if (!bytes) return failed_read(std::move(state), record_unreadable);
  if (bytes->size() > record_size_limit) return failed_read(std::move(state), record_invalid);
  const auto saved = parse_update_record(*bytes);
  if (!saved) return failed_read(std::move(state), record_invalid);
  if (saved->schema != 1 || saved->channel != state.channel) return failed_read(std::move(state), record_other_channel);
  if (!saved->version) return state;
  try {
    // A record of the installed or an older version is spent: it stays on disk, unused.
    if (is_newer_version(*saved->version, state.installed_version)) state.registered_version = saved->version;
  } catch (const Failure& failure) {
    return failed_read(std::move(state), failure.what());
  }
  return state;
}

bool is_newer_version(std::string_view candidate, std::string_view installed) {
  const auto announced = semver::parse(candidate);
  if (!announced) throw Failure(std::string(channel_version_invalid));
  const auto own = semver::parse(installed);
  if (!own) throw Failure(std::string(installed_version_invalid));
  return semver::compare(*announced, *own) > 0;
}

std::optional<std::string> record_update_check_result(UpdateEntryState& state, const UpdateCheckOutcome& outcome) {
  state.checked = true;
  state.check_running = false;
  std::optional<std::string> version;
  switch (outcome.kind) {
    case UpdateCheckOutcome::Kind::failed:
      // The registration and the record stay as they were.
      state.error = outcome.text;
      return std::nullopt;
    case UpdateCheckOutcome::Kind::announced: {
      bool newer = false;
      try {
        newer = is_newer_version(outcome.text, state.installed_version);
      } catch (const Failure& failure) {
        return std::string(failure.what());
      }
      if (!newer) {
        state.error = std::string(announced_not_newer);
        return std::string(announced_not_newer_answer);
      }
      state.registered_version = outcome.text;
      version = outcome.text;
      break;
    }
    case UpdateCheckOutcome::Kind::none: break;
  }
  if (state.record_path) {
    if (auto failure = write_update_record(*state.record_path, state.channel, version)) {
      // A newer version stays registered even though the record could not keep it.
      state.registration_failed = true;
      state.error = *failure;
      return failure;
    }
  }
  state.registered_version = version;
  state.error.reset();
  state.registration_failed = false;
  return std::nullopt;
}

std::optional<std::string> write_update_record(const fs::path& record_path, const std::string& channel,
                                               const std::optional<std::string>& version) {
  if (is_link(record_path)) return std::string(record_invalid);
  // Every write draws a new name, so a file left by an interrupted write is never reused.
  const fs::path temporary = record_path.parent_path() / ("update-required-" + uuid::new_v4() + ".tmp");
  const std::string bytes = serialize_update_record(Saved{1, channel, version});
  std::optional<std::string> failure;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = std::string(record_not_created);
  } else {
    const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) failure = std::string(record_not_written);
    else if (::rename(temporary.c_str(), record_path.c_str()) != 0) failure = std::string(record_not_renamed);
  }
  // Whatever happened, nothing of this attempt stays behind (after a rename there is nothing).
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return failure;
}

std::string update_channel(const json& section) {
  // nlohmann's object keeps its keys sorted by byte value; compact text without escaping UTF-8.
  return text::sha256_hex_text(section.dump());
}

}  // namespace vexul::update_entry
