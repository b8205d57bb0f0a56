// The start-up of the service connection and the program's own token request.
#include "drive/init.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "config/config.h"
#include "credentials/access_token.h"
#include "credentials/service_hosts.h"
#include "credentials/signer.h"
#include "drive/listing_ahead.h"
#include "drive/listing_guard.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/http.h"
#include "tools/linux.h"
#include "tools/net_limits.h"
#include "vesk/convert.h"
#include "vesk/request.h"
#include "vesk/util.h"

namespace orvo::drive {

// Filled from the flags by RootPreRun before Init reads them.
std::string ConfigPath;
std::string LogFile;
// Shared by the whole start-up: Init fills it and builds orvoClient from it, and in token mode
// GetAccessToken rewrites it and builds the client anew.
client::Config orvoConfig;
client::RuntimeOptions orvoRuntime;
client::Client orvoClient;

namespace {

// An unset variable and one set to nothing both come back empty, so callers need a single test;
// building a string straight from a null pointer would be undefined.
std::string getenvText(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A line as the standard logger writes it: "2006/01/02 15:04:05 text\n".
void stdLog(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The stamp takes 20 characters, trailing space included, plus the terminator, so 32 leaves
  // room.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp + text;
  // The newline is added only when missing, so a text that already ends in one leaves no blank
  // line in the output.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The configuration record as the "Config" debug record shows it, the two
// secrets masked.
std::string configText(const config::config& c) {
  std::string out = "{";
  bool first = true;
  for (const auto& f : config::Fields()) {
    // Each field carries a pointer to a member of the record, and the visitor picks the text form
    // by the member's type. The branches must be if constexpr, since std::to_string does not
    // compile for a string.
    std::string value = std::visit(
        [&](auto member) -> std::string {
          const auto& v = c.*member;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) return v;
          else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
          else return std::to_string(v);
        },
        f.Member);
    std::string name = f.Name;
    // An empty secret stays empty, so the record still shows that a key is not set; the mask has a
    // fixed length and does not give away the secret's own.
    if (config::IsSecret(f) && !value.empty()) value = "******";
    if (!first) out += ' ';
    first = false;
    out += name + ":" + value;
  }
  return out + "}";
}

// False for a missing key, for a null or number under it, and for a body that is not an object,
// where find returns end().
bool isText(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string();
}

}  // namespace

void RootPreRun(cli::Command& cmd, const cli::ArgList& /*args*/) {
  // Without --config, ORVO_CONFIG names the file (a cron line need not repeat
  // the flag); --config "" still means none.
  cli::Flag* f = cmd.LookupFlag("config");
  ConfigPath = f != nullptr && f->Changed() ? f->ValueString() : getenvText("ORVO_CONFIG");
  if (cli::Flag* l = cmd.LookupFlag("logfile")) LogFile = l->ValueString();
  Init();
}

void Init() {
  config::Init(ConfigPath);
  config::config& conf = config::Conf();
  tools::SetNetLimits({conf.ConnectTimeout, conf.StallTimeout});
  SetListMaxEntries(conf.ListMaxEntries);
  if (!LogFile.empty()) conf.LogFile = LogFile;
  if (!conf.LogFile.empty()) {
    orvolog::LogOptions log;
    log.maxSizeBytes = conf.LogSize;
    log.backups = conf.LogBakNum;
    if (config::GivenByFile("LogLevel")) log.level = orvolog::ParseLevel(conf.LogLevel).value_or(orvolog::Level::Info);
    // A log that cannot be kept stops no command: its warnings and errors go to standard error.
    auto [path, err] = tools::MakeFolderFor(conf.LogFile);
    if (err) {
      orvolog::OpenLogUnkept(log.level, err.text());
    } else {
      log.path = path;
      (void)orvolog::OpenLog(log);
    }
  }
  orvolog::Debugv("Config", configText(conf));

  orvoConfig = client::Config{};
  orvoConfig.DomainId = conf.DomainID;
  orvoConfig.Protocol = "https";
  orvoConfig.AccessKeyId = conf.AccessKeyID;
  orvoConfig.AccessKeySecret = conf.AccessKeySecret;
  if (conf.UseToken) orvoConfig.AccessToken = conf.AccessToken;
  if (!conf.Protocl.empty()) orvoConfig.Protocol = conf.Protocl;
  if (!conf.Endpoint.empty()) orvoConfig.Endpoint = conf.Endpoint;
  if (!conf.Nickname.empty()) orvoConfig.Nickname = conf.Nickname;

  orvoClient = client::Client{};
  if (Error err = orvoClient.Init(&orvoConfig)) {
    stdLog(err.text());
    std::exit(1);
  }
  if (conf.UseToken) {
    // Token mode acts as the configured user or not at all: without a token
    // the command would run with the administrator's key pair.
    if (Error err = GetAccessToken()) {
      stdLog("the access token request failed: " + err.text());
      std::exit(1);
    }
  }
  initBaseHeaders();
  // Nothing from here on ends the process: the command's first listing,
  // when the front end asked for one, goes out beside the look-ups.
  SendListingsAhead();
  // The two look-ups do not depend on each other: asked at once, a service
  // far away costs the start of every command one round trip, not two.
  std::thread user([] { initUserID(); });
  initSelectDriveID();
  UUtilRuntime.CurRemoteDrive = conf.DefaultDriveID;
  UUtilRuntime.CurRemotePath = "/";
  UUtilRuntime.CurPath = "./";
  user.join();
}

// Does nothing unless ORVO_ENDPOINT points at the local machine. There an empty target host only
// causes a warning, and the header is set all the same.
void initBaseHeaders() {
  std::string endpoint = getenvText("ORVO_ENDPOINT");
  std::string target = getenvText("ORVO_TARGET_HOST");
  if (endpoint.find("localhost") == std::string::npos && endpoint.find("127.0.0.1") == std::string::npos) return;
  if (target.empty()) stdLog("Target-Host is empty when localhost");
  orvoBaseHeaders["Target-Host"] = target;
}

void initSelectDriveID() {
  std::string userDefault;
  auto [dd, derr] = DefaultDrive.GetDefaultDrive(nullptr);
  if (!derr && dd && dd->DriveId) userDefault = *dd->DriveId;
  // A reference, so the choice is written back into the shared configuration, where Init picks it
  // up.
  std::string& id = config::Conf().DefaultDriveID;
  if (!id.empty()) {
    auto [drive, gerr] = DefaultDrive.Get(nullptr, id);
    // Any lookup error drops the configured id. With "7" configured and its lookup failing, a user
    // default of "3" gives "3", and no user default gives "1".
    if (gerr) id = userDefault.empty() ? "1" : userDefault;
    return;
  }
  id = userDefault.empty() ? "1" : userDefault;
}

// A failed lookup is not fatal: CurUser keeps its value and start-up goes on.
void initUserID() {
  auto [user, err] = DefaultUser.Get(nullptr, "");
  if (!err && user) UUtilRuntime.CurUser = user->UserId.value_or("");
}

// Call it while orvoClient still holds the key pair, because requestAccessToken signs with it and
// success removes it. A failed request leaves orvoConfig and the client as they were.
Error GetAccessToken() {
  const config::config& conf = config::Conf();
  nlohmann::json body = {
      {"user_id", conf.AccessTokenUserID.empty() ? "superadmin" : conf.AccessTokenUserID},
      {"role", conf.AccessTokenUserRole.empty() ? "superadmin" : conf.AccessTokenUserRole}};
  GetAccessTokenRequest req;
  req.Body = body;
  auto [resp, err] = requestAccessToken(req);
  // The three types are checked here because get<std::string>() below throws on anything but a
  // string.
  if (err || !resp.Body || !isText(*resp.Body, "access_token") || !isText(*resp.Body, "refresh_token") ||
      !isText(*resp.Body, "expire_time")) {
    std::map<std::string, std::string> logged = {{"role", body["role"]}, {"user_id", body["user_id"]}};
    orvolog::Errorv("Method", "GetAccessToken", "error", err, "Request.Body", logged);
    // An answer can arrive without an error and still lack a field, so that case needs a text of
    // its own.
    if (err) return err;
    return Error::New("the answer holds no access_token, refresh_token and expire_time texts");
  }
  const nlohmann::json& b = *resp.Body;
  std::string expire = b["expire_time"].get<std::string>();
  orvolog::Infov("expireTime", expire);
  orvoConfig.AccessToken = b["access_token"].get<std::string>();
  orvoConfig.RefreshToken = b["refresh_token"].get<std::string>();
  orvoConfig.ExpireTime = expire;
  // From here on the token alone authorises: with the key pair gone, no
  // call can fall back to a signature when the token is missing.
  orvoConfig.AccessKeyId.reset();
  orvoConfig.AccessKeySecret.reset();
  // Starting from an empty client keeps nothing of the one built with the key pair.
  orvoClient = client::Client{};
  (void)orvoClient.Init(&orvoConfig);
  // Renewals go where the token came from, over https.
  credentials::AccessTokenConfig renewal{orvoConfig.AccessToken, orvoConfig.RefreshToken, tokenHost(),
                                         orvoConfig.DomainId,    orvoConfig.ClientId,     orvoConfig.ClientSecret,
                                         orvoConfig.ExpireTime};
  // Set after the rebuild, since assigning a new client would discard it.
  orvoClient.AccessTokenCredential = credentials::NewAccessTokenCredential(renewal).value;
  return Error();
}

// ORVO_AUTH_HOST comes first, then the client's endpoint, then the domain id with the host suffix
// appended. It reads orvoClient, so the client must be initialised before the call.
std::string tokenHost() {
  if (std::string authHost = getenvText("ORVO_AUTH_HOST"); !authHost.empty()) return authHost;
  return orvoClient.Endpoint ? *orvoClient.Endpoint : orvoClient.DomainId.value_or("") + credentials::ApiHostSuffix();
}

Result<GetAccessTokenResponse> requestAccessToken(const GetAccessTokenRequest& request) {
  auto [keyId, kerr] = orvoClient.GetAccessKeyId();
  if (kerr) return {{}, kerr};
  auto [keySecret, serr] = orvoClient.GetAccessKeySecret();
  if (serr) return {{}, serr};

  vesk::Request req;
  // Fixed, whatever protocol the configuration sets for other calls.
  req.Protocol = "https";
  req.Method = "POST";
  req.Pathname = client::Client::GetPathname(orvoClient.Nickname, "/v2/user/get_access_token");
  req.Headers["content-type"] = "application/json; charset=utf-8";
  req.Headers["user-agent"] = orvoClient.GetUserAgent();
  std::string host = orvoClient.Endpoint ? *orvoClient.Endpoint
                                         : orvoClient.DomainId.value_or("") + credentials::ApiHostSuffix();
  std::string hostLine = host + "\n";
  std::fwrite(hostLine.data(), 1, hostLine.size(), stdout);
  std::fflush(stdout);
  req.Headers["host"] = tokenHost();
  // Replaces the whole path, and does so before AuthorizeRequest so that the signer is given the
  // final one.
  if (std::string authPath = getenvText("ORVO_AUTH_PATH"); !authPath.empty()) req.Pathname = authPath;
  // A key pair signs the request; nothing else authorises it.
  credentials::AuthorizeRequest(req, keyId, keySecret, std::nullopt, std::nullopt);
  std::string text = request.Body ? request.Body->dump() : std::string("null");
  req.Body = std::make_shared<vesk::BytesReader>(std::move(text));

  vesk::RuntimeMap runtime = client::BuildRuntimeMap(orvoRuntime);
  auto [resp, err] = vesk::DoRequest(req, &runtime);
  if (err) return {{}, err};
  // Only 200 counts as success; even another 2xx status is returned as an error.
  if (resp->StatusCode != 200) return {{}, client::ErrorFromAnswer(*resp)};
  auto [obj, rerr] = client::ReadObject(*resp);
  if (rerr) return {{}, rerr};
  GetAccessTokenResponse out;
  Error cerr = vesk::Convert(nlohmann::json{{"body", std::move(obj)}, {"headers", client::HeadersJson(resp->Headers)}},
                             out);
  // The conversion error travels with the value, so callers must test it before using the body.
  return {std::move(out), cerr};
}

}  // namespace orvo::drive
