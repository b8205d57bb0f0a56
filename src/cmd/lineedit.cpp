// GNU readline in its callback mode: our own loop waits on standard input and
// on a pipe fed by the signal handlers, so the interrupt key ends a read with
// an error instead of ending the process, and nothing of readline's own
// signal handling is involved.
#include "cmd/lineedit.h"

#include <fcntl.h>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "cmd/shell_words.h"
#include "tools/tools.h"

namespace orvo::cmd::lineedit {

std::shared_ptr<Completer> Completer::Word(std::string w, std::vector<std::shared_ptr<Completer>> kids) {
  auto c = std::make_shared<Completer>();
  c->word = std::move(w);
  c->children = std::move(kids);
  return c;
}

std::shared_ptr<Completer> Completer::Dynamic(Callback cb, std::vector<std::shared_ptr<Completer>> kids) {
  auto c = std::make_shared<Completer>();
  c->dynamic = std::move(cb);
  c->children = std::move(kids);
  return c;
}

namespace {

std::string trimLeftBlanks(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}

bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The words of the edited line as the shell splits them, the last one the
// word being typed (empty when the line ends in a blank).
std::vector<std::string> lineTokens(const std::string& line) {
  ShellWords split = SplitShellWords(line);
  if (split.endsInBlank) split.words.emplace_back();
  return std::move(split.words);
}

// One level of the walk: tokens[i] is the word this level completes or
// passes; `orig` the whole line, handed to callbacks. On return `names`
// holds the offered words that begin with the typed word.
void walk(const Completer& node, const std::vector<std::string>& tokens, size_t i, const std::string& orig,
          std::vector<std::string>& names) {
  names.clear();
  const bool typing = i + 1 == tokens.size();
  const std::string& word = tokens[i];
  const Completer* next = nullptr;
  bool goNext = false;
  size_t matches = 0;
  for (const auto& child : node.children) {
    // A callback node followed by further positions: once its word is
    // complete (a blank follows it), any word fills it and the walk goes on
    // with the next position; its callback, which completes the line's last
    // word, has nothing to say about this one.
    if (child->dynamic && !child->children.empty() && !typing) {
      ++matches;
      next = child.get();
      goNext = true;
      continue;
    }
    std::vector<std::string> childNames;
    if (child->dynamic) {
      childNames = child->dynamic(orig);
    } else {
      std::string w = child->word;
      if (!w.empty() && w.back() == ' ') w.pop_back();
      childNames.push_back(std::move(w));
    }
    for (std::string& name : childNames) {
      if (!typing) {
        if (name == word) {
          ++matches;
          next = child.get();
          goNext = true;
        }
      } else if (name.starts_with(word)) {
        ++matches;
        names.push_back(std::move(name));
        next = child.get();
      }
    }
  }
  if (matches != 1 || !goNext) return;
  walk(*next, tokens, i + 1, orig, names);
}

}  // namespace

std::vector<std::string> CompleteLine(const Completer& root, const std::string& line) {
  const std::string orig = trimLeftBlanks(line);
  std::vector<std::string> names;
  walk(root, lineTokens(orig), 0, orig, names);
  std::vector<std::string> out;
  for (std::string& name : names) {
    bool seen = false;
    for (const auto& o : out) seen = seen || o == name;
    if (!seen) out.push_back(std::move(name));
  }
  return out;
}

std::vector<std::string> CompletionReplacements(const std::string& line, const std::string& text,
                                                const std::vector<std::string>& words, Escaper escape) {
  if (escape == nullptr) escape = EscapeForShell;
  ShellWords split = SplitShellWords(line);
  const std::string raw = line.substr(split.lastStart);
  const std::string typed = split.endsInBlank ? std::string() : split.words.back();
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (!w.starts_with(typed)) continue;
    std::string whole = raw + escape(std::string_view(w).substr(typed.size()), split.openQuote);
    // What the editor replaces is the end of the raw word (after an open
    // quote, for one); the rest stays as typed.
    if (raw.ends_with(text)) whole.erase(0, raw.size() - text.size());
    out.push_back(std::move(whole));
  }
  return out;
}

std::vector<std::string> LoadHistory(const std::string& path, int limit) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlank(line)) continue;
    out.push_back(line);
  }
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.erase(out.begin(), out.end() - limit);
  return out;
}

namespace {

// ---- process-wide readline state (one editor reads at a time) ----

const Completer* gCompleter = nullptr;
bool gCompleting = false;
bool gPrinted = false;
std::optional<std::string> gLine;
bool gDone = false;
int gSignalPipe[2] = {-1, -1};
char gWordBreaks[] = " ";
char gQuotes[] = "'\"";

void onLine(char* line) {
  gDone = true;
  if (line != nullptr) {
    gLine = std::string(line);
    std::free(line);
  } else {
    gLine.reset();
  }
  rl_callback_handler_remove();
}

char** attemptCompletion(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // never readline's own file names
  if (gCompleter == nullptr) return nullptr;
  std::string line(rl_line_buffer, static_cast<size_t>(rl_point));
  gCompleting = true;
  gPrinted = false;
  std::vector<std::string> words = CompletionReplacements(line, text, CompleteLine(*gCompleter, line));
  gCompleting = false;
  if (gPrinted) {
    rl_on_new_line();
    rl_redisplay();
  }
  if (words.empty()) return nullptr;
  // readline's form: the common beginning of all words, then the words.
  std::string common = words.front();
  for (const auto& w : words) {
    size_t i = 0;
    while (i < common.size() && i < w.size() && common[i] == w[i]) ++i;
    common.resize(i);
  }
  // readline echoes the line's bytes as they are (C1 controls included) and
  // lists the words nearly so: a name holding control characters is listed
  // escaped, and only its beginning before them goes into the line.
  const std::string safe = common.substr(0, tools::ShownAsIsLength(common));
  bool listed = words.size() > 1 || safe != words.front();
  const size_t n = listed ? words.size() + 1 : 1;
  char** out = static_cast<char**>(std::malloc((n + 1) * sizeof(char*)));
  if (out == nullptr) return nullptr;
  out[0] = strdup(listed ? safe.c_str() : words.front().c_str());
  if (listed) {
    for (size_t i = 0; i < words.size(); ++i) out[i + 1] = strdup(tools::EscapeControls(words[i]).c_str());
  }
  out[n] = nullptr;
  return out;
}

// Where the edited word begins: readline asks whether a blank or quote is
// itself quoted, by the shell's own splitting.
int charIsQuoted(char* text, int index) { return IsQuotedAt(text, static_cast<size_t>(index)) ? 1 : 0; }

void onSignal(int sig) {
  const int saved = errno;
  const char c = static_cast<char>(sig);
  if (gSignalPipe[1] >= 0) (void)!write(gSignalPipe[1], &c, 1);
  errno = saved;
}

// The signal handlers of one read, put back when it ends.
class SignalScope {
 public:
  SignalScope() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGWINCH, &sa, &oldWinch_);
  }
  ~SignalScope() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGWINCH, &oldWinch_, nullptr);
  }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldWinch_ {};
};

void setUpReadline() {
  static bool done = false;
  if (done) return;
  done = true;
  // The prompt and names may be UTF-8; readline measures them by the locale.
  const char* loc = std::setlocale(LC_CTYPE, "");
  if (loc == nullptr || std::strcmp(loc, "C") == 0 || std::strcmp(loc, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  rl_readline_name = "orvocli";
  // Bracketed paste ends every read with a line break of its own, which would
  // put "^D" below the prompt instead of after it.
  rl_initialize();
  rl_variable_bind("enable-bracketed-paste", "off");
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_attempted_completion_function = attemptCompletion;
  rl_completer_word_break_characters = gWordBreaks;
  rl_basic_word_break_characters = gWordBreaks;
  rl_completer_quote_characters = gQuotes;
  rl_char_is_quoted_p = charIsQuoted;
  if (pipe(gSignalPipe) == 0) {
    for (int fd : gSignalPipe) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
}

}  // namespace

void PrintLine(const std::string& text) {
  if (!gCompleting) {
    std::cout << text << "\n";
    return;
  }
  std::cout.flush();
  if (!gPrinted) rl_crlf();
  std::fputs(text.c_str(), rl_outstream);
  std::fputs("\n", rl_outstream);
  std::fflush(rl_outstream);
  gPrinted = true;
}

Result<std::unique_ptr<Editor>> Editor::New(const Config& cfg) {
  if (!cfg.completer) return {nullptr, Error::New("line editor: no completer")};
  setUpReadline();
  std::unique_ptr<Editor> ed(new Editor(cfg));
  if (!cfg.historyFile.empty()) {
    ed->history_ = LoadHistory(cfg.historyFile, cfg.historyLimit);
    int fd = open(cfg.historyFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      ed->persist_ = true;
      // Keep the file as the editor keeps its entries (no blank lines, the limit).
      size_t raw = 0;
      std::ifstream in(cfg.historyFile);
      std::string line;
      while (std::getline(in, line)) ++raw;
      ed->fileEntries_ = raw;
      if (raw != ed->history_.size()) ed->rewriteHistoryFile();
    }
  }
  clear_history();
  for (const auto& h : ed->history_) add_history(h.c_str());
  if (cfg.historyLimit >= 0) stifle_history(cfg.historyLimit);
  return {std::move(ed), Error()};
}

Editor::~Editor() {
  if (gCompleter == cfg_.completer.get()) gCompleter = nullptr;
}

void Editor::rewriteHistoryFile() {
  const std::string tmp = cfg_.historyFile + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& h : history_) out << h << "\n";
    if (!out) {
      persist_ = false;
      std::remove(tmp.c_str());
      return;
    }
  }
  if (std::rename(tmp.c_str(), cfg_.historyFile.c_str()) != 0) {
    std::remove(tmp.c_str());
    persist_ = false;
    return;
  }
  fileEntries_ = history_.size();
}

void Editor::remember(const std::string& line) {
  if (isBlank(line)) return;
  if (!history_.empty() && history_.back() == line) return;
  history_.push_back(line);
  add_history(line.c_str());
  const bool over = cfg_.historyLimit >= 0 && history_.size() > static_cast<size_t>(cfg_.historyLimit);
  if (over) history_.erase(history_.begin());
  if (!persist_) return;
  if (over || fileEntries_ >= history_.size()) {
    rewriteHistoryFile();
    return;
  }
  std::ofstream out(cfg_.historyFile, std::ios::app);
  out << line << "\n";
  out.flush();
  if (!out) {
    persist_ = false;
    return;
  }
  ++fileEntries_;
}

Result<std::string> Editor::Readline() {
  gCompleter = cfg_.completer.get();
  gDone = false;
  gLine.reset();
  std::cout.flush();
  SignalScope signals;
  char drained[64];
  while (gSignalPipe[0] >= 0 && read(gSignalPipe[0], drained, sizeof drained) > 0) {
  }
  rl_callback_handler_install(cfg_.prompt.c_str(), onLine);
  bool interrupted = false;
  while (!gDone && !interrupted) {
    pollfd fds[2] = {{fileno(rl_instream), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    int n = poll(fds, gSignalPipe[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      rl_callback_handler_remove();
      return {"", Error::New(std::string("line editor: ") + std::strerror(errno))};
    }
    if (gSignalPipe[0] >= 0 && (fds[1].revents & POLLIN)) {
      char sigs[16];
      ssize_t got = read(gSignalPipe[0], sigs, sizeof sigs);
      for (ssize_t i = 0; i < got; ++i) {
        if (sigs[i] == SIGINT) interrupted = true;
        if (sigs[i] == SIGWINCH) rl_resize_terminal();
      }
      if (interrupted) break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      rl_callback_read_char();
    } else if (fds[0].revents & POLLNVAL) {
      gDone = true;  // standard input is closed: end of input
    }
  }
  if (interrupted) {
    rl_point = rl_end;
    rl_redisplay();
    std::fputs("^C", rl_outstream);
    rl_crlf();
    std::fflush(rl_outstream);
    rl_free_line_state();
    rl_callback_sigcleanup();
    rl_callback_handler_remove();
    return {"", Error::New(kInterrupt)};
  }
  if (!gLine) {
    std::fputs("^D\n", rl_outstream);
    std::fflush(rl_outstream);
    return {"", Error::New(kEndOfInput)};
  }
  std::string line = *gLine;
  remember(line);
  return {line, Error()};
}

}  // namespace orvo::cmd::lineedit
