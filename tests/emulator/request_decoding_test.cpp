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

}  // namespace
}  // namespace orvo::emutest
