// vexul-cloud: the shop's own cloud server. `vexul-cloud help` lists the commands.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "vexul_cloud/admin.h"
#include "vexul_cloud/crypto.h"
#include "vexul_cloud/http_server.h"
#include "vexul_cloud/migrate.h"
#include "vexul_cloud/provision.h"
#include "vexul_cloud/updates.h"

namespace {

using namespace vexul::cloud_server;

// Runs one command per process and turns its outcome into an exit code. main catches what run
// throws; run reads the arguments, answers help at once, then starts the crypto library and loads
// the settings the other commands work from. init writes the settings file before loading it,
// serve works through a ServerState with its own connection pool, and publish-update opens no
// connection here. The remaining commands share one direct database connection, opened after those
// branches. Results go to standard output, errors and the server's log to standard error.
constexpr const char* usage =
    "usage: vexul-cloud <command> --config FILE [options]\n"
    "  init [--database CONNINFO] [--port N] [--host NAME]...   make what is missing (settings file, CA,\n"
    "                                     certificate, JWT secret, publishable key, mail folder)\n"
    "  migrate                           apply the SQL files not yet applied\n"
    "  serve                             serve HTTPS until stopped (SIGINT/SIGTERM)\n"
    "  create-store --name N --email E [--password P]   a store and its administrator\n"
    "  list-stores\n"
    "  list-terminals --store ID\n"
    "  revoke-terminal --store ID --terminal ID\n"
    "  forget-closing-key --store ID --terminal ID   the terminal's next closing key is pinned anew\n"
    "  publish-update --version V --package ZIP --signature MINISIG [--public-key PUB] [--notes TEXT]\n"
    "                                    what the update endpoint offers from now on\n";

// Options are kept under their names without the leading dashes, in a multimap because --host may
// be given several times. Names are not checked against a list, so a command ignores the options
// it does not ask for.
struct Arguments {
  std::string command;
  std::multimap<std::string, std::string> options;
  // Meant for options given once: find on a multimap may return any of several equal keys, so a
  // repeatable option has to be read with equal_range, as init does for host.
  std::optional<std::string> one(const std::string& name) const {
    auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  // An empty value counts as missing here, while one() hands it on: --store "" throws, --notes ""
  // passes as an empty text.
  std::string required(const std::string& name) const {
    auto value = one(name);
    if (!value || value->empty()) throw std::runtime_error("--" + name + " is required");
    return *value;
  }
};

// After the command, arguments are read strictly in pairs: --port 8443 becomes port and 8443. A
// value is taken as it stands even when it begins with dashes, so "--name --email x" stores
// "--email" as the name and then refuses x. A last option without a value is refused too.
Arguments read_arguments(int argc, char** argv) {
  Arguments args;
  if (argc < 2) throw std::runtime_error("no command");
  args.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) throw std::runtime_error("unexpected argument " + name);
    args.options.emplace(name.substr(2), argv[++i]);
  }
  return args;
}

// Called from the main thread and from the signal waiter, and handed to the HTTPS server as its
// logger, hence the mutex around the write. gmtime_r fills a local struct, where gmtime would
// share one buffer between threads. The time is taken before the lock, so neighbouring lines can
// carry stamps slightly out of order.
void log_line(const std::string& text) {
  static std::mutex mutex;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard lock(mutex);
  std::cerr << stamp << " vexul-cloud: " << text << "\n";
}

// The link names the running binary even when it was started by bare name through PATH, where
// argv[0] holds no folder. migrate passes the result on to find its SQL folder.
std::filesystem::path executable_path(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path(argv0) : self;
}

// Each open connection is a descriptor, and the default soft limit (1024) is below what a shop's
// terminals and a flood held to its deadlines may open at once.
void raise_open_files_limit() {
  rlimit limit{};
  // A process may raise its soft limit up to the hard one without privileges. When the limit
  // cannot be read or raised, the server goes on with the one it has.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) == 0) log_line("open files limit: " + std::to_string(limit.rlim_cur));
}

int serve(const Settings& settings) {
  for (const auto& line : provision(settings)) log_line(line);
  raise_open_files_limit();
  // Blocked before any thread starts, so only the waiting thread below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ServerState state(settings, read_secret_file(settings.jwt_secret_file),
                    read_secret_file(settings.publishable_key_file), system_seconds);
  {
    // The database answers before the server says it is ready.
    auto db = state.pool.acquire();
    // The connection is acquired outside this try, so a failure to get one keeps its own message.
    // The enclosing block ends before the server starts, which releases the connection it held.
    try {
      // Asked of the catalogue, which every role reads: the front's login may read no table.
      if (db->exec("select 1 from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
                   " where n.nspname = 'public' and c.relname = 'establishments'")
              .size() == 0) {
        // Thrown just to reach the catch below, so that an absent table and a failed query end in
        // the same advice. 42P01 is PostgreSQL's code for an undefined table.
        throw DatabaseError("42P01", "no migrations", std::nullopt, std::nullopt);
      }
    } catch (const DatabaseError&) {
      throw std::runtime_error("the database has no migrations applied: run `vexul-cloud migrate` first");
    }
  }
  HttpsServer server(state, log_line);
  // Bound before the waiter exists, so a signal cannot call stop() on a server that has not been
  // bound, and the log line can show the port bind() returned.
  const int port = server.bind();
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    log_line("stopping");
    server.stop();
  });
  log_line("serving on https://" + settings.listen_address + ":" + std::to_string(port) + " (public address " +
           settings.public_url + ")");
  server.serve();
  // If serve() returned without a signal, the waiter is still in sigwait and join would hang; this
  // SIGTERM releases it. If the waiter has already had its signal, the extra one changes nothing,
  // because SIGTERM is blocked.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}

int run(int argc, char** argv) {
  const Arguments args = read_arguments(argc, argv);
  if (args.command == "help" || args.command == "--help") {
    std::cout << usage;
    return 0;
  }
  start_crypto();
  const std::filesystem::path config = args.required("config");
  if (args.command == "init") {
    InitOptions options;
    options.database = args.one("database").value_or("");
    options.port = std::stoi(args.one("port").value_or("0"));
    // equal_range walks all the --host values, in the order they were given.
    for (auto [it, end] = args.options.equal_range("host"); it != end; ++it) options.host_names.push_back(it->second);
    write_settings_file_if_missing(config, options);
    // Read back from the file, so the rest of init works from what the file says and not from the
    // options directly.
    const Settings settings = load_settings(config);
    std::cout << "settings: " << settings.file.string() << "\n";
    for (const auto& line : provision(settings)) std::cout << line << "\n";
    std::cout << "address: " << settings.public_url << "\n";
    return 0;
  }
  const Settings settings = load_settings(config);
  if (args.command == "serve") return serve(settings);
  if (args.command == "publish-update") {
    // Braces evaluate from left to right, so with several options missing the error names version
    // first, then package, then signature.
    PublishOptions options{args.required("version"), args.required("package"), args.required("signature"),
                           args.one("public-key"), args.one("notes")};
    const auto published = publish_update(settings, options, system_seconds());
    std::cout << "published " << published.version << " (" << published.size << " bytes, sha256 " << published.sha256
              << ")" << (options.public_key ? ", signature verified" : ", signature form checked") << "\n";
    return 0;
  }
  Connection db(settings.database);
  if (args.command == "migrate") {
    const auto folder = resolve_sql_folder(settings, executable_path(argv[0]));
    const auto report = migrate(db, folder);
    for (const auto& name : report.applied) std::cout << "applied " << name << "\n";
    std::cout << report.applied.size() << " applied, " << report.already << " already applied (" << folder.string()
              << ")\n";
    return 0;
  }
  if (args.command == "create-store") {
    const auto created =
        create_store(db, args.required("name"), args.required("email"), args.one("password"),
                     settings.argon2_memory_kib, settings.argon2_iterations, settings.minimum_password_length);
    std::cout << "store: " << created.store_id << "\nadministrator: " << created.email << " (" << created.user_id
              << ")\n";
    // Printed this once, never kept: whoever runs the command passes it on.
    if (created.generated_password) std::cout << "password: " << *created.generated_password << "\n";
    return 0;
  }
  if (args.command == "list-stores") {
    std::cout << format_listing(list_stores(db));
    return 0;
  }
  if (args.command == "list-terminals") {
    std::cout << format_listing(list_terminals(db, args.required("store")));
    return 0;
  }
  if (args.command == "revoke-terminal") {
    // An id that matches nothing is reported on standard error with exit code 1, which lets a
    // script tell it from a revocation.
    if (!revoke_terminal(db, args.required("store"), args.required("terminal"))) {
      std::cerr << "vexul-cloud: the store has no such terminal\n";
      return 1;
    }
    std::cout << "revoked\n";
    return 0;
  }
  if (args.command == "forget-closing-key") {
    if (!forget_closing_key(db, args.required("store"), args.required("terminal"))) {
      std::cerr << "vexul-cloud: no closing key is pinned for that terminal of the store\n";
      return 1;
    }
    std::cout << "forgotten: the terminal's next closing command pins its key\n";
    return 0;
  }
  throw std::runtime_error("unknown command " + args.command);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vexul-cloud: " << e.what() << "\n" << (argc < 2 ? usage : "");
    // Exit code 2, with the usage text, is kept for a call without a command; other failures, an
    // unknown command included, give 1.
    return argc < 2 ? 2 : 1;
  }
}
