// The API client against a loopback server: Init, request building and
// authorization, body encoding, every branch of judging the answer, retries,
// default hosts and parallel calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../vesk/request_test_server.h"
#include "support/hostile_server.h"
#include "client/client.h"
#include "credentials/service_hosts.h"
#include "credentials/signer.h"
#include "vesk/sdk_error.h"

namespace orvo::client {
namespace {

using testing::Canned;
using testing::LoopbackServer;

// Forty characters long and shared by the delete and copy cases. Those requests have to pass the
// client's own checks, so that the server's answer is what gets judged.
const std::string kFileId(40, 'f');

// Googletest builds a new fixture for each TEST_F, so server_.count() starts at zero and no
// credential or canned answer leaks from one case into the next.
class ClientTest : public ::testing::Test {
 protected:
  // Returned by value, so a case can change one field and call Init again on client_. Plain http
  // is what the loopback server is reached by. The key pair must agree with the literals in
  // ExpectedAuthorization.
  Config BaseConfig() {
    Config c;
    c.Endpoint = server_.host();
    c.Protocol = "http";
    c.DomainId = "d1";
    c.AccessKeyId = "id";
    c.AccessKeySecret = "secret";
    return c;
  }
  void SetUp() override {
    Config c = BaseConfig();
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means success here and
    // below. A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(client_.Init(&c));
  }
  // A request that passes validation: the parent id is set and the limit of 10 is under the
  // maximum of 100. Two cases compare the encoded body literally, so a change here must be made
  // there too.
  static ListFileRequest List() {
    ListFileRequest r;
    r.SetDriveId("1").SetParentFileId("root").SetLimit(10);
    return r;
  }
  // The signature the service would compute over what arrived.
  static std::string ExpectedAuthorization(const testing::Recorded& got) {
    // Built from the recorded request and not from the client's input, so a header or path altered
    // after signing would make the two signatures differ.
    vesk::Request r;
    r.Method = got.method;
    r.Pathname = got.path;
    // Headers that did not arrive are left out of the map instead of being entered as empty
    // values.
    for (const char* h : {"accept", "content-md5", "content-type", "date", "x-zrc-signature-method",
                          "x-zrc-signature-version", "x-zrc-security-token"})
      if (got.has(h)) r.Headers[h] = got.header(h);
    // "id" and "secret" repeat the pair in BaseConfig; changing one without the other breaks the
    // signature cases.
    return "zrc id:" + credentials::GetSignature(credentials::GetStringToSign(r), "secret");
  }

  // Declared before client_, so it is destroyed after it: the client goes away while its server
  // still exists.
  LoopbackServer server_;
  Client client_;
};

TEST(ClientInit, Failures) {
  Client c;
  // The same client goes through all the failures below, so each Init also runs after the rejected
  // ones before it.
  Error e = c.Init(nullptr);
  ASSERT_NE(e.as<vesk::SDKError>(), nullptr);
  EXPECT_EQ(e.text(), "SDKError:\n   Code: ParameterMissing\n   Message: 'config' can not be unset\n   Data: \n");

  Config bad_domain;
  bad_domain.DomainId = "a b";
  EXPECT_EQ(c.Init(&bad_domain).text(), "a b is not matched ^[a-zA-Z0-9_-]+$");

  Config no_secret;
  // An id alone is enough to make Init want a key pair. The missing secret is then an error, and
  // Credential must still be null afterwards.
  no_secret.AccessKeyId = "id";
  EXPECT_EQ(c.Init(&no_secret).text(), "AccessKeySecret cannot be empty");
  EXPECT_EQ(c.Credential, nullptr);

  Config other_type;
  // The pair is complete here, so the unknown type is the thing left to reject.
  other_type.AccessKeyId = "id";
  other_type.AccessKeySecret = "s";
  other_type.Type = "magic";
  EXPECT_EQ(c.Init(&other_type).text(),
            "Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair");

  Config bad_expiry;
  bad_expiry.AccessToken = "tok";
  bad_expiry.ExpireTime = "tomorrow";
  // A failed Init does not leave the client untouched: the error reports the unreadable expiry,
  // yet the token can be read back.
  EXPECT_TRUE(c.Init(&bad_expiry));
  ASSERT_NE(c.AccessTokenCredential, nullptr);  // kept although the expiry failed
  EXPECT_EQ(c.GetAccessToken().value, "tok");
}

TEST(ClientInit, FieldsCredentialsAndAccessors) {
  Client c;
  EXPECT_EQ(c.GetAccessKeyId().value, std::nullopt);
  EXPECT_EQ(c.GetAccessToken().value, std::nullopt);
  // With no credential to hold it the value is dropped. The check after Init, where the access
  // token still reads as nullopt, shows that it was not stored for later.
  c.SetAccessToken("ignored");
  EXPECT_EQ(c.GetRefreshToken(), std::nullopt);
  EXPECT_FALSE(c.SetExpireTime("junk"));  // no credential: nothing to set

  Config cfg;
  // Sets both kinds of credential at once, a key pair and a refresh token. They are held apart:
  // Credential serves the key getters and AccessTokenCredential the token ones.
  cfg.DomainId = "d1";
  cfg.Endpoint = "e:1";
  cfg.Protocol = "https";
  cfg.Nickname = "n";
  cfg.UserAgent = "app/1";
  cfg.AccessKeyId = "id";
  cfg.AccessKeySecret = "sec";
  cfg.RefreshToken = "rt";
  ASSERT_FALSE(c.Init(&cfg));
  EXPECT_EQ(c.DomainId, "d1");
  EXPECT_EQ(c.Endpoint, "e:1");
  EXPECT_EQ(c.Nickname, "n");
  EXPECT_EQ(c.GetAccessKeyId().value, "id");
  EXPECT_EQ(c.GetAccessKeySecret().value, "sec");
  // A plain key pair has an empty security token, not an unset one; nullopt is what the getters
  // give when there is no credential.
  EXPECT_EQ(c.GetSecurityToken().value, "");
  EXPECT_EQ(c.Credential->GetType(), "access_key");
  EXPECT_EQ(c.GetRefreshToken(), "rt");
  // The refresh token alone was enough to create the token credential, so SetAccessToken now has
  // something to write to.
  EXPECT_EQ(c.GetAccessToken().value, std::nullopt);
  c.SetAccessToken("at");
  EXPECT_EQ(c.GetAccessToken().value, "at");
  // The same text passed silently above, when no credential existed. Now it is parsed and refused.
  EXPECT_TRUE(c.SetExpireTime("junk"));
  ASSERT_FALSE(c.SetExpireTime("2099-01-01T00:00:00Z"));
  EXPECT_EQ(c.GetExpireTime(), "2099-01-01T00:00:00Z");

  // A later Init without credentials keeps the old ones.
  Config plain;
  plain.DomainId = "d2";
  ASSERT_FALSE(c.Init(&plain));
  EXPECT_EQ(c.DomainId, "d2");
  EXPECT_EQ(c.GetAccessKeyId().value, "id");
  // Plain fields are overwritten even by unset ones, so the earlier endpoint is gone while the key
  // id survives.
  EXPECT_EQ(c.Endpoint, std::nullopt);
}

TEST(ClientHelpers, PathnameAndUserAgent) {
  // An unset nickname and an empty one both leave the path alone; otherwise "n" becomes the
  // leading segment "/n".
  EXPECT_EQ(Client::GetPathname(std::nullopt, "/v2/x"), "/v2/x");
  EXPECT_EQ(Client::GetPathname(std::string(""), "/v2/x"), "/v2/x");
  EXPECT_EQ(Client::GetPathname(std::string("n"), "/v2/x"), "/n/v2/x");
  Client c;
  const std::string& ua = vesk::DefaultUserAgent();
  EXPECT_EQ(c.GetUserAgent(), ua);
  c.AppendUserAgent("a/1");
  // Appending puts a space before the text even when nothing was set. GetUserAgent adds its own
  // separator, which is why the next line expects two spaces.
  EXPECT_EQ(c.UserAgent, " a/1");
  EXPECT_EQ(c.GetUserAgent(), ua + "  a/1");
  c.SetUserAgent("b/2");
  EXPECT_EQ(c.GetUserAgent(), ua + " b/2");
  // An empty agent also drops the separator, so the result equals the default with no trailing
  // space.
  c.SetUserAgent("");
  EXPECT_EQ(c.GetUserAgent(), ua);
}

TEST_F(ClientTest, ListFileIsSignedAndDecoded) {
  // The null item must keep its place in the list, giving a size of 2, and the unknown key "extra"
  // must not make decoding fail.
  server_.Answer({200, R"({"items":[{"name":"a","size":5},null],"next_marker":"m","extra":1})",
                  {{"x-orvo-server-time", "12"}}, "application/json"});
  client_.SetUserAgent("app/1");
  auto [model, err] = client_.ListFile(List());
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(model.Body);
  ASSERT_TRUE(model.Body->Items);
  ASSERT_EQ(model.Body->Items->size(), 2u);
  EXPECT_EQ((*model.Body->Items)[0]->Name, "a");
  EXPECT_EQ((*model.Body->Items)[0]->Size, 5);
  EXPECT_EQ(model.Body->NextMarker, "m");
  EXPECT_EQ(model.Headers->at("x-orvo-server-time"), "12");

  auto got = server_.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/v2/file/list");
  // The body carries "headers":null although List() sets no headers. The text is compared exactly,
  // so key order and the unquoted limit count as well.
  EXPECT_EQ(got.body, R"({"drive_id":"1","headers":null,"limit":10,"parent_file_id":"root"})");
  EXPECT_EQ(got.header("host"), server_.host());
  EXPECT_EQ(got.header("user-agent"), vesk::DefaultUserAgent() + " app/1");
  EXPECT_EQ(got.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(got.header("accept"), "application/json");
  // The date is among the headers fed into the signature, so a signed request has to carry one.
  EXPECT_FALSE(got.header("date").empty());
  EXPECT_EQ(got.header("authorization"), ExpectedAuthorization(got));
}

TEST_F(ClientTest, NicknamePathIsWhatGetsSigned) {
  server_.Answer({200, "{}", {}, "application/json"});
  Config c = BaseConfig();
  c.Nickname = "n";
  // Init is repeated to bring in the nickname. The signature is recomputed over the path that
  // arrived, prefix included, so signing the bare "/v2/file/list" would fail.
  ASSERT_FALSE(client_.Init(&c));
  ASSERT_FALSE(client_.ListFile(List()).err);
  auto got = server_.last();
  EXPECT_EQ(got.path, "/n/v2/file/list");
  EXPECT_EQ(got.header("authorization"), ExpectedAuthorization(got));
}

TEST_F(ClientTest, BearerTokenAndCallerHeaders) {
  server_.Answer({200, "{}", {}, "application/json"});
  Config c = BaseConfig();
  // The base config still holds the key pair. With both present the bearer token wins, and the
  // date header used for signing is not sent.
  c.AccessToken = "tok";
  ASSERT_FALSE(client_.Init(&c));
  ListFileRequest r = List();
  // One entry for each rule: a caller's value replaces the default content type, a new name is
  // added, and a nullopt value is not sent at all.
  r.Headers = vesk::HeaderMap{{"content-type", "text/plain"}, {"x-extra", "1"}, {"x-absent", std::nullopt}};
  ASSERT_FALSE(client_.ListFile(r).err);
  auto got = server_.last();
  EXPECT_EQ(got.header("authorization"), "Bearer tok");
  EXPECT_FALSE(got.has("date"));
  EXPECT_EQ(got.header("content-type"), "text/plain");
  EXPECT_EQ(got.header("x-extra"), "1");
  EXPECT_FALSE(got.has("x-absent"));
  // The caller's headers travel as HTTP headers only; the body still says null.
  EXPECT_EQ(got.body, R"({"drive_id":"1","headers":null,"limit":10,"parent_file_id":"root"})");
}

TEST_F(ClientTest, NoCredentialsNoAuthorization) {
  server_.Answer({200, "{}", {}, "application/json"});
  // A separate client is needed, because client_ already has credentials from SetUp and a later
  // Init without any would keep them.
  Client bare;
  Config c;
  c.Endpoint = server_.host();
  c.Protocol = "http";
  ASSERT_FALSE(bare.Init(&c));
  ASSERT_FALSE(bare.ListFile(List()).err);
  EXPECT_FALSE(server_.last().has("authorization"));
}

TEST_F(ClientTest, ValidationFailsBeforeSending) {
  ListFileRequest r;
  // The missing parent id is reported first; once it is set, the limit of 200 fails against 100. A
  // count of zero shows that neither attempt reached the server.
  r.SetDriveId("1");
  EXPECT_EQ(client_.ListFile(r).err.text(), "parent_file_id should be setted");
  r.SetParentFileId("root").SetLimit(200);
  EXPECT_EQ(client_.ListFile(r).err.text(),
            "The size of Limit is 200.000000 which is greater than 100.000000");
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(ClientTest, SuccessBodiesThatAreNotObjects) {
  struct Case {
    std::string body;
    std::string want;  // "" = any decoding error
  };
  // The expected texts show how values are printed: an empty body as <nil>, list elements parted
  // by spaces, a string without its quotes. The last two rows only require some error, since their
  // wording is not fixed here.
  const Case cases[] = {
      {"", "<nil> is not a map[string]interface{}"},
      {"[]", "[] is not a map[string]interface{}"},
      {"[1,2]", "[1 2] is not a map[string]interface{}"},
      {"\"text\"", "text is not a map[string]interface{}"},
      {"{broken", ""},
      {R"({"items":"not a list"})", ""},
  };
  for (const auto& c : cases) {
    server_.Answer({200, c.body, {}, "application/json"});
    auto [model, err] = client_.ListFile(List());
    ASSERT_TRUE(err) << c.body;
    if (!c.want.empty()) {
      EXPECT_EQ(err.text(), c.want);
    }
    // An undecodable success is a plain error, not an SDKError, so callers can tell it from a
    // refusal by the service.
    EXPECT_EQ(err.as<vesk::SDKError>(), nullptr);
    EXPECT_FALSE(model.Body);
  }
}

TEST_F(ClientTest, ServiceErrorsBecomeSDKErrors) {
  // The answer has no data of its own, so Data is put together from the request id header and the
  // status.
  server_.Answer({404, R"({"code":"NotFound","message":"gone"})", {{"x-ca-request-id", "R1"}}, "application/json"});
  Error e = client_.ListFile(List()).err;
  ASSERT_NE(e.as<vesk::SDKError>(), nullptr);
  EXPECT_EQ(e.text(),
            "SDKError:\n   Code: NotFound\n   Message: gone\n   Data: "
            "{\"requestId\":\"R1\",\"statusCode\":404,\"statusMessage\":\"404 Not Found\"}\n");

  // Data sent by the service is passed on in place of the built one, and a null message stays
  // unset instead of turning into text.
  server_.Answer({403, R"({"code":"Forbidden","data":{"own":true},"message":null})", {}, "application/json"});
  Error e403 = client_.ListFile(List()).err;
  auto* sdk = e403.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->Data, R"({"own":true})");
  EXPECT_EQ(sdk->Message, std::nullopt);

  // An error status does not help a body that is no object: the result is the same decoding error
  // as for a 200.
  server_.Answer({400, "[1]", {}, "application/json"});
  EXPECT_EQ(client_.ListFile(List()).err.text(), "[1] is not a map[string]interface{}");

  // The gateway's error header takes precedence over the body: its text becomes the message and
  // the body's "Busy" is not used as Code. Without a request id header, requestId is an empty
  // string.
  server_.Answer({503, R"({"code":"Busy"})", {{"x-ca-error-message", "gateway says no"}}, "application/json"});
  Error e503 = client_.ListFile(List()).err;
  sdk = e503.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->Code, std::nullopt);
  EXPECT_EQ(sdk->Message, "gateway says no");
  EXPECT_EQ(sdk->Data, R"({"requestId":"","statusCode":503,"statusMessage":"503 Service Unavailable"})");
}

TEST_F(ClientTest, SuccessStatusesPerOperation) {
  DeleteFileRequest del;
  del.SetDriveId("1").SetFileId(kFileId);
  // A 204 succeeds with no body to decode; Body stays unset, so callers must test it, while the
  // headers are still filled in.
  server_.Answer({204, "", {{"x-h", "v"}}, "application/json"});
  auto [m204, e204] = client_.DeleteFile(del);
  ASSERT_FALSE(e204) << e204.text();
  EXPECT_FALSE(m204.Body);
  EXPECT_EQ(m204.Headers->at("x-h"), "v");

  server_.Answer({202, R"({"async_task_id":"t1"})", {}, "application/json"});
  auto [m202, e202] = client_.DeleteFile(del);
  ASSERT_FALSE(e202) << e202.text();
  EXPECT_EQ(m202.Body->AsyncTaskId, "t1");

  // The body is the one just accepted with 202, so the status alone turns this answer into an
  // error. Each operation has its own success codes.
  server_.Answer({200, R"({"async_task_id":"t1"})", {}, "application/json"});
  Error e200 = client_.DeleteFile(del).err;
  auto* sdk = e200.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_NE(sdk->Data->find("\"statusCode\":200"), std::string::npos);

  CopyFileRequest copy;
  copy.SetFileId(kFileId).SetToParentFileId("root");
  // Copying accepts 201 and 202 alike, but not the 200 tried after the loop.
  for (int status : {201, 202}) {
    server_.Answer({status, R"({"file_id":"f2"})", {}, "application/json"});
    auto [m, e] = client_.CopyFile(copy);
    ASSERT_FALSE(e) << status << e.text();
    EXPECT_EQ(m.Body->FileId, "f2");
  }
  server_.Answer({200, R"({"file_id":"f2"})", {}, "application/json"});
  EXPECT_NE(client_.CopyFile(copy).err.as<vesk::SDKError>(), nullptr);

  DeleteUserRequest du;
  du.SetUserId("u1");
  server_.Answer({204, "", {}, "application/json"});
  auto [mdu, edu] = client_.DeleteUser(du);
  EXPECT_FALSE(edu) << edu.text();
  EXPECT_EQ(server_.last().path, "/v2/user/delete");
}

TEST_F(ClientTest, RetriesOnlyWhenSwitchedOn) {
  // A canned answer is repeated until it is replaced, so every retry meets the same 503.
  server_.Answer({503, R"({"code":"ServiceUnavailable"})", {}, "application/json"});
  EXPECT_TRUE(client_.ListFile(List()).err);
  EXPECT_EQ(server_.count(), 1u);

  RuntimeOptions retry;
  // The maximum counts the retries after the first try: 3 gives 1 + 3 = 4 requests. The counts
  // below are running totals, 1, 5, 6 and 10.
  retry.SetAutoretry(true).SetMaxAttempts(3);
  auto [model, err] = client_.ListFileEx(List(), retry);
  ASSERT_NE(err.as<vesk::SDKError>(), nullptr);
  EXPECT_EQ(server_.count(), 1u + 4u);

  // A numeric code below 500 is final; a code in letters is retried like a 5xx.
  server_.Answer({404, R"({"code":"404"})", {}, "application/json"});
  EXPECT_TRUE(client_.ListFileEx(List(), retry).err);
  EXPECT_EQ(server_.count(), 1u + 4u + 1u);
  server_.Answer({404, R"({"code":"NotFound"})", {}, "application/json"});
  EXPECT_TRUE(client_.ListFileEx(List(), retry).err);
  EXPECT_EQ(server_.count(), 1u + 4u + 1u + 4u);

  // A retried attempt that succeeds ends the loop.
  std::atomic<int> n{0};
  LoopbackServer flaky;
  // Requests one and two get a 500 and the third a 200, which is within the four tries allowed, so
  // the count must stop at 3.
  flaky.Handle([&n](const testing::Recorded&) {
    return ++n < 3 ? Canned{500, R"({"code":"Internal"})", {}, "application/json"}
                   : Canned{200, R"({"next_marker":"ok"})", {}, "application/json"};
  });
  Config c = BaseConfig();
  c.Endpoint = flaky.host();
  ASSERT_FALSE(client_.Init(&c));
  auto [m2, e2] = client_.ListFileEx(List(), retry);
  ASSERT_FALSE(e2) << e2.text();
  EXPECT_EQ(m2.Body->NextMarker, "ok");
  EXPECT_EQ(flaky.count(), 3u);
}

// The request core does not send a call again whose kept-alive connection
// died under it; the operations' own retry loop does, when switched on.
TEST_F(ClientTest, ALostConnectionIsTriedAgainOnlyByTheRetryLoop) {
  testsupport::HostileServer srv;
  std::atomic<int> n{0};
  srv.SetScript([&n](const testsupport::HostileRequest&) -> std::optional<testsupport::HostileReply> {
    const int k = ++n;  // the 2nd and 4th requests are read and not answered
    if (k == 2 || k == 4) return testsupport::HostileReply::Close();
    return testsupport::HostileReply::Json(200, R"({"next_marker":"ok"})");
  });
  ASSERT_TRUE(srv.Start()) << srv.error();
  Config c = BaseConfig();
  c.Endpoint = srv.host();
  ASSERT_FALSE(client_.Init(&c));
  ASSERT_FALSE(client_.ListFile(List()).err);
  EXPECT_EQ(client_.ListFile(List()).err.as<vesk::SDKError>(), nullptr);  // lost: a plain error
  EXPECT_EQ(srv.Count("/v2/file/list"), 2);
  ASSERT_FALSE(client_.ListFile(List()).err);  // a new connection, kept alive

  RuntimeOptions retry;
  retry.SetAutoretry(true).SetMaxAttempts(1);
  auto [model, err] = client_.ListFileEx(List(), retry);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(model.Body->NextMarker, "ok");
  EXPECT_EQ(srv.Count("/v2/file/list"), 5);
}

// On a thread that holds a ReadsGoAgain, a call that only reads is sent once
// more after its connection was lost before the answer; a call that changes
// something is still sent once, and other threads are not affected.
TEST_F(ClientTest, ALostConnectionSendsAReadAgainOnlyWhereAsked) {
  testsupport::HostileServer srv;
  std::atomic<int> n{0};
  srv.SetScript([&n](const testsupport::HostileRequest&) -> std::optional<testsupport::HostileReply> {
    const int k = ++n;  // every odd request after the first is read and not answered
    if (k > 1 && k % 2 == 0) return testsupport::HostileReply::Close();
    return testsupport::HostileReply::Json(200, R"({"next_marker":"ok"})");
  });
  ASSERT_TRUE(srv.Start()) << srv.error();
  Config c = BaseConfig();
  c.Endpoint = srv.host();
  ASSERT_FALSE(client_.Init(&c));
  ASSERT_FALSE(client_.ListFile(List()).err);  // 1
  {
    ReadsGoAgain again;
    auto [model, err] = client_.ListFile(List());  // 2 lost, 3 answered
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(model.Body->NextMarker, "ok");
    EXPECT_EQ(srv.Count("/v2/file/list"), 3);
    CreateFileRequest create;
    create.SetDriveId("1").SetParentFileId("root").SetName("x").SetType("folder");
    Error lost = client_.CreateFile(create).err;  // 4 lost: not sent again
    EXPECT_TRUE(vesk::LostBeforeTheAnswer(lost)) << lost.text();
    EXPECT_EQ(srv.Count("/v2/file/create"), 1);
    ASSERT_FALSE(client_.ListFile(List()).err);  // 5
    std::thread other([&] { EXPECT_TRUE(vesk::LostBeforeTheAnswer(client_.ListFile(List()).err)); });  // 6 lost
    other.join();
  }
  EXPECT_EQ(srv.Count("/v2/file/list"), 5);
  ASSERT_FALSE(client_.ListFile(List()).err);  // 7
  EXPECT_TRUE(vesk::LostBeforeTheAnswer(client_.ListFile(List()).err));  // 8 lost: the scope ended
  EXPECT_EQ(srv.Count("/v2/file/list"), 7);
}

TEST_F(ClientTest, DefaultHostsPerHostKind) {
  // Through the loopback server as an HTTP proxy, the default host shows.
  Config c = BaseConfig();
  // With no endpoint set, the host is the domain id followed by a suffix that depends on the
  // operation.
  c.Endpoint = std::nullopt;
  ASSERT_FALSE(client_.Init(&c));
  server_.Answer({200, "{}", {}, "application/json"});
  RuntimeOptions viaProxy;
  viaProxy.SetHttpProxy("http://" + server_.host());
  ASSERT_FALSE(client_.ListFileEx(List(), viaProxy).err);
  EXPECT_EQ(server_.last().header("host"), "d1" + credentials::ApiHostSuffix());
  EXPECT_EQ(server_.last().path, "http://d1" + credentials::ApiHostSuffix() + "/v2/file/list");

  AccountTokenRequest tok;
  tok.SetAppId("a").SetGrantType("refresh_token").SetRefreshToken("r");
  ASSERT_FALSE(client_.AccountTokenEx(tok, viaProxy).err);
  EXPECT_EQ(server_.last().header("host"), "d1" + credentials::AccountHostSuffix());
}

TEST_F(ClientTest, TransportFailureIsAPlainError) {
  Config c = BaseConfig();
  // Nothing is expected to listen on a free port, so the call fails before there is any answer to
  // judge.
  c.Endpoint = "127.0.0.1:" + std::to_string(testing::FreePort());
  ASSERT_FALSE(client_.Init(&c));
  Error e = client_.ListFile(List()).err;
  ASSERT_TRUE(e);
  EXPECT_EQ(e.as<vesk::SDKError>(), nullptr);
}

TEST_F(ClientTest, ParallelCallsShareConnections) {
  server_.Answer({200, R"({"next_marker":"m"})", {}, "application/json"});
  // Atomic because four threads may add to it; it is compared only after all of them have been
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (client_.ListFile(List()).err) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server_.count(), 40u);
  // Four threads with ten calls each make 40 requests. At most four connections means that they
  // are reused between calls, not opened for each one.
  EXPECT_LE(server_.connections(), 4u);
}

// What a service answer means comes from its status, in one place: the
// kinds callers decide by (and the retry policy sorts), whatever the body says.
TEST_F(ClientTest, ServiceAnswersCarryTheKindOfTheirStatus) {
  const std::string body = R"({"code":"NotFound.File","message":"no such file or directory"})";
  struct Case {
    Canned answer;
    ErrorKind want;
  } cases[] = {
      {{404, body, {}, "application/json"}, ErrorKind::kRefused},
      {{400, R"({"code":"InvalidParameter","message":"m"})", {}, "application/json"}, ErrorKind::kRefused},
      {{403, R"({"code":"ForbiddenNoPermission","message":"m"})", {}, "application/json"}, ErrorKind::kRefused},
      {{409, R"({"code":"AlreadyExist.File","message":"m"})", {}, "application/json"}, ErrorKind::kConflict},
      {{429, R"({"code":"TooManyRequests","message":"m"})", {}, "application/json"}, ErrorKind::kTransient},
      {{503, R"({"code":"ServiceUnavailable","message":"m"})", {}, "application/json"}, ErrorKind::kTransient},
      {{502, "", {{"x-ca-error-message", "bad gateway"}}, "application/json"}, ErrorKind::kTransient},
      {{500, "<html>oops</html>", {}, "text/html"}, ErrorKind::kTransient},  // no record: still what may pass
  };
  for (const auto& c : cases) {
    server_.Answer(c.answer);
    auto [resp, err] = client_.ListFile(List());
    ASSERT_TRUE(err) << c.answer.status;
    EXPECT_EQ(err.kind(), c.want) << c.answer.status << " " << err.text();
  }
  server_.Answer({200, R"({"items":[]})", {}, "application/json"});
  EXPECT_FALSE(client_.ListFile(List()).err);
}

}  // namespace
}  // namespace orvo::client
