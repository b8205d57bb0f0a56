// Time from the tab key to the candidates for a remote word, against an
// orvo-emulator on loopback holding /big with 1,000 files: a word naming the
// folder (one listing) and a partly typed name (the word, then its parent).
// Run with --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
// for the median. ORVO_EMULATOR_BIN may name the emulator binary.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "cmd/session.h"
#include "cmd/shell_path_completion.h"
#include "drive/init.h"
#include "orvolog/log.h"
#include "support/emulator.h"
#include "support/http.h"

namespace {

orvo::testsupport::Emulator* emu = nullptr;

bool setUp() {
  emu = new orvo::testsupport::Emulator();
  if (!emu->Start()) {
    std::fprintf(stderr, "emulator: %s\n", emu->error().c_str());
    return false;
  }
  orvo::testsupport::ApiClient api(emu->endpoint(), emu->Var("ORVO_ACCESS_KEY_ID"),
                                   emu->Var("ORVO_ACCESS_KEY_SECRET"));
  auto big = api.Call("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "big"},
                                          {"type", "folder"}});
  const std::string folder = big.Json().value("file_id", "");
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.txt", i);
    api.Call("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", folder}, {"name", name}, {"type", "file"}});
  }
  orvo::orvolog::InitLogger("/tmp/bench_shell_completion.log", 100, 1, 1);
  orvo::client::Config c;
  c.DomainId = emu->Var("ORVO_DOMAIN_ID");
  c.Protocol = "http";
  c.Endpoint = emu->endpoint();
  c.AccessKeyId = emu->Var("ORVO_ACCESS_KEY_ID");
  c.AccessKeySecret = emu->Var("ORVO_ACCESS_KEY_SECRET");
  orvo::drive::orvoClient = orvo::client::Client{};
  return !orvo::drive::orvoClient.Init(&c);
}

void complete(benchmark::State& state, const std::string& line, size_t want) {
  orvo::cmd::PathCompletion pc;
  for (auto _ : state) {
    auto words = pc.CompleteRemoteOnly("mv", line, "0");
    if (words.size() != want) state.SkipWithError("unexpected candidates");
    benchmark::DoNotOptimize(words);
  }
}

void BM_FolderOf1000(benchmark::State& state) { complete(state, "mv /big/", 1000); }
void BM_PartialNameIn1000(benchmark::State& state) { complete(state, "mv /big/file09", 100); }
BENCHMARK(BM_FolderOf1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialNameIn1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setUp()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  delete emu;
  return 0;
}
