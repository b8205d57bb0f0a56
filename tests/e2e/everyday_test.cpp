// Everyday use: size of remote trees, the configuration file named by
// ORVO_CONFIG, and the cp folder forms the README's table states, each run
// against the emulator.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

class SizeTest : public E2eTest {
 protected:
  // /t: a.txt (5 bytes), sub/b.bin (1500), sub/deeper/c.txt (0), empty/.
  void SetUp() override {
    E2eTest::SetUp();
    std::string t = Folder("t");
    FileWith("a.txt", "hello", t);
    std::string sub = Folder("sub", t);
    FileWith("b.bin", std::string(1500, 'b'), sub);
    FileWith("c.txt", "", Folder("deeper", sub));
    Folder("empty", t);
  }
};

TEST_F(SizeTest, CountsFilesFoldersAndBytesOfEachPath) {
  CliRun r = Run({"size", "1:/t", "1:/t/sub", "1:/t/a.txt", "1:/t/empty"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.Lines(), ElementsAre("1:/t: 3 files, 3 folders, 1505 bytes", "1:/t/sub: 2 files, 1 folder, 1500 bytes",
                                     "1:/t/a.txt: 1 file, 0 folders, 5 bytes", "1:/t/empty: 0 files, 0 folders, 0 bytes",
                                     "server/client: N/M ms"));
  // -h: the bytes as ls -h prints sizes.
  r = Run({"size", "-h", "1:/t", "1:/t/a.txt"});
  EXPECT_THAT(r.Lines(),
              ElementsAre("1:/t: 3 files, 3 folders, 1.5K", "1:/t/a.txt: 1 file, 0 folders, 5", "server/client: N/M ms"));
}

TEST_F(SizeTest, ListsEachFolderOnceWithOneWorkerOrMany) {
  for (const char* workers : {"1", "4"}) {
    ResetStats();
    CliRun r = Run({"size", "-c", workers, "1:/t"});
    EXPECT_EQ(r.Lines().at(0), "1:/t: 3 files, 3 folders, 1505 bytes") << workers;
    // The root once to find /t, then /t, sub, deeper and empty.
    EXPECT_EQ(Calls("/v2/file/list"), 5) << workers;
  }
}

TEST_F(SizeTest, JsonDocument) {
  CliRun r = Run({"size", "--json", "1:/t", "1:/t/sub/b.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items": [
      {"path": "1:/t", "files": 3, "folders": 3, "bytes": 1505},
      {"path": "1:/t/sub/b.bin", "files": 1, "folders": 0, "bytes": 1500}]})"));
  r = Run({"size", "--json", "1:/t", "1:/nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out)["error"]["code"], "NotFound.File");
}

TEST_F(SizeTest, APathThatCannotBeMeasuredFailsAloneAndTheCommandFails) {
  CliRun r = Run({"size", "1:/nope", "@local", "1:/t/sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.Lines(), ElementsAre("/nope: No such file or directory",
                                     "size measures paths on a drive, not local ones: @local",
                                     "1:/t/sub: 2 files, 1 folder, 1500 bytes", "server/client: N/M ms"));
  EXPECT_EQ(Run({"size"}).status, 1);  // a path is needed
}

class ConfigFileTest : public E2eTest {
 protected:
  // Runs orvocli with nothing in its environment but `env`.
  CliRun RunBare(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{ORVOCLI_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessOptions opts;
    opts.inherit_env = false;
    opts.env = env;
    opts.cwd = home;
    testsupport::ProcessResult p = testsupport::RunProcess(argv, opts);
    return {p.out, p.err, p.status};
  }

  // A configuration file of the emulator's settings at `endpoint`, its log in HOME.
  std::string WriteConfig(const std::string& name, const std::string& endpoint) {
    json cfg{{"ORVO_DOMAIN_ID", emu.Var("ORVO_DOMAIN_ID")},
             {"ORVO_ACCESS_KEY_ID", emu.Var("ORVO_ACCESS_KEY_ID")},
             {"ORVO_ACCESS_KEY_SECRET", emu.Var("ORVO_ACCESS_KEY_SECRET")},
             {"ORVO_PROTOCOL", emu.Var("ORVO_PROTOCOL")},
             {"ORVO_ENDPOINT", endpoint},
             {"ORVO_TARGET_HOST", endpoint},
             {"LogFile", home + "/orvocli.log"},
             {"ReadlineHistoryPath", home + "/history"}};
    const std::string path = home + "/" + name;
    std::ofstream(path) << cfg.dump();
    return path;
  }
};

TEST_F(ConfigFileTest, OrvoConfigNamesTheFileInAnEmptyEnvironment) {
  Folder("only-here");
  const std::string good = WriteConfig("good.json", emu.Var("ORVO_ENDPOINT"));
  CliRun r = RunBare({"ls", "1:/"}, {{"ORVO_CONFIG", good}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("only-here"), std::string::npos) << r.out;

  // --config wins over it (a file of a service that is not there); --config
  // "" names no file at all.
  const std::string other = WriteConfig("other.json", "127.0.0.1:1");
  r = RunBare({"--config", other, "ls", "1:/"}, {{"ORVO_CONFIG", good}});
  EXPECT_EQ(r.out.find("only-here"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 1);
  r = RunBare({"--config", "", "ls", "1:/"}, {{"ORVO_CONFIG", home + "/missing.json"}});
  EXPECT_EQ(r.err.find("missing.json"), std::string::npos) << r.err;

  // A file that is not there ends start-up, as --config does.
  r = RunBare({"ls", "1:/"}, {{"ORVO_CONFIG", home + "/missing.json"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(SplitLines(r.err).at(0), "config read err:open " + home + "/missing.json: No such file or directory");
}

// The README's table of cp folder forms, each row run: a local folder dir
// holding a.txt, copied with the row's command when /x is as the row says;
// a.txt must land where the row says.
class CpFormsTest : public E2eTest {};

TEST_F(CpFormsTest, TheReadmeTableOfFolderForms) {
  std::ifstream in(fs::path(ORVO_E2E_FIXTURES) / "../../../README.md");
  ASSERT_TRUE(in);
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| command | when | `dir/a.txt` goes to |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("|", 0) != 0) break;
    std::vector<std::string> cells;
    for (size_t at = 1, end; (end = line.find('|', at)) != std::string::npos; at = end + 1) {
      std::string cell = line.substr(at, end - at);
      cell = cell.substr(cell.find_first_not_of(' '));
      cell = cell.substr(0, cell.find_last_not_of(' ') + 1);
      if (cell.size() > 1 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), 3u) << "the README's cp folder forms";

  const std::string cwd = home + "/work";
  fs::create_directories(cwd + "/dir");
  std::ofstream(cwd + "/dir/a.txt") << "a";
  int run = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    const std::string& command = row[0];
    ASSERT_EQ(command.rfind("orvocli cp ", 0), 0u) << command;
    std::vector<bool> folderThere;
    if (row[1] == "`/x` is a folder") folderThere = {true};
    else if (row[1] == "`/x` does not exist") folderThere = {false};
    else if (row[1] == "either") folderThere = {true, false};
    ASSERT_FALSE(folderThere.empty()) << "a condition the test does not know: " << row[1];
    for (bool there : folderThere) {
      SCOPED_TRACE(command + (there ? " (/x is a folder)" : " (/x missing)"));
      // Each run on a drive of its own, so nothing of one run is seen by the next.
      const std::string drive = Api("/v2/drive/create", {{"drive_name", "forms" + std::to_string(run++)},
                                                          {"owner", "superadmin"},
                                                          {"total_size", -1}},
                                    201)["drive_id"];
      if (there) Folder("x", "root", drive);
      std::vector<std::string> args;
      std::istringstream words(command.substr(std::string("orvocli ").size()));
      for (std::string w; words >> w;) args.push_back(w.rfind("1:", 0) == 0 ? drive + ":" + w.substr(2) : w);
      CliRun r = Run(args, {}, {}, "", cwd);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(Run({"ls", drive + ":" + row[2]}).status, 0) << row[2] << " is not there:\n"
                                                             << Run({"tree", drive + ":/"}).out;
    }
  }
}

}  // namespace
}  // namespace orvo::e2e
