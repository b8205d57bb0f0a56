// The file commands: usage lines, descriptions, positional rules and flags.
#include "cmd/linux_cmd.h"

#include <ostream>

#include "cmd/help_texts.h"

namespace orvo::cmd {

using cli::Command;

namespace {

// The lambda keeps only the pointer, not a copy of the text, so the text must outlive the command.
// A literal or namespace-level constant does; the c_str() of a temporary string would dangle by
// the time help is printed.
void setFixedHelp(Command& cmd, const char* text) {
  cmd.SetHelpFunc([text](Command& c) { c.Out() << text << "\n"; });
}

// ls and df declare "help" themselves so that -h is free for the size unit.
void addListingFlags(Command& cmd) {
  cmd.Flags().Bool("help", "", false, "help");
  // The default and the no-option value are both "a", so changing one without the other would make
  // a bare -h differ from leaving the flag out.
  cmd.Flags().String("human-readable", "h", "a", "size b[k,m,g,t][B,K,M,G,T]").SetNoOptDefVal("a");
  cmd.Flags().Int64("limit", "l", 20, "the number of one page");
}

// Shared by xxd and hex, which differ only in usage text and run operation. Changing the default
// range or the minimum of one argument here changes both commands.
std::unique_ptr<Command> rangeCmd(const char* use, const char* shortDesc, RunFunc run) {
  auto cmd = NewCommand(use, shortDesc, cli::MinimumNArgs(1), std::move(run));
  cmd->Flags().String("range", "r", "0-64", "bytes range=0-128; range=1000-; range=10-20");
  return cmd;
}

}  // namespace

std::unique_ptr<Command> fileCpCmd(RunFunc run) {
  // The flag's long name and shorthand are both "c". The thread count 8 appears three times, as
  // the integer default, the no-option string and in the description, and the three have to be
  // changed together.
  auto cmd = NewCommand("cp src dst", "cp src dst, mean upload/download/cp, please see details: orvocli cp -h",
                    cli::ExactArgs(2), std::move(run), /*printError=*/false);
  cmd->Flags().Int("c", "c", 8, "download/upload 批量下载/上传，默认8个线程").SetNoOptDefVal("8");
  setFixedHelp(*cmd, kCpHelpText);
  return cmd;
}

std::unique_ptr<Command> lsCmd(RunFunc run) {
  // With no positional rule, a bare "ls" reaches run, which has to cope with an empty argument
  // list.
  auto cmd = NewCommand("ls", "linux ls cmd", nullptr, std::move(run));
  addListingFlags(*cmd);
  cmd->Flags().String("marker", "", "", "next page for list");
  cmd->Flags().String("spec", "s", "",
                      "keysearch: status=(uploading, available), type=(file, folder), category=(image, video, music, "
                      "doc, other) ...");
  return cmd;
}

std::unique_ptr<Command> dfCmd(RunFunc run) {
  auto cmd = NewCommand("df", "df like linux cmd", nullptr, std::move(run));
  // The listing flags already take the shorthands h and l, so flags added below need other
  // letters. Here marker has the shorthand m, while in ls it has none.
  addListingFlags(*cmd);
  cmd->Flags().String("marker", "m", "", "next page");
  cmd->Flags().String("owner", "o", "", "drive owner");
  return cmd;
}

std::unique_ptr<Command> catCmd(RunFunc run) {
  auto cmd = NewCommand("cat", "cat like linux cmd", nullptr, std::move(run));
  cmd->Flags().String("marker", "m", "", "next page for list");
  cmd->Flags().String("owner", "o", "", "drive owner");
  // The description calls the range closed on the left and open on the right: 0-32 covers bytes 0
  // to 31, 32 bytes in all.
  cmd->Flags().String("range", "r", "0-32", "bytes range=0-32; range=1000-; range=10-20; 注意左闭右开");
  return cmd;
}

std::unique_ptr<Command> mvCmd(RunFunc run) {
  // Two is the least that gives one source and a destination: "mv a b c" passes and "mv a" is
  // refused.
  auto cmd = NewCommand("mv [flags] src ... dst", "mv like linux cmd", cli::MinimumNArgs(2), std::move(run));
  cmd->Flags().Bool("f", "f", false, "mv -f src dst");
  return cmd;
}

std::unique_ptr<Command> touchCmd(RunFunc run) {
  auto cmd = NewCommand("touch file1...", "touch like linux cmd", nullptr, std::move(run));
  cmd->Flags().String("file_name", "n", "", "prefix file name");
  // The shorthand l means a size here, not the page limit it stands for in ls and df.
  cmd->Flags().Int64("file_size", "l", 0, "size for file");
  cmd->Flags().String("fill_data", "d", "", "fill data for file");
  cmd->Flags().Bool("create-only", "", false, "create-only, 如果存在自动忽略-d");
  setFixedHelp(*cmd, kTouchHelpText);
  return cmd;
}

std::unique_ptr<Command> mkdirCmd(RunFunc run) {
  return NewCommand("mkdir dir1...", "mkdir like linux cmd", cli::MinimumNArgs(1), std::move(run));
}

std::unique_ptr<Command> rmCmd(RunFunc run) {
  // No positional rule: deletion by file id takes no path.
  auto cmd = NewCommand("rm src...", "rm like linux cmd", nullptr, std::move(run));
  cmd->Flags().String("file_id", "i", "", "file ID");
  cmd->Flags().Bool("force", "f", false, "force rm");
  cmd->Flags().String("drive_id", "d", "", "drive id");
  setFixedHelp(*cmd, kRmHelpText);
  return cmd;
}

std::unique_ptr<Command> xxdCmd(RunFunc run) { return rangeCmd("xxd src", "xxd like linux cmd", std::move(run)); }

std::unique_ptr<Command> hexCmd(RunFunc run) { return rangeCmd("hex src", "hex like linux cmd", std::move(run)); }

std::unique_ptr<Command> treeCmd(RunFunc run) {
  return NewCommand("tree src", "tree like linux cmd", nullptr, std::move(run));
}

std::unique_ptr<Command> sha1Cmd(RunFunc run) {
  return NewCommand("sha1 local", "sha1 like linux cmd, required local file", cli::ExactArgs(1), std::move(run));
}

// None of the ls flags are declared here, so a run operation shared with ls cannot count on
// marker, limit or human-readable being present.
std::unique_ptr<Command> llCmd(RunFunc run) { return NewCommand("ll src", "ll like linux cmd; > ls", nullptr, std::move(run)); }

}  // namespace orvo::cmd
