// The first walk from a drive's root of a one-shot command line: which
// drive's root the command lists first, when its path names that drive.
#include "cmd/first_listing.h"

#include <gtest/gtest.h>

#include "cmd/session.h"

namespace orvo::cmd {
namespace {

TEST(FirstWalk, OfEachCommandLine) {
  ResetSession();
  struct Case {
    const char* command;
    cli::ArgList args;
    const char* drive;  // nullptr: no walk lists a named drive's root first
    const char* path;
  } cases[] = {
      {"ls", {"1:/docs"}, "1", "/docs"},
      {"ls", {"1:/docs/sub/"}, "1", "/docs/sub/"},
      {"ls", {"orvo://3:/x"}, "3", "/x"},
      {"ls", {"@./here", "2:/a"}, "2", "/a"},  // a local path lists no drive
      {"ls", {"1:/"}, nullptr, nullptr},      // the root is no walk
      {"ls", {"1://"}, nullptr, nullptr},
      {"ls", {"1:"}, nullptr, nullptr},
      {"ls", {}, nullptr, nullptr},
      {"ls", {"/docs"}, nullptr, nullptr},         // the current drive: not named
      {"ls", {"/a", "2:/b"}, nullptr, nullptr},    // the first walk is on the current drive
      {"ls", {":/docs"}, nullptr, nullptr},
      {"ls", {"+1:/docs"}, nullptr, nullptr},
      {"ls", {"0:/docs"}, nullptr, nullptr},       // refused before any call
      {"ll", {"2:/a\\b"}, "2", "/a\\b"},
      {"tree", {"1:/t"}, "1", "/t"},
      {"cat", {"1:/docs/a.txt"}, "1", "/docs/a.txt"},
      {"xxd", {"@f", "4:/b"}, "4", "/b"},
      {"hex", {"1:/b"}, "1", "/b"},
      {"rm", {"1:/old", "2:/other"}, "1", "/old"},
      {"touch", {"1:/new.txt"}, nullptr, nullptr},  // its folder is the root
      {"touch", {"1:/docs/new.txt"}, "1", "/docs"},
      {"touch", {"1:/docs/"}, "1", "/docs"},       // a file made inside /docs
      {"mkdir", {"1:/new"}, nullptr, nullptr},
      {"mkdir", {"1:/docs/new/"}, "1", "/docs"},
      {"mkdir", {"1:/docs/"}, nullptr, nullptr},   // makes /docs in the root
      {"cp", {"@./x", "1:/b"}, "1", "/b"},
      {"cp", {"2:/a", "@./x"}, "2", "/a"},
      {"cp", {"2:/a", "1:/b"}, "2", "/a"},
      {"cp", {"@./x", "1:/"}, nullptr, nullptr},
      {"cp", {"/a", "1:/b"}, nullptr, nullptr},     // the source is looked up first, on the current drive
      {"cp", {"@./x"}, nullptr, nullptr},
      {"sync", {"@./dir", "1:/dir"}, "1", "/dir"},
      {"sync", {"1:/dir", "@./dir"}, "1", "/dir"},
      {"mv", {"/a", "2:/b"}, "2", "/a"},            // the source is looked up on the destination's drive
      {"mv", {"1:/a", "/b"}, nullptr, nullptr},
      {"mv", {"@a", "1:/b"}, nullptr, nullptr},
      {"df", {"1:/x"}, nullptr, nullptr},
      {"sha1", {"1:/x"}, nullptr, nullptr},
      {"get", {"1:/x"}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string line = c.command;
    for (const auto& a : c.args) line += " " + a;
    auto w = FirstWalkOf(c.command, c.args);
    if (c.drive == nullptr) {
      EXPECT_FALSE(w) << line << " -> " << w->driveID << ":" << w->path;
      continue;
    }
    ASSERT_TRUE(w) << line;
    EXPECT_EQ(w->driveID, c.drive) << line;
    EXPECT_EQ(w->path, c.path) << line;
  }
}

}  // namespace
}  // namespace orvo::cmd
