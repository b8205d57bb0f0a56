/*
 * Resolves a command line against the command tree and runs the command it names. Execute works
 * from the root: it resets the tree's flags, then find removes command words from the arguments as
 * it descends, and executeFound parses what is left, answers help and version requests, applies
 * the argument rules and calls the hook and the run operation. Flags stay in each command's own
 * sets; mergedFlags gathers them with the ancestors' persistent ones as shared objects, so values
 * parsed through a merged set are seen by the commands themselves.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace orvo::cli {

namespace {

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string toLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Edit distance ignoring case, for "Did you mean this?" suggestions.
size_t levenshtein(const std::string& a0, const std::string& b0) {
  // Only two rows of the distance table are kept: prev for the prefix of a handled so far, cur for
  // the one being built. The distance counts bytes, so a differing non-ASCII character can cost
  // more than one edit.
  std::string a = toLower(a0), b = toLower(b0);
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; with an empty a the loop never ran and prev still
  // holds the length of b.
  return prev[b.size()];
}

// A word that follows a flag needing a value belongs to that flag, not to the
// command path: "--config x ls" names the command ls.
bool takesNextWord(const std::string& s, const FlagSet& flags) {
  // "--config=x" carries its own value, so the word after it stays free to name a command.
  if (s.find('=') != std::string::npos) return false;
  if (startsWith(s, "--")) {
    Flag* f = flags.Lookup(s.substr(2));
    // An unknown flag counts as needing a value: if --foo is not defined, "--foo ls" yields no
    // command word. A flag with a no-value default leaves the next word alone.
    return f == nullptr || f->NoOptDefVal().empty();
  }
  // Only a lone shorthand such as "-c" is looked up; after a longer group such as "-abc" the next
  // word is still a candidate.
  if (s.size() == 2 && s[0] == '-') {
    Flag* f = flags.ShorthandLookup(s[1]);
    return f == nullptr || f->NoOptDefVal().empty();
  }
  return false;
}

// Positions of the words that are not flags or flag values, up to "--".
std::vector<size_t> commandWords(const ArgList& args, const FlagSet& flags) {
  // Positions rather than words are returned, so that find can erase the matched word from the
  // same list.
  std::vector<size_t> out;
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (takesNextWord(s, flags)) {
      pos++;
      continue;
    }
    if (!s.empty() && s[0] != '-') out.push_back(pos);
  }
  return out;
}

}  // namespace

PositionalArgs ExactArgs(int n) {
  return [n](const Command&, const ArgList& args) -> Error {
    if (static_cast<int>(args.size()) != n)
      return Error::New("accepts " + std::to_string(n) + " arg(s), received " + std::to_string(args.size()));
    return {};
  };
}

PositionalArgs MinimumNArgs(int n) {
  return [n](const Command&, const ArgList& args) -> Error {
    if (static_cast<int>(args.size()) < n)
      return Error::New("requires at least " + std::to_string(n) + " arg(s), only received " +
                        std::to_string(args.size()));
    return {};
  };
}

PositionalArgs ArbitraryArgs() {
  return [](const Command&, const ArgList&) -> Error { return {}; };
}

Flag* Command::LookupFlag(const std::string& name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  if (Flag* f = unlisted_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (Flag* f = c->persistent_.Lookup(name)) return f;
  return nullptr;
}

void Command::MarkFlagRequired(const std::string& name) {
  if (Flag* f = LookupFlag(name)) f->SetRequired(true);
}

Result<std::string> Command::GetString(const std::string& name) const {
  // Reading through the merged set makes ancestors' persistent flags readable from a descendant.
  FlagSet fs = mergedFlags();
  return fs.GetString(name);
}

Result<bool> Command::GetBool(const std::string& name) const {
  FlagSet fs = mergedFlags();
  return fs.GetBool(name);
}

Result<int64_t> Command::GetInt64(const std::string& name) const {
  FlagSet fs = mergedFlags();
  return fs.GetInt64(name);
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  // The list is chosen once, here, so changing Hidden later does not move the command. The
  // returned reference survives further additions, because the lists hold pointers.
  auto& list = child->Hidden ? hidden_ : children_;
  list.push_back(std::move(child));
  return *list.back();
}

Command* Command::Find(const std::string& path) {
  Command* c = this;
  std::istringstream words(path);
  for (std::string w; c != nullptr && words >> w;) c = c->findChild(w);
  return c;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

bool Command::Failed() const {
  // Repeats the walk of Root, which is not const and cannot be called here.
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c->failed_;
}

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  if (!mergedFlags().Empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::ostream& Command::Out() const {
  // Commands keep only the address of a stream, so one given to SetOut must outlive its use by the
  // tree.
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (c->out_ != nullptr) return *c->out_;
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_)
    if (c->err_ != nullptr) return *c->err_;
  return std::cerr;
}

void Command::Help() {
  // Added first so that the help flag is there when the page is built, even if the command never
  // ran.
  initHelpFlag();
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_) {
      // An ancestor's help function receives the command that was asked about, not the ancestor.
      c->help_(*this);
      return;
    }
  }
  Out() << HelpString();
}

void Command::initHelpFlag() {
  FlagSet all = mergedFlags();
  // An existing "help" flag, own or inherited, is kept, which also makes repeated calls harmless.
  // If "h" is already a shorthand, the new flag gets the long name only.
  if (all.Lookup("help") != nullptr) return;
  flags_.Bool("help", all.ShorthandLookup('h') == nullptr ? "h" : "", false, "help for " + Name());
}

FlagSet Command::mergedFlags() const {
  FlagSet fs;
  for (const auto& f : flags_.All()) fs.AddShared(f);
  for (const auto& f : unlisted_.All()) fs.AddShared(f);
  for (const Command* c = this; c != nullptr; c = c->parent_)
    for (const auto& f : c->persistent_.All()) fs.AddShared(f);
  return fs;
}

FlagSet Command::inheritedFlags() const {
  FlagSet fs;
  // Leaves out ancestors' flags whose name this command defines itself, in any of its three sets.
  for (const Command* c = parent_; c != nullptr; c = c->parent_)
    for (const auto& f : c->persistent_.All())
      if (flags_.Lookup(f->Name()) == nullptr && unlisted_.Lookup(f->Name()) == nullptr &&
          persistent_.Lookup(f->Name()) == nullptr)
        fs.AddShared(f);
  return fs;
}

Command* Command::findChild(const std::string& name) const {
  for (const auto* list : {&children_, &hidden_})
    for (const auto& c : *list)
      if (c->Name() == name) return c.get();
  return nullptr;
}

Result<Command*> Command::find(ArgList& args) {
  Command* c = this;
  for (;;) {
    // The help flag must exist before the scan; as an unknown flag, "-h" would swallow the word
    // after it. The scan is repeated at each level because a child's flags change which words are
    // values.
    c->initHelpFlag();
    std::vector<size_t> words = commandWords(args, c->mergedFlags());
    if (words.empty()) break;
    Command* child = c->findChild(args[words[0]]);
    if (child == nullptr) break;
    // Only the command word goes; flags before it stay for the later parse. "--config x ls -l"
    // becomes "--config x -l" once ls is matched.
    args.erase(args.begin() + static_cast<long>(words[0]));
    c = child;
  }
  // A root with children and no rule of its own refuses a word naming no child.
  if (!c->Args && c->parent_ == nullptr && !c->children_.empty()) {
    std::vector<size_t> words = commandWords(args, c->mergedFlags());
    if (!words.empty()) {
      const std::string& typed = args[words[0]];
      std::string msg = "unknown command " + Quote(typed) + " for " + Quote(c->CommandPath());
      std::vector<Command*> sorted;
      for (const auto& ch : c->children_) sorted.push_back(ch.get());
      std::sort(sorted.begin(), sorted.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
      std::string suggestions;
      // A name is offered within two edits or when the typed text is its prefix: "lss" offers ls
      // (one edit), and "cre" offers create although it is three edits away.
      for (Command* ch : sorted)
        if (levenshtein(typed, ch->Name()) <= 2 || startsWith(toLower(ch->Name()), toLower(typed).c_str()))
          suggestions += "\t" + ch->Name() + "\n";
      if (!suggestions.empty()) msg += "\n\nDid you mean this?\n" + suggestions;
      // The command reached is returned along with the error, so Execute can print its usage.
      return {c, Error::New(msg)};
    }
  }
  return {c, {}};
}

Error Command::validateRequired() const {
  std::string missing;
  // Sorted order keeps the message stable; two missing flags a and b are listed as "a", "b", each
  // in quotes.
  for (Flag* f : mergedFlags().Sorted()) {
    if (f->Required() && !f->Changed()) missing += (missing.empty() ? "\"" : ", \"") + f->Name() + "\"";
  }
  if (!missing.empty()) return Error::New("required flag(s) " + missing + " not set");
  return {};
}

Error Command::executeFound(ArgList args) {
  initHelpFlag();
  FlagSet fs = mergedFlags();
  auto [positional, err] = fs.Parse(args);
  // Help is answered before the argument and required-flag rules, so it works on an otherwise
  // incomplete command line.
  if (IsHelpRequest(err)) {
    Help();
    return {};
  }
  if (err) return err;
  // The type is tested first because a command may define its own "help" flag of another type.
  if (Flag* h = fs.Lookup("help"); h != nullptr && h->Type() == FlagType::Bool && h->BoolValue()) {
    Help();
    return {};
  }
  // Looked up in this command's own unlisted set, so a version flag on the root does not answer
  // for a child.
  if (Flag* v = unlisted_.Lookup("version"); v != nullptr && !Version.empty() && v->BoolValue()) {
    Out() << Version << "\n";
    return {};
  }
  if (!Run) {
    Help();
    return {};
  }
  if (Args) {
    if (Error e = Args(*this, positional)) return e;
  }
  // Checked before the pre-run hook, so a refused command line never starts
  // the work the hook does.
  if (Error e = validateRequired()) return e;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->PersistentPreRun) {
      // The nearest hook replaces those further up instead of adding to them, and it receives the
      // command being run.
      c->PersistentPreRun(*this, positional);
      break;
    }
  }
  // The run operation returns nothing, so an empty error here means only that it was started; its
  // outcome is read with Failed.
  Run(*this, positional);
  return {};
}

void Command::resetFlags() {
  for (const auto& f : flags_.All()) f->Reset();
  for (const auto& f : unlisted_.All()) f->Reset();
  for (const auto& f : persistent_.All()) f->Reset();
  for (const auto& c : children_) c->resetFlags();
  for (const auto& c : hidden_) c->resetFlags();
}

Error Command::Execute(const ArgList& args) {
  // Starting at the root lets arguments name any command of the tree, whichever command Execute
  // was called on.
  if (parent_ != nullptr) return Root().Execute(args);
  if (!Version.empty() && unlisted_.Lookup("version") == nullptr)
    unlisted_.Bool("version", "", false, "print the program's version and build, then end");
  failed_ = false;
  resetFlags();
  // find erases words from the list it is given, so it works on a copy of the caller's arguments.
  ArgList rest = args;
  auto [cmd, err] = find(rest);
  if (!err) err = cmd->executeFound(rest);
  if (err) {
    Err() << "Error: " << err.text() << "\n";
    Err() << cmd->UsageString() << "\n";
  }
  return err;
}

}  // namespace orvo::cli
