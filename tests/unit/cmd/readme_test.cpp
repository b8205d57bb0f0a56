// The README says what the program does: its command table is the command
// table's rows, line for line; it names every environment variable the
// manual page lists (and those list every variable of the configuration);
// and its crontab line is one line that cron and the parser both take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cmd/command_table.h"
#include "cmd/root.h"
#include "cmd/run_help.h"
#include "config/config.h"
#include "tools/tools.h"

namespace orvo::cmd {
namespace {

std::vector<std::string> readmeLines() {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "../../../README.md");
  EXPECT_TRUE(in) << "README.md";
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the table that follows its heading line, up to its end.
std::vector<std::string> tableAfter(const std::vector<std::string>& lines, const std::string& heading) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != heading) continue;
    for (size_t j = i + 2; j < lines.size() && lines[j].rfind("|", 0) == 0; ++j) rows.push_back(lines[j]);
    break;
  }
  return rows;
}

TEST(Readme, TheCommandTableIsTheTablesRowsLineForLine) {
  std::vector<std::string> want;
  for (const CommandRow& r : CommandRows()) {
    if (*r.path == '\0' || r.shown == Shown::Internal) continue;
    want.push_back("| `" + std::string(r.path) + "` | " + r.summary + " | `" + r.example + "` |");
  }
  const std::vector<std::string> got = tableAfter(readmeLines(), "| command | what it does | example |");
  std::string wantText;
  for (const std::string& l : want) wantText += l + "\n";
  EXPECT_EQ(got, want) << "the README's command table should read:\n" << wantText;
}

// The names of a manual page entry ("HTTP_PROXY, HTTPS_PROXY, NO_PROXY (or in lower case)").
std::vector<std::string> names(const std::string& entry) {
  std::string text = entry.substr(0, entry.find(" ("));
  std::vector<std::string> out;
  for (std::string& n : tools::Split(text, ", ")) out.push_back(n);
  return out;
}

TEST(Readme, EveryVariableOfTheManualPageIsInTheReadmeAndTheConfiguration) {
  std::string readme;
  for (const std::string& l : readmeLines()) readme += l + "\n";
  std::set<std::string> documented;
  for (const ManEntry& e : ManEnvironment()) {
    for (const std::string& n : names(e.name)) {
      documented.insert(n);
      EXPECT_NE(readme.find("`" + n + "`"), std::string::npos) << n << " is not in the README";
    }
  }
  for (const config::Field& f : config::Fields()) {
    if (f.Env == nullptr || *f.Env == '\0') continue;
    EXPECT_TRUE(documented.count(f.Env)) << f.Env << " is not in the manual page";
  }
  // The README's table of the variables read where they are used.
  const std::vector<std::string> rows = tableAfter(readmeLines(), "| variable | meaning |");
  ASSERT_FALSE(rows.empty());
  const std::regex name("`([A-Za-z_]+)`");
  for (const std::string& row : rows) {
    const std::string first = row.substr(1, row.find('|', 1) - 1);
    for (std::sregex_iterator it(first.begin(), first.end(), name), end; it != end; ++it) {
      EXPECT_TRUE(documented.count((*it)[1])) << (*it)[1] << " is not in the manual page";
    }
  }
}

// The nightly backup's crontab line: one line (cron joins none), five time
// fields, then the installed program with a command line the parser takes
// as it stands.
TEST(Readme, TheCrontabLineIsOneLineCronAndTheParserTake) {
  const std::vector<std::string> lines = readmeLines();
  size_t at = 0;
  while (at < lines.size() && lines[at].find("a crontab line") == std::string::npos) ++at;
  ASSERT_LT(at, lines.size()) << "no crontab line in the README";
  while (at < lines.size() && lines[at].find("```") == std::string::npos) ++at;
  std::vector<std::string> block;
  for (++at; at < lines.size() && lines[at].find("```") == std::string::npos; ++at) {
    if (lines[at].find_first_not_of(' ') != std::string::npos) block.push_back(lines[at]);
  }
  ASSERT_EQ(block.size(), 1u) << "the crontab entry must be one line";
  const std::string line = block[0].substr(block[0].find_first_not_of(' '));
  EXPECT_EQ(line.find('%'), std::string::npos) << "cron reads % as a line end";
  EXPECT_NE(line.back(), '\\');

  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  ASSERT_GT(words.size(), 6u);
  const std::regex field("[0-9*]([0-9*,/-]*)");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::regex_match(words[i], field)) << "time field " << words[i];
  EXPECT_EQ(words[5], "~/.local/bin/orvocli") << "the program where scripts/install.sh puts it";

  // The command line up to its redirections, run on the parser with the
  // command's own work replaced.
  std::vector<std::string> args;
  for (size_t i = 6; i < words.size() && words[i].find('>') == std::string::npos; ++i) args.push_back(words[i]);
  ASSERT_FALSE(args.empty());
  auto root = NewRootCmd();
  cli::Command* cmd = root->Find(args[0] == "--config" && args.size() > 2 ? args[2] : args[0]);
  ASSERT_NE(cmd, nullptr) << line;
  cli::ArgList positional;
  int runs = 0;
  cmd->Run = [&](cli::Command&, const cli::ArgList& a) {
    positional = a;
    ++runs;
  };
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  EXPECT_EQ(ExecuteTree(*root, args), 0) << err.str();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(positional.size(), 2u) << "a source and a destination";
}

}  // namespace
}  // namespace orvo::cmd
