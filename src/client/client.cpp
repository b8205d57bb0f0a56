#include "client/client.h"

#include "credentials/service_hosts.h"
#include "credentials/signer.h"
#include "tools/retry_policy.h"
#include "tools/transport.h"
#include "vesk/fast_json.h"
#include "vesk/retry.h"
#include "vesk/sdk_error.h"
#include "vesk/util.h"

namespace orvo::client {

namespace {

// An empty text counts as unset, so a blank setting in the configuration does not create a
// credential.
bool Present(const std::optional<std::string>& s) { return s && !s->empty(); }

// Returns a reference into the map, or to a shared null when the key is missing or holds another
// type. The map must outlive the use of the result.
const nlohmann::json& JsonAt(const vesk::RuntimeMap& m, const char* key) {
  static const nlohmann::json null;
  auto it = m.find(key);
  if (it == m.end()) return null;
  auto* j = std::get_if<nlohmann::json>(&it->second);
  return j ? *j : null;
}

// One value of the key credential; absent without one.
Result<std::optional<std::string>> KeyValue(const std::shared_ptr<credentials::Credential>& cred,
                                            Result<std::string> (credentials::Credential::*get)()) {
  // Having no key credential is not an error, since a client may work with an access token alone.
  if (!cred) return {std::nullopt, Error()};
  auto [v, err] = ((*cred).*get)();
  return {v, err};
}

// A missing header and one without a value both give "", so callers need a single empty() test.
std::string HeaderOr(const vesk::HeaderMap& h, const char* name) {
  auto it = h.find(name);
  return it != h.end() && it->second ? *it->second : std::string();
}

}  // namespace

// The runtime map of one call, absent options taking their defaults.
vesk::RuntimeMap BuildRuntimeMap(const RuntimeOptions& o) {
  vesk::RuntimeMap m;
  m["readTimeout"] = o.ReadTimeout.value_or(0);
  m["connectTimeout"] = o.ConnectTimeout.value_or(0);
  m["localAddr"] = o.LocalAddr.value_or("");
  m["httpProxy"] = o.HttpProxy.value_or("");
  m["httpsProxy"] = o.HttpsProxy.value_or("");
  m["noProxy"] = o.NoProxy.value_or("");
  m["maxIdleConns"] = o.MaxIdleConns.value_or(0);
  m["socks5Proxy"] = o.Socks5Proxy.value_or("");
  m["socks5NetWork"] = o.Socks5NetWork.value_or("");
  m["ignoreSSL"] = o.IgnoreSSL.value_or(false);
  // With nothing set, retryable is false, maxAttempts is 3, and the backoff policy is "no" with a
  // period of 1.
  m["retry"] = nlohmann::json{{"retryable", o.Autoretry.value_or(false)}, {"maxAttempts", o.MaxAttempts.value_or(3)}};
  m["backoff"] = nlohmann::json{{"policy", o.BackoffPolicy.value_or("no")}, {"period", o.BackoffPeriod.value_or(1)}};
  return m;
}

nlohmann::json HeadersJson(const vesk::HeaderMap& h) {
  // Starts as an object so that an empty header map becomes {} and not null. A header without a
  // value keeps its name with a null.
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : h) j[k] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  return j;
}

// Reads a body that must decode to a JSON object.
Result<nlohmann::json> ReadObject(vesk::Response& resp) {
  auto [text, err] = vesk::ReadBody(*resp.Body);
  if (err) return {nullptr, err};
  return ObjectFromText(text);
}

Result<nlohmann::json> ObjectFromText(const std::string& text) {
  auto [value, err] = vesk::ParseJSON(text);
  if (err) return {nullptr, err};
  // Valid JSON is not enough: an array, a number or null is refused here, so callers can go
  // through the members without checking the type.
  if (!value.is_object())
    return {nullptr, Error::New(vesk::GoValueText(value) + " is not a map[string]interface{}")};
  return {std::move(value), Error()};
}

Error Client::Init(const Config* config) {
  if (!config) {
    auto e = std::make_shared<vesk::SDKError>();
    e->Code = "ParameterMissing";
    e->Message = "'config' can not be unset";
    return Error(e);
  }
  if (Error e = vesk::Validate(*config)) return e;
  // Either token is enough to create this credential. It is independent of the key credential
  // below, and a client may hold both.
  if (Present(config->AccessToken) || Present(config->RefreshToken)) {
    credentials::AccessTokenConfig c{config->AccessToken, config->RefreshToken, config->Endpoint,
                                     config->DomainId,    config->ClientId,     config->ClientSecret,
                                     config->ExpireTime};
    auto [cred, err] = credentials::NewAccessTokenCredential(c);
    AccessTokenCredential = cred;
    if (err) return err;
  }
  if (Present(config->AccessKeyId)) {
    credentials::Config c;
    c.Type = Present(config->Type) ? *config->Type : "access_key";
    c.AccessKeyId = config->AccessKeyId;
    c.AccessKeySecret = config->AccessKeySecret;
    c.SecurityToken = config->SecurityToken;
    auto [cred, err] = credentials::NewCredential(&c);
    Credential = cred;
    if (err) return err;
  }
  // Reached after validation and credential setup have succeeded; an earlier return leaves these
  // fields as they were.
  Endpoint = config->Endpoint;
  Protocol = config->Protocol;
  UserAgent = config->UserAgent;
  Nickname = config->Nickname;
  DomainId = config->DomainId;
  return Error();
}

std::string Client::GetPathname(const std::optional<std::string>& nickname, const std::string& path) {
  // The path brings its own leading slash: nickname "abc" and path "/v2/file" give "/abc/v2/file".
  return Present(nickname) ? "/" + *nickname + path : path;
}

std::string Client::GetUserAgent() const {
  const std::string& ua = vesk::DefaultUserAgent();
  // The library's own agent text comes first; SetUserAgent replaces just the part after it.
  return Present(UserAgent) ? ua + " " + *UserAgent : ua;
}

void Client::SetUserAgent(const std::string& userAgent) { UserAgent = userAgent; }

void Client::AppendUserAgent(const std::string& userAgent) {
  UserAgent = UserAgent.value_or("") + " " + userAgent;
}

Result<std::optional<std::string>> Client::GetAccessKeyId() const {
  return KeyValue(Credential, &credentials::Credential::GetAccessKeyId);
}

Result<std::optional<std::string>> Client::GetAccessKeySecret() const {
  return KeyValue(Credential, &credentials::Credential::GetAccessKeySecret);
}

Result<std::optional<std::string>> Client::GetSecurityToken() const {
  return KeyValue(Credential, &credentials::Credential::GetSecurityToken);
}

Result<std::optional<std::string>> Client::GetAccessToken() const {
  if (!AccessTokenCredential) return {std::nullopt, Error()};
  return AccessTokenCredential->GetAccessToken();
}

void Client::SetAccessToken(const std::string& token) {
  // Without a token credential the call has no effect; it does not create one.
  if (AccessTokenCredential) AccessTokenCredential->SetAccessToken(token);
}

void Client::SetRefreshToken(const std::string& token) {
  if (AccessTokenCredential) AccessTokenCredential->SetRefreshToken(token);
}

std::optional<std::string> Client::GetRefreshToken() const {
  return AccessTokenCredential ? AccessTokenCredential->GetRefreshToken() : std::nullopt;
}

Error Client::SetExpireTime(const std::string& expireTime) {
  // Without a token credential this reports success and stores nothing.
  return AccessTokenCredential ? AccessTokenCredential->SetExpireTime(expireTime) : Error();
}

std::optional<std::string> Client::GetExpireTime() const {
  return AccessTokenCredential ? AccessTokenCredential->GetExpireTime() : std::nullopt;
}

namespace {
thread_local int readsGoAgain = 0;  // ReadsGoAgain objects alive on this thread
}  // namespace

ReadsGoAgain::ReadsGoAgain() { ++readsGoAgain; }
ReadsGoAgain::~ReadsGoAgain() { --readsGoAgain; }
ReadsGoOnce::ReadsGoOnce() : saved_(readsGoAgain) { readsGoAgain = 0; }
ReadsGoOnce::~ReadsGoOnce() { readsGoAgain = saved_; }

bool ReadGoesAgainHere(const Error& err) { return readsGoAgain > 0 && vesk::LostBeforeTheAnswer(err); }

Error Client::Call(const OperationInfo& op, const std::optional<vesk::HeaderMap>& headers, nlohmann::json body,
                   const RuntimeOptions& runtime, const Decoders& decode) {
  if (Error e = vesk::Validate(runtime)) return e;
  vesk::RuntimeMap rt = BuildRuntimeMap(runtime);
  // The caller's headers travel only as HTTP headers; the body always says so.
  body["headers"] = nullptr;
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The operation's own rules, under the one retry policy. On a thread that
  // asked for it, a call that only reads goes once more at once, on a new
  // connection, when its connection broke before the answer (an idle one the
  // service closed as the call went out): the service cannot have changed
  // anything for it.
  tools::RetryRules rules = vesk::ApiRetryRules(JsonAt(rt, "retry"), JsonAt(rt, "backoff"), op.send == Send::Again);
  if (op.send == Send::Again && readsGoAgain > 0) rules.immediateResends = 1;
  tools::RetryPolicy policy(std::move(rules));
  return tools::RunRetrying(policy, [&] { return Attempt(op, headers, text, rt, decode); });
}

Error Client::Attempt(const OperationInfo& op, const std::optional<vesk::HeaderMap>& headers, const std::string& body,
                      const vesk::RuntimeMap& runtime, const Decoders& decode) {
  // Read per attempt rather than once in Call, so a retry uses the values the credentials give at
  // that moment.
  auto [keyId, e1] = GetAccessKeyId();
  if (e1) return e1;
  auto [keySecret, e2] = GetAccessKeySecret();
  if (e2) return e2;
  auto [securityToken, e3] = GetSecurityToken();
  if (e3) return e3;
  auto [accessToken, e4] = GetAccessToken();
  if (e4) return e4;

  vesk::Request req;
  req.Protocol = Protocol ? *Protocol : "https";
  req.Method = "POST";
  req.Pathname = GetPathname(Nickname, op.path);
  const std::string& suffix =
      op.host == HostKind::Api ? credentials::ApiHostSuffix() : credentials::AccountHostSuffix();
  req.Headers["user-agent"] = GetUserAgent();
  // A configured Endpoint is the complete host name. Otherwise the host is the DomainId followed
  // by the suffix for the operation's host kind.
  req.Headers["host"] = Endpoint ? *Endpoint : DomainId.value_or("") + suffix;
  req.Headers["content-type"] = "application/json; charset=utf-8";
  // Applied after the defaults, so a caller's header replaces a built-in one of the same name;
  // entries without a value are skipped.
  if (headers)
    for (const auto& [k, v] : *headers)
      if (v) req.Headers[k] = *v;
  // Must follow the last header change, so that authorization works on the headers that are sent.
  credentials::AuthorizeRequest(req, keyId, keySecret, securityToken, accessToken);
  // The bytes belong to the text in Call, which outlives the attempts.
  req.Body = std::make_shared<vesk::BytesReader>(std::string_view(body), nullptr);  // borrowed, not copied

  auto [resp, err] = vesk::DoRequest(req, &runtime);
  if (err) return err;
  int status = resp->StatusCode;
  if (status == op.body_status[0] || status == op.body_status[1]) {
    auto [text, rerr] = vesk::ReadBody(*resp->Body, decode.fast ? vesk::kParsePadding : 0);
    if (rerr) return rerr;
    if (decode.fast) {
      vesk::FastDocument doc;
      // If the fast parser refuses the text, control falls through to the tree parser, which then
      // decides whether it is an error. text and doc stay alive while the decoder reads from them.
      if (doc.Parse(text)) return decode.fast(doc.Root(), resp->Headers);
    }
    auto [obj, perr] = ObjectFromText(text);
    if (perr) return perr;
    return decode.tree(nlohmann::json{{"body", std::move(obj)}, {"headers", HeadersJson(resp->Headers)}});
  }
  // This status carries no content, so the body is closed unread and the tree decoder gets
  // "headers" without a "body" member.
  if (status == op.empty_status) {
    resp->Body->Close();
    return decode.tree(nlohmann::json{{"headers", HeadersJson(resp->Headers)}});
  }
  return ErrorFromAnswer(*resp);
}

Error ErrorFromAnswer(vesk::Response& resp) {
  nlohmann::json data = {{"requestId", HeaderOr(resp.Headers, "x-ca-request-id")},
                         {"statusCode", resp.StatusCode},
                         {"statusMessage", resp.StatusMessage}};
  // What the answer means for the caller comes from its status alone.
  ErrorKind kind = tools::KindOfStatus(resp.StatusCode);
  std::string gateway = HeaderOr(resp.Headers, "x-ca-error-message");
  if (!gateway.empty()) {
    resp.Body->Close();
    return vesk::NewSDKError({{"data", data}, {"message", gateway}}, kind);
  }
  auto [obj, rerr] = ReadObject(resp);
  if (rerr) return Error::New(rerr.text(), kind);
  nlohmann::json merged = {{"data", data}};
  for (const auto& [k, v] : obj.items()) {
    // A code that is no text is no code: a number in an answer is read like
    // any other non-text value (an integer made in code still gives its digits).
    if (v.is_null() || (k == "code" && !v.is_string())) continue;
    merged[k] = v;
  }
  return vesk::NewSDKError(merged, kind);
}

}  // namespace orvo::client
