// touch, mkdir, rm and mv: the built orvocli against a real emulator, whole output
// lines compared (the timing line masked).
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "drive/part_size.h"
#include "file_ops_fixture.h"

namespace orvo::e2e {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ChangeCommands : public FileOpsTest {};

TEST_F(ChangeCommands, TouchCreatesFilesWithGeneratedContent) {
  std::string folder = Folder("touch_dir");
  // No argument: an empty file named touch_<time> in the current folder.
  Lines_ lines = RunLines({"touch"});
  // Guards the index size() - 2 below. The count is a minimum because other lines may stand
  // between the options and the result.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "map[]");
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex(R"(touch 1:/touch_[0-9]+_[0-9]{6} ok!)")))
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), kTiming);

  // The trailing slash makes the path a folder to create in, and -n is only the start of the name:
  // a time stamp is appended. The test therefore reads the real name from the listing.
  lines = RunLines({"touch", "-n", "new", "-d", "ab", "-l", "5", "1:/touch_dir/"});
  EXPECT_EQ(lines.front(), "map[file_name:new file_size:5 fill_data:ab]");
  auto made = Children(folder);
  ASSERT_EQ(made.size(), 1u);
  std::string name = made[0]["name"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(new[0-9]+_[0-9]{6})"))) << name;
  EXPECT_EQ(lines[lines.size() - 2], "touch 1:/touch_dir/" + name + " ok!");
  // The pattern "ab" is repeated and cut at 5 bytes.
  EXPECT_EQ(Content(made[0]["file_id"]), "ababa");

  // Whatever part size the service answers, the content is what was asked.
  RunLines({"touch", "-d", "abc", "1:/touch_dir/abc.txt"});
  // Without -d the content is zero bytes; without -l, as in the line before, the size is that of
  // the data, 3 for "abc".
  RunLines({"touch", "-l", "5", "1:/touch_dir/zeros.bin"});
  EXPECT_EQ(RunLines({"cat", "1:/touch_dir/abc.txt"}), (Lines_{"orvocli cat 1:/touch_dir/abc.txt:", "abc", kTiming}));
  EXPECT_EQ(Content(Children(folder, "zeros.bin").at(0)["file_id"]), std::string(5, '\0'));
  // create-only leaves the upload open.
  RunLines({"touch", "--create-only", "-d", "xyz", "1:/touch_dir/open.txt"});
  EXPECT_TRUE(Children(folder, "open.txt").at(0).contains("upload_id"));

  EXPECT_EQ(RunLines({"touch", "1:/touch_missing/a.txt"}, 1),
            (Lines_{"map[]", "/touch_missing: No such file or directory", kTiming}));
  // Refused by the parser, so not even the "map[]" line of the failure above is printed.
  CliRun refused = Run({"touch", "--file_size", "abc", "1:/x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
}

TEST_F(ChangeCommands, TouchFillsLargeContentPartByPart) {
  // Three bytes over one full part, which makes exactly two parts.
  const int64_t size = drive::PartUploadMaxSize + 3;
  RunLines({"touch", "-d", "0123456", "-l", std::to_string(size), "1:/touch_big.txt"});
  std::string got = Content(Children("root", "touch_big.txt").at(0)["file_id"]);
  // ASSERT, because substr below throws when the content is shorter than its start position.
  ASSERT_EQ(got.size(), static_cast<size_t>(size));
  // Eight bytes show the 7-byte pattern wrapping round once.
  EXPECT_EQ(got.substr(0, 8), "01234560");
  // Each part starts the pattern again (the first part ends in the middle of it).
  auto filled = [](int64_t n) {
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += "0123456"[i % 7];
    return s;
  };
  const int64_t part = drive::PartUploadMaxSize;
  // Compares the last 7 bytes of the first part and the 3 of the second. "012" holds only if the
  // second part starts the pattern afresh; carried on from the middle, it would begin with another
  // digit.
  EXPECT_EQ(got.substr(part - 7), filled(part).substr(part - 7) + "012");
}

TEST_F(ChangeCommands, MkdirAndItsMissingParent) {
  // The trailing slash is not part of the name: the folder is found as "mk_a".
  Lines_ lines = RunLines({"mkdir", "1:/mk_a/"});
  EXPECT_EQ(lines.back(), kTiming);
  auto made = Children("root", "mk_a");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["type"], "folder");
  RunLines({"mkdir", "1:/mk_a/b"});
  EXPECT_EQ(Children(made[0]["file_id"], "b").size(), 1u);
  // A missing parent is reported, not created.
  EXPECT_EQ(RunLines({"mkdir", "1:/mk_none/b"}, 1), (Lines_{"/mk_none: No such file or directory", kTiming}));
}

TEST_F(ChangeCommands, RmByPathByIdAndDuplicates) {
  std::string folder = Folder("rm_dir");
  FileWith("single", "1", folder);
  FileWith("dup", "1", folder);
  FileWith("dup", "2", folder);

  EXPECT_EQ(RunLines({"rm", "1:/rm_dir/single"}), Lines_{kTiming});
  EXPECT_TRUE(Children(folder, "single").empty());

  // Fetched before rm runs, as the ids it prints are expected in this same order.
  auto dups = Children(folder, "dup");  // in listing order
  ASSERT_EQ(dups.size(), 2u);
  EXPECT_EQ(RunLines({"rm", "1:/rm_dir/dup"}, 1),
            (Lines_{"同名文件太多，你可以使用如下两种方式进行删除:", " 1) :", "  orvocli rm 1:/rm_dir/dup -f", " 2) :",
                    "  orvocli rm -d 1 -i " + dups[0]["file_id"].get<std::string>(),
                    "  orvocli rm -d 1 -i " + dups[1]["file_id"].get<std::string>(), kTiming}));
  // The refusal with its two suggestions must leave both files; -f then deletes all of that name.
  EXPECT_EQ(Children(folder, "dup").size(), 2u);
  EXPECT_EQ(RunLines({"rm", "-f", "1:/rm_dir/dup"}), Lines_{kTiming});
  EXPECT_TRUE(Children(folder, "dup").empty());

  std::string byId = FileWith("by_id", "1", folder);
  // An id alone doesn't say which drive it belongs to, so rm only suggests the full command and
  // deletes nothing.
  EXPECT_EQ(RunLines({"rm", "-i", byId}, 1),
            (Lines_{"Do you mean orvocli rm -d 1 -i " + byId + " ?", "你需要为orvocli -i xxx 提供-d参数指定drive_id",
                    kTiming}));
  EXPECT_EQ(Children(folder, "by_id").size(), 1u);
  EXPECT_EQ(RunLines({"rm", "-d", "1", "-i", byId}), Lines_{kTiming});
  EXPECT_TRUE(Children(folder, "by_id").empty());

  FileWith("x", "1", folder);
  // A path wins over -i, which is ignored with a warning; "f00d" isn't even checked for its
  // length.
  EXPECT_EQ(RunLines({"rm", "-d", "1", "-i", "f00d", "1:/rm_dir/x"}), (Lines_{"Warning 多于的参数列表 -i f00d !!!", kTiming}));
  EXPECT_TRUE(Children(folder, "x").empty());

  EXPECT_EQ(RunLines({"rm", "1:/rm_none"}, 1), (Lines_{"/rm_none: No such file or directory", kTiming}));
  // 40 characters just meet the minimum length of an id, so the request is sent and the error is
  // the service's own.
  Lines_ missingId = RunLines({"rm", "-d", "1", "-i", std::string(40, 'a')}, 1);
  ASSERT_GE(missingId.size(), 2u);  // the service's error, then the timing line
  EXPECT_NE(missingId.front(), kTiming);
  EXPECT_EQ(missingId.back(), kTiming);
}

TEST_F(ChangeCommands, MvIntoFolderRenameOverwriteAndMissingParent) {
  std::string a = Folder("mv_a"), b = Folder("mv_b");
  std::string x = FileWith("x.txt", "xx", a);
  EXPECT_EQ(RunLines({"mv", "1:/mv_a/x.txt", "1:/mv_b"}), Lines_{kTiming});
  ASSERT_EQ(Children(b, "x.txt").size(), 1u);
  // The same id shows a move of the record, not a copy with a new one.
  EXPECT_EQ(Children(b, "x.txt")[0]["file_id"], x);

  // The target doesn't exist, so its last part becomes the new name.
  RunLines({"mv", "1:/mv_b/x.txt", "1:/mv_b/y.txt"});
  EXPECT_TRUE(Children(b, "x.txt").empty());
  EXPECT_EQ(Children(b, "y.txt").size(), 1u);

  // Here the target is an existing file, which the move replaces: one z.txt remains, with the
  // content "xx" of the moved file and not "old".
  FileWith("z.txt", "old", b);
  RunLines({"mv", "1:/mv_b/y.txt", "1:/mv_b/z.txt"});
  auto z = Children(b, "z.txt");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_EQ(Content(z[0]["file_id"]), "xx");

  EXPECT_EQ(RunLines({"mv", "1:/mv_b/z.txt", "1:/mv_none/z.txt"}, 1), (Lines_{"/mv_none: No such file or directory", kTiming}));
  // The failed move leaves the source in its place.
  EXPECT_EQ(Children(b, "z.txt").size(), 1u);
  // A local source with a remote destination does nothing.
  EXPECT_EQ(RunLines({"mv", "@nothing", "1:/mv_b"}), Lines_{kTiming});
}

}  // namespace
}  // namespace orvo::e2e
