// The HTTPS server's connections, on Boost.Beast over Asio: a few threads carry every connection's
// TLS and HTTP, waiting on none; the routes, which wait on the database, run on a bounded pool of
// workers. A connection is held to deadlines while it says nothing useful (the TLS handshake and a
// request's head, an idle keep-alive, a stalled body or answer), one client address to a number of
// open connections, and a body to its limit as it arrives; an encoded body is refused unread.

#include <openssl/ssl.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

#include "vexul_cloud/auth.h"
#include "vexul_cloud/http_server.h"
#include "vexul_cloud/updates.h"

namespace vexul::cloud_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using Seconds = std::chrono::seconds;
constexpr auto awaited = asio::as_tuple(asio::use_awaitable);

// Connections waiting to be accepted: every terminal of many shops starting a sync at once. A
// full queue drops the client's handshake, which its stack sends again only after a second or more.
// The kernel holds it to net.core.somaxconn.
constexpr int listen_backlog = 4096;
// Connections taken from the queue at one wake-up of the accepting loop, before it yields.
constexpr int accept_batch = 256;
constexpr std::size_t header_limit = 64 * 1024;
constexpr std::size_t target_limit = 8192;
// What is read and thrown away, at most, of a refused body before the connection is closed, so
// that a client still sending reads the refusal instead of a reset connection.
constexpr std::uint64_t linger_bytes_limit = 16 * 1024 * 1024;
constexpr Seconds linger_silence{2};
constexpr Seconds linger_limit{10};
constexpr std::size_t file_chunk = 64 * 1024;

// Every answer may be read by the web view's page (an app:// origin): tokens travel in headers,
// never in cookies, so no origin gains anything by it.
const std::pair<const char*, const char*> cors_headers[] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
    {"Access-Control-Allow-Headers",
     "authorization, apikey, content-type, x-client-info, prefer, accept, accept-profile, content-profile, range, "
     "range-unit, x-supabase-api-version"},
    {"Access-Control-Expose-Headers", "content-range, x-supabase-api-version"},
    {"Access-Control-Max-Age", "600"}};

// Forward-secret AEAD suites only for TLS 1.2; TLS 1.3's own suites are all such.
constexpr const char* tls12_ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The key exchange's curves, never the system's policy: X25519 and P-256 have fast constant-time
// code, where P-384 and P-521 cost each handshake milliseconds of a core (a connection with its
// request took the front some 5 ms on P-384, under 2 ms on X25519), a price any client could
// otherwise choose for the server. A client whose first offer is another curve is asked once more
// for one of these (every TLS stack has both).
constexpr const char* key_exchange_groups = "X25519:P-256";

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 2;
}

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

std::string lower_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded (a malformed escape kept as it is); in a query, '+' is a space too.
std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

std::multimap<std::string, std::string> parse_query(std::string_view text) {
  std::multimap<std::string, std::string> query;
  while (!text.empty()) {
    const auto end = std::min(text.find('&'), text.size());
    const std::string_view pair = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const auto equals = pair.find('=');
    const std::string key = decode_url(pair.substr(0, equals), true);
    if (key.empty()) continue;
    query.emplace(key, equals == std::string_view::npos ? std::string() : decode_url(pair.substr(equals + 1), true));
  }
  return query;
}

// An address as the log and the per-address count name it: an IPv4 client of an IPv6 socket as IPv4.
std::string client_address(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (ec) return "?";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// A refusal before any route, in the error form of the route it was sent to: the auth service's
// clients read `error_code`.
Answer limit_refusal(const std::string& path, int status) {
  const bool auth = path.rfind("/auth/v1/", 0) == 0;
  if (status == 413) {
    if (auth) return auth_error(413, "request_entity_too_large", "Request body too large");
    Answer a;
    a.status = 413;
    a.body = R"({"code":"PGRST413","message":"Payload too large","details":null,"hint":null})";
    return a;
  }
  const std::string why = "Content-Encoding not supported: send the body uncompressed";
  return auth ? auth_error(415, "validation_failed", why) : postgrest_error(415, "PGRST107", why);
}

Answer bare(int status) {
  Answer a = Answer::empty(status);
  a.content_type.clear();
  return a;
}

bool no_content_status(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace

struct HttpsServer::Impl {
  using Log = std::function<void(const std::string&)>;
  ServerState& state;
  Log log;
  // Destroyed after the I/O context, whose pending connections count themselves out here.
  std::mutex open_mutex;
  std::unordered_map<std::string, int> open_by_address;
  std::mutex answering_mutex;
  std::condition_variable answering_done;
  int answering = 0;
  std::atomic<bool> stopping{false};
  std::once_flag stopped;
  // Before the context: the connections' TLS streams are made from it.
  ssl::context tls{ssl::context::tls_server};

  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  asio::thread_pool workers;
  std::thread thread;
  int port = 0;

  Impl(ServerState& s, Log l) : state(s), log(std::move(l)), workers(static_cast<std::size_t>(s.settings.threads)) {}

  const Settings& settings() const { return state.settings; }

  // Takes a place for a connection of this address, or says why not.
  bool admit(const std::string& address) {
    std::lock_guard lock(open_mutex);
    int& open = open_by_address[address];
    if (open >= settings().max_connections_per_address) return false;
    ++open;
    return true;
  }
  void release(const std::string& address) {
    std::lock_guard lock(open_mutex);
    auto found = open_by_address.find(address);
    if (found != open_by_address.end() && --found->second <= 0) open_by_address.erase(found);
  }

  asio::awaitable<void> accept_loop();
  void take(tcp::socket socket);
};

namespace {

// A connection's place in its address's count, given back when the connection ends.
struct Place {
  HttpsServer::Impl* server;
  std::string address;
  bool held = true;
  void give_back();
  ~Place() { give_back(); }
};

}  // namespace

namespace {

void Place::give_back() {
  if (held) server->release(address);
  held = false;
}

// One connection: its requests one after another, as HTTP/1.1 keeps them.
class HttpConnection {
 public:
  HttpConnection(HttpsServer::Impl& server, tcp::socket socket, std::string address)
      : server_(server), s_(server.state.settings), stream_(std::move(socket), server.tls), address_(address) {}

  asio::awaitable<void> run();
  void close();

 private:
  using Parser = http::request_parser<http::string_body>;
  enum class Next { serve, close, linger };

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }
  // A request's path and fields are the client's text: no control character of theirs reaches the
  // log, where a line break would forge a line.
  void log(std::string text) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    server_.log(address_ + " " + text);
  }
  void log_answer(const std::string& method, const std::string& path, int status,
                  std::chrono::steady_clock::time_point started, const std::string& why = "") {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The path only: a query may carry a link's token, and bodies and headers carry secrets.
    log(method + " " + path + " " + std::to_string(status) + " " + std::to_string(ms) + "ms" +
        (why.empty() ? "" : " refused: " + why));
  }

  asio::awaitable<bool> next_head(Parser& parser, bool first);
  asio::awaitable<Next> serve(Parser& parser);
  asio::awaitable<bool> write(Answer answer, bool head_only, bool keep_alive,
                              const std::shared_ptr<std::istream>& file = nullptr, std::uint64_t offset = 0,
                              std::uint64_t length = 0);
  asio::awaitable<void> linger();

  HttpsServer::Impl& server_;
  const Settings& s_;
  Stream stream_;
  std::string address_;
  beast::flat_buffer buffer_;
};

asio::awaitable<void> HttpConnection::run() {
  // One deadline from the accept to the end of the first request's head.
  tcp().expires_after(Seconds(s_.request_head_seconds));
  auto [handshake] = co_await stream_.async_handshake(ssl::stream_base::server, awaited);
  if (handshake) {
    if (handshake == beast::error::timeout) {
      log("closed: no TLS handshake within " + std::to_string(s_.request_head_seconds) + " s (request_head_seconds)");
    } else if (handshake.category() == asio::error::get_ssl_category()) {
      log("closed: TLS handshake refused (" + handshake.message() + ")");
    }
    co_return;
  }
  for (bool first = true;; first = false) {
    Parser parser;
    if (!co_await next_head(parser, first)) co_return;
    const Next next = co_await serve(parser);
    if (next == Next::linger) co_await linger();
    if (next != Next::serve) co_return;
  }
}

void HttpConnection::close() {
  boost::system::error_code ignored;
  tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp().socket().close(ignored);
}

// Reads the head of the next request; false when the connection is to end (closed by the client,
// idle past the keep-alive, or past the head's deadline).
asio::awaitable<bool> HttpConnection::next_head(Parser& parser, bool first) {
  if (!first) {
    if (buffer_.size() == 0) {
      tcp().expires_after(Seconds(s_.keep_alive_seconds));
      auto [idle, n] = co_await stream_.async_read_some(buffer_.prepare(4096), awaited);
      if (idle) co_return false;
      buffer_.commit(n);
    }
    tcp().expires_after(Seconds(s_.request_head_seconds));
  }
  parser.header_limit(header_limit);
  // Held to the body limit only once the head is read and checked.
  parser.body_limit(boost::none);
  auto [ec, n] = co_await http::async_read_header(stream_, buffer_, parser, awaited);
  if (!ec) co_return true;
  if (ec == beast::error::timeout) {
    log("closed: no complete request head within " + std::to_string(s_.request_head_seconds) +
        " s (request_head_seconds)");
  } else if (ec == http::error::header_limit) {
    co_await write(bare(431), false, false);
    log("431 refused: request head over " + std::to_string(header_limit) + " bytes");
  } else if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != ssl::error::stream_truncated &&
             ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
    co_await write(bare(400), false, false);
    log("400 unreadable request head");
  }
  co_return false;
}

// A request refused on its head alone, before any of its body is read.
struct Refusal {
  Answer answer;
  std::string why;
};

std::optional<Refusal> refused_head(const http::request_parser<http::string_body>& parser, const std::string& method,
                                    const std::string& path, const Settings& s) {
  const auto& head = parser.get();
  if (head.target().size() > target_limit) {
    return Refusal{bare(414), "request target over " + std::to_string(target_limit) + " bytes"};
  }
  static const std::set<std::string> methods = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  if (!methods.count(method)) return Refusal{bare(400), ""};
  // A body is read as it was sent, never decoded: a few kilobytes of gzip or brotli can stand for
  // gigabytes.
  for (auto [field, end] = head.equal_range(http::field::content_encoding); field != end; ++field) {
    if (lower_trimmed(view(field->value())) != "identity") {
      return Refusal{limit_refusal(path, 415), "Content-Encoding " + std::string(view(field->value()))};
    }
  }
  for (auto [field, end] = head.equal_range(http::field::transfer_encoding); field != end; ++field) {
    if (lower_trimmed(view(field->value())) != "chunked") {
      return Refusal{limit_refusal(path, 415), "Transfer-Encoding " + std::string(view(field->value()))};
    }
  }
  const auto length = parser.content_length();
  if (length && *length > s.max_body_bytes) {
    return Refusal{limit_refusal(path, 413), "body of " + std::to_string(*length) + " bytes over max_body_bytes (" +
                                                 std::to_string(s.max_body_bytes) + ")"};
  }
  return std::nullopt;
}

asio::awaitable<HttpConnection::Next> HttpConnection::serve(Parser& parser) {
  const auto started = std::chrono::steady_clock::now();
  auto& head = parser.get();
  const std::string method(view(head.method_string()));
  const std::string_view target = view(head.target());
  const auto question = std::min(target.find('?'), target.size());
  const std::string path = decode_url(target.substr(0, question), false);
  const bool head_only = method == "HEAD";
  const bool expects_body = parser.chunked() || parser.content_length().value_or(0) > 0;

  if (auto refusal = refused_head(parser, method, path, s_)) {
    const int status = refusal->answer.status;
    co_await write(std::move(refusal->answer), head_only, false);
    log_answer(method, path, status, started, refusal->why);
    co_return expects_body ? Next::linger : Next::close;
  }
  if (server_.stopping) co_return Next::close;

  if (expects_body) {
    if (lower_trimmed(view(head[http::field::expect])) == "100-continue") {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      tcp().expires_after(Seconds(s_.transfer_idle_seconds));
      auto [ec, n] = co_await http::async_write(stream_, go_on, awaited);
      if (ec) co_return Next::close;
    }
    // Chunks are counted against the limit as they come, the length of each before its bytes.
    parser.body_limit(s_.max_body_bytes);
    while (!parser.is_done()) {
      tcp().expires_after(Seconds(s_.transfer_idle_seconds));
      auto [ec, n] = co_await http::async_read_some(stream_, buffer_, parser, awaited);
      if (ec == http::error::body_limit) {
        co_await write(limit_refusal(path, 413), head_only, false);
        log_answer(method, path, 413, started,
                   "chunked body over max_body_bytes (" + std::to_string(s_.max_body_bytes) + ")");
        co_return Next::linger;
      }
      if (ec == beast::error::timeout) {
        log("closed: " + method + " " + path + " body stalled for " + std::to_string(s_.transfer_idle_seconds) +
            " s (transfer_idle_seconds)");
        co_return Next::close;
      }
      if (ec) co_return Next::close;
    }
  }

  Request request;
  request.method = method;
  request.path = path;
  request.query = parse_query(target.substr(std::min(question + 1, target.size())));
  request.body = std::move(parser.get().body());
  request.client_address = address_;
  request.header = [&head](const std::string& name) -> std::optional<std::string> {
    const auto found = head.find(name);
    if (found == head.end()) return std::nullopt;
    return std::string(view(found->value()));
  };
  const bool keep_alive = head.keep_alive() && !server_.stopping;

  {
    std::lock_guard lock(server_.answering_mutex);
    ++server_.answering;
  }
  UpdateAnswer routed;
  if (method == "OPTIONS") {
    routed.answer = bare(204);
  } else {
    const bool update = (method == "GET" || head_only) && is_update_path(path);
    ServerState& state = server_.state;
    // The routes wait on the database: on a worker, never on a thread that carries connections.
    routed = co_await asio::co_spawn(
        server_.workers,
        [&state, &request, update]() -> asio::awaitable<UpdateAnswer> {
          UpdateAnswer out;
          try {
            if (update) {
              out = update_route(state.settings, request);
            } else {
              out.answer = route_request(state, request);
            }
          } catch (const std::exception&) {
            out.answer = postgrest_error(500, "PGRST000", "Internal server error");
          }
          co_return out;
        },
        asio::use_awaitable);
  }
  const int status = routed.answer.status;
  const bool written =
      co_await write(std::move(routed.answer), head_only, keep_alive, routed.file, routed.offset, routed.length);
  log_answer(method, path, status, started);
  {
    std::lock_guard lock(server_.answering_mutex);
    if (--server_.answering == 0) server_.answering_done.notify_all();
  }
  co_return written&& keep_alive ? Next::serve : Next::close;
}

asio::awaitable<bool> HttpConnection::write(Answer answer, bool head_only, bool keep_alive,
                                            const std::shared_ptr<std::istream>& file, std::uint64_t offset,
                                            std::uint64_t length) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
  for (const auto& [name, value] : cors_headers) res.set(name, value);
  for (const auto& [name, value] : answer.headers) res.insert(name, value);
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  res.keep_alive(keep_alive);
  if (keep_alive) res.set("Keep-Alive", "timeout=" + std::to_string(s_.keep_alive_seconds));
  if (file || head_only) res.set(http::field::accept_ranges, "bytes");
  // An answer without a type has no body (a 204, a bare refusal).
  if (answer.content_type.empty() && !file) answer.body.clear();
  const std::uint64_t size = file ? length : answer.body.size();
  if (!no_content_status(answer.status) || answer.status == 204) res.content_length(size);
  if (!head_only && !file) res.body() = std::move(answer.body);
  tcp().expires_after(Seconds(s_.transfer_idle_seconds));
  http::response_serializer<http::string_body> serializer(res);
  auto [ec, n] = co_await http::async_write(stream_, serializer, awaited);
  if (ec) co_return false;
  if (!file || head_only) co_return true;
  // The package, a piece at a time: a download holds one piece in memory, not the file.
  std::vector<char> piece(
      static_cast<std::size_t>(std::min<std::uint64_t>(file_chunk, std::max<std::uint64_t>(length, 1))));
  file->clear();
  file->seekg(static_cast<std::streamoff>(offset));
  for (std::uint64_t left = length; left > 0;) {
    file->read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, piece.size())));
    const auto got = static_cast<std::size_t>(file->gcount());
    if (got == 0) co_return false;
    tcp().expires_after(Seconds(s_.transfer_idle_seconds));
    auto [wrote, sent] = co_await asio::async_write(stream_, asio::buffer(piece.data(), got), awaited);
    if (wrote) co_return false;
    left -= got;
  }
  co_return true;
}

// After a refusal whose body was not read: no more is sent, and what the client still sends is
// read and thrown away for a while, so that its own stack does not answer it with a reset that
// loses the refusal.
asio::awaitable<void> HttpConnection::linger() {
  boost::system::error_code ec;
  tcp().socket().shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 16384> sink;
  std::uint64_t thrown = 0;
  const auto until = std::chrono::steady_clock::now() + linger_limit;
  while (thrown < linger_bytes_limit && std::chrono::steady_clock::now() < until) {
    tcp().expires_after(linger_silence);
    auto [read, n] = co_await tcp().async_read_some(asio::buffer(sink), awaited);
    if (read) break;
    thrown += n;
  }
}

asio::awaitable<void> serve_connection(HttpsServer::Impl& server, tcp::socket socket, std::string address) {
  Place place{&server, address};
  socket.set_option(tcp::no_delay(true));
  HttpConnection connection(server, std::move(socket), std::move(address));
  co_await connection.run();
  // Given back before the client can see the close: it may connect again at once.
  place.give_back();
  connection.close();
}

}  // namespace

asio::awaitable<void> HttpsServer::Impl::accept_loop() {
  // Synchronous accepts below only take what is already waiting; the waiting itself is async.
  boost::system::error_code ignored;
  acceptor.non_blocking(true, ignored);
  while (acceptor.is_open()) {
    tcp::socket socket(asio::make_strand(io));
    auto [ec] = co_await acceptor.async_accept(socket, awaited);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, most likely: the waiting connections stay in the backlog meanwhile.
      log("cannot accept a connection: " + ec.message());
      asio::steady_timer pause(accept_strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(awaited);
      continue;
    }
    take(std::move(socket));
    // The threads are busy with handshakes when many connect at once, and each completion waits its
    // turn behind them: one accept per turn would let the queue overflow. Every connection already
    // waiting is taken now.
    for (int n = 0; n < accept_batch && acceptor.is_open(); ++n) {
      tcp::socket next(asio::make_strand(io));
      boost::system::error_code none;
      acceptor.accept(next, none);
      if (none) break;
      take(std::move(next));
    }
  }
}

void HttpsServer::Impl::take(tcp::socket socket) {
  std::string address = client_address(socket);
  if (!admit(address)) {
    log(address + " connection refused: " + std::to_string(settings().max_connections_per_address) +
        " already open from this address (max_connections_per_address)");
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto executor = socket.get_executor();
  asio::co_spawn(executor, serve_connection(*this, std::move(socket), std::move(address)),
                 [this](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& x) {
                     log(std::string("a connection ended on a fault: ") + x.what());
                   }
                 });
}

HttpsServer::HttpsServer(ServerState& state, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(state, std::move(log))) {
  const auto& s = state.settings;
  auto& tls = impl_->tls;
  SSL_CTX* native = tls.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, tls12_ciphers) != 1) throw std::runtime_error("the TLS cipher list was refused");
  if (SSL_CTX_set1_groups_list(native, key_exchange_groups) != 1) {
    throw std::runtime_error("the TLS key exchange groups were refused");
  }
  try {
    tls.use_certificate_chain_file(s.tls_certificate.string());
    tls.use_private_key_file(s.tls_key.string(), ssl::context::pem);
    if (SSL_CTX_check_private_key(native) != 1) throw std::runtime_error("key mismatch");
  } catch (const std::exception&) {
    throw std::runtime_error("the TLS certificate " + s.tls_certificate.string() + " or its key cannot be used");
  }
}

HttpsServer::~HttpsServer() { stop(); }

int HttpsServer::bind() {
  const auto& s = impl_->settings();
  auto& acceptor = impl_->acceptor;
  try {
    boost::system::error_code not_address;
    const auto address = asio::ip::make_address(s.listen_address, not_address);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(s.port));
    if (not_address) {
      tcp::resolver resolver(impl_->io);
      endpoint = *resolver.resolve(s.listen_address, std::to_string(s.port)).begin();
    }
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(listen_backlog);
    impl_->port = acceptor.local_endpoint().port();
  } catch (const std::exception&) {
    throw std::runtime_error("cannot listen on " + s.listen_address + ":" + std::to_string(s.port));
  }
  Impl* impl = impl_.get();
  asio::co_spawn(impl->accept_strand, impl->accept_loop(), [impl](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      impl->log(std::string("no more connections are accepted: ") + x.what());
    }
  });
  return impl_->port;
}

void HttpsServer::serve() {
  // A few threads carry every connection's TLS and HTTP; the waits on the database are the
  // workers'.
  const int extra = std::clamp(usable_cores(), 1, 8) - 1;
  std::vector<std::thread> threads;
  for (int i = 0; i < extra; ++i) threads.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : threads) t.join();
}

void HttpsServer::start() {
  // A stop() before the loop runs is kept: the context's run() then returns at once.
  impl_->thread = std::thread([this] { serve(); });
}

void HttpsServer::stop() {
  if (!impl_) return;
  Impl* impl = impl_.get();
  std::call_once(impl->stopped, [impl] {
    impl->stopping = true;
    asio::post(impl->accept_strand, [impl] {
      boost::system::error_code ignored;
      impl->acceptor.close(ignored);
    });
    // The requests at work end and are answered; idle connections are dropped with the context.
    impl->workers.join();
    {
      std::unique_lock lock(impl->answering_mutex);
      impl->answering_done.wait_for(lock, std::chrono::seconds(2), [impl] { return impl->answering == 0; });
    }
    impl->keep_running.reset();
    impl->io.stop();
  });
  if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id()) impl->thread.join();
}

}  // namespace vexul::cloud_server
