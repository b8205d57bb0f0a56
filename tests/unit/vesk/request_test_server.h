// A loopback HTTP(S) server for the request-core, credential and client
// tests: cpp-httplib in-process on a free port. It records every request
// (method, path, raw query, headers, body, the client's remote port) and
// answers with a canned reply or a reply computed by a handler.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/process.h"

namespace orvo::testing {

struct Recorded {
  std::string method, path, query, body, version;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  int remote_port = -1;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct Canned {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
};

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files
// in a fresh temporary folder.
struct TestCert {
  std::string dir, cert_file, key_file;
  TestCert() {
    char tmpl[] = "/tmp/orvo-cert-XXXXXX";
    dir = mkdtemp(tmpl);
    cert_file = dir + "/cert.pem";
    key_file = dir + "/key.pem";
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, key, EVP_sha256());
    FILE* f = fopen(cert_file.c_str(), "w");
    PEM_write_X509(f, x);
    fclose(f);
    f = fopen(key_file.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
  }
  ~TestCert() { std::filesystem::remove_all(dir); }
};

class LoopbackServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate.
  explicit LoopbackServer(const TestCert* cert = nullptr) {
    if (cert)
      server_ = std::make_unique<httplib::SSLServer>(cert->cert_file.c_str(), cert->key_file.c_str());
    else
      server_ = std::make_unique<httplib::Server>();
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      Recorded r;
      r.method = req.method;
      r.path = req.path;
      auto q = req.target.find('?');
      r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
      r.body = req.body;
      r.version = req.version;
      for (const auto& [k, v] : req.headers)
        if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
          r.headers.emplace(k, v);
      r.remote_port = req.remote_port;
      Canned c;
      {
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(r);
        c = handler_ ? Canned{} : canned_;
      }
      if (handler_) c = handler_(r);
      res.status = c.status;
      for (const auto& [k, v] : c.headers) res.set_header(k, v);
      if (!c.body.empty()) res.set_content(c.body, c.content_type.c_str());
    };
    server_->Get(".*", record);
    server_->Post(".*", record);
    server_->Put(".*", record);
    server_->Patch(".*", record);
    server_->Delete(".*", record);
    server_->Options(".*", record);
    // Idle keep-alive connections hold the server's stop for this long.
    server_->set_keep_alive_timeout(1);
    server_->set_keep_alive_max_count(100000);
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  void Answer(Canned c) {
    std::lock_guard<std::mutex> l(mu_);
    canned_ = std::move(c);
  }
  // Set before the first request; runs on the server's threads.
  void Handle(std::function<Canned(const Recorded&)> h) { handler_ = std::move(h); }

  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  Recorded last() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.empty() ? Recorded{} : requests_.back();
  }
  size_t count() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.size();
  }
  // Distinct client connections seen (by remote port).
  size_t connections() const {
    std::lock_guard<std::mutex> l(mu_);
    std::set<int> ports;
    for (const auto& r : requests_) ports.insert(r.remote_port);
    return ports.size();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  Canned canned_;
  std::function<Canned(const Recorded&)> handler_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A free loopback TCP port (bound and released).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A daemon run for one test, and the wait for its port (tests/support).
using ChildProcess = testsupport::Daemon;
inline bool WaitForPort(int port) { return testsupport::WaitForLoopbackPort(port); }

}  // namespace orvo::testing
