// The service client's configuration record and per-call options.
// `Config` is read once by the client's Init; `RuntimeOptions` per call.
#pragma once

#include "client/models_common.h"

namespace orvo::client {

// Each entry gives a C++ type, a member name, a key string and, where needed, constraints.
// DomainId is the only entry here with one: its anchored pattern needs at least one letter, digit,
// underscore or hyphen, so "team-01" matches while "team.01" and an empty string do not. The other
// entries state no rule, so nothing in this list tells a usable credential from a blank one.
#define ORVO_FIELDS_Config(F)                                         \
  F(std::string, Endpoint, "endpoint")                                \
  F(std::string, DomainId, "domainId", .pattern = "^[a-zA-Z0-9_-]+$") \
  F(std::string, ClientId, "clientId")                                \
  F(std::string, RefreshToken, "refreshToken")                        \
  F(std::string, ClientSecret, "clientSecret")                        \
  F(std::string, AccessToken, "accessToken")                          \
  F(std::string, ExpireTime, "expireTime")                            \
  F(std::string, Protocol, "protocol")                                \
  F(std::string, Type, "type")                                        \
  F(std::string, SecurityToken, "securityToken")                      \
  F(std::string, AccessKeyId, "accessKeyId")                          \
  F(std::string, AccessKeySecret, "accessKeySecret")                  \
  F(std::string, Nickname, "nickname")                                \
  F(std::string, UserAgent, "userAgent")
// The keys of both records in this header are camelCase, such as "domainId" and "maxAttempts",
// while the request bodies elsewhere use snake_case, such as "domain_id". The key is a separate
// string from the member name, so renaming a member leaves its key alone, and the reverse.
ORVO_RECORD(Config)

#define ORVO_FIELDS_RuntimeOptions(F)            \
  F(bool, Autoretry, "autoretry")                \
  F(bool, IgnoreSSL, "ignoreSSL")                \
  F(int64_t, MaxAttempts, "maxAttempts")         \
  F(std::string, BackoffPolicy, "backoffPolicy") \
  F(int64_t, BackoffPeriod, "backoffPeriod")     \
  F(int64_t, ReadTimeout, "readTimeout")         \
  F(int64_t, ConnectTimeout, "connectTimeout")   \
  F(std::string, HttpProxy, "httpProxy")         \
  F(std::string, HttpsProxy, "httpsProxy")       \
  F(std::string, NoProxy, "noProxy")             \
  F(int64_t, MaxIdleConns, "maxIdleConns")       \
  F(std::string, LocalAddr, "localAddr")         \
  F(std::string, Socks5Proxy, "socks5Proxy")     \
  F(std::string, Socks5NetWork, "socks5NetWork")
ORVO_RECORD(RuntimeOptions)

}  // namespace orvo::client
