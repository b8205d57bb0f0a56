// Completion in the user's own shell. `orvocli completion bash|zsh|fish`
// prints a script made from the command table: it completes the commands,
// a group's children and each command's flags by itself, and the path
// arguments by asking orvocli in a hidden mode,
//
//   orvocli __complete SHELL -- LINE [WORD]
//
// LINE is the command line up to the cursor (the program's name first);
// the answer is the candidates for the line's last word: for zsh and fish
// the names themselves (those shells write them for the line), each ended
// by a NUL (a name may hold a line end; fish leaves out a name holding a
// tab, which it cannot take), for bash what replaces WORD, the end of that
// word bash completes, written for bash (cmd/shell_words.h EscapeForBash),
// one a line. A folder's candidate ends in "/", and the scripts put no blank
// after it, so that the next Tab goes on below it. The mode takes the service
// connection of a one-shot command (with --config and --logfile of LINE),
// ends after a short time limit (ORVO_COMPLETION_TIMEOUT seconds, 2 by
// default) and prints nothing at all when it fails. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// The script for "bash", "zsh" or "fish"; empty for another shell.
std::string CompletionScript(const std::string& shell);

// What a command line is completing, as the scripts and the hidden mode
// read it from the command table.
struct LineCommand {
  std::string path;                // the command's row ("" for the root, "d list")
  std::vector<std::string> args;   // its argument words so far (flags and their values left out)
  std::string typed;               // the word being typed (possibly empty)
  bool flagValue = false;          // the word is the value of a flag
};
// words: the line's words after the program's name, the last the one typed.
LineCommand ReadLineCommand(const std::vector<std::string>& words);

// `orvocli completion SHELL`: prints the script.
Error completionRun(cli::Command& cmd, const std::vector<std::string>& args);
// `orvocli __complete SHELL -- LINE [WORD]`: the hidden mode.
Error completeRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
