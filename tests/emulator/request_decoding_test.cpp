// Requests the emulator cannot read are answered as the caller's fault, with
// a JSON error body, never as an internal error.
#include "fixture.h"

namespace orvo::emutest {
namespace {

class RequestDecodingTest : public EmulatorTest {};

// A path with bytes that are not UTF-8 is echoed in the not-found message;
// the answer used to fail while being written and came back as a 500.
TEST_F(RequestDecodingTest, UnknownPathWithInvalidUtf8IsNotFound) {
  HttpResponse r = api->CallRaw("/v2/\xff\xfe/get", "{}");
  EXPECT_EQ(r.status, 404) << r.body << r.error;
  json body = json::parse(r.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << r.body;
  EXPECT_EQ(body.value("code", ""), "SpecificAPINotFound");
  EXPECT_NE(body.value("message", "").find("/v2/"), std::string::npos);
}

// A number field takes whole numbers of the signed 64-bit range only; one
// outside it (a float like 1e24, or an unsigned past the range) is the
// caller's fault, never a wrapped-around or undefined value.
TEST_F(RequestDecodingTest, NumbersOutsideTheRangeAreRefused) {
  struct Case {
    const char* limit;
    int status;
  } cases[] = {
      {"5", 200},   {"5.0", 200},   {"1e24", 400}, {"-1e24", 400}, {"18446744073709551615", 400},
      {"2.5", 400}, {"9.3e18", 400}, {"\"5\"", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    HttpResponse r =
        api->CallRaw("/v2/file/list", std::string(R"({"drive_id":"1","parent_file_id":"root","limit":)") + c.limit + "}");
    EXPECT_EQ(r.status, c.status) << r.body << r.error;
    if (c.status == 400) {
      json body = json::parse(r.body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << r.body;
      EXPECT_NE(body.value("message", "").find("integer"), std::string::npos) << r.body;
    }
  }
}

}  // namespace
}  // namespace orvo::emutest
