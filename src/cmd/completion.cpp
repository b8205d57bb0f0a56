// The completion scripts and the hidden completion mode (see completion.h).
#include "cmd/completion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <thread>

#include "cmd/command_table.h"
#include "cmd/lineedit.h"
#include "cmd/shell_path_completion.h"
#include "cmd/shell_words.h"
#include "cmd/stdout_redirect.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

// Turns the command table into completion scripts for bash, zsh and fish, and answers the path
// questions those scripts send back while the user types. Script data comes from scriptRows,
// children, flagWords and argumentKind, so the three scripts see the same commands and differ in
// syntax. For a path, completeRun splits the line, ReadLineCommand finds the command, and
// candidates asks PathCompletion. The walk over the words is written three times, in
// kPosixWalkBody, fishScript and ReadLineCommand, and a change to its rules has to be made in
// each, or script and hidden mode disagree about the command.
constexpr double kDefaultTimeLimitSeconds = 2;

// The root's empty path keeps it out, so scriptRows adds it by hand. A shell-only or internal row
// is not offered as a command name, and ReadLineCommand takes its name for an argument.
bool completable(const CommandRow& r) {
  return *r.path != '\0' && r.shell != ShellUse::ShellOnly && r.shown != Shown::Internal;
}

std::vector<const CommandRow*> children(const std::string& group) {
  std::vector<const CommandRow*> out;
  for (const CommandRow* r : ChildRows(group))
    if (completable(*r)) out.push_back(r);
  return out;
}

// Looks at direct children only and compares the last part of the path: under "d" the name is
// "list", not "d list". nullptr tells ReadLineCommand that the word is an argument.
const CommandRow* child(const std::string& group, const std::string& name) {
  for (const CommandRow* r : children(group))
    if (r->Name() == name) return r;
  return nullptr;
}

// One spelling of a flag. A flag with a shorthand gives two entries with the same usage and
// takesValue, so a lookup by the typed word needs no second step.
struct FlagWord {
  std::string word;   // "--limit" or "-l"
  std::string usage;
  bool takesValue;    // the next word is its value
};

// The flags a command accepts on the command line, as the parser gives
// them: its own, --json, the help flag, and the root's persistent ones.
std::vector<FlagWord> flagWords(const CommandRow& row) {
  std::vector<FlagWord> out;
  bool ownHelp = false, shortH = false;
  auto add = [&](const FlagRow& f) {
    // A flag with a bare form can stand without a value, so the word after it is not skipped as
    // one.
    const bool value = f.kind != FlagKind::Bool && f.bare == nullptr;
    out.push_back({std::string("--") + f.name, f.usage, value});
    if (*f.shorthand != '\0') out.push_back({std::string("-") + f.shorthand, f.usage, value});
    // Remembers which help names are already taken, by the command or by the root's flags. A row
    // that uses "-h" for something else still gets "--help" below, but no second "-h".
    ownHelp = ownHelp || std::string(f.name) == "help";
    shortH = shortH || std::string(f.shorthand) == "h";
  };
  for (const FlagRow& f : row.flags) add(f);
  if (row.json != JsonFlag::None) out.push_back({"--json", kJsonUsage, false});
  const bool root = *row.path == '\0';
  if (!root) {
    // The root's flags go in after the command's own. takesValue stops at the first match, so the
    // command's meaning of a shared spelling wins. For the root itself they came in through
    // row.flags already.
    for (const FlagRow& f : Row("").flags) add(f);
  } else {
    out.push_back({"--version", "print the program's version, its git commit and its build type", false});
  }
  if (!ownHelp) {
    const std::string usage = "help for " + row.Name();
    out.push_back({"--help", usage, false});
    if (!shortH) out.push_back({"-h", usage, false});
  }
  return out;
}

// An unknown flag counts as taking no value, so the word after it is still read as a command or an
// argument. A word such as "--name=value" matches no entry; ReadLineCommand tests for the "="
// before it asks.
bool takesValue(const CommandRow& row, const std::string& word) {
  for (const FlagWord& f : flagWords(row))
    if (f.word == word) return f.takesValue;
  return false;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::vector<std::string> names(const std::vector<const CommandRow*>& rows) {
  std::vector<std::string> out;
  for (const CommandRow* r : rows) out.push_back(r->Name());
  return out;
}

// What a command's arguments complete to in the scripts: "paths", "words
// W..." or nothing.
std::string argumentKind(const CommandRow& row) {
  switch (row.complete.kind) {
    case CompleteKind::Paths: return "paths";
    // The tag "words " with its one blank is read again by the scripts and by candidates, which
    // cuts it off by length. Changing it here alone would break them.
    case CompleteKind::Words: return std::string("words ") + row.complete.words;
    // The names offered are the top-level commands, whichever row asks.
    case CompleteKind::Commands: return "words " + joined(names(children("")));
    case CompleteKind::None: break;
  }
  return "";
}

std::vector<const CommandRow*> scriptRows() {
  // The root comes first, under the path "". The scripts start with an empty cmdpath, so their
  // first lookup lands on this row.
  std::vector<const CommandRow*> out{&Row("")};
  for (const CommandRow& r : CommandRows())
    if (completable(r)) out.push_back(&r);
  return out;
}

// ---- bash and zsh: the same data functions, in the syntax both read ----

// A function answering, for a command path in $1, one text made by `text`
// (nothing for rows it is empty for).
template <class Text>
std::string caseFunction(const std::string& name, Text text) {
  // For the row "d" the children function gets a line such as: "d") echo 'create list' ;; with the
  // names parted by blanks. The text stands between single quotes and is not escaped, so it must
  // not hold one itself.
  std::string out = name + "() {\n  case \"$1\" in\n";
  for (const CommandRow* r : scriptRows()) {
    const std::string t = text(*r);
    // A row without text gets no case, and the function then prints nothing for it, which the
    // scripts read as "no candidates".
    if (!t.empty()) out += "    \"" + std::string(r->path) + "\") echo '" + t + "' ;;\n";
  }
  return out + "  esac\n}\n\n";
}

std::string posixData(const std::string& prefix) {
  std::string out;
  // A command without children gets no case here. The scripts rely on that: an empty answer sends
  // them on to the command's arguments.
  out += caseFunction(prefix + "_children", [](const CommandRow& r) { return joined(names(children(r.path))); });
  out += caseFunction(prefix + "_flags", [](const CommandRow& r) {
    std::vector<std::string> words;
    for (const FlagWord& f : flagWords(r)) words.push_back(f.word);
    return joined(words);
  });
  // The walk skips one word after a flag listed here. If a flag that takes a value were left out,
  // its value would be read as a command name or as the first argument, and the rest of the line
  // would be misread.
  out += caseFunction(prefix + "_value_flags", [](const CommandRow& r) {
    std::vector<std::string> words;
    for (const FlagWord& f : flagWords(r))
      if (f.takesValue) words.push_back(f.word);
    return joined(words);
  });
  out += caseFunction(prefix + "_arguments", argumentKind);
  return out;
}

const char* kHeader =
    "# Completion of orvocli's commands, flags and paths, written by `orvocli completion %s`.\n"
    "# Commands, a group's children and flags come from this script; path arguments from\n"
    "# `orvocli __complete`, which asks the service (for a few seconds at most; nothing\n"
    "# when it cannot answer).\n";

std::string header(const std::string& shell) {
  std::string h = kHeader;
  // kHeader must keep its "%s": find would otherwise return npos, and replace throws for a
  // position past the end. Only the first one is filled in.
  return h.replace(h.find("%s"), 2, shell);
}

// The loop both shells run over the words before the one typed: flags and
// their values skipped, command names followed into groups, then arguments.
const char* kPosixWalkBody =
    "    if ((skip)); then\n"
    "      skip=0\n"
    "    elif [[ \"$word\" == -?* ]]; then\n"
    "      if [[ \"$word\" != *=* && \" $(_orvocli_value_flags \"$cmdpath\") \" == *\" $word \"* ]]; then skip=1; fi\n"
    "    elif ((args == 0)) && [[ \" $(_orvocli_children \"$cmdpath\") \" == *\" $word \"* ]]; then\n"
    "      cmdpath=\"${cmdpath:+$cmdpath }$word\"\n"
    "    else\n"
    "      args=1\n"
    "    fi\n";

// The line is cut at the cursor, and since read drops a blank at the end, an empty word is added
// for it. "orvocli d " gives the words orvocli, d and "", last is 2, the loop visits only d, and
// the children of "d" are offered. The walk puts blanks around both the list and the word, so "l"
// does not match "list".
std::string bashScript() {
  // bash hands over the piece it will replace as $2, which can be shorter than the last word of
  // the line, because bash also breaks words at characters such as ":" and "=". For paths the
  // script therefore sends both the line and that piece, and completeRun fits the answer to the
  // piece.
  return header("bash") + "\n" + posixData("_orvocli") +
         "_orvocli() {\n"
         "  local cur=\"$2\" line=\"${COMP_LINE:0:COMP_POINT}\"\n"
         "  local -a ws\n"
         "  read -ra ws <<< \"$line\"\n"
         "  if [[ -z \"$line\" || \"$line\" == *[[:blank:]] ]]; then ws+=(\"\"); fi\n"
         "  local cmdpath=\"\" word kind children skip=0 args=0 i last=$((${#ws[@]} - 1))\n"
         "  for ((i = 1; i < last; i++)); do\n"
         "    word=\"${ws[i]}\"\n" +
         std::string(kPosixWalkBody) +
         "  done\n"
         "  COMPREPLY=()\n"
         "  ((skip)) && return 0\n"
         "  if [[ \"${ws[last]}\" == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$(_orvocli_flags \"$cmdpath\")\" -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  children=\"$(_orvocli_children \"$cmdpath\")\"\n"
         "  if ((args == 0)) && [[ -n \"$children\" ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$children\" -- \"$cur\"))\n"
         "    return 0\n"
         "  fi\n"
         "  kind=\"$(_orvocli_arguments \"$cmdpath\")\"\n"
         "  if [[ \"$kind\" == \"words \"* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"${kind#words }\" -- \"$cur\"))\n"
         "  elif [[ \"$kind\" == paths ]]; then\n"
         "    # One name a line, taken as it is (no word splitting, no file name patterns).\n"
         "    mapfile -t COMPREPLY < <(\"$1\" __complete bash -- \"$line\" \"$cur\" 2>/dev/null)\n"
         "    # A folder (it ends in \"/\") is completed without a blank, so that Tab goes on below it.\n"
         "    if ((${#COMPREPLY[@]} == 1)) && [[ \"${COMPREPLY[0]}\" == */ ]]; then compopt -o nospace 2>/dev/null; fi\n"
         "  fi\n"
         "  return 0\n"
         "}\n"
         "\n"
         "complete -F _orvocli orvocli\n";
}

// zsh arrays count from 1, so the walk starts at word 2 and stops before the last one, the word
// being typed. The words are joined with single blanks; an empty last word leaves a blank at the
// end, from which completeRun sees that a new word begins.
std::string zshScript() {
  // "#compdef" has to be the very first line, since compinit looks for it there; the header
  // follows it. The test of funcstack at the end serves both ways of loading: autoloaded, the file
  // runs as _orvocli itself and must complete at once, while a sourced file only registers the
  // function.
  return "#compdef orvocli\n" + header("zsh") + "\n" + posixData("_orvocli") +
         "_orvocli() {\n"
         "  local cmdpath=\"\" word kind children line typed name\n"
         "  local -i skip=0 args=0 i\n"
         "  local -a ws found folders\n"
         "  ws=(\"${(@)words[1,CURRENT]}\")\n"
         "  line=\"${(j: :)ws}\"\n"
         "  for ((i = 2; i < ${#ws}; i++)); do\n"
         "    word=\"${ws[i]}\"\n" +
         std::string(kPosixWalkBody) +
         "  done\n"
         "  ((skip)) && return 1\n"
         "  if [[ \"${ws[-1]}\" == -* ]]; then\n"
         "    compadd -- ${=$(_orvocli_flags \"$cmdpath\")}\n"
         "    return\n"
         "  fi\n"
         "  children=\"$(_orvocli_children \"$cmdpath\")\"\n"
         "  if ((args == 0)) && [[ -n \"$children\" ]]; then\n"
         "    compadd -- ${=children}\n"
         "    return\n"
         "  fi\n"
         "  kind=\"$(_orvocli_arguments \"$cmdpath\")\"\n"
         "  if [[ \"$kind\" == \"words \"* ]]; then\n"
         "    compadd -- ${=${kind#words }}\n"
         "  elif [[ \"$kind\" == paths ]]; then\n"
         R"zsh(    # The names end in NUL (a name may hold a line end); a folder's ends in "/"
    # and is completed without a blank, so that Tab goes on below it.
    found=(${(0)"$(${words[1]} __complete zsh -- "$line" 2>/dev/null)"})
    if [[ -z ${compstate[quote]} && ${words[CURRENT]} == *"{"* && ${words[CURRENT]} != "$PREFIX$SUFFIX" ]]; then
      # A "{" typed in the word: zsh takes it for the start of a brace
      # expansion and completes after it. The names are given as the text
      # that follows it, written for the shell, so the brace stays a
      # character of the name.
      # The list shows the names themselves.
      typed=${(Q)words[CURRENT]}
      for name in "${found[@]}"; do
        [[ $name == "$typed"* ]] || continue
        if [[ $name == */ ]]; then
          compadd -Q -S '' -d "(${(q)name})" -- "$PREFIX${(q)${name#"$typed"}}"
        else
          compadd -Q -S ' ' -d "(${(q)name})" -- "$PREFIX${(q)${name#"$typed"}}"
        fi
      done
      return
    fi
    folders=(${(M)found:#*/})
    found=(${found:#*/})
    if ((${#folders})); then compadd -S '' -- "${folders[@]}"; fi
    if ((${#found})); then compadd -- "${found[@]}"; fi
  fi
)zsh"
         "}\n"
         "\n"
         "if [[ \"${funcstack[1]}\" == _orvocli ]]; then\n"
         "  _orvocli \"$@\"\n"
         "else\n"
         "  compdef _orvocli orvocli\n"
         "fi\n";
}

// ---- fish: lines of "word<TAB>description" ----

std::string fishQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Within single quotes fish gives a meaning only to a backslash before a quote or another
    // backslash, so these two are escaped and the rest stands as it is: it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

template <class Lines>
std::string fishFunction(const std::string& name, Lines lines) {
  std::string out = "function " + name + "\n    switch \"$argv[1]\"\n";
  for (const CommandRow* r : scriptRows()) {
    const std::vector<std::string> ls = lines(*r);
    if (ls.empty()) continue;
    out += "        case " + fishQuote(r->path) + "\n";
    // One echo for each entry, because fish splits a command's output at line ends. A description
    // may therefore hold blanks, but not a line end.
    for (const std::string& l : ls) out += "            echo " + fishQuote(l) + "\n";
  }
  return out + "    end\nend\n\n";
}

std::string fishScript() {
  std::string out = header("fish") + "\n";
  out += fishFunction("__orvocli_children", [](const CommandRow& r) {
    std::vector<std::string> ls;
    for (const CommandRow* c : children(r.path)) ls.push_back(c->Name() + "\t" + c->shortDesc);
    return ls;
  });
  // The names without descriptions, for the walk: contains compares whole entries, and one with a
  // tab and a description would not equal the typed word.
  out += fishFunction("__orvocli_names", [](const CommandRow& r) { return names(children(r.path)); });
  out += fishFunction("__orvocli_flags", [](const CommandRow& r) {
    std::vector<std::string> ls;
    for (const FlagWord& f : flagWords(r)) ls.push_back(f.word + "\t" + f.usage);
    return ls;
  });
  out += fishFunction("__orvocli_value_flags", [](const CommandRow& r) {
    std::vector<std::string> ls;
    for (const FlagWord& f : flagWords(r))
      if (f.takesValue) ls.push_back(f.word);
    return ls;
  });
  // Gives one line or none, so kind in the script is a single value and the "words *" test sees
  // the whole list.
  out += fishFunction("__orvocli_arguments", [](const CommandRow& r) {
    std::string k = argumentKind(r);
    return k.empty() ? std::vector<std::string>{} : std::vector<std::string>{k};
  });
  // commandline -opc gives the finished words before the cursor, so unlike in bash and zsh the
  // typed word is not among them and the loop runs over all. The first token is kept as the
  // program to call for paths, so the answer comes from the binary the user typed.
  out +=
      "function __orvocli_complete\n"
      "    set -l tokens (commandline -opc)\n"
      "    set -l prog $tokens[1]\n"
      "    set -e tokens[1]\n"
      "    set -l cmdpath ''\n"
      "    set -l skip 0\n"
      "    set -l args 0\n"
      "    for word in $tokens\n"
      "        if test $skip -eq 1\n"
      "            set skip 0\n"
      "        else if string match -q -- '-?*' $word\n"
      "            if not string match -q -- '*=*' $word; and contains -- $word (__orvocli_value_flags $cmdpath)\n"
      "                set skip 1\n"
      "            end\n"
      "        else if test $args -eq 0; and contains -- $word (__orvocli_names $cmdpath)\n"
      "            set cmdpath (string trim -- \"$cmdpath $word\")\n"
      "        else\n"
      "            set args 1\n"
      "        end\n"
      "    end\n"
      "    test $skip -eq 1; and return\n"
      "    # Every candidate ends in NUL: a name may hold a line end.\n"
      "    if string match -q -- '-*' (commandline -ct)\n"
      "        __orvocli_flags $cmdpath | string join0\n"
      "        return\n"
      "    end\n"
      "    set -l children (__orvocli_children $cmdpath)\n"
      "    if test $args -eq 0; and test (count $children) -gt 0\n"
      "        string join0 -- $children\n"
      "        return\n"
      "    end\n"
      "    set -l kind (__orvocli_arguments $cmdpath)\n"
      "    if string match -q -- 'words *' \"$kind\"\n"
      "        string split ' ' -- (string replace 'words ' '' -- $kind) | string join0\n"
      "    else if test \"$kind\" = paths\n"
      "        # A folder ends in \"/\", which fish puts no blank after.\n"
      "        $prog __complete fish -- (commandline -cp) 2>/dev/null\n"
      "    end\n"
      "end\n"
      "\n"
      "complete -c orvocli -f -a '(__orvocli_complete | string split0)'\n";
  return out;
}

// ---- the hidden mode ----

// Ends the process, printing nothing, once the limit has passed before
// Finish: a completion that waits for an unreachable service must not
// hold the user's shell.
class TimeLimit {
 public:
  // The detached thread keeps using this object, so it must live as long as the process;
  // completeRun creates it with new and does not delete it.
  explicit TimeLimit(std::chrono::milliseconds limit) {
    std::thread([this, limit] {
      std::this_thread::sleep_for(limit);
      std::lock_guard<std::mutex> lock(mu_);
      // The exit happens with mu_ held. Finish either comes first and cancels it, or waits for the
      // lock while the process ends, so output written after Finish is not cut off by the limit.
      if (!finished_) std::_Exit(0);
    }).detach();
  }
  // From now on the limit no longer ends the process.
  void Finish() {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }

 private:
  std::mutex mu_;
  bool finished_ = false;  // guarded by mu_
};

std::chrono::milliseconds timeLimit() {
  double seconds = kDefaultTimeLimitSeconds;
  if (const char* v = std::getenv("ORVO_COMPLETION_TIMEOUT"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    double d = std::strtod(v, &end);
    // The whole value must be a number above 0 and below 3600. "0.5" gives 500 ms; "2s", "0",
    // "3600" and "nan" leave the default, 2000 ms.
    if (end != v && *end == '\0' && d > 0 && d < 3600) seconds = d;
  }
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// The root's persistent flags as the line gives them (--config FILE, --logfile=FILE).
void takeRootFlags(cli::Command& cmd, const std::vector<std::string>& words) {
  for (const FlagRow& f : Row("").flags) {
    const std::string name = std::string("--") + f.name;
    cli::Flag* flag = cmd.LookupFlag(f.name);
    if (flag == nullptr) continue;
    for (size_t i = 0; i < words.size(); ++i) {
      // A flag that is the line's last word has no value yet and is passed over. The result of Set
      // is dropped, since a bad value must not print an error in the middle of a completion.
      if (words[i] == name && i + 1 < words.size()) (void)flag->Set(words[i + 1]);
      // Cuts at the first "=" only, so "--logfile=a=b" gives "a=b".
      if (words[i].rfind(name + "=", 0) == 0) (void)flag->Set(words[i].substr(name.size() + 1));
    }
  }
}

// The line the shell's path completion reads for a command and its words.
std::string pathLine(const std::string& name, const LineCommand& lc) {
  // Rebuilds a line without flags and their values. An empty argument becomes '' so that it keeps
  // its place, and the blank before the typed word is always there: with the argument a and
  // nothing typed, "ls" gives "ls a ", a line at the start of a new word.
  std::string line = name;
  auto add = [&](const std::string& w) { line += " " + (w.empty() ? std::string("''") : EscapeForShell(w, '\0')); };
  for (const std::string& a : lc.args) add(a);
  line += " ";
  if (!lc.typed.empty()) line += EscapeForShell(lc.typed, '\0');
  return line;
}

std::vector<std::string> candidates(cli::Command& cmd, const std::vector<std::string>& words) {
  LineCommand lc = ReadLineCommand(words);
  // Flag names are completed by the scripts themselves, and values of flags are not completed.
  if (lc.flagValue || lc.typed.rfind("-", 0) == 0) return {};
  const CommandRow& row = Row(lc.path);
  if (row.complete.kind == CompleteKind::Words || row.complete.kind == CompleteKind::Commands) {
    std::vector<std::string> out;
    for (const std::string& w : tools::Split(argumentKind(row).substr(std::string("words ").size()), " "))
      if (w.rfind(lc.typed, 0) == 0) out.push_back(w);
    return out;
  }
  if (row.complete.kind != CompleteKind::Paths) return {};
  // Local completion skips the service start-up, so it works without a connection.
  const bool local = row.complete.where == kLocalOnly || (!lc.typed.empty() && lc.typed[0] == '@');
  if (!local) {
    // Has to come before the start-up, which is given the same cmd and would otherwise run without
    // the line's --config and --logfile.
    takeRootFlags(cmd, words);
    RunServiceStartUp(cmd, {});
  }
  PathCompletion pc;
  std::vector<std::string> found = pc.completeWithCountWhere(row.Name(), pathLine(row.Name(), lc),
                                                             row.complete.fileType, row.complete.count,
                                                             row.complete.where);
  // A folder ends in "/", so that the next Tab goes on below it (the
  // scripts put no blank after it): "@." and "@./" become one.
  std::vector<std::string> out;
  for (std::string& w : found) {
    if (pc.NamesFolder(w) && !w.ends_with("/")) w += "/";
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace

// The empty result for an unknown shell is what completionRun turns into its error, so a script
// for a known shell must not be empty.
std::string CompletionScript(const std::string& shell) {
  if (shell == "bash") return bashScript();
  if (shell == "zsh") return zshScript();
  if (shell == "fish") return fishScript();
  return "";
}

// For {"d", "list", ""} the row moves from the root to "d" and on to "d list"; the result is that
// path, no arguments and an empty typed word. Without words the result stays at its defaults, the
// root's path among them.
LineCommand ReadLineCommand(const std::vector<std::string>& words) {
  LineCommand out;
  if (words.empty()) return out;
  const CommandRow* row = &Row("");
  bool skip = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    if (skip) {
      skip = false;
    } else if (w.size() > 1 && w[0] == '-') {
      // With "=" the value is in the same word, so nothing is skipped after it.
      skip = w.find('=') == std::string::npos && takesValue(*row, w);
    } else if (const CommandRow* c = out.args.empty() ? child(row->path, w) : nullptr) {
      row = c;
    } else {
      out.args.push_back(w);
    }
  }
  out.path = row->path;
  out.typed = words.back();
  // skip is still set when the last word before the typed one was a flag waiting for its value.
  out.flagValue = skip;
  return out;
}

Error completionRun(cli::Command& cmd, const std::vector<std::string>& args) {
  const std::string script = CompletionScript(args.at(0));
  if (script.empty()) return Error::New("no completion script for \"" + args[0] + "\": the shells are bash, zsh and fish");
  cmd.Out() << script;
  return {};
}

// Failures return no error and print nothing, since output here would end up among the candidates.
Error completeRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  const std::string& shell = args[0];
  const std::string& line = args[1];
  if (shell != "bash" && shell != "zsh" && shell != "fish") return {};
  // Starts before the line is read and the service is asked, so that the time both take counts.
  static TimeLimit* limit = new TimeLimit(timeLimit());  // process-wide: its thread may outlive this call
  // What start-up, the log and the path completion print must not reach the
  // shell: only the candidates, at the end, go to the real standard output.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return {};
  StdoutRedirect quiet(devNull);
  dup2(devNull, STDERR_FILENO);
  if (quiet.original() < 0) return {};

  ShellWords split = SplitShellWords(line);
  std::vector<std::string> words = std::move(split.words);
  // "orvocli ls " splits into two words and a blank; the empty word added here stands for the one
  // about to be typed, leaving {"ls", ""} after the program's name is removed.
  if (split.endsInBlank) words.emplace_back();
  // Only the program's name is there, so there is nothing to complete yet.
  if (words.size() < 2) return {};
  words.erase(words.begin());  // the program's name
  std::vector<std::string> found = candidates(cmd, words);
  if (shell == "bash") {
    found = lineedit::CompletionReplacements(line, args.size() > 2 ? args[2] : "", found, EscapeForBash);
  } else if (shell == "fish") {
    // fish reads a tab as the start of a candidate's description: a name
    // holding one cannot be offered whole, and a part of it would name
    // another file.
    std::erase_if(found, [](const std::string& c) { return c.find('\t') != std::string::npos; });
  }

  // bash reads a line each (its words are written so that none holds a line
  // end); zsh and fish read names, which may hold any byte but NUL.
  const char end = shell == "bash" ? '\n' : '\0';
  std::string text;
  // The answer is put together in full before Finish, so running out of time up to then prints
  // nothing rather than half a list.
  for (const std::string& c : found) text += c + end;
  limit->Finish();
  (void)!write(quiet.original(), text.data(), text.size());
  return {};
}

}  // namespace orvo::cmd
