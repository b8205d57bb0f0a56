// orvo-emulator: a local server of the orvo API for running, demonstrating, testing
// and benchmarking orvocli on one machine.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "app.h"
#include "connections.h"
#include "server.h"
#include "tls.h"

using namespace orvo::emu;

static const char* kUsage =
    "usage: orvo-emulator --data DIR [--listen 127.0.0.1:PORT] [--tls-listen 127.0.0.1:PORT]\n"
    "                     [--domain-id ID] [--access-key-id ID --access-key-secret-file PATH]\n"
    "                     [--sts-access-key-id ID --sts-access-key-secret-file PATH --sts-security-token-file PATH]\n"
    "                     [--page-size N] [--part-size BYTES] [--link-ttl SECONDS] [--token-ttl SECONDS]\n"
    "                     [--header-timeout SECONDS] [--keep-alive-timeout SECONDS]\n"
    "                     [--max-connections N] [--max-client-connections N]\n"
    "secrets: --access-key-secret-file PATH, or $ORVO_EMULATOR_ACCESS_KEY_SECRET, or --access-key-secret SECRET\n"
    "         (likewise --sts-access-key-secret-file / $ORVO_EMULATOR_STS_ACCESS_KEY_SECRET and\n"
    "         --sts-security-token-file / $ORVO_EMULATOR_STS_SECURITY_TOKEN); a value on the command line\n"
    "         shows in the process list to every local user\n";

static bool SplitHostPort(const std::string& s, std::string* host, int* port) {
  auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  *host = s.substr(0, colon);
  try {
    size_t used = 0;
    *port = std::stoi(s.substr(colon + 1), &used);
    return used == s.size() - colon - 1 && *port >= 0 && *port <= 65535;
  } catch (...) {
    return false;
  }
}

static bool ParseCount(const std::string& s, int64_t min, int64_t max, int64_t* out) {
  try {
    size_t used = 0;
    *out = std::stoll(s, &used);
    return used == s.size() && *out >= min && *out <= max;
  } catch (...) {
    return false;
  }
}

// Reads seconds with an optional fraction ("0.5") into milliseconds.
static bool ParseSeconds(const std::string& s, int64_t min_ms, int64_t max_ms, int64_t* ms) {
  try {
    size_t used = 0;
    double v = std::stod(s, &used);
    *ms = static_cast<int64_t>(v * 1000 + 0.5);
    return used == s.size() && !s.empty() && isdigit(static_cast<unsigned char>(s[0])) && *ms >= min_ms &&
           *ms <= max_ms;
  } catch (...) {
    return false;
  }
}

// Reads a secret from a file: its whole text less one trailing line end.
static bool ReadSecretFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string text((std::istreambuf_iterator<char>(f)), {});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *out = text;
  return !text.empty();
}

// One secret and the three places it may come from. A value on the command line is
// visible to every local user in the process list, so the file and the environment
// come first in the documentation; the option stays for compatibility.
struct SecretSource {
  const char* option;       // --access-key-secret
  const char* env;          // ORVO_EMULATOR_ACCESS_KEY_SECRET
  std::string Options::*field;
  std::string value, file;  // as given on the command line
};

// Settles each secret from its option, its file or its environment variable;
// prints the problem and returns false when two are given or a file cannot be read.
static bool ResolveSecrets(std::vector<SecretSource>& sources, Options* o) {
  for (auto& s : sources) {
    if (!s.value.empty() && !s.file.empty()) {
      std::cerr << "orvo-emulator: give " << s.option << " or " << s.option << "-file, not both\n";
      return false;
    }
    std::string v = s.value;
    if (!s.file.empty() && !ReadSecretFile(s.file, &v)) {
      std::cerr << "orvo-emulator: cannot read a secret from " << s.file << " (" << s.option << "-file)\n";
      return false;
    }
    if (v.empty()) {
      const char* e = getenv(s.env);
      if (e) v = e;
    }
    o->*s.field = v;
  }
  return true;
}

// Reads the command line; prints the problem and returns false on a bad one.
static bool ParseArgs(int argc, char** argv, Options* o) {
  std::vector<SecretSource> secrets = {
      {"--access-key-secret", "ORVO_EMULATOR_ACCESS_KEY_SECRET", &Options::access_key_secret, "", ""},
      {"--sts-access-key-secret", "ORVO_EMULATOR_STS_ACCESS_KEY_SECRET", &Options::sts_key_secret, "", ""},
      {"--sts-security-token", "ORVO_EMULATOR_STS_SECURITY_TOKEN", &Options::sts_security_token, "", ""}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i], v;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      exit(0);
    }
    auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      v = a.substr(eq + 1);
      a = a.substr(0, eq);
    } else if (i + 1 < argc) {
      v = argv[++i];
    } else {
      std::cerr << "orvo-emulator: " << a << " needs a value\n" << kUsage;
      return false;
    }
    bool ok = true;
    SecretSource* secret = nullptr;
    for (auto& src : secrets)
      if (a == src.option || a == std::string(src.option) + "-file") secret = &src;
    if (secret) {
      (a == secret->option ? secret->value : secret->file) = v;
      ok = !v.empty();
    } else if (a == "--data") o->data = v;
    else if (a == "--listen") ok = SplitHostPort(v, &o->listen_host, &o->listen_port);
    else if (a == "--tls-listen") ok = SplitHostPort(v, &o->tls_host, &o->tls_port);
    else if (a == "--domain-id") ok = !v.empty(), o->domain_id = v;
    else if (a == "--access-key-id") o->access_key_id = v;
    else if (a == "--sts-access-key-id") o->sts_key_id = v;
    else if (a == "--page-size") ok = ParseCount(v, 1, 100, &o->page_size);
    else if (a == "--part-size") ok = ParseCount(v, 1, 5368709120LL, &o->part_size);
    else if (a == "--link-ttl") ok = ParseCount(v, 1, 7LL * 24 * 3600, &o->link_ttl);
    else if (a == "--token-ttl") ok = ParseCount(v, 1, 365LL * 24 * 3600, &o->token_ttl);
    else if (a == "--header-timeout") ok = ParseSeconds(v, 50, 3600 * 1000, &o->header_timeout_ms);
    else if (a == "--keep-alive-timeout") ok = ParseSeconds(v, 50, 3600 * 1000, &o->keep_alive_timeout_ms);
    else if (a == "--max-connections") ok = ParseCount(v, 16, 65536, &o->max_connections);
    else if (a == "--max-client-connections") ok = ParseCount(v, 1, 65536, &o->max_client_connections);
    else {
      std::cerr << "orvo-emulator: unknown option " << a << "\n" << kUsage;
      return false;
    }
    if (!ok) {
      std::cerr << "orvo-emulator: bad value for " << a << ": " << v << "\n";
      return false;
    }
  }
  if (o->data.empty()) {
    std::cerr << "orvo-emulator: --data is required\n" << kUsage;
    return false;
  }
  if (!ResolveSecrets(secrets, o)) return false;
  if (o->access_key_id.empty() != o->access_key_secret.empty()) {
    std::cerr << "orvo-emulator: give --access-key-id and its secret together\n";
    return false;
  }
  bool sts_any = !o->sts_key_id.empty() || !o->sts_key_secret.empty() || !o->sts_security_token.empty();
  bool sts_all = !o->sts_key_id.empty() && !o->sts_key_secret.empty() && !o->sts_security_token.empty();
  if (sts_any && !sts_all) {
    std::cerr << "orvo-emulator: the temporary key needs all of --sts-access-key-id, its secret "
                 "and its security token\n";
    return false;
  }
  return true;
}

// Fills a fresh data folder: the superadmin, its drive "1", and the secrets that are
// made once per folder (link secret, and the key pair when none is given).
static void Prepare(App& app) {
  auto lk = app.db.Lock();
  Txn t(app.db);
  if (!app.db.GetMeta("seeded")) {
    InsertUser(app, "superadmin", "superadmin", "superadmin");
    std::string id = InsertDrive(app, "superadmin", "superadmin", "superadmin", "", -1, "normal", "enabled", "",
                                 "none");
    Query q(app.db, "UPDATE users SET default_drive_id = ?1 WHERE user_id = 'superadmin'");
    q.Bind(1, id).Run();
    app.db.SetMeta("seeded", "1");
  }
  auto secret = app.db.GetMeta("link_secret");
  if (!secret) {
    secret = RandomHex(32);
    app.db.SetMeta("link_secret", *secret);
  }
  app.link_secret = *secret;
  if (app.opt.access_key_id.empty()) {
    auto id = app.db.GetMeta("access_key_id");
    auto key = app.db.GetMeta("access_key_secret");
    if (!id || !key) {
      id = "EMU" + RandomHex(8);
      key = RandomHex(20);
      app.db.SetMeta("access_key_id", *id);
      app.db.SetMeta("access_key_secret", *key);
    }
    app.opt.access_key_id = *id;
    app.opt.access_key_secret = *key;
  }
  t.Commit();
}

// Every change writes or links new content first, commits, then removes what is no
// longer referred to; a hard kill between the steps leaves only files that no record
// refers to, removed here before the server serves.
static void SweepContent(App& app) {
  std::set<std::string> blobs, parts;
  {
    auto lk = app.db.Lock();
    Query s(app.db, "SELECT blob FROM segments");
    while (s.Next()) blobs.insert(s.Text(0));
    Query p(app.db, "SELECT blob FROM parts");
    while (p.Next()) parts.insert(p.Text(0));
  }
  if (int removed = app.blobs.Sweep(blobs, parts)) {
    std::cout << "orvo-emulator: removed " << removed << " content files that no record refers to" << std::endl;
  }
}

static std::string ShellValue(const std::string& v) {
  bool plain = !v.empty();
  for (char ch : v)
    if (!isalnum(static_cast<unsigned char>(ch)) && !strchr("_./:-@+,", ch)) plain = false;
  if (plain) return v;
  std::string out = "'";
  for (char ch : v) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// Writes DIR/emulator.env whole (temporary file, then rename), readable by its owner only.
static void WriteEnv(const App& app, const std::string& endpoint, const std::string& tls_endpoint,
                     const std::string& cert) {
  std::vector<std::pair<std::string, std::string>> vars = {
      {"ORVO_DOMAIN_ID", app.opt.domain_id},      {"ORVO_ACCESS_KEY_ID", app.opt.access_key_id},
      {"ORVO_ACCESS_KEY_SECRET", app.opt.access_key_secret}, {"ORVO_PROTOCOL", "http"},
      {"ORVO_ENDPOINT", endpoint},                {"ORVO_TARGET_HOST", endpoint}};
  if (!tls_endpoint.empty()) {
    vars.emplace_back("ORVO_AUTH_HOST", tls_endpoint);
    vars.emplace_back("SSL_CERT_FILE", cert);
  }
  std::string path = app.opt.data + "/emulator.env", tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::trunc);
    chmod(tmp.c_str(), 0600);
    for (const auto& [k, v] : vars) f << k << "=" << ShellValue(v) << "\n";
    if (!f) throw std::runtime_error("cannot write " + tmp);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

static std::string HostPort(const std::string& host, int port) {
  std::string h = host == "0.0.0.0" || host.empty() ? "127.0.0.1" : host;
  return h + ":" + std::to_string(port);
}

int main(int argc, char** argv) {
  // Signals are taken by one waiting thread; no other thread (the App starts some)
  // ever sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Requests allocate and free buffers of up to a few MiB (listing pages, part
  // buffers) on many threads; by default the allocator hands such memory back to the
  // system after each one (madvise, with a TLB flush on every core) and faults it in
  // again, which cost a sixth of a listing's time. Keep it.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  App app;
  if (!ParseArgs(argc, argv, &app.opt)) return 2;
  // Each connection holds a descriptor, and over the caps up to four times as many
  // wait for their 503: take all the descriptors allowed, not the usual 1024.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  umask(077);  // the data folder holds the key pair, the link secret and content: owner only

  try {
    if (mkdir(app.opt.data.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot create " + app.opt.data + ": " + strerror(errno));
    }
    app.db.Open(app.opt.data + "/meta.db");
    app.blobs.Open(app.opt.data);
    SweepContent(app);
    Prepare(app);

    ConnectionLimits limits;
    limits.header_ms = app.opt.header_timeout_ms;
    limits.keep_alive_ms = app.opt.keep_alive_timeout_ms;
    limits.max_connections = static_cast<int>(app.opt.max_connections);
    limits.max_client_connections = static_cast<int>(app.opt.max_client_connections);
    ConnectionHub hub(limits);
    Router router(app);
    PlainListener plain(hub);
    router.Install(plain);
    int port = app.opt.listen_port == 0 ? plain.bind_to_any_port(app.opt.listen_host)
                                        : (plain.bind_to_port(app.opt.listen_host, app.opt.listen_port)
                                               ? app.opt.listen_port
                                               : -1);
    if (port <= 0) throw std::runtime_error("cannot listen on " + app.opt.listen_host + ":" +
                                            std::to_string(app.opt.listen_port));
    plain.Listening();
    std::string endpoint = HostPort(app.opt.listen_host, port);
    app.base_url = "http://" + endpoint;

    std::unique_ptr<TlsListener> tls;
    std::string tls_endpoint, cert;
    if (app.opt.tls_port >= 0) {
      TlsFiles files = EnsureCertificate(app.opt.data);
      cert = files.cert;
      tls = std::make_unique<TlsListener>(hub, files.cert.c_str(), files.key.c_str());
      if (!tls->is_valid()) throw std::runtime_error("cannot load the TLS certificate in " + app.opt.data + "/tls");
      router.Install(*tls);
      int tport = app.opt.tls_port == 0 ? tls->bind_to_any_port(app.opt.tls_host)
                                        : (tls->bind_to_port(app.opt.tls_host, app.opt.tls_port) ? app.opt.tls_port
                                                                                                 : -1);
      if (tport <= 0) throw std::runtime_error("cannot listen on " + app.opt.tls_host + ":" +
                                               std::to_string(app.opt.tls_port));
      tls->Listening();
      tls_endpoint = HostPort(app.opt.tls_host, tport);
    }

    std::thread plain_thread([&] { plain.listen_after_bind(); });
    std::thread tls_thread;
    if (tls) tls_thread = std::thread([&] { tls->listen_after_bind(); });
    while (!plain.is_running() || (tls && !tls->is_running())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    WriteEnv(app, endpoint, tls_endpoint, cert);
    std::cout << "orvo-emulator: listening on http://" << endpoint << std::endl;
    if (tls) std::cout << "orvo-emulator: listening on https://" << tls_endpoint << std::endl;
    std::cout << "orvo-emulator: data in " << app.opt.data << ", settings in " << app.opt.data << "/emulator.env"
              << std::endl;

    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      plain.stop();
      if (tls) tls->stop();
      hub.Stop();
    });
    plain_thread.join();
    if (tls_thread.joinable()) tls_thread.join();
    // A listener that ended on its own (not by a signal) also ends the program.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    app.db.Close();
    std::cout << "orvo-emulator: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "orvo-emulator: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
