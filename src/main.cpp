// orvocli: the profiling listener in the background, then the command tree,
// whose pre-run hook connects the program to the service.
#include <string>
#include <vector>

#include "cmd/profiling.h"
#include "cmd/root.h"
#include "drive/init.h"

int main(int argc, char** argv) {
  orvo::cmd::StartProfilingListener();
  orvo::cmd::SetRootPreRun(orvo::drive::RootPreRun);
  return orvo::cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
}
