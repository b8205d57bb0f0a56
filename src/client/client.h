// The API client: one typed operation per API call of the service.
//
// Every operation validates its request record, runs its attempts under the
// retry decisions of the request core, sends a POST with a JSON body
// authorised by a bearer token or a signature, and turns the answer into its
// result record or an SDKError. Two forms each: `Foo(request)` and
// `FooEx(request, runtimeOptions)`.
//
// Thread safety: operations may run from several threads at once; the
// client's fields are read-only after Init, and Init (and the setters) must
// not run while calls are in flight.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/client_operations.h"
#include "client/models.h"
#include "credentials/access_token.h"
#include "credentials/credential.h"
#include "tools/error.h"
#include "vesk/request.h"

namespace orvo::vesk {
class SimdView;  // vesk/fast_json.h
}

namespace orvo::client {

// Which default host an operation goes to: the domain id followed by the API
// or the account host suffix (an Endpoint replaces both).
enum class HostKind { Api, Account };

// Whether a call whose connection was lost before its answer is sent once
// more (Again: it only reads) or fails with the lost connection (Once).
enum class Send { Once, Again };

// While one lives on a thread, the calls of that thread whose operation only
// reads (Send::Again) are sent once more, on a new connection, when their
// connection is lost before the answer; every other call, and every call of
// other threads, is sent once. For long runs of many calls (a batch's
// workers), where a kept-alive connection the service closes just as a call
// goes out must not fail a file. Not copyable; lives on one thread.
class ReadsGoAgain {
 public:
  ReadsGoAgain();
  ~ReadsGoAgain();
  ReadsGoAgain(const ReadsGoAgain&) = delete;
  ReadsGoAgain& operator=(const ReadsGoAgain&) = delete;
};

// While one lives on a thread, that thread's calls are sent once, as on a
// thread without ReadsGoAgain. Not copyable; lives on one thread.
class ReadsGoOnce {
 public:
  ReadsGoOnce();
  ~ReadsGoOnce();
  ReadsGoOnce(const ReadsGoOnce&) = delete;
  ReadsGoOnce& operator=(const ReadsGoOnce&) = delete;

 private:
  int saved_;
};

// Whether a read that ended in err, sent once, would have been sent once
// more had it gone out from this thread (a ReadsGoAgain lives here and the
// connection was lost before the answer). A caller that had the read made
// on another thread sends it again, inside a ReadsGoOnce, to end as the
// call made here would have ended.
bool ReadGoesAgainHere(const Error& err);

// Whether the operation whose request record is Req only reads (its Send is
// Again): it changes nothing on the service.
template <class Req>
inline constexpr bool OnlyReads = false;
#define ORVO_CLIENT_ONLY_READS_(Name, Req, Path, Host, BodyA, BodyB, Empty, SendKind) \
  template <>                                                                    \
  inline constexpr bool OnlyReads<Req> = Send::SendKind == Send::Again;
ORVO_CLIENT_OPERATIONS(ORVO_CLIENT_ONLY_READS_)
#undef ORVO_CLIENT_ONLY_READS_

// What sets one operation apart; the rows of ORVO_CLIENT_OPERATIONS.
struct OperationInfo {
  const char* name;
  const char* path;
  HostKind host;
  int body_status[2];  // success statuses with a body (0 = none)
  int empty_status;    // success status without a body (0 = none)
  Send send;
};

// Every operation's row, by name: Operations::CompleteFile.send.
struct Operations {
#define ORVO_CLIENT_ROW_(Name, Req, Path, Host, BodyA, BodyB, Empty, SendKind) \
  static constexpr OperationInfo Name{#Name, Path, HostKind::Host, {BodyA, BodyB}, Empty, Send::SendKind};
  ORVO_CLIENT_OPERATIONS(ORVO_CLIENT_ROW_)
#undef ORVO_CLIENT_ROW_
};

class Client {
 public:
  std::optional<std::string> DomainId;
  std::shared_ptr<credentials::AccessTokenCredential> AccessTokenCredential;
  std::optional<std::string> Endpoint;
  std::optional<std::string> Protocol;
  std::optional<std::string> Nickname;
  std::optional<std::string> UserAgent;
  std::shared_ptr<credentials::Credential> Credential;

  // Configures the client (nullptr = no configuration, an SDKError).
  Error Init(const Config* config);

  // "/" + nickname + path when the nickname is present and not empty.
  static std::string GetPathname(const std::optional<std::string>& nickname, const std::string& path);

  std::string GetUserAgent() const;
  void SetUserAgent(const std::string& userAgent);
  void AppendUserAgent(const std::string& userAgent);

  // Absent without a key credential.
  Result<std::optional<std::string>> GetAccessKeyId() const;
  Result<std::optional<std::string>> GetAccessKeySecret() const;
  Result<std::optional<std::string>> GetSecurityToken() const;
  // Absent without an access-token credential; may renew the token.
  Result<std::optional<std::string>> GetAccessToken() const;
  // Forwarded to the access-token credential; no-ops / absent without one.
  void SetAccessToken(const std::string& token);
  void SetRefreshToken(const std::string& token);
  std::optional<std::string> GetRefreshToken() const;
  Error SetExpireTime(const std::string& expireTime);
  std::optional<std::string> GetExpireTime() const;

#define ORVO_CLIENT_DECLARE_OP_(Name, Req, ...)   \
  Result<Name##Model> Name(const Req& request); \
  Result<Name##Model> Name##Ex(const Req& request, const RuntimeOptions& runtime);
  ORVO_CLIENT_OPERATIONS(ORVO_CLIENT_DECLARE_OP_)
#undef ORVO_CLIENT_DECLARE_OP_

  // The two ways of filling a result record: `tree` from {"body", "headers"}
  // (or {"headers"}) as parsed by nlohmann; `fast` (empty for records without
  // a body) from a body read by the fast parser and the response headers, used
  // whenever that parser takes the body (vesk/fast_json.h).
  struct Decoders {
    std::function<Error(const nlohmann::json&)> tree;
    std::function<Error(const vesk::SimdView&, const vesk::HeaderMap&)> fast;
  };

  // The operation family told once: validation, then the attempts under the
  // retry decisions. `body` is the request record's body map.
  Error Call(const OperationInfo& op, const std::optional<vesk::HeaderMap>& headers, nlohmann::json body,
             const RuntimeOptions& runtime, const Decoders& decode);

 private:
  Error Attempt(const OperationInfo& op, const std::optional<vesk::HeaderMap>& headers, const std::string& body,
                const vesk::RuntimeMap& runtime, const Decoders& decode);
};

// Pieces of one exchange, shared with the program's own token request.
// The runtime map of one call, absent options taking their defaults.
vesk::RuntimeMap BuildRuntimeMap(const RuntimeOptions& o);
// Response headers as a JSON object (absent values as null).
nlohmann::json HeadersJson(const vesk::HeaderMap& h);
// Reads a body that must decode to a JSON object
// ("<value> is not a map[string]interface{}" otherwise).
Result<nlohmann::json> ReadObject(vesk::Response& resp);
// The same for a body already read.
Result<nlohmann::json> ObjectFromText(const std::string& text);
// The error of an answer whose status is not a success: the SDKError built
// from the status, the request id and either the "x-ca-error-message"
// header or the body object.
Error ErrorFromAnswer(vesk::Response& resp);

}  // namespace orvo::client
