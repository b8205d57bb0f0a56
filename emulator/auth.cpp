/*
 * Turns a request's authorization header into an Identity, and issues the tokens that later
 * requests carry. Authenticate chooses by scheme: a signed request is checked by rebuilding its
 * string to sign and comparing HMACs, a bearer token by looking up its keyed hash in the tokens
 * table. Both token endpoints end in IssuePair, which writes the rows that Authenticate and
 * RefreshAccessToken read back. Database work takes the lock first and opens any transaction under
 * it.
 */
#include "auth.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace orvo::emu {

static constexpr int64_t kDateWindowSec = 15 * 60;
static constexpr int64_t kRefreshTtlSec = 30 * 24 * 3600;

// Tokens are kept only as their keyed hash, so the database never holds a usable token.
static std::string TokenKey(const App& app, const std::string& token) {
  // The prefix keeps these hashes apart from the storage links, which link_secret keys too.
  // Changing the prefix or the secret makes the stored tokens impossible to find.
  return HmacSha256Hex(app.link_secret, "token\n" + token);
}

std::string StringToSign(const httplib::Request& req) {
  std::vector<std::pair<std::string, std::string>> zrc;
  for (const auto& [name, value] : req.headers) {
    std::string lower = LowerCase(name);
    if (lower.rfind("x-zrc-", 0) == 0) zrc.emplace_back(lower, value);
  }
  // Pairs sort by name and then by value, so the result does not depend on the order in which the
  // headers arrived.
  std::sort(zrc.begin(), zrc.end());
  // An absent header still contributes its empty line, so the later fields keep their positions.
  std::string s = req.method + "\n" + req.get_header_value("accept") + "\n" +
                  req.get_header_value("content-md5") + "\n" + req.get_header_value("content-type") + "\n" +
                  req.get_header_value("date") + "\n";
  for (const auto& [n, v] : zrc) s += n + ":" + v + "\n";
  s += req.path;
  if (!req.params.empty()) {
    std::vector<std::pair<std::string, std::string>> q(req.params.begin(), req.params.end());
    std::sort(q.begin(), q.end());
    s += "?";
    // A parameter with an empty value is written without "=": b=2 and an empty a give "?a&b=2".
    for (size_t i = 0; i < q.size(); ++i) {
      if (i) s += "&";
      s += q[i].first;
      if (!q[i].second.empty()) s += "=" + q[i].second;
    }
  }
  return s;
}

// The header has the form "zrc KEYID:SIGNATURE", and offset 4 skips the scheme. For "zrc abc:xyz"
// the colon is at 7, the key id is "abc" and the signature "xyz".
static Identity CheckSignature(App& app, const httplib::Request& req, const std::string& auth) {
  auto colon = auth.find(':', 4);
  if (colon == std::string::npos) Fail(403, "InvalidHeader", "The authorization header is malformed.");
  std::string key_id = auth.substr(4, colon - 4);
  std::string given = auth.substr(colon + 1);
  const Options& o = app.opt;
  std::string secret;
  // Without the empty checks, a key pair that is not configured would match the empty key id of
  // "zrc :xyz".
  if (!o.access_key_id.empty() && key_id == o.access_key_id) {
    secret = o.access_key_secret;
  } else if (!o.sts_key_id.empty() && key_id == o.sts_key_id) {
    if (!ConstantTimeEqual(req.get_header_value("x-zrc-security-token"), o.sts_security_token)) {
      Fail(403, "InvalidSecurityToken", "The security token is missing or does not match the key.");
    }
    secret = o.sts_key_secret;
  } else {
    Fail(403, "InvalidAccessKeyId.NotFound", "The access key id is not known.");
  }
  int64_t date = 0;
  if (!ParseHttpDate(req.get_header_value("date"), &date)) {
    Fail(403, "InvalidHeader.Date", "The date header is missing or not an HTTP date.");
  }
  // The window holds both ways: 900 seconds early or late passes, 901 is refused.
  if (std::llabs(NowSec() - date) > kDateWindowSec) {
    Fail(403, "InvalidParameterExpired", "The request date is more than 15 minutes off the server time.");
  }
  std::string want = HmacSha1Base64(secret, StringToSign(req));
  if (!ConstantTimeEqual(want, given)) {
    Fail(403, "SignatureDoesNotMatch", "The request signature does not match.");
  }
  return {"superadmin", "superadmin"};
}

Identity Authenticate(App& app, const httplib::Request& req, bool* signed_out) {
  *signed_out = false;
  std::string auth = req.get_header_value("authorization");
  if (auth.empty()) Fail(401, "AccessTokenInvalid", "The request carries no authorization.");
  if (auth.rfind("zrc ", 0) == 0) {
    *signed_out = true;
    // The flag is set before this call, so the caller has it even when the signature is refused.
    return CheckSignature(app, req, auth);
  }
  if (auth.rfind("Bearer ", 0) == 0) {
    std::string token = auth.substr(7);
    auto lk = app.db.Lock();
    // The user's present role and status decide, so a demoted or disabled user's
    // earlier tokens carry no more than the user now has.
    Query q(app.db,
            "SELECT t.user_id, u.role, t.expires_at, u.status FROM tokens t JOIN users u ON u.user_id = t.user_id "
            "WHERE t.token = ?1 AND t.kind = 'access'");
    q.Bind(1, TokenKey(app, token));
    // Next() must succeed before the columns are read. A token whose expiry equals the present
    // second has already expired.
    if (!q.Next() || q.Int(2) <= NowSec() || q.Text(3) != "enabled") {
      Fail(401, "AccessTokenInvalid", "The access token is invalid or has expired.");
    }
    return {q.Text(0), q.Text(1)};
  }
  Fail(401, "AccessTokenInvalid", "The authorization scheme is not known.");
}

// Issues a fresh access and refresh token pair; the caller holds the database lock.
static json IssuePair(App& app, const std::string& user_id, const std::string& role) {
  int64_t now = NowSec();
  {
    // Expired rows of all users go here; the comparison matches the one in the token checks, so no
    // token they would still accept is lost.
    Query del(app.db, "DELETE FROM tokens WHERE expires_at <= ?1");
    del.Bind(1, now).Run();
  }
  std::string access = RandomHex(24), refresh = RandomHex(24);
  int64_t expires = now + app.opt.token_ttl;
  // The kind keeps the two apart: Authenticate accepts only "access" rows, RefreshAccessToken only
  // "refresh" ones.
  for (const auto& [token, kind, until] : {std::tuple{access, "access", expires},
                                           std::tuple{refresh, "refresh", now + kRefreshTtlSec}}) {
    Query ins(app.db, "INSERT INTO tokens(token, kind, user_id, role, expires_at) VALUES(?1, ?2, ?3, ?4, ?5)");
    ins.Bind(1, TokenKey(app, token)).Bind(2, kind).Bind(3, user_id).Bind(4, role).Bind(5, until).Run();
  }
  json out = {{"access_token", access}, {"refresh_token", refresh}, {"expire_time", Rfc3339(expires)},
              {"expires_in", app.opt.token_ttl}, {"token_type", "Bearer"}, {"user_id", user_id}, {"role", role}};
  Query u(app.db, "SELECT default_drive_id FROM users WHERE user_id = ?1");
  u.Bind(1, user_id);
  if (u.Next() && !u.IsNull(0) && !u.Text(0).empty()) out["default_drive_id"] = u.Text(0);
  return out;
}

// The role and status a user has now; 404 when the user does not exist, 403 when
// it is not enabled. The caller holds the database lock.
static std::string EnabledUserRole(App& app, const std::string& user_id) {
  Query q(app.db, "SELECT role, status FROM users WHERE user_id = ?1");
  q.Bind(1, user_id);
  if (!q.Next()) FailNotFound("User", user_id);
  if (q.Text(1) != "enabled") Fail(403, "ForbiddenUserDisabled", "The user " + user_id + " is not enabled.");
  return q.Text(0);
}

// A token is issued only for an existing, enabled user and only with the role that
// user has; a token of the superadmin role only to a superadmin.
Reply IssueAccessToken(Call& c) {
  RequireAdmin(c);
  std::string user_id = ReqStr(c.body, "user_id");
  if (user_id.empty()) Fail(400, "InvalidParameterEmpty", "The input parameter user_id is empty.");
  auto asked = OptStr(c.body, "role");
  // An empty role counts as not given; an unknown one is refused before the database is locked.
  if (asked && !asked->empty()) CheckRole(*asked);
  auto lk = c.app.db.Lock();
  std::string role = EnabledUserRole(c.app, user_id);
  if (asked && !asked->empty() && *asked != role) {
    Fail(400, "InvalidParameter.Role",
         "The role " + *asked + " does not match the role " + role + " of the user " + user_id + ".");
  }
  if (role == "superadmin" && c.who.role != "superadmin") {
    Fail(403, "ForbiddenNoPermission", "Only a superadmin can get a token of the superadmin role.");
  }
  Txn t(c.app.db);
  json out = IssuePair(c.app, user_id, role);
  t.Commit();
  return {200, out};
}

Reply RefreshAccessToken(App& app, const std::string& form_body) {
  std::map<std::string, std::string> form;
  size_t pos = 0;
  while (pos <= form_body.size()) {
    size_t amp = form_body.find('&', pos);
    if (amp == std::string::npos) amp = form_body.size();
    std::string item = form_body.substr(pos, amp - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      // Decoding comes after the split, so an encoded "&" or "=" stays inside its value. An item
      // without "=" gets an empty value, and a repeated name keeps its last one.
      form[UrlDecode(item.substr(0, eq))] = eq == std::string::npos ? "" : UrlDecode(item.substr(eq + 1));
    }
    pos = amp + 1;
  }
  if (form["grant_type"] != "refresh_token") {
    FailParam("grant_type", "Only refresh_token is supported.");
  }
  const std::string& refresh = form["refresh_token"];
  if (refresh.empty()) Fail(400, "InvalidParameterMissing", "The input parameter refresh_token is missing.");
  // The lock spans lookup, deletion and reissue, so two threads cannot both redeem the same
  // refresh token.
  auto lk = app.db.Lock();
  Txn t(app.db);
  Query q(app.db, "SELECT user_id, role, expires_at FROM tokens WHERE token = ?1 AND kind = 'refresh'");
  q.Bind(1, TokenKey(app, refresh));
  if (!q.Next() || q.Int(2) <= NowSec()) {
    Fail(400, "InvalidParameter.RefreshToken", "The refresh token is invalid or has expired.");
  }
  std::string user = q.Text(0);
  Query del(app.db, "DELETE FROM tokens WHERE token = ?1");
  del.Bind(1, TokenKey(app, refresh)).Run();
  // EnabledUserRole runs before IssuePair, so a disabled user gets no new pair, and a changed role
  // takes effect at the next refresh.
  json out = IssuePair(app, user, EnabledUserRole(app, user));
  t.Commit();
  return {200, out};
}

}  // namespace orvo::emu
