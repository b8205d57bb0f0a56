/*
 * Pins the exact texts, codes and JSON of the service errors, and the table of message formats
 * behind them. Errors are built through the factory functions, read as text through the general
 * Error, and then through as<>, which gives access to the concrete error inside. The expected
 * strings are compared whole, so a changed space or full stop fails a test.
 */
#include <gtest/gtest.h>

#include "apierror/orvoerror.h"

namespace orvo::apierror {
namespace {

// An empty extra is replaced by "Please refer to document.", while a given one takes its place. An
// empty field adds no suffix to the code and leaves two spaces in the text where its name would
// stand.
TEST(InvalidFieldWrongFormat, TextsAndCodes) {
  struct Case {
    const char* field;
    const char* extra;
    const char* code;
    const char* text;
  } cases[] = {
      {"", "", "InvalidParameterWrongFormat",
       "[400 InvalidParameterWrongFormat]The input parameter  has invalid format. Please refer to document."},
      {"drive_id", "", "InvalidParameterWrongFormat.DriveId",
       "[400 InvalidParameterWrongFormat.DriveId]The input parameter drive_id has invalid format. Please refer to "
       "document."},
      {"path", "want drive:path", "InvalidParameterWrongFormat.Path",
       "[400 InvalidParameterWrongFormat.Path]The input parameter path has invalid format. want drive:path"},
  };
  for (const auto& c : cases) {
    Error err = InvalidFieldWrongFormat(c.field, c.extra);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), c.text);
    auto* oe = err.as<OrvoError>();
    ASSERT_NE(oe, nullptr);
    EXPECT_EQ(oe->GetErrorCode(), c.code);
    EXPECT_EQ(oe->GetHTTPStatusCode(), 400);
    EXPECT_FALSE(oe->GetInnerError());
  }
}

// Separators such as '_', '-', '.' and a space are dropped and the next letter is capitalised, so
// "__a__b" gives "AB". Capitals already inside a word stay, and an empty field adds no dot.
TEST(GenerateErrorCode, CamelCasesTheField) {
  struct Case {
    const char* field;
    const char* want;
  } cases[] = {
      {"", "Base"},
      {"drive_id", "Base.DriveId"},
      {"file-name.ext x", "Base.FileNameExtX"},
      {"__a__b", "Base.AB"},
      {"parentFileId", "Base.ParentFileId"},
  };
  for (const auto& c : cases) EXPECT_EQ(generateErrorCode("Base", c.field), c.want) << c.field;
}

TEST(OrvoErrorImpl, InnerErrorShowsInBraces) {
  Error err = NewOrvoAPIError(404, "NotFound", "gone", Error::New("inner cause"));
  EXPECT_EQ(err.text(), "[404 NotFound]gone {inner cause}");
  auto* oe = err.as<OrvoError>();
  ASSERT_NE(oe, nullptr);
  EXPECT_EQ(oe->GetInnerError().text(), "inner cause");
  // Attaching changes the object held by err and returns that same object, so err.text() shows the
  // new cause without being rebuilt.
  OrvoError& same = oe->AttachInnerError(Error::New("other"));
  EXPECT_EQ(&same, oe);
  EXPECT_EQ(err.text(), "[404 NotFound]gone {other}");
  EXPECT_EQ(oe->GetAPIError().ErrorCode, "NotFound");
  EXPECT_EQ(oe->GetErrorMessage(), "gone");
  // An empty Error detaches the cause, and the braces go with it.
  oe->AttachInnerError(Error());
  EXPECT_EQ(err.text(), "[404 NotFound]gone");
  auto* impl = err.as<OrvoErrorImpl>();
  ASSERT_NE(impl, nullptr);
  // The JSON carries just the code and the message; the 404 status is left out.
  EXPECT_EQ(impl->ToJson().dump(), R"({"code":"NotFound","message":"gone"})");
}

TEST(ErrorTable, HoldsTheCodesInOrderWithTheirFormats) {
  const auto& t = ErrorTable();
  // The size and three positions are fixed, so an entry added, removed or moved across them must
  // be matched here.
  ASSERT_EQ(t.size(), 55u);
  EXPECT_EQ(t.front().first, "InvalidParameter");
  EXPECT_EQ(t[22].first, "Forbidden.ResourceExpired");
  EXPECT_EQ(t.back().first, "NoSuchTemplateID");
  struct Row {
    const char* code;
    const char* format;
  } rows[] = {
      {"InvalidParameterWrongFormat", "The input parameter %s has invalid format. %s"},
      {"InvalidParameter", "The input parameter %s is not valid. %s"},
      {"NotFound", "The resource %s cannot be found. %s"},
      {"Forbidden", "User not authorized to operate on the specified APIs %s"},
      {"DriveRelativePathNested", "The input parameter relative_path nested inside of another relative_path: %s."},
      {"SpecificAPINotFound", "Specific API not found."},
  };
  for (const auto& r : rows) EXPECT_EQ(ErrorFormat(r.code), r.format);
  // An unknown code gives an empty format rather than a failure.
  EXPECT_EQ(ErrorFormat("NoSuchCode"), "");
  // Every format takes at most two placeholders and nothing but %s.
  for (const auto& [code, format] : t) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
      if (format[i] == '%') {
        EXPECT_EQ(format[i + 1], 's') << code;
        ++count;
      }
    }
    EXPECT_LE(count, 2u) << code;
  }
}

}  // namespace
}  // namespace orvo::apierror
