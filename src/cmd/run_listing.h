// The listing commands: ls (a page of a folder as a table), ll (names in
// columns), tree (a folder tree) and df (the drives of the domain), and the
// local forms of ls, ll and tree that the shell's commands run too.
// Each run operation prints its error once, before its timing line, and
// returns it as drive::Reported (the command failed); asked for JSON
// (--json) it prints one document instead (cmd/run_json.h). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/root.h"

namespace orvo::cmd {

Error lsRun(cli::Command& cmd, const std::vector<std::string>& args);
Error llRun(cli::Command& cmd, const std::vector<std::string>& args);
Error treeRun(cli::Command& cmd, const std::vector<std::string>& args);
Error dfRun(cli::Command& cmd, const std::vector<std::string>& args);

// Local forms; path is the part of a local argument after its "@".
// lsRunLocal prints the entries in columns fitted to the terminal;
// llRunLocal runs "ls -hl <path>" and treeRunLocal "tree <path>".
Error lsRunLocal(const std::string& path);
Error llRunLocal(const std::string& path);
Error treeRunLocal(const std::string& path);

// The arguments, or the one argument naming the current remote folder
// ("1:/docs/") when there are none.
std::vector<std::string> withDefaultArgument(const std::vector<std::string>& args);

// The width of the terminal on standard output; 0 when it is not a terminal.
int64_t TerminalWidth();

// Names in columns for a terminal `width` wide: (width - 1) / (maxLen + 1)
// columns, at least one, the leftover spread over them. `shown` are the texts
// printed (a folder's name may carry colour codes), `names` the names whose
// byte lengths set the layout. Ends with a newline after every full row; no
// final newline.
std::string ColumnGrid(const std::vector<std::string>& shown, const std::vector<std::string>& names,
                       int64_t width);

// Keeps a size unit that occurs in "bB@kK@mM@gG@tT" (the empty text too);
// anything else becomes "a" (automatic).
std::string NormalizeSizeUnit(const std::string& unit);

}  // namespace orvo::cmd
