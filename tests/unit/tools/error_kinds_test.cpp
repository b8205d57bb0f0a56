// Error kinds: what system call errors, HTTP answers, storage answers and
// libcurl results mean, each mapped in one place; and kinds kept by errors
// made from others.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/cancel.h"
#include "tools/error.h"
#include "tools/http.h"
#include "tools/transport.h"

namespace orvo::tools {
namespace {

// Checks one table two ways: KindOfErrno maps the number directly, and SysError must store the
// same kind. ENOENT with the prefix "open x" gives kNotFound. EXDEV and 0 both end in kOther, so a
// number without a more telling kind is neither refused nor tried again on that account.
TEST(ErrorKinds, OfSystemCallErrors) {
  struct Case {
    int err;
    ErrorKind want;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound},   {EEXIST, ErrorKind::kConflict},   {ECANCELED, ErrorKind::kCancelled},
      {EINTR, ErrorKind::kTransient},   {EAGAIN, ErrorKind::kTransient},  {ECONNRESET, ErrorKind::kTransient},
      {EACCES, ErrorKind::kRefused},    {ENOSPC, ErrorKind::kRefused},    {ENOTDIR, ErrorKind::kRefused},
      {EISDIR, ErrorKind::kRefused},    {0, ErrorKind::kOther},           {EXDEV, ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfErrno(c.err), c.want) << c.err;
    Error e = SysError("open x", c.err);
    EXPECT_EQ(e.kind(), c.want) << c.err;
    // Compared with strerror at run time, so the check holds whatever wording the C library uses
    // for the number.
    EXPECT_EQ(e.text(), std::string("open x: ") + std::strerror(c.err));
  }
}

// The class of a status doesn't settle its kind. Among the 4xx values here 408 and 429 are
// transient and 409 is a conflict, while the others are refused. 404 is kRefused, unlike ENOENT,
// which is kNotFound. 600 guards the upper end: a rule of "500 and above is transient" would get
// it wrong, and 302 shows that an unfollowed redirect counts as a refusal.
TEST(ErrorKinds, OfAnswerStatuses) {
  struct Case {
    long status;
    ErrorKind want;
  } cases[] = {
      {400, ErrorKind::kRefused},   {401, ErrorKind::kRefused},   {403, ErrorKind::kRefused},
      {404, ErrorKind::kRefused},   {413, ErrorKind::kRefused},   {416, ErrorKind::kRefused},
      {408, ErrorKind::kTransient}, {429, ErrorKind::kTransient}, {500, ErrorKind::kTransient},
      {502, ErrorKind::kTransient}, {503, ErrorKind::kTransient}, {504, ErrorKind::kTransient},
      {409, ErrorKind::kConflict},  {302, ErrorKind::kRefused},   {600, ErrorKind::kRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfStatus(c.status), c.want) << c.status;
}

// The body outranks the status: the expiry message gives kLinkExpired even with 500, which alone
// would be kTransient. A 403 about a signature stays kRefused, so 403 by itself doesn't mean
// expiry.
TEST(ErrorKinds, OfStorageAnswers) {
  const std::string expired = "<Error><Code>AccessDenied</Code><Message>Request has expired.</Message></Error>";
  struct Case {
    long status;
    std::string body;
    ErrorKind want;
    // The body goes into the text on one line: "busy", a line break and two spaces, then "later"
    // come out as "busy later". An empty body still leaves the "body:" label.
    std::string text;
  } cases[] = {
      {403, expired, ErrorKind::kLinkExpired, "status:403, body:" + expired},
      {500, expired, ErrorKind::kLinkExpired, "status:500, body:" + expired},
      {403, "<Message>signature does not match</Message>", ErrorKind::kRefused,
       "status:403, body:<Message>signature does not match</Message>"},
      {503, "busy\r\n  later", ErrorKind::kTransient, "status:503, body:busy later"},
      {413, "", ErrorKind::kRefused, "status:413, body:"},
      {409, "", ErrorKind::kConflict, "status:409, body:"},
  };
  for (const auto& c : cases) {
    Error e = StorageAnswerError(c.status, c.body);
    EXPECT_EQ(e.kind(), c.want) << c.status << " " << c.body;
    EXPECT_EQ(e.text(), c.text);
  }
}

// Builds by hand the state an exchange is left in after a failure, so the mapping can be tested
// without a network. Fields not set here, such as answerBegan and readerError, keep their
// defaults.
HttpExchange Failed(TransportFailure failure, CURLcode code = CURLE_OK, bool connected = false) {
  HttpExchange x;
  x.failure = failure;
  x.curlCode = code;
  x.connected = connected;
  return x;
}

// The failure field is weighed before the curl code, because one code stands for several causes.
// CURLE_ABORTED_BY_CALLBACK gives kLost for a stall, kCancelled for a cancel and kOther for a
// stopped reader. For library failures the connected flag matters too: CURLE_OPERATION_TIMEDOUT is
// kTransient before a connection, when nothing can have been sent, and kLost after it, when the
// other side may have acted on the request.
TEST(ErrorKinds, OfExchangesWithoutAnAnswer) {
  HttpExchange readerGone = Failed(TransportFailure::kReader);
  // A failed reader hands on the kind of its own error, here kNotFound from ENOENT. The "reader
  // stopped" case sets no readerError and so ends in kOther.
  readerGone.readerError = SysError("read f", ENOENT);
  struct Case {
    const char* name;
    HttpExchange x;
    ErrorKind want;
  } cases[] = {
      {"answered", Failed(TransportFailure::kNone), ErrorKind::kOther},
      {"host not resolved", Failed(TransportFailure::kLibrary, CURLE_COULDNT_RESOLVE_HOST), ErrorKind::kTransient},
      {"proxy not resolved", Failed(TransportFailure::kLibrary, CURLE_COULDNT_RESOLVE_PROXY), ErrorKind::kTransient},
      {"connection refused", Failed(TransportFailure::kLibrary, CURLE_COULDNT_CONNECT), ErrorKind::kTransient},
      {"TLS not set up", Failed(TransportFailure::kLibrary, CURLE_SSL_CONNECT_ERROR), ErrorKind::kTransient},
      {"out of time connecting", Failed(TransportFailure::kLibrary, CURLE_OPERATION_TIMEDOUT), ErrorKind::kTransient},
      {"out of time connected", Failed(TransportFailure::kLibrary, CURLE_OPERATION_TIMEDOUT, true), ErrorKind::kLost},
      {"send failed", Failed(TransportFailure::kLibrary, CURLE_SEND_ERROR, true), ErrorKind::kLost},
      {"receive failed", Failed(TransportFailure::kLibrary, CURLE_RECV_ERROR, true), ErrorKind::kLost},
      {"nothing received", Failed(TransportFailure::kLibrary, CURLE_GOT_NOTHING, true), ErrorKind::kLost},
      {"body cut short", Failed(TransportFailure::kLibrary, CURLE_PARTIAL_FILE, true), ErrorKind::kLost},
      {"rewind impossible", Failed(TransportFailure::kLibrary, CURLE_SEND_FAIL_REWIND, true), ErrorKind::kLost},
      {"scheme not spoken", Failed(TransportFailure::kLibrary, CURLE_UNSUPPORTED_PROTOCOL), ErrorKind::kRefused},
      {"certificate not trusted", Failed(TransportFailure::kLibrary, CURLE_PEER_FAILED_VERIFICATION),
       ErrorKind::kRefused},
      {"bad URL", Failed(TransportFailure::kLibrary, CURLE_URL_MALFORMAT), ErrorKind::kRefused},
      {"stalled", Failed(TransportFailure::kStalled, CURLE_ABORTED_BY_CALLBACK, true), ErrorKind::kLost},
      {"cancelled", Failed(TransportFailure::kCancelled, CURLE_ABORTED_BY_CALLBACK), ErrorKind::kCancelled},
      {"second send refused", Failed(TransportFailure::kResendRefused, CURLE_SEND_FAIL_REWIND, true),
       ErrorKind::kLost},
      {"answer too long", Failed(TransportFailure::kTooLong, CURLE_WRITE_ERROR, true), ErrorKind::kRefused},
      {"header refused", Failed(TransportFailure::kInvalidHeader), ErrorKind::kRefused},
      {"sink refused", Failed(TransportFailure::kSink, CURLE_WRITE_ERROR, true), ErrorKind::kOther},
      {"reader failed", readerGone, ErrorKind::kNotFound},
      {"reader stopped", Failed(TransportFailure::kReader, CURLE_ABORTED_BY_CALLBACK, true), ErrorKind::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOf(c.x), c.want) << c.name;
}

// Only a connection broken before any of the answer came is one the request
// core may not send again for.
TEST(ErrorKinds, DroppedBeforeTheAnswer) {
  EXPECT_TRUE(DroppedBeforeTheAnswer(Failed(TransportFailure::kLibrary, CURLE_GOT_NOTHING, true)));
  EXPECT_TRUE(DroppedBeforeTheAnswer(Failed(TransportFailure::kLibrary, CURLE_SEND_ERROR, true)));
  HttpExchange cut = Failed(TransportFailure::kLibrary, CURLE_RECV_ERROR, true);
  EXPECT_TRUE(DroppedBeforeTheAnswer(cut));
  // Same code and same connection as one line earlier: only this flag turns the result, so the
  // curl code alone can't decide it.
  cut.answerBegan = true;
  EXPECT_FALSE(DroppedBeforeTheAnswer(cut));
  // KindOf calls a stall kLost just as it does a broken connection, yet it doesn't count as
  // dropped. The two functions answer different questions and can't replace one another.
  EXPECT_FALSE(DroppedBeforeTheAnswer(Failed(TransportFailure::kStalled, CURLE_ABORTED_BY_CALLBACK, true)));
  // answerBegan is still false here. The code itself rules the case out, since libcurl reports a
  // partial file when a body came up short.
  EXPECT_FALSE(DroppedBeforeTheAnswer(Failed(TransportFailure::kLibrary, CURLE_PARTIAL_FILE, true)));
}

// Real exchanges end with the kinds of their failures.
TEST(ErrorKinds, OfRealExchanges) {
  // Port 1 on loopback: nothing listens there.
  EXPECT_EQ(HTTPGet("http://127.0.0.1:1/x", {}).err.kind(), ErrorKind::kTransient);
  // Same address and port as the request before, so the different kind comes from the scheme
  // alone.
  EXPECT_EQ(HTTPGet("gopher://127.0.0.1:1/x", {}).err.kind(), ErrorKind::kRefused);
  EXPECT_EQ(HTTPGet("::not a url", {}).err.kind(), ErrorKind::kRefused);
  // A line break inside a header value would start a new header line on the wire. If the value
  // were passed on or dropped instead of refused, the request would reach the closed port and come
  // back as kTransient.
  EXPECT_EQ(HTTPGet("http://127.0.0.1:1/x", {{"Range", "a\r\nb"}}).err.kind(), ErrorKind::kRefused);
}

// Adds nothing to TextError but a type of its own, which as<SpecialError>() can look for.
struct SpecialError : TextError {
  using TextError::TextError;
};

TEST(ErrorKinds, AWrappedErrorKeepsItsCausesKindButNotItsType) {
  Error cause = Error::Make<SpecialError>("open f: No such file or directory", ErrorKind::kNotFound);
  // Wrap takes the kind from the cause and the text from its second argument; the caller has to
  // put the cause's text in if it is to be seen.
  Error wrapped = Error::Wrap(cause, "error:" + cause.text());
  ASSERT_NE(cause.as<SpecialError>(), nullptr);
  EXPECT_EQ(wrapped.as<SpecialError>(), nullptr);
  EXPECT_EQ(wrapped.text(), "error:open f: No such file or directory");
  EXPECT_TRUE(wrapped.IsNotFound());
  // The kind survives a second wrap. Wrapping an empty error, as in the next check, has no kind to
  // take over and gives kOther.
  EXPECT_EQ(Error::Wrap(wrapped, "again").kind(), ErrorKind::kNotFound);
  EXPECT_EQ(Error::Wrap(Error(), "none").kind(), ErrorKind::kOther);
  // A text decides nothing.
  EXPECT_FALSE(Error::New("open f: No such file or directory").IsNotFound());
  EXPECT_FALSE(Error::New("cancelled").IsCancelled());
  EXPECT_TRUE(CancelledError().IsCancelled());
  EXPECT_EQ(CancelledError().text(), "cancelled");
  // An empty error matches no kind, not even kOther, so Is() can be asked without first testing
  // whether there is an error.
  EXPECT_FALSE(Error().Is(ErrorKind::kOther));
}

TEST(ErrorKinds, Names) {
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
  EXPECT_STREQ(KindName(ErrorKind::kNotFound), "not found");
  EXPECT_STREQ(KindName(ErrorKind::kLinkExpired), "link expired");
  EXPECT_STREQ(KindName(ErrorKind::kLost), "lost");
}

}  // namespace
}  // namespace orvo::tools
