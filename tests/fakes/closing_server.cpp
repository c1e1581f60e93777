#include "fakes/closing_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace vexul::testing {

namespace {

SSL_CTX* as_context(void* context) { return static_cast<SSL_CTX*>(context); }

// The value of Content-Length in a request head, names compared without case; 0 when absent.
std::size_t content_length(std::string_view head) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    const auto end = head.find("\r\n", at);
    const auto line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    constexpr std::string_view name = "content-length:";
    if (line.size() > name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
      }
      if (same) return std::stoul(std::string(line.substr(name.size())));
    }
  }
  return 0;
}

}  // namespace

ClosingServer::ClosingServer(std::set<int> dropped) : dropped_(std::move(dropped)) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, ca_.server_certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context, ca_.server_key()) != 1) {
    SSL_CTX_free(context);
    throw std::runtime_error("closing server: TLS context");
  }
  context_ = context;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context);
    throw std::runtime_error("closing server: listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ClosingServer::~ClosingServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);                                              // wakes the accept
  if (const int open = serving_.load(); open >= 0) ::shutdown(open, SHUT_RDWR);  // and a read in progress
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(as_context(context_));
}

cloud_settings::CloudSettings ClosingServer::cloud_settings() const {
  return {"https://127.0.0.1:" + std::to_string(port_), "chave-publica", ca_.ca_pem()};
}

std::vector<ClosingServer::Request> ClosingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ClosingServer::serve() {
  for (int number = 1; !stopping_; ++number) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    serving_ = fd;
    if (!stopping_) serve_connection(fd, number);
    serving_ = -1;
    ::close(fd);
  }
}

void ClosingServer::serve_connection(int fd, int number) {
  SSL* ssl = SSL_new(as_context(context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string pending;
  char buffer[16 * 1024];
  for (;;) {
    // One request: its head, then as many body bytes as it announces.
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) {
        SSL_free(ssl);
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t length = content_length(std::string_view(pending).substr(0, head_end));
    while (pending.size() < head_end + 4 + length) {
      const int got = SSL_read(ssl, buffer, sizeof buffer);
      if (got <= 0) {
        SSL_free(ssl);
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
    Request request{pending.substr(0, pending.find("\r\n")), pending.substr(head_end + 4, length), number};
    pending.erase(0, head_end + 4 + length);
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      drop = dropped_.count(static_cast<int>(requests_.size())) > 0;
    }
    if (drop) break;  // read whole, never answered
    static constexpr std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
    if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) break;
  }
  // Closed without a TLS close notice, as a process that ended would leave it.
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace vexul::testing
