#include "config/config.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace orvo::config {

namespace {

// Marks table rows that have no environment variable; configInit tests for null and then uses the
// declared default alone.
const char* const kNoEnv = nullptr;

// The fields the last file gave, by Name.
std::vector<std::string>& givenByFile() {
  static auto* names = new std::vector<std::string>();  // process-wide, never freed
  return *names;
}

// The whole text must be one decimal number in range for T, otherwise the result is 0: "30" gives
// 30, while "30s", " 30", "+30", empty text and an overflowing number all give 0.
template <class T>
T toInt(const std::string& s) {
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must be
    // made unsigned first.
    auto la = static_cast<unsigned char>(a[i]), lb = static_cast<unsigned char>(b[i]);
    if (std::tolower(la) != std::tolower(lb)) return false;
  }
  return true;
}

// What a JSON value is, in words: "a text", "true or false", "a number",
// "a list", "an object".
const char* jsonKind(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "a text";
    case nlohmann::json::value_t::boolean: return "true or false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::array: return "a list";
    case nlohmann::json::value_t::object: return "an object";
    default: return "a value";
  }
}

// Stores one JSON member into the field; an error says what the key must
// hold and what it holds ("ORVO_USE_TOKEN must be true or false, not a
// text"; a number is shown unless the key is a secret's).
std::string applyJSON(const Field& f, const nlohmann::ordered_json& v) {
  if (v.is_null()) return "";
  config& c = Conf();
  auto typeError = [&](const char* want) {
    std::string got = v.is_number() && !IsSecret(f) ? "the number " + v.dump() : jsonKind(v);
    return f.JSONKey + std::string(" must be ") + want + ", not " + got;
  };
  return std::visit(
      [&](auto member) -> std::string {
        using M = std::remove_reference_t<decltype(c.*member)>;
        if constexpr (std::is_same_v<M, std::string>) {
          if (!v.is_string()) return typeError("a text");
          c.*member = v.get<std::string>();
        } else if constexpr (std::is_same_v<M, bool>) {
          if (!v.is_boolean()) return typeError("true or false");
          c.*member = v.get<bool>();
        } else {
          const char* want = std::is_same_v<M, int> ? "a whole number from -2147483648 to 2147483647"
                                                    : "a whole number from -9223372036854775808 to 9223372036854775807";
          if (v.is_number_integer() && !v.is_number_unsigned()) {
            auto x = v.get<int64_t>();
            if (x < std::numeric_limits<M>::min() || x > std::numeric_limits<M>::max()) return typeError(want);
            c.*member = static_cast<M>(x);
          } else if (v.is_number_unsigned()) {
            auto x = v.get<uint64_t>();
            if (x > static_cast<uint64_t>(std::numeric_limits<M>::max())) return typeError(want);
            c.*member = static_cast<M>(x);
          } else {
            return typeError(want);
          }
        }
        return "";
      },
      f.Member);
}

// The decoder's text of a syntax error without the text it last read, which
// may be any part of the file, a secret included.
std::string withoutLastRead(std::string why) {
  const std::string marker = "; last read: '";
  size_t at = why.find(marker);
  if (at == std::string::npos) return why;
  size_t expected = why.find("'; expected ", at + marker.size());
  // Removes through the closing quote and keeps the hint after it: "x; last read: 'abc'; expected
  // '}'" becomes "x; expected '}'". Without a hint, everything from the marker on goes.
  why.erase(at, expected == std::string::npos ? std::string::npos : expected + 1 - at);
  return why;
}

}  // namespace

// Matches on Name, not on the JSON key or the variable. A new secret field has to be added here,
// or applyJSON may quote its value when it is a number.
bool IsSecret(const Field& f) {
  const std::string_view name = f.Name;
  return name == "AccessKeySecret" || name == "AccessToken";
}

config& Conf() {
  static config* c = new config();  // process-wide, never freed
  return *c;
}

const std::vector<Field>& Fields() {
  static const std::vector<Field> kFields = {
      {"DomainID", &config::DomainID, "ORVO_DOMAIN_ID", "ORVO_DOMAIN_ID", nullptr, "true", nullptr},
      {"AccessKeyID", &config::AccessKeyID, "ORVO_ACCESS_KEY_ID", "ORVO_ACCESS_KEY_ID", nullptr, nullptr, nullptr},
      {"AccessKeySecret", &config::AccessKeySecret, "ORVO_ACCESS_KEY_SECRET", "ORVO_ACCESS_KEY_SECRET", nullptr,
       nullptr, nullptr},
      {"Protocl", &config::Protocl, "ORVO_PROTOCOL", "ORVO_PROTOCOL", nullptr, nullptr, nullptr},
      {"Endpoint", &config::Endpoint, "ORVO_ENDPOINT", "ORVO_ENDPOINT", nullptr, nullptr, nullptr},
      {"Nickname", &config::Nickname, "ORVO_NICKNAME", "ORVO_NICKNAME", nullptr, nullptr, nullptr},
      {"UseToken", &config::UseToken, "ORVO_USE_TOKEN", "ORVO_USE_TOKEN", nullptr, nullptr, nullptr},
      {"AccessToken", &config::AccessToken, "ORVO_ACCESS_TOKEN", "ORVO_ACCESS_TOKEN", nullptr, nullptr, nullptr},
      {"TagetHost", &config::TagetHost, "ORVO_TARGET_HOST", "ORVO_TARGET_HOST", nullptr, nullptr, nullptr},
      {"DefaultDriveID", &config::DefaultDriveID, "ORVO_DEFUALT_DRIVE_ID", "ORVO_DEFUALT_DRIVE_ID", nullptr, nullptr,
       nullptr},
      {"WhetherUseInnerURL", &config::WhetherUseInnerURL, "WhetherUseInnerURL", "WhetherUseInnerURL", nullptr,
       nullptr, nullptr},
      {"ReadlineHistoryPath", &config::ReadlineHistoryPath, "ReadlineHistoryPath", kNoEnv,
       "~/.orvocli/orvocli.history", nullptr, nullptr},
      {"AccessTokenUserID", &config::AccessTokenUserID, "AccessTokenUserID", "ORVO_DEFAULT_USER_ID", "superadmin",
       nullptr, "请求userid的token"},
      {"AccessTokenUserRole", &config::AccessTokenUserRole, "AccessTokenUserRole", "ORVO_DEFAULT_USER_ROLE",
       "superadmin", nullptr, "superadmin,admin,user"},
      {"LogFile", &config::LogFile, "LogFile", kNoEnv, "~/.orvocli/orvocli.log", nullptr, nullptr},
      {"LogLevel", &config::LogLevel, "LogLevel", kNoEnv, "DEBUG", nullptr, "debug|error"},
      {"LogSize", &config::LogSize, "LogSize", kNoEnv, "3145728", nullptr,
       "日志文件最大size默认3M,超过会备份原文件重新打开新文件. if size<=0文件大小将不受限制"},
      {"LogBakNum", &config::LogBakNum, "LogBakNum", kNoEnv, "3", nullptr,
       "日志文件的备份数量, 达到上限会自动删除最早备份文件, if==1将不会备份"},
      {"ConnectTimeout", &config::ConnectTimeout, "ConnectTimeout", "ORVO_CONNECT_TIMEOUT", "30", nullptr,
       "seconds to set up a connection; 0: no limit"},
      {"StallTimeout", &config::StallTimeout, "StallTimeout", "ORVO_STALL_TIMEOUT", "120", nullptr,
       "seconds a transfer may move no byte before it fails; 0: no limit"},
      {"ListMaxEntries", &config::ListMaxEntries, "ListMaxEntries", "ORVO_LIST_MAX_ENTRIES", "10000000", nullptr,
       "entries one folder listing may hold before it stops; 0: no cap"},
  };
  return kFields;
}

// No trimming and no error: "yes", "on" and empty text all count as false.
bool ParseBool(const std::string& s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

std::string readEnv(const Field& field) {
  if (field.Env == nullptr) return "";
  const char* v = std::getenv(field.Env);
  // A variable that is set but empty counts as unset, so the default stays in force.
  if (v != nullptr && *v != '\0') return v;
  if (field.Required != nullptr && ParseBool(field.Required)) {
    std::printf("Warning ENV %s is empty !!!\n", field.Env);
  }
  return "";
}

void configInit() {
  givenByFile().clear();
  config& c = Conf();
  for (const Field& f : Fields()) {
    std::string candidate = f.Default != nullptr ? f.Default : "";
    if (f.Env != nullptr) {
      std::string env = readEnv(f);
      if (!env.empty()) candidate = env;
    }
    std::visit(
        [&](auto member) {
          using M = std::remove_reference_t<decltype(c.*member)>;
          if constexpr (std::is_same_v<M, std::string>) {
            c.*member = candidate;
          } else if constexpr (std::is_same_v<M, bool>) {
            c.*member = ParseBool(candidate);
          } else {
            c.*member = toInt<M>(candidate);
          }
        },
        f.Member);
  }
}

Error configInitByFile(const std::string& configpath) {
  std::ifstream in(configpath, std::ios::binary);
  if (!in) {
    int err = errno;
    std::string why = err != 0 ? std::strerror(err) : "cannot open";
    return Error::New("config read err:open " + configpath + ": " + why);
  }
  // A folder opens like a file but has no content to read.
  std::error_code dirErr;
  if (std::filesystem::is_directory(configpath, dirErr))
    return Error::New("config read err:read " + configpath + ": " + std::strerror(EISDIR));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error::New("config read err:read " + configpath + ": " + std::strerror(errno));
  std::string text = ss.str();
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::string why = text.find_first_not_of(" \t\r\n") == std::string::npos ? "unexpected end of JSON input"
                                                                            : withoutLastRead(e.what());
    return Error::New("unmarshal config err:" + why);
  }
  if (doc.is_null()) return Error();
  if (!doc.is_object()) {
    return Error::New(std::string("unmarshal config err:the file holds ") + jsonKind(doc) +
                      ", not an object of settings");
  }
  // Members in file order; each goes to the field with the same key, or
  // failing that to one whose key differs only in letter case.
  std::string firstErr;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Field* target = nullptr;
    for (const Field& f : Fields()) {
      if (it.key() == f.JSONKey) {
        target = &f;
        break;
      }
    }
    if (target == nullptr) {
      for (const Field& f : Fields()) {
        if (equalFold(it.key(), f.JSONKey)) {
          target = &f;
          break;
        }
      }
    }
    if (target == nullptr) continue;
    if (!it.value().is_null()) givenByFile().push_back(target->Name);
    std::string err = applyJSON(*target, it.value());
    if (!err.empty() && firstErr.empty()) firstErr = err;
  }
  if (!firstErr.empty()) return Error::New("unmarshal config err:" + firstErr);
  return Error();
}

bool GivenByFile(const std::string& fieldName) {
  for (const std::string& n : givenByFile())
    if (n == fieldName) return true;
  return false;
}

// Both steps can act on one token: "Bearer abc" becomes "abc" in the first, "Basic abc" becomes
// "abc" in the second, and "Bearer x y" ends as "y". A token without a space is returned
// unchanged.
std::string NormaliseAccessToken(std::string token) {
  if (token.size() > 6 && token.compare(0, 7, "Bearer ") == 0) token.erase(0, 7);
  size_t sp = token.find(' ');
  if (sp != std::string::npos) token.erase(0, sp + 1);
  return token;
}

void Init(const std::string& configpath) {
  configInit();
  if (!configpath.empty()) {
    if (Error err = configInitByFile(configpath)) {
      // Pushes out the warnings printed by readEnv so that they appear before the error on the
      // other stream.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", err.text().c_str());
      std::exit(1);
    }
  }
  // Runs last because the token may come from the environment or from the file.
  Conf().AccessToken = NormaliseAccessToken(Conf().AccessToken);
}

}  // namespace orvo::config
