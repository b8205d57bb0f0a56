// The generated help and usage pages.
#include <algorithm>

#include "cli/command.h"

namespace orvo::cli {

namespace {

// Narrowest name column of the command list, so that short names still leave the descriptions well
// apart.
constexpr size_t kMinNamePadding = 11;

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

UsageParts UnquoteUsage(const std::string& usage, const std::string& typeName) {
  size_t open = usage.find('`');
  if (open != std::string::npos) {
    size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string varname = usage.substr(open + 1, close - open - 1);
      return {varname, usage.substr(0, open) + varname + usage.substr(close + 1)};
    }
  }
  if (typeName == "bool") return {"", usage};
  if (typeName == "int64") return {"int", usage};
  return {typeName, usage};
}

std::string FlagUsages(const FlagSet& fs) {
  std::vector<std::pair<std::string, std::string>> lines;  // left part, help part
  size_t maxlen = 0;
  for (Flag* f : fs.Sorted()) {
    std::string line = f->Shorthand().empty() ? "      --" + f->Name() : "  -" + f->Shorthand() + ", --" + f->Name();
    auto [varname, usage] = UnquoteUsage(f->Usage(), f->TypeName());
    if (!varname.empty()) line += " " + varname;
    if (!f->NoOptDefVal().empty()) {
      if (f->Type() == FlagType::String) {
        line += "[=\"" + f->NoOptDefVal() + "\"]";
      } else if (f->Type() != FlagType::Bool || f->NoOptDefVal() != "true") {
        line += "[=" + f->NoOptDefVal() + "]";
      }
    }
    maxlen = std::max(maxlen, line.size() + 1);
    if (!f->DefaultIsZeroValue()) {
      usage += f->Type() == FlagType::String ? " (default " + Quote(f->DefValue()) + ")" : " (default " + f->DefValue() + ")";
    }
    lines.emplace_back(line, usage);
  }
  std::string out;
  for (const auto& [left, usage] : lines) out += left + " " + std::string(maxlen - left.size(), ' ') + " " + usage + "\n";
  return out;
}

std::string Command::UsageString() {
  initHelpFlag();
  std::string u = "Usage:";
  if (Run) u += "\n  " + UseLine();
  if (!children_.empty()) u += "\n  " + CommandPath() + " [command]";
  if (!children_.empty()) {
    std::vector<Command*> sorted;
    size_t padding = kMinNamePadding;
    for (const auto& c : children_) {
      sorted.push_back(c.get());
      padding = std::max(padding, c->Name().size());
    }
    std::sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
    u += "\n\nAvailable Commands:";
    for (Command* c : sorted) {
      std::string name = c->Name();
      u += "\n  " + name + std::string(padding - name.size(), ' ') + " " + c->Short;
    }
  }
  FlagSet local;
  for (const auto& f : flags_.All()) local.AddShared(f);
  for (const auto& f : persistent_.All()) local.AddShared(f);
  if (!local.Empty()) u += "\n\nFlags:\n" + trimRight(FlagUsages(local));
  FlagSet inherited = inheritedFlags();
  if (!inherited.Empty()) u += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  if (!children_.empty())
    u += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return u + "\n";
}

std::string Command::HelpString() {
  std::string h;
  std::string desc = trimRight(Long.empty() ? Short : Long);
  if (!desc.empty()) h += desc + "\n\n";
  if (Run || !children_.empty()) h += UsageString();
  if (!Example.empty()) h += "\nExamples:\n" + trimRight(Example) + "\n";
  return h;
}

}  // namespace orvo::cli
