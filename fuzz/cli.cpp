// The command-line parser over any argument list: a tree like the program's
// (a root with persistent flags, a group, leaves with string, bool and
// integer flags, shorthands, a flag with a no-option value, a required flag,
// each positional rule). Input: the arguments, one per line.
// Checks: running the same arguments twice on the same tree gives the same
// error, output and run (every flag starts from its default each time).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace {

using orvo::cli::ArgList;
using orvo::cli::Command;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Tree {
  std::unique_ptr<Command> root;
  std::ostringstream out, err;
  std::string ran;  // what the last run saw

  Tree() {
    root = std::make_unique<Command>("orvocli", "orvo console");
    root->PersistentFlags().String("config", "", "", "env config");
    root->PersistentFlags().String("logfile", "", "", "log file");
    root->SetOut(out);
    root->SetErr(err);
    auto record = [this](Command& c, const ArgList& args) {
      ran = c.CommandPath();
      for (const auto& a : args) ran += "|" + a;
      for (const char* name : {"range", "c", "force", "limit", "drive", "config"}) {
        if (orvo::cli::Flag* f = c.LookupFlag(name)) ran += "|" + f->ValueString();
      }
    };
    auto cat = std::make_unique<Command>("cat path", "show content");
    cat->Flags().String("range", "r", "", "byte range");
    cat->Args = orvo::cli::ExactArgs(1);
    cat->Run = record;
    auto cp = std::make_unique<Command>("cp src dst", "copy");
    cp->Flags().Int("c", "c", 8, "threads").SetNoOptDefVal("8");
    cp->Flags().Bool("force", "f", false, "overwrite");
    cp->Args = orvo::cli::MinimumNArgs(2);
    cp->Run = record;
    auto ls = std::make_unique<Command>("ls [path]", "list");
    ls->Flags().Int32("limit", "l", 100, "page size");
    ls->Flags().Int64("marker", "", 0, "marker");
    ls->Args = orvo::cli::ArbitraryArgs();
    ls->Run = record;
    auto d = std::make_unique<Command>("d", "drives");
    d->PersistentFlags().String("drive", "d", "", "drive id");
    auto create = std::make_unique<Command>("create", "create a drive");
    create->Flags().String("name", "n", "", "name");
    create->MarkFlagRequired("name");
    create->Run = record;
    d->AddCommand(std::move(create));
    root->AddCommand(std::move(cat));
    root->AddCommand(std::move(cp));
    root->AddCommand(std::move(ls));
    root->AddCommand(std::move(d));
  }

  std::string run(const ArgList& args) {
    out.str("");
    err.str("");
    ran.clear();
    orvo::Error e = root->Execute(args);
    return e.text() + "\n--\n" + out.str() + "\n--\n" + err.str() + "\n--\n" + ran;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  ArgList args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  const std::string first = tree.run(args);
  check(tree.run(args) == first);
  return 0;
}
