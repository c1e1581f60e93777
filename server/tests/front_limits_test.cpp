// The front on an open network, tried as an attacker would (every connection on the loopback
// addresses, 127.0.0.2 and on standing for other computers): encoded and oversized bodies, idle
// and half-sent connections, many connections from one address, old TLS versions and suites.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <fstream>
#include <functional>

#include "server_fixture.h"

namespace vexul::cloud_server::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The peak resident memory of this process, where the server runs, since the last reset.
std::size_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this line in kB. Cutting the 6 characters of "VmHWM:" leaves spaces, digits
    // and the unit; stoull skips the spaces and stops at the unit, so 2048 kB becomes 2097152
    // bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// On Linux, writing 5 to this file lowers the recorded peak to the memory resident now.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What a small request body can stand for: `size` zero bytes, compressed.
std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // One block of 1 MiB is fed again and again, so the full input never exists in memory: 200 MiB
  // takes 200 rounds.
  std::string zeros(1 << 20, '\0');
  std::string out;
  std::string piece(1 << 16, '\0');
  for (std::size_t left = size;;) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    // A full output piece may mean more is waiting inside zlib, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = reinterpret_cast<Bytef*>(piece.data());
      z.avail_out = static_cast<uInt>(piece.size());
      result = deflate(&z, flush);
      out.append(piece.data(), piece.size() - z.avail_out);
    } while (z.avail_out == 0);
    // The end is reported only after the last block went in with Z_FINISH; a size of 0 ends in the
    // first round.
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// The same feeding in blocks as for gzip, through Brotli's streaming interface.
std::string brotli_of_zeros(std::size_t size) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  std::string zeros(1 << 20, '\0');
  std::string out;
  std::string piece(1 << 16, '\0');
  std::size_t left = size;
  for (;;) {
    const std::size_t n = std::min(left, zeros.size());
    const auto* in = reinterpret_cast<const uint8_t*>(zeros.data());
    std::size_t avail_in = n;
    left -= n;
    const auto op = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    // The encoder may take the input and still hold output, so both must be used up before the
    // next block. Each call moves next_out, which is why it is set back to the start of the piece
    // every time.
    do {
      auto* next_out = reinterpret_cast<uint8_t*>(piece.data());
      std::size_t avail_out = piece.size();
      BrotliEncoderCompressStream(state, op, &avail_in, &in, &avail_out, &next_out, nullptr);
      out.append(piece.data(), piece.size() - avail_out);
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state));
    if (left == 0 && BrotliEncoderIsFinished(state)) break;
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

// Many connections at once need more descriptors than the usual soft limit of 1024.
void raise_open_files_limit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Changes the soft limit only, and never beyond the hard one, which a process without privileges
  // cannot pass.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 2048u) << "too few descriptors for this test";
}

// A TLS client from a chosen loopback address, each step bounded in time.
class TlsClient {
 public:
  // The client verifies the server against the CA file named in the front's settings. The
  // configure callback runs last, so what it sets on the context holds.
  TlsClient(const Front& front, const std::string& from, const std::function<void(SSL_CTX*)>& configure = {})
      : port_(front.port()), from_(from) {
    context_.load_verify_file(front.settings().ca_certificate.string());
    context_.set_verify_mode(ssl::verify_peer);
    if (configure) configure(context_.native_handle());
  }

  // Connects and shakes hands; false when the server refuses or closes.
  bool connect() {
    // Builds a new stream for each attempt, since a TLS stream cannot be reused for another
    // connection.
    stream_ = std::make_unique<ssl::stream<tcp::socket>>(io_, context_);
    auto& socket = stream_->next_layer();
    socket.open(tcp::v4());
    // Binding before connecting makes the server see the chosen address as the peer. Port 0 lets
    // the system pick a free port.
    socket.bind({asio::ip::make_address(from_), 0});
    boost::system::error_code ec = run([&](auto done) { socket.async_connect({loopback(), port(port_)}, done); });
    if (ec) return false;
    ec = run([&](auto done) { stream_->async_handshake(ssl::stream_base::client, done); });
    return !ec;
  }

  // A failed write is recorded as a test failure, so this is for connections the server is
  // expected to keep reading from.
  void send(const std::string& bytes) {
    ASSERT_FALSE(run([&](auto done) { asio::async_write(*stream_, asio::buffer(bytes), done); }));
  }

  // One answer: its status line, head and Content-Length body; status 0 when none came.
  Reply answer() {
    Reply reply;
    // May read beyond the blank line; the extra bytes stay in buffer_ and count towards the body
    // below.
    auto ec = run([&](auto done) { asio::async_read_until(*stream_, buffer_, "\r\n\r\n", done); });
    if (ec) return reply;
    std::istream in(&buffer_);
    std::string line;
    std::getline(in, line);
    // In "HTTP/1.1 200 OK" the code takes the three characters from position 9.
    reply.status = std::stoi(line.substr(9, 3));
    std::size_t length = 0;
    // getline removes the line feed but leaves the carriage return, so the blank line that ends
    // the head reads as a lone "\r".
    while (std::getline(in, line) && line != "\r") {
      line.pop_back();
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon), value = line.substr(colon + 2);
      if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoull(value);
      reply.headers.emplace(name, value);
    }
    // A 100 is only an interim answer and has no body; the final one is read by the next call.
    if (reply.status == 100) return reply;
    // Asks only for what is missing: with a length of 500 and 200 bytes already buffered, it reads
    // 300 more. Asking for all 500 would wait for bytes that never come.
    if (buffer_.size() < length) {
      ec = run([&](auto done) {
        asio::async_read(*stream_, buffer_, asio::transfer_exactly(length - buffer_.size()), done);
      });
      if (ec) return Reply{};
    }
    reply.body.resize(length);
    // Takes exactly the body and leaves anything after it in the buffer for the next answer.
    in.read(reply.body.data(), static_cast<std::streamsize>(length));
    return reply;
  }

  // True when the server ends the connection within `limit`.
  bool closed_within(std::chrono::seconds limit) {
    char byte;
    // A byte that arrives means the connection is still alive and gives false. So does running out
    // of time, which run reports as operation_aborted; other errors mean the server ended it.
    const auto ec = run([&](auto done) { stream_->async_read_some(asio::buffer(&byte, 1), done); }, limit);
    return ec && ec != asio::error::operation_aborted;
  }

  ssl::stream<tcp::socket>& stream() { return *stream_; }
  int fd() { return stream_->next_layer().native_handle(); }

 private:
  static asio::ip::address loopback() { return asio::ip::make_address("127.0.0.1"); }
  static unsigned short port(int p) { return static_cast<unsigned short>(p); }

  // Makes an asynchronous step blocking with a time limit. The result starts as would_block, which
  // stands for "not finished yet"; if it is still there after the limit, the step is cancelled and
  // reported as operation_aborted.
  template <typename Start>
  boost::system::error_code run(Start start, std::chrono::seconds limit = std::chrono::seconds(20)) {
    boost::system::error_code result = asio::error::would_block;
    // A context that has run out of work stays stopped, and without the restart the next run would
    // return at once.
    io_.restart();
    // Connect, handshake, read and write handlers take different arguments after the error code;
    // the trailing pack accepts them all.
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    io_.run_for(limit);
    if (result == asio::error::would_block) {
      boost::system::error_code ignored;
      stream_->next_layer().cancel(ignored);
      io_.restart();
      // The cancelled handler still holds a reference to the local result, so it must run before
      // this function returns.
      io_.run();
      result = asio::error::operation_aborted;
    }
    return result;
  }

  int port_;
  std::string from_;
  // Declared before the stream, so it is destroyed after it; the stream's socket needs its context
  // to the end.
  asio::io_context io_;
  ssl::context context_{ssl::context::tls_client};
  std::unique_ptr<ssl::stream<tcp::socket>> stream_;
  asio::streambuf buffer_;
};

// Whether the server ended this connection; what it sent before (TLS session tickets) is read
// and dropped.
bool ended(int fd) {
  char bytes[4096];
  for (;;) {
    // Reads the raw descriptor without waiting. The bytes bypass the TLS layer, so the connection
    // can no longer be used through its stream afterwards.
    const auto n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) continue;
    // 0 is an orderly close. EAGAIN or EWOULDBLOCK means open with nothing to read, and another
    // error, such as a reset, counts as ended.
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// Each field is given whole, as "Name: value". Only the head is made; a body, if any, is sent
// separately.
std::string request_head(const std::string& method, const std::string& path, const std::vector<std::string>& fields) {
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& field : fields) head += field + "\r\n";
  return head + "\r\n";
}

// Both texts must be found in the same line, the first at its very start. Without the second
// argument the beginning alone decides.
bool has_line(const std::vector<std::string>& lines, const std::string& begins, const std::string& holds = "") {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(begins, 0) == 0 && line.find(holds) != std::string::npos;
  });
}

// The refusal in the error form of its route: the auth service's on /auth, PostgREST's elsewhere.
void expect_refusal_form(const std::string& what, const std::string& path, const Reply& reply, int status) {
  const json body = reply.json_body();
  ASSERT_TRUE(body.is_object()) << what << ": " << reply.body;
  if (path.rfind("/auth/v1/", 0) == 0) {
    // The auth form carries the HTTP status as a number in code, while the other form has a string
    // there.
    EXPECT_EQ(body["code"], status) << what;
    EXPECT_TRUE(body["error_code"].is_string() && body["msg"].is_string()) << what << ": " << reply.body;
  } else {
    EXPECT_TRUE(body["code"].is_string() && body["message"].is_string()) << what << ": " << reply.body;
    EXPECT_TRUE(body.contains("details") && body.contains("hint")) << what << ": " << reply.body;
  }
}

TEST(FrontLimits, AnEncodedBodyIsRefusedUnreadWhateverItWouldInflateTo) {
  Front front;
  front.add_user("dona@loja.test", "senha-certa-123");
  // 200 shifted by 20 bits is 200 MiB, or 209715200 bytes.
  const std::size_t inflated = 200u << 20;
  const std::string gzip = gzip_of_zeros(inflated);
  const std::string brotli = brotli_of_zeros(inflated);
  ASSERT_LT(gzip.size(), front.settings().max_body_bytes) << "the body's own size is within the limit";
  struct Case {
    const char* what;
    std::string path, encoding;
    // A reference, so the cases share the two compressed bodies instead of copying them; both
    // strings outlive the list.
    const std::string& body;
  };
  // Besides the plain names, the list tries mixed case and an encoding that follows identity, so
  // comparing the whole header with "gzip" would not be enough.
  const std::vector<Case> cases = {
      {"gzip sign-in", "/auth/v1/token?grant_type=password", "gzip", gzip},
      {"brotli sign-in", "/auth/v1/token?grant_type=password", "br", brotli},
      {"gzip procedure", "/rest/v1/rpc/desktop_operator_status", "GZip", gzip},
      {"brotli procedure", "/rest/v1/rpc/desktop_operator_status", "br", brotli},
      {"brotli function", "/functions/v1/operational-users", "br", brotli},
      {"gzip after identity", "/rest/v1/rpc/desktop_operator_status", "identity, gzip", gzip},
  };
  // The server shares this process with the test, so the peak is reset only after the bodies are
  // compressed. Otherwise the compressors' own memory would hide a rise.
  reset_peak_resident();
  const std::size_t before = peak_resident_bytes();
  for (const auto& c : cases) {
    const auto reply = front.request("POST", c.path, c.body, {{"Content-Encoding", c.encoding}});
    EXPECT_EQ(reply.status, 415) << c.what << ": " << reply.body;
    expect_refusal_form(c.what, c.path, reply, 415);
  }
  // Inflating a single body whole would add 200 MiB, so a rise below 64 MiB shows that none was.
  EXPECT_LT(peak_resident_bytes() - before, 64u << 20)
      << "the server's memory rose by " << (peak_resident_bytes() - before) / 1024 / 1024 << " MiB";
  // A body sent as it is, said so or not, is read.
  const std::string sign_in = R"({"email":"dona@loja.test","password":"senha-certa-123"})";
  // The second spelling has a capital and a trailing space, and must be taken as identity too.
  for (const char* encoding : {"identity", "Identity "}) {
    const auto reply =
        front.request("POST", "/auth/v1/token?grant_type=password", sign_in, {{"Content-Encoding", encoding}});
    EXPECT_EQ(reply.status, 200) << encoding << ": " << reply.body;
  }
  EXPECT_TRUE(has_line(front.log_lines(), "127.0.0.1 POST /auth/v1/token 415", "refused: Content-Encoding br"));
}

TEST(FrontLimits, ABodyOverTheLimitIsRefusedAsItArrivesNeverReadWhole) {
  Front front;
  front.add_user("dona@loja.test", "senha-certa-123");
  const std::size_t limit = front.settings().max_body_bytes;
  const std::string key = "apikey: " + front.key();
  // Chunked, without a length: refused once the limit is passed, while the rest is still to come.
  for (const std::string path : {"/rest/v1/rpc/desktop_operator_status", "/auth/v1/signup"}) {
    TlsClient client(front, "127.0.0.1");
    ASSERT_TRUE(client.connect());
    client.send(request_head("POST", path, {key, "Content-Type: application/json", "Transfer-Encoding: chunked"}));
    // Chunk sizes are written in hexadecimal: 10000 stands for 65536 bytes, the same number as
    // 0x10000.
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    // Goes at least four chunks past the limit and never sends the closing empty chunk. The answer
    // therefore has to come while the body is still unfinished.
    for (std::size_t sent = 0; sent < limit + 4 * 0x10000; sent += 0x10000) client.send(chunk);
    const auto reply = client.answer();
    EXPECT_EQ(reply.status, 413) << path << ": " << reply.body;
    expect_refusal_form(path, path, reply, 413);
    // The unread rest of the body would be taken for the next request, so the connection cannot be
    // kept.
    EXPECT_EQ(reply.header("Connection"), "close") << path;
  }
  // A length over the limit, the client waiting to be told to go on: refused before any byte of it.
  {
    TlsClient client(front, "127.0.0.1");
    ASSERT_TRUE(client.connect());
    // Only the head is sent, so the refusal rests on the declared length alone. One byte over the
    // limit is the smallest length that must be refused.
    client.send(request_head("POST", "/rest/v1/rpc/desktop_operator_status",
                             {key, "Content-Type: application/json", "Expect: 100-continue",
                              "Content-Length: " + std::to_string(limit + 1)}));
    const auto reply = client.answer();
    EXPECT_EQ(reply.status, 413) << reply.body;
    // The short path only selects the form to check: anything outside /auth/v1/ is held to
    // PostgREST's.
    expect_refusal_form("Content-Length", "/rest", reply, 413);
  }
  // Within the limit, chunked and after a 100 Continue, the body is read and served.
  {
    TlsClient client(front, "127.0.0.1");
    ASSERT_TRUE(client.connect());
    const std::string body = R"({"email":"dona@loja.test","password":"senha-certa-123"})";
    char size[16];
    // The chunk size has to be in hexadecimal: this body of 55 bytes is announced as 37.
    std::snprintf(size, sizeof size, "%zx", body.size());
    client.send(
        request_head("POST", "/auth/v1/token?grant_type=password",
                     {key, "Content-Type: application/json", "Transfer-Encoding: chunked", "Expect: 100-continue"}));
    // The body is held back until the 100 arrives, so the server must invite it before reading.
    EXPECT_EQ(client.answer().status, 100);
    client.send(std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n");
    const auto reply = client.answer();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.json_body().contains("access_token"));
  }
  const auto lines = front.log_lines();
  EXPECT_TRUE(has_line(lines, "127.0.0.1 POST /auth/v1/signup 413", "refused: chunked body over max_body_bytes"));
  EXPECT_TRUE(has_line(lines, "127.0.0.1 POST /rest/v1/rpc/desktop_operator_status 413", "bytes over max_body_bytes"));
}

TEST(FrontLimits, IdleAndHalfSentConnectionsStarveNoTerminalAndAreClosedAtTheirDeadline) {
  raise_open_files_limit();
  // The head deadline must be long enough for the flood to stand while the terminal is served, and
  // short enough to pass before the test gives up at 15 s.
  Front front([](Settings& s) {
    s.request_head_seconds = 6;
    s.keep_alive_seconds = 2;
  });
  front.add_user("dona@loja.test", "senha-certa-123");
  const auto token = front.token_of("dona@loja.test", "senha-certa-123");
  // Taken before the first connection, so the final limit covers the whole flood.
  const auto flood_began = Clock::now();
  // 300 connections that never begin TLS and 100 that stop in the middle of a request head, from
  // twenty addresses, under the cap of each.
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 300; ++i) {
    tcp::socket& socket = idle.emplace_back(io);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address("127.0.0." + std::to_string(2 + i / 20)), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(front.port())});
  }
  std::vector<std::unique_ptr<TlsClient>> half_sent;
  for (int i = 0; i < 100; ++i) {
    auto& client = half_sent.emplace_back(std::make_unique<TlsClient>(front, "127.0.0." + std::to_string(17 + i / 20)));
    ASSERT_TRUE(client->connect()) << i;
    // Stops inside a field name, after a finished handshake, so only the deadline for the request
    // head can end it.
    client->send("POST /rest/v1/rpc/desktop_operator_status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: appl");
  }
  // A signed-in terminal's new connections meanwhile.
  std::vector<double> waits;
  for (int i = 0; i < 20; ++i) {
    const auto began = Clock::now();
    const auto reply = front.call("GET", "/auth/v1/user", token);
    waits.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  std::sort(waits.begin(), waits.end());
  // After sorting, index 18 is the 19th of 20 waits, so a single slow call is tolerated.
  EXPECT_LT(waits[18], 1.0) << "p95 of the terminal's calls while the flood is held";

  std::vector<pollfd> open;
  for (auto& socket : idle) open.push_back({socket.native_handle(), POLLIN, 0});
  for (auto& client : half_sent) open.push_back({client->fd(), POLLIN, 0});
  // Proves the timing above was taken under load; had the server dropped the flood early, the
  // waits would say nothing.
  ASSERT_EQ(std::count_if(open.begin(), open.end(), [](const pollfd& p) { return ended(p.fd); }), 0)
      << "the flood was still held while the terminal was served";
  // Each is closed by the server at its deadline.
  const auto give_up = flood_began + std::chrono::seconds(15);
  while (!open.empty() && Clock::now() < give_up) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    // The wait is kept to at least 1 ms because poll takes a negative time as no limit at all. On
    // a timeout or an interruption the loop checks the clock again.
    if (poll(open.data(), open.size(), static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    // Readable does not mean closed: session tickets also wake poll, so ended drains them and
    // keeps the connection in the list if it is still open.
    std::erase_if(open, [](const pollfd& p) { return p.revents != 0 && ended(p.fd); });
    for (auto& p : open) p.revents = 0;
  }
  EXPECT_TRUE(open.empty()) << open.size() << " connections still open 15 s after the flood began";
  const auto lines = front.log_lines();
  EXPECT_TRUE(has_line(lines, "127.0.0.2 closed: no TLS handshake within 6 s"));
  EXPECT_TRUE(has_line(lines, "127.0.0.21 closed: no complete request head within 6 s"));
  EXPECT_TRUE(has_line(lines, "127.0.0.1 GET /auth/v1/user 200 "));
}

TEST(FrontLimits, OneAddressHoldsAtMostItsCapOfOpenConnections) {
  Front front([](Settings& s) {
    // The long keep-alive holds the three connections open through the test. With a short one, a
    // place could come free by timeout and let the fourth in.
    s.max_connections_per_address = 3;
    s.keep_alive_seconds = 60;
  });
  front.add_user("dona@loja.test", "senha-certa-123");
  const auto token = front.token_of("dona@loja.test", "senha-certa-123");
  // Without further fields the connection stays open after the answer, as HTTP/1.1 does by
  // default; the test adds Connection: close to end one.
  const auto user_call = [&](const std::vector<std::string>& more = {}) {
    std::vector<std::string> fields = {"apikey: " + front.key(), "Authorization: Bearer " + token};
    fields.insert(fields.end(), more.begin(), more.end());
    return request_head("GET", "/auth/v1/user", fields);
  };
  std::vector<std::unique_ptr<TlsClient>> kept;
  for (int i = 0; i < 3; ++i) {
    auto& client = kept.emplace_back(std::make_unique<TlsClient>(front, "127.0.0.5"));
    ASSERT_TRUE(client->connect()) << i;
    // A full request on each shows that the connections holding the places are served ones, not
    // merely accepted.
    client->send(user_call());
    EXPECT_EQ(client->answer().status, 200) << i;
  }
  TlsClient fourth(front, "127.0.0.5");
  EXPECT_FALSE(fourth.connect()) << "a fourth connection of the same address";
  // The count is kept per address, so a neighbour is served while the first address is full.
  TlsClient other(front, "127.0.0.6");
  ASSERT_TRUE(other.connect());
  other.send(user_call());
  EXPECT_EQ(other.answer().status, 200);
  // One of the three ends: its place is free again.
  kept[0]->send(user_call({"Connection: close"}));
  EXPECT_EQ(kept[0]->answer().status, 200);
  // Waits for the close before connecting again, as the place is still taken until then.
  EXPECT_TRUE(kept[0]->closed_within(std::chrono::seconds(5)));
  TlsClient again(front, "127.0.0.5");
  ASSERT_TRUE(again.connect());
  again.send(user_call());
  EXPECT_EQ(again.answer().status, 200);
  const auto lines = front.log_lines();
  EXPECT_TRUE(has_line(lines, "127.0.0.5 connection refused: 3 already open", "max_connections_per_address"));
  EXPECT_TRUE(has_line(lines, "127.0.0.6 GET /auth/v1/user 200 "));
}

TEST(FrontLimits, AnIdleKeptAliveConnectionIsClosedAfterItsTimeout) {
  Front front([](Settings& s) { s.keep_alive_seconds = 1; });
  TlsClient client(front, "127.0.0.1");
  ASSERT_TRUE(client.connect());
  client.send(request_head("GET", "/producao/latest.json", {}));
  const auto reply = client.answer();
  EXPECT_EQ(reply.status, 204);
  // The timeout announced to the client is the configured one, in seconds.
  EXPECT_EQ(reply.header("Keep-Alive"), "timeout=1");
  // The limit is well above the 1 s setting, so a slow machine does not fail the test.
  EXPECT_TRUE(client.closed_within(std::chrono::seconds(10)));
}

TEST(FrontLimits, OnlyTls12AndLaterWithForwardSecretAeadSuitesAreTaken) {
  Front front;
  struct Case {
    const char* what;
    int version;
    const char* ciphers;
    bool taken;
  };
  // The old versions and the SHA-1 suite need security level 0 on the client, or OpenSSL could
  // refuse to offer them and the server would never be asked.
  const std::vector<Case> cases = {
      {"TLS 1.0", TLS1_VERSION, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.1", TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.2 CBC with SHA-1", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0", false},
      {"TLS 1.2 CBC with SHA-384", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA384", false},
      {"TLS 1.2 AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 AES-256-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"TLS 1.2 ChaCha20-Poly1305", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"TLS 1.3", TLS1_3_VERSION, "DEFAULT", true},
  };
  for (const auto& c : cases) {
    TlsClient client(front, "127.0.0.1", [&c](SSL_CTX* ctx) {
      SSL_CTX_set_security_level(ctx, 0);
      // With the lowest and highest version equal, the client offers exactly one and cannot settle
      // on another.
      SSL_CTX_set_min_proto_version(ctx, c.version);
      SSL_CTX_set_max_proto_version(ctx, c.version);
      // This list governs TLS 1.2 and older; OpenSSL keeps the TLS 1.3 suites in a separate
      // setting.
      SSL_CTX_set_cipher_list(ctx, c.ciphers);
    });
    ASSERT_EQ(client.connect(), c.taken) << c.what;
    if (!c.taken) continue;
    // Checks the version agreed on, not just that some handshake succeeded.
    EXPECT_EQ(SSL_version(client.stream().native_handle()), c.version) << c.what;
    client.send(request_head("GET", "/producao/latest.json", {}));
    EXPECT_EQ(client.answer().status, 204) << c.what;
  }
  EXPECT_TRUE(has_line(front.log_lines(), "127.0.0.1 closed: TLS handshake refused"));
}

TEST(FrontLimits, ALogLineTakesNoControlCharacterFromTheRequest) {
  Front front;
  // Once decoded, the path holds a line feed and an escape character. Written as they are, the
  // first would begin what looks like a new log entry.
  EXPECT_EQ(front.request("GET", "/rest/v1/x%0A2027-01-01T00:00:00Z%20vexul-cloud:%20forged%1B[2J").status, 404);
  // A tab is allowed inside a header value, so it reaches the server unencoded, and the refusal
  // logs the encoding's name.
  EXPECT_EQ(front.request("POST", "/rest/v1/rpc/x", "{}", {{"Content-Encoding", "x\tgzip"}}).status, 415);
  const auto lines = front.log_lines();
  // With no lines at all the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
      return c == '\n' || c == '\r' || c == '\t' || c == 0x1b;
    })) << line;
  }
  // The line feed and the escape character each appear as a question mark, and the request stays
  // on one line.
  EXPECT_TRUE(has_line(lines, "127.0.0.1 GET /rest/v1/x?2027-01-01T00:00:00Z vexul-cloud: forged?[2J 404 "));
}

TEST(FrontLimits, TheLimitsAreSettingsCheckedWhenRead) {
  const auto dir = temporary_folder("vexul-limits");
  const auto file = dir / "cloud.json";
  const auto read = [&](json members) {
    // The database is added to each document so that a refusal can only come from the member being
    // tried. The parameter is a copy, so the caller's value is untouched.
    members["database"] = "host=/nowhere dbname=vexul";
    // The temporary stream closes here, so load_settings reads a complete file; each call
    // overwrites the one before.
    std::ofstream(file) << members.dump();
    return load_settings(file);
  };
  const Settings defaults = read(json::object());
  EXPECT_EQ(defaults.request_head_seconds, 10);
  EXPECT_EQ(defaults.keep_alive_seconds, 5);
  EXPECT_EQ(defaults.transfer_idle_seconds, 30);
  EXPECT_EQ(defaults.max_connections_per_address, 32);
  // Includes both ends of the accepted range: 300 for the keep-alive and 1 for the transfer.
  const Settings given = read({{"request_head_seconds", 3},
                               {"keep_alive_seconds", 300},
                               {"transfer_idle_seconds", 1},
                               {"max_connections_per_address", 500}});
  EXPECT_EQ(given.request_head_seconds, 3);
  EXPECT_EQ(given.keep_alive_seconds, 300);
  EXPECT_EQ(given.transfer_idle_seconds, 1);
  EXPECT_EQ(given.max_connections_per_address, 500);
  // Mostly values one step outside a range: the default head time of 10 is accepted and 11 is not,
  // and 300 is accepted for the keep-alive and 301 is not. The last has the right number in the
  // wrong type, a string.
  const std::vector<std::pair<std::string, json>> refused = {
      {"request_head_seconds", 0},        {"request_head_seconds", 11},          {"keep_alive_seconds", 0},
      {"keep_alive_seconds", 301},        {"transfer_idle_seconds", 0},          {"transfer_idle_seconds", 301},
      {"max_connections_per_address", 0}, {"max_connections_per_address", "32"},
  };
  for (const auto& [name, value] : refused) {
    try {
      read({{name, value}});
      ADD_FAILURE() << name << " = " << value.dump() << " was taken";
    } catch (const std::runtime_error& e) {
      // The message must name the setting, so that whoever edits the file knows which one to
      // correct.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vexul::cloud_server::testing
