#include "credentials/providers.h"

#include <ini.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>

namespace orvo::credentials {

namespace {

// Keeps unset and empty apart: unset gives nullopt, empty gives an empty text. The providers
// depend on this, since an unset variable can mean "not configured" where an empty one is an
// error.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

using IniSection = std::map<std::string, std::string>;
using IniFile = std::map<std::string, IniSection>;

// Parser callback, run for each name and value. A key repeated within a section overwrites the
// earlier value, and the nonzero return tells the parser that the pair was accepted.
int OnIniValue(void* user, const char* section, const char* name, const char* value) {
  (*static_cast<IniFile*>(user))[section][name] = value;
  return 1;
}

Result<IniFile> ReadIni(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {{}, Error::New(fmt::format("open {}: {}", path, std::strerror(errno)), tools::KindOfErrno(errno))};
  IniFile ini;
  int rc = ini_parse_file(f, OnIniValue, &ini);
  std::fclose(f);
  if (rc != 0) return {{}, Error::New(fmt::format("{}: parse error on line {}", path, rc))};
  return {ini, Error()};
}

// The keys of one profile section, read in the order they are checked.
class Profile {
 public:
  // The section is held by reference, so the parsed file must outlive this object;
  // ProfileProvider::resolve() keeps it in a local for the whole call.
  Profile(const IniSection& section, std::string type) : section_(section), type_(std::move(type)) {}

  // A required text key: missing or empty is an error.
  Error Required(const char* key, std::optional<std::string>& out) {
    auto it = section_.find(key);
    if (it == section_.end())
      return Error::New(fmt::format("Missing required {} option in profile for {}", key, type_));
    if (it->second.empty()) return Error::New(fmt::format("{} cannot be empty", key));
    out = it->second;
    return Error();
  }
  // An absent key leaves out untouched, whereas a key without a value stores an empty text.
  void Optional(const char* key, std::optional<std::string>& out) {
    if (auto it = section_.find(key); it != section_.end()) out = it->second;
  }
  Error Int(const char* key, const std::string& message, std::optional<int64_t>& out) {
    auto it = section_.find(key);
    if (it == section_.end()) return Error();
    const std::string& v = it->second;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // strtoll skips leading blanks and stops at the first character it cannot use, so both cases
    // are tested by hand: "30" gives 30, while "30s" and " 30" give the message. ERANGE, cleared
    // beforehand, catches numbers that do not fit.
    if (v.empty() || std::isspace(static_cast<unsigned char>(v[0])) || *end != '\0' || errno == ERANGE)
      return Error::New(message);
    out = n;
    return Error();
  }
  Error Runtime(Config& c) {
    if (Error e = Int("timeout", "Please set timeout with an int value", c.Timeout)) return e;
    if (Error e = Int("connect_timeout", "Please set connect_timeout with an int value", c.ConnectTimeout)) return e;
    Optional("proxy", c.Proxy);
    Optional("host", c.Host);
    return Error();
  }

 private:
  const IniSection& section_;
  std::string type_;
};

Error FillProfile(const IniSection& section, const std::string& type, Config& c) {
  Profile p(section, type);
  c.Type = type;
  // The || chains below stop at the first key that fails, so e ends up with the first error in the
  // order written, or stays empty when the keys pass.
  Error e;
  if (type == "access_key") {
    (e = p.Required("access_key_id", c.AccessKeyId)) || (e = p.Required("access_key_secret", c.AccessKeySecret));
  } else if (type == "sts") {
    (e = p.Required("access_key_id", c.AccessKeyId)) || (e = p.Required("access_key_secret", c.AccessKeySecret)) ||
        (e = p.Required("security_token", c.SecurityToken));
  } else if (type == "bearer") {
    e = p.Required("bearer_token", c.BearerToken);
  } else if (type == "instance_role") {
    p.Optional("role_name", c.RoleName);
    e = p.Runtime(c);
  } else if (type == "role_arn") {
    (e = p.Required("access_key_id", c.AccessKeyId)) || (e = p.Required("access_key_secret", c.AccessKeySecret)) ||
        (e = p.Required("role_arn", c.RoleArn)) || (e = p.Required("role_session_name", c.RoleSessionName)) ||
        (e = p.Int("role_session_expiration", "role_session_expiration must be an int", c.RoleSessionExpiration)) ||
        (e = p.Runtime(c));
  } else if (type == "rsa_key_pair") {
    (e = p.Required("public_key_id", c.PublicKeyId)) || (e = p.Required("private_key_file", c.PrivateKeyFile)) ||
        (e = p.Int("session_expiration", "session_expiration must be an int", c.SessionExpiration)) ||
        (e = p.Runtime(c));
  } else {
    e = Error::New("Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair");
  }
  return e;
}

}  // namespace

Result<std::shared_ptr<Config>> EnvironmentProvider::resolve() {
  auto id = Env("TAVRIK_CLOUD_ACCESS_KEY_Id");
  auto secret = Env("TAVRIK_CLOUD_ACCESS_KEY_SECRET");
  // One variable without the other counts as not configured and lets the chain go on. The checks
  // for empty values come afterwards and do end it.
  if (!id || !secret) return {nullptr, Error()};
  if (id->empty()) return {nullptr, Error::New("TAVRIK_CLOUD_ACCESS_KEY_Id cannot be empty")};
  if (secret->empty()) return {nullptr, Error::New("TAVRIK_CLOUD_ACCESS_KEY_SECRET cannot be empty")};
  auto c = std::make_shared<Config>();
  c->Type = "access_key";
  c->AccessKeyId = *id;
  c->AccessKeySecret = *secret;
  return {c, Error()};
}

Result<std::shared_ptr<Config>> ProfileProvider::resolve() {
  std::string path;
  if (auto file = Env("TAVRIK_CLOUD_CREDENTIALS_FILE")) {
    if (file->empty()) return {nullptr, Error::New("TAVRIK_CLOUD_CREDENTIALS_FILE cannot be empty")};
    path = *file;
  } else {
    auto home = Env("HOME");
    if (!home || home->empty()) return {nullptr, Error::New("The default credential file path is invalid")};
    path = *home + "/.tavrikcloud/credentials";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {nullptr, Error()};
  }

  auto [ini, err] = ReadIni(path);
  if (err) return {nullptr, Error::Wrap(err, "ERROR: Can not open file " + err.text())};
  auto section = ini.find(profile_);
  if (section == ini.end())
    return {nullptr, Error::New(fmt::format("ERROR: Can not load section section \"{}\" does not exist", profile_))};
  auto type = section->second.find("type");
  if (type == section->second.end())
    return {nullptr, Error::New(fmt::format("Missing required type option key \"type\" does not exist in section \"{}\"",
                                            profile_))};
  auto c = std::make_shared<Config>();
  if (Error e = FillProfile(section->second, type->second, *c)) return {nullptr, e};
  return {c, Error()};
}

Result<std::shared_ptr<Config>> InstanceProvider::resolve() {
  auto role = Env("TAVRIK_CLOUD_INSTANCE_METADATA");
  if (!role) return {nullptr, Error()};
  auto c = std::make_shared<Config>();
  c->Type = "instance_role";
  c->RoleName = *role;
  return {c, Error()};
}

Result<std::shared_ptr<Config>> ProviderChain::resolve() {
  for (const auto& p : providers_) {
    auto [c, err] = p->resolve();
    // The error is tested before the configuration, so a broken credentials file stops the search
    // even when the instance marker is set.
    if (err) return {nullptr, err};
    if (c) return {c, Error()};
  }
  return {nullptr, Error::New("No credential found")};
}

ProviderChain DefaultProviderChain() {
  return ProviderChain({std::make_shared<EnvironmentProvider>(), std::make_shared<ProfileProvider>("default"),
                        std::make_shared<InstanceProvider>()});
}

}  // namespace orvo::credentials
