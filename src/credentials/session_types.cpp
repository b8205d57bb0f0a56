#include "credentials/session_types.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "credentials/provider_settings.h"
#include "credentials/signed_query.h"

namespace orvo::credentials {

namespace {

// The text values of `keys` in `obj`; a missing key reads as empty, a value
// of another JSON type is a decoding failure.
void ReadTexts(const nlohmann::json& obj, std::initializer_list<std::pair<const char*, std::string*>> keys) {
  if (!obj.is_object()) throw std::runtime_error("type must be object, but is " + std::string(obj.type_name()));
  for (auto [key, out] : keys)
    if (auto it = obj.find(key); it != obj.end() && !it->is_null()) *out = it->get<std::string>();
}

std::map<std::string, std::string> QueryHeaders(const std::string& host) {
  return {{"Host", host}, {"Accept-Encoding", "identity"}};
}

}  // namespace

Result<SessionCredentialBase::Renewal> InstanceRoleCredential::renew() {
  const std::string prefix = "refresh Instance sts token err: ";
  const std::string base = MetadataCredentialsURL();
  if (RoleName.empty()) {
    auto [name, err] = doAction("GET", base, {}, runtime_);
    if (err) return {{}, Error::New(prefix + err.text())};
    RoleName = name;
  }
  auto [body, err] = doAction("GET", base + RoleName, {}, runtime_);
  if (err) return {{}, Error::New(prefix + err.text())};

  std::string code, expiration;
  SessionCredential s;
  try {
    ReadTexts(nlohmann::json::parse(body), {{"Code", &code},
                                            {"AccessKeyId", &s.AccessKeyId},
                                            {"AccessKeySecret", &s.AccessKeySecret},
                                            {"SecurityToken", &s.SecurityToken},
                                            {"Expiration", &expiration}});
  } catch (const std::exception& e) {
    return {{}, Error::New(prefix + "Json Unmarshal fail: " + JsonErrorText(e))};
  }
  if (code != "Success") return {{}, Error::New(prefix + "Code is not Success")};
  auto expiry = ParseExpiration(expiration);
  if (s.AccessKeyId.empty() || s.AccessKeySecret.empty() || s.SecurityToken.empty() || !expiry)
    return {{}, Error::New(fmt::format("{}AccessKeyId: {}, AccessKeySecret: {}, SecurityToken: {}, Expiration: {}", prefix,
                                       s.AccessKeyId, PresenceText(s.AccessKeySecret),
                                       PresenceText(s.SecurityToken), expiration))};
  return {{s, *expiry}, Error()};
}

RoleArnCredential::RoleArnCredential(const Config& config, Runtime runtime)
    : AccessKeyId(config.AccessKeyId.value_or("")),
      AccessKeySecret(config.AccessKeySecret.value_or("")),
      RoleArn(config.RoleArn.value_or("")),
      RoleSessionName(config.RoleSessionName.value_or("")),
      RoleSessionExpiration(config.RoleSessionExpiration.value_or(0)),
      Policy(config.Policy.value_or("")),
      runtime_(std::move(runtime)) {}

Result<SessionCredentialBase::Renewal> RoleArnCredential::renew() {
  const std::string prefix = "refresh RoleArn sts token err: ";
  auto [duration, derr] =
      SessionDuration(RoleSessionExpiration, "[InvalidParam]:Assume Role session duration should be in the range of 15min - 1Hr");
  if (derr) return {{}, derr};
  QueryParams q{{"AccessKeyId", AccessKeyId},
                {"Action", "AssumeRole"},
                {"Format", "JSON"},
                {"DurationSeconds", std::to_string(duration)},
                {"RoleArn", RoleArn},
                {"RoleSessionName", RoleSessionName},
                {"SignatureMethod", "HMAC-SHA1"},
                {"SignatureVersion", "1.0"},
                {"Version", "2015-04-01"},
                {"Timestamp", QueryTimestamp()},
                {"SignatureNonce", QueryNonce()}};
  if (!Policy.empty()) q["Policy"] = Policy;
  q["Signature"] = SignQueryHmacSha1(QueryStringToSign("GET", q), AccessKeySecret);
  const std::string host = StsHost();
  auto [body, err] = doAction("GET", QueryURL("https", host, q), QueryHeaders(host), runtime_);
  if (err) return {{}, Error::New(prefix + err.text())};

  std::string expiration;
  SessionCredential s;
  bool found = false;
  try {
    auto doc = nlohmann::json::parse(body);
    if (!doc.is_object()) ReadTexts(doc, {});
    if (auto it = doc.find("Credentials"); it != doc.end() && !it->is_null()) {
      found = true;
      ReadTexts(*it, {{"AccessKeyId", &s.AccessKeyId},
                      {"AccessKeySecret", &s.AccessKeySecret},
                      {"SecurityToken", &s.SecurityToken},
                      {"Expiration", &expiration}});
    }
  } catch (const std::exception& e) {
    return {{}, Error::New(prefix + "Json.Unmarshal fail: " + JsonErrorText(e))};
  }
  if (!found) return {{}, Error::New(prefix + "Credentials is empty")};
  auto expiry = ParseExpiration(expiration);
  if (s.AccessKeyId.empty() || s.AccessKeySecret.empty() || s.SecurityToken.empty() || !expiry)
    return {{}, Error::New(fmt::format("{}AccessKeyId: {}, AccessKeySecret: {}, SecurityToken: {}, Expiration: {}", prefix,
                                       s.AccessKeyId, PresenceText(s.AccessKeySecret),
                                       PresenceText(s.SecurityToken), expiration))};
  return {{s, *expiry}, Error()};
}

Result<SessionCredentialBase::Renewal> RsaKeyPairCredential::renew() {
  const std::string prefix = "refresh KeyPair err: ";
  auto [duration, derr] =
      SessionDuration(SessionExpiration, "[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr");
  if (derr) return {{}, derr};
  QueryParams q{{"AccessKeyId", PublicKeyId},
                {"Action", "GenerateSessionAccessKey"},
                {"Format", "JSON"},
                {"DurationSeconds", std::to_string(duration)},
                {"SignatureMethod", "SHA256withRSA"},
                {"SignatureType", "PRIVATEKEY"},
                {"SignatureVersion", "1.0"},
                {"Version", "2015-04-01"},
                {"Timestamp", QueryTimestamp()},
                {"SignatureNonce", QueryNonce()}};
  // A key that cannot sign fails here, before anything is sent.
  auto [signature, serr] = SignQueryRsaSha256(QueryStringToSign("GET", q), PrivateKey);
  if (serr) return {{}, serr};
  q["Signature"] = signature;
  const std::string host = runtime_.Host.empty() ? StsHost() : runtime_.Host;
  auto [body, err] = doAction("GET", QueryURL("https", host, q), QueryHeaders(host), runtime_);
  if (err) return {{}, Error::New(prefix + err.text())};

  std::string expiration;
  SessionCredential s;
  bool found = false;
  try {
    auto doc = nlohmann::json::parse(body);
    if (!doc.is_object()) ReadTexts(doc, {});
    if (auto it = doc.find("SessionAccessKey"); it != doc.end() && !it->is_null()) {
      found = true;
      ReadTexts(*it, {{"SessionAccessKeyId", &s.AccessKeyId},
                      {"SessionAccessKeySecret", &s.AccessKeySecret},
                      {"Expiration", &expiration}});
    }
  } catch (const std::exception& e) {
    return {{}, Error::New(prefix + "Json Unmarshal fail: " + JsonErrorText(e))};
  }
  if (!found) return {{}, Error::New(prefix + "SessionAccessKey is empty")};
  auto expiry = ParseExpiration(expiration);
  if (s.AccessKeyId.empty() || s.AccessKeySecret.empty() || !expiry)
    return {{}, Error::New(fmt::format("{}SessionAccessKeyId: {}, SessionAccessKeySecret: {}, Expiration: {}", prefix,
                                       s.AccessKeyId, PresenceText(s.AccessKeySecret), expiration))};
  return {{s, *expiry}, Error()};
}

Result<std::string> ReadPrivateKeyFile(const std::string& path) {
  auto fail = [&](const char* op) {
    return Result<std::string>{
        "", Error::New(fmt::format("InvalidPath: Can not open PrivateKeyFile, err is {} {}: {}", op, path,
                                   std::strerror(errno)))};
  };
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f) return fail("open");
  std::string key;
  char* buf = nullptr;
  size_t cap = 0;
  errno = 0;
  for (ssize_t n; (n = getline(&buf, &cap, f.get())) >= 0;) {
    std::string line(buf, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("----", 0) == 0) continue;
    key += line + "\n";
  }
  std::free(buf);
  // A folder opens but cannot be read.
  if (std::ferror(f.get())) return fail("read");
  return {key, Error()};
}

}  // namespace orvo::credentials
