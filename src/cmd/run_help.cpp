// help: a command's help page, as --help gives it.
#include "cmd/run_help.h"

#include <ostream>

#include "drive/context.h"

namespace orvo::cmd {

Error helpRun(cli::Command& cmd, const std::vector<std::string>& args) {
  std::vector<std::string> line = args;
  line.push_back("--help");
  // The same tree runs the help request; the parser prints its own refusal.
  if (Error refused = cmd.Root().Execute(line)) return drive::AsReported(std::move(refused));
  return {};
}

}  // namespace orvo::cmd
