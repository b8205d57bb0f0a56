// The error of a storage answer that is not the one asked for stays one line.
#include <gtest/gtest.h>

#include "drive/transfer.h"

namespace orvo::drive {
namespace {

TEST(StorageStatusError, KeepsTheBodyOnOneLine) {
  struct Case {
    int status;
    std::string body, text;
  } cases[] = {
      {403,
       "<?xml version=\"1.0\"?>\n<Error>\n  <Code>AccessDenied</Code>\r\n  <Message>Request has expired.</Message>\n</Error>\n",
       "status:403, body:<?xml version=\"1.0\"?> <Error> <Code>AccessDenied</Code> <Message>Request has "
       "expired.</Message> </Error>"},
      {416, "", "status:416, body:"},
      {500, "plain text", "status:500, body:plain text"},
      {502, "\n\nlead", "status:502, body:lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(storageStatusError(c.status, c.body).text(), c.text);
}

}  // namespace
}  // namespace orvo::drive
