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
  // Throws instead of returning an error, because the callers catch it together with the JSON
  // library's own exceptions. Without this test, find() on an array or a text would simply find
  // nothing and the values would read as empty.
  if (!obj.is_object()) throw std::runtime_error("type must be object, but is " + std::string(obj.type_name()));
  // A JSON null is skipped like a missing key, since get<std::string>() would throw on it.
  for (auto [key, out] : keys)
    if (auto it = obj.find(key); it != obj.end() && !it->is_null()) *out = it->get<std::string>();
}

using TextKeys = std::initializer_list<std::pair<const char*, std::string*>>;

// The object under `member` of a token service answer read into `keys`.
// Absent (or null) gives false; a body that does not decode is the error,
// `unmarshalFail` followed by the decoder's text.
Result<bool> DecodeMember(const std::string& body, const char* member, TextKeys keys,
                          const std::string& unmarshalFail) {
  try {
    auto doc = nlohmann::json::parse(body);
    // The empty key list reads nothing; the call is there to throw the "type must be object"
    // error, so that an answer such as [] is a decoding failure and not an absent member.
    if (!doc.is_object()) ReadTexts(doc, {});
    auto it = doc.find(member);
    if (it == doc.end() || it->is_null()) return {false, Error()};
    // A member that is present but not an object throws here too, and so is reported with
    // unmarshalFail instead of as false.
    ReadTexts(*it, keys);
    return {true, Error()};
  } catch (const std::exception& e) {
    return {false, Error::New(unmarshalFail + JsonErrorText(e))};
  }
}

// The parameters every token service query carries.
QueryParams CommonParams(int64_t duration) {
  // Built anew for each renewal, so every query carries its own timestamp and nonce. Both are in
  // the map before signing and are therefore covered by the signature.
  return {{"Format", "JSON"},
          {"DurationSeconds", std::to_string(duration)},
          {"SignatureVersion", "1.0"},
          {"Version", "2015-04-01"},
          {"Timestamp", QueryTimestamp()},
          {"SignatureNonce", QueryNonce()}};
}

// Sends a signed query to the token service; a failure carries the prefix.
Result<std::string> SendQuery(const QueryParams& q, const std::string& host, const Runtime& runtime,
                              const std::string& prefix) {
  auto [body, err] =
      doAction("GET", QueryURL("https", host, q), {{"Host", host}, {"Accept-Encoding", "identity"}}, runtime);
  if (err) return {"", Error::Wrap(err, prefix + err.text())};
  return {body, Error()};
}

}  // namespace

Result<SessionCredentialBase::Renewal> InstanceRoleCredential::renew() {
  const std::string prefix = "refresh Instance sts token err: ";
  const std::string base = MetadataCredentialsURL();
  if (RoleName.empty()) {
    auto [name, err] = doAction("GET", base, {}, runtime_);
    if (err) return {{}, Error::Wrap(err, prefix + err.text())};
    RoleName = name;
  }
  auto [body, err] = doAction("GET", base + RoleName, {}, runtime_);
  if (err) return {{}, Error::Wrap(err, prefix + err.text())};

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

// Copies the settings without checking them. An unset RoleSessionExpiration becomes 0, for which
// SessionDuration later picks one hour.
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
  // The duration is checked at renewal, not at construction, so a bad one such as 600 surfaces
  // from the first key getter, before any request is made.
  auto [duration, derr] =
      SessionDuration(RoleSessionExpiration, "[InvalidParam]:Assume Role session duration should be in the range of 15min - 1Hr");
  if (derr) return {{}, derr};
  QueryParams q = CommonParams(duration);
  // insert() leaves keys that already exist alone, so a name also used in CommonParams would keep
  // the common value; the names here do not overlap with those.
  q.insert({{"AccessKeyId", AccessKeyId},
            {"Action", "AssumeRole"},
            {"RoleArn", RoleArn},
            {"RoleSessionName", RoleSessionName},
            {"SignatureMethod", "HMAC-SHA1"}});
  // Optional parameters must join the map before the next statement, because the signature covers
  // everything in it.
  if (!Policy.empty()) q["Policy"] = Policy;
  // Since C++17 the right side of an assignment is evaluated first, so the text is signed while q
  // has no "Signature" entry. Inserting the entry earlier would make it part of the signed text.
  q["Signature"] = SignQueryHmacSha1(QueryStringToSign("GET", q), AccessKeySecret);
  auto [body, err] = SendQuery(q, StsHost(), runtime_, prefix);
  if (err) return {{}, err};

  std::string expiration;
  SessionCredential s;
  auto [found, jerr] = DecodeMember(body, "Credentials",
                                    {{"AccessKeyId", &s.AccessKeyId},
                                     {"AccessKeySecret", &s.AccessKeySecret},
                                     {"SecurityToken", &s.SecurityToken},
                                     {"Expiration", &expiration}},
                                    prefix + "Json.Unmarshal fail: ");
  if (jerr) return {{}, jerr};
  // Separates an answer that is valid JSON but lacks the member from one that does not decode,
  // which was handled just above.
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
  QueryParams q = CommonParams(duration);
  q.insert({{"AccessKeyId", PublicKeyId},
            {"Action", "GenerateSessionAccessKey"},
            {"SignatureMethod", "SHA256withRSA"},
            {"SignatureType", "PRIVATEKEY"}});
  // A key that cannot sign fails here, before anything is sent.
  auto [signature, serr] = SignQueryRsaSha256(QueryStringToSign("GET", q), PrivateKey);
  if (serr) return {{}, serr};
  q["Signature"] = signature;
  // A Host in the runtime settings takes the place of the token service's host, both in the URL
  // and in the Host header.
  auto [body, err] = SendQuery(q, runtime_.Host.empty() ? StsHost() : runtime_.Host, runtime_, prefix);
  if (err) return {{}, err};

  std::string expiration;
  SessionCredential s;
  // This answer is read for a key pair and an expiry only. SecurityToken stays empty,
  // GetSecurityToken() returns that empty text, and the completeness check below leaves it out.
  auto [found, jerr] = DecodeMember(body, "SessionAccessKey",
                                    {{"SessionAccessKeyId", &s.AccessKeyId},
                                     {"SessionAccessKeySecret", &s.AccessKeySecret},
                                     {"Expiration", &expiration}},
                                    prefix + "Json Unmarshal fail: ");
  if (jerr) return {{}, jerr};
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
  // The deleter closes the file on each way out of the function and is not called when fopen
  // returned null.
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "r"), std::fclose);
  if (!f) return fail("open");
  std::string key;
  char* buf = nullptr;
  size_t cap = 0;
  errno = 0;
  // getline allocates buf and enlarges it as needed across calls, so a single free after the loop
  // is enough. It returns -1 at the end of the file as well as on a read failure; ferror tells
  // them apart afterwards.
  for (ssize_t n; (n = getline(&buf, &cap, f.get())) >= 0;) {
    // Both line end characters are stripped and one "\n" is put back, so "abc\r\n" and "abc\n"
    // give the same key text, as does a last line without a line end.
    std::string line(buf, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // rfind limited to position 0 is a prefix test; it drops the BEGIN and END lines of a PEM file
    // and keeps the Base64 between them.
    if (line.rfind("----", 0) == 0) continue;
    key += line + "\n";
  }
  std::free(buf);
  // A folder opens but cannot be read.
  if (std::ferror(f.get())) return fail("read");
  return {key, Error()};
}

}  // namespace orvo::credentials
