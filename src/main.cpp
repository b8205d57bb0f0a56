// orvocli: the profiling listener in the background, then the command tree.
#include <string>
#include <vector>

#include "cmd/profiling.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  orvo::cmd::StartProfilingListener();
  return orvo::cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
