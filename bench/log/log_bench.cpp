// Side-by-side benchmarks of the log file writer.
//
// BM_BareAppend: one write() of a 300-byte record to a file opened with
// O_APPEND, the limit a writer is measured against. BM_RotatingWriter: the
// same record through RotatingWriter with a limit it never reaches (the lock
// and the look at the file that every record takes). BM_RotatingWriterRotating:
// a limit of 3000 bytes, so every tenth record rotates the file (three
// backups kept). BM_RotatingWriterThreads: four writers of one file at once,
// each with a descriptor of its own, as processes have. The files live in a
// fresh folder under $TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvolog/rotate.h"

namespace {

const std::string kLine = std::string(299, 'r') + "\n";

// The benchmarks' folder, made once, removed at exit.
const std::string& benchDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo_log_bench_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(benchDir()); });
    return tmpl;
  }();
  return dir;
}

void BM_BareAppend(benchmark::State& state) {
  int fd = ::open((benchDir() + "/bare.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  for (auto _ : state) {
    if (::write(fd, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) state.SkipWithError("write");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAppend);

void writeRecords(benchmark::State& state, const char* name, int64_t limit) {
  orvo::orvolog::RotatingWriter w(benchDir() + "/" + name, limit, 3, 0);
  for (auto _ : state) {
    if (w.Write(kLine)) state.SkipWithError("write");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RotatingWriter(benchmark::State& state) { writeRecords(state, "plain.log", int64_t{1} << 40); }
BENCHMARK(BM_RotatingWriter);

void BM_RotatingWriterRotating(benchmark::State& state) { writeRecords(state, "rotating.log", 3000); }
BENCHMARK(BM_RotatingWriterRotating);

void BM_RotatingWriterThreads(benchmark::State& state) { writeRecords(state, "shared.log", int64_t{1} << 40); }
BENCHMARK(BM_RotatingWriterThreads)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
