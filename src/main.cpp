// orvocli: the profiling listener in the background, then the command tree,
// whose pre-run hook connects the program to the service.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/profiling.h"
#include "cmd/root.h"
#include "drive/init.h"
#include "tools/cancel.h"
#include "tools/stdout_watch.h"

int main(int argc, char** argv) {
  // First of all: every write to standard output goes through the watch.
  orvo::tools::WatchStdout();
  // Freed memory at the top of the heap stays for reuse (up to 32 MiB) instead
  // of going back to the system after every answer: a listing walk frees and
  // makes each page's records again, and each return and refault of those
  // pages costs more than the decoding itself.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  // The transfer buffers libcurl makes for every exchange (512 KiB down,
  // 1 MiB up) come from the heap and are reused, instead of being mapped and
  // unmapped for each part, range or small file.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // The table of open descriptors is grown to 256 now, while this is the
  // only thread: grown later, with the workers running, every thread of the
  // process waits for the kernel's grace period (tens of milliseconds on a
  // busy machine), and a batch keeps a folder descriptor for each folder
  // being walked.
  if (int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 255); fd >= 0) ::close(fd);
  orvo::cmd::StartProfilingListener();
  orvo::cmd::SetRootPreRun(orvo::drive::RootPreRun);
  // Ctrl-C and SIGTERM stop a command's work cleanly (its workers end, its
  // temporary files go), and so does a reader of standard output that went
  // away; the process then ends with the signal's status.
  orvo::tools::InstallCancelHandlers(false);
  int status = orvo::cmd::Execute(std::vector<std::string>(argv + 1, argv + argc));
  if (orvo::tools::Cancelled()) return orvo::tools::CancelExitStatus();
  return status;
}
