#include "credentials/signed_query.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "credentials/signer.h"
#include "tools/digest.h"
#include "vesk/request.h"
#include "vesk/util.h"

namespace orvo::credentials {

namespace {

// Stepping past the inserted text keeps a replacement from being searched again. The text in from
// must not be empty, or the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

std::string EncodeParams(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += vesk::FormEscape(k) + "=" + vesk::FormEscape(v);
  }
  return out;
}

// Reports the oldest queued error and clears the rest, so that a later failure on this thread does
// not pick up a leftover. The fallback serves when OpenSSL queued nothing.
std::string OpenSslError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// DEBUG is a comma-separated list whose items must match exactly: "http,credential" switches
// tracing on, "credentials" or "http, credential" does not.
bool ReadDebugSwitch() {
  const char* d = std::getenv("DEBUG");
  if (!d) return false;
  std::stringstream ss(d);
  for (std::string item; std::getline(ss, item, ',');)
    if (item == "credential") return true;
  return false;
}

std::atomic<bool> g_debug{ReadDebugSwitch()};

template <class... Args>
void Trace(fmt::format_string<Args...> f, Args&&... args) {
  if (CredentialDebugEnabled()) vesk::TraceLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace

// Relaxed order is enough because the flag guards no other data; a thread may merely notice a
// reload a little late.
bool CredentialDebugEnabled() { return g_debug.load(std::memory_order_relaxed); }
void ReloadCredentialDebugSwitch() { g_debug = ReadDebugSwitch(); }

std::string QueryStringToSign(const std::string& method, const QueryParams& params) {
  std::string canonical = EncodeParams(params);
  // In form encoding a space is "+" and a literal plus is "%2B", so this touches spaces only. The
  // three replacements apply to the signed text alone; the URL keeps the form encoding.
  ReplaceAll(canonical, "+", "%20");
  ReplaceAll(canonical, "*", "%2A");
  ReplaceAll(canonical, "%7E", "~");
  // The query is escaped a second time, turning its "&" into "%26" and its "=" into "%3D", so they
  // cannot be confused with the separators between method, path and query. "%2F" is the escaped
  // path "/".
  return method + "&%2F&" + vesk::FormEscape(canonical);
}

std::string SignQueryHmacSha1(const std::string& stringToSign, const std::string& secret) {
  // The "&" is part of the HMAC key; signing with the bare secret would give a different
  // signature.
  return GetSignature(stringToSign, secret + "&");
}

Result<std::string> SignQueryRsaSha256(const std::string& stringToSign, const std::string& privateKey) {
  // Base64 with line breaks, as the key file holds it.
  std::string der(privateKey.size(), '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> dctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
  EVP_DecodeInit(dctx.get());
  int n = 0, tail = 0;
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (EVP_DecodeUpdate(dctx.get(), out, &n, reinterpret_cast<const unsigned char*>(privateKey.data()),
                       static_cast<int>(privateKey.size())) < 0 ||
      EVP_DecodeFinal(dctx.get(), out + n, &tail) < 0)
    return {"", Error::New("illegal base64 data in the private key")};
  der.resize(static_cast<size_t>(n + tail));

  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), PKCS8_PRIV_KEY_INFO_free);
  if (!p8) return {"", Error::New(OpenSslError("the private key is not in PKCS #8 form"))};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(p8.get()), EVP_PKEY_free);
  if (!key) return {"", Error::New(OpenSslError("the private key is not in PKCS #8 form"))};
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return {"", Error::New("the private key is not an RSA key")};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(stringToSign.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data, stringToSign.size()) != 1)
    return {"", Error::New(OpenSslError("RSA signing failed"))};
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, data, stringToSign.size()) != 1)
    return {"", Error::New(OpenSslError("RSA signing failed"))};
  return {tools::Base64(std::string_view(sig.data(), len)), Error()};
}

std::string QueryTimestamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string QueryNonce() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The nonce only has to be unique; fall back to the clock and a counter.
    static std::atomic<uint64_t> counter{0};
    uint64_t a = static_cast<uint64_t>(std::time(nullptr)), c = ++counter;
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(a >> (8 * i)), b[8 + i] = static_cast<unsigned char>(c >> (8 * i));
  }
  // Sets the version 4 and variant bits of a UUID: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
  // becomes 0xbf. The text is 32 hex digits without hyphens.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

Result<int64_t> SessionDuration(int64_t expiration, const char* rangeMessage) {
  // Zero or less stands for "not set" and gives one hour. Otherwise both limits are included: 900
  // and 3600 pass, 899 and 3601 are refused.
  if (expiration < 1) return {3600, Error()};
  if (expiration < 900 || expiration > 3600) return {0, Error::New(rangeMessage)};
  return {expiration, Error()};
}

std::string QueryURL(const std::string& scheme, const std::string& host, const QueryParams& params) {
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower + "://" + host + "/?" + EncodeParams(params);
}

Result<std::string> doAction(const std::string& method, const std::string& url,
                             const std::map<std::string, std::string>& headers, const Runtime& runtime) {
  vesk::Request req;
  req.Method = method;
  std::string rest = url;
  if (auto pos = rest.find("://"); pos != std::string::npos) {
    req.Protocol = rest.substr(0, pos);
    rest.erase(0, pos + 3);
  }
  auto slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  std::string uri = slash == std::string::npos ? "/" : rest.substr(slash);
  req.Pathname = uri;
  req.Headers["host"] = host;
  for (const auto& [name, value] : headers) {
    if (value.empty()) continue;
    // Both spellings write the single "host" entry, so no second Host header arises. The local
    // host follows along because noProxy and the trace use it.
    if (name == "Host" || name == "host") req.Headers["host"] = value, host = value;
    else req.Headers[name] = value;
  }

  vesk::RuntimeMap rt;
  rt["readTimeout"] = runtime.ReadTimeout * 1000;
  rt["connectTimeout"] = runtime.ConnectTimeout;
  if (runtime.Proxy.empty()) {
    rt["noProxy"] = host;  // only the runtime's own proxy, never the environment's
  } else {
    rt["httpProxy"] = runtime.Proxy;
    rt["httpsProxy"] = runtime.Proxy;
  }

  Trace("> {} {} {}", method, uri, "HTTP/1.1");
  Trace("> Host: {}", host);
  for (const auto& [name, value] : req.Headers)
    if (name != "host" && value) Trace("> {}: {}", name, vesk::IsSecretHeader(name) ? vesk::MaskSecret(*value) : *value);
  Trace(">");

  auto [resp, err] = vesk::DoRequest(req, &rt);
  if (err) return {"", err};
  auto [body, rerr] = vesk::ReadBody(*resp->Body);
  Trace("< {} {}", "HTTP/1.1", resp->StatusMessage);
  for (const auto& [name, value] : resp->Headers)
    if (value) Trace("< {}: [{}]", name, vesk::IsSecretHeader(name) ? vesk::MaskSecret(*value) : *value);
  Trace("<");
  // Tested only after the trace, so that a body that failed to read still leaves the status and
  // headers in the debug output.
  if (rerr) return {"", rerr};
  // Any status but 200 is an error, other 2xx codes included, and the body goes into its message
  // because it may explain the refusal.
  if (resp->StatusCode != 200)
    return {"", Error::New(fmt::format("httpStatus: {}, message = {}", resp->StatusCode, body))};
  return {body, Error()};
}

}  // namespace orvo::credentials
