// The manual page orvocli(1), made from the command table (see run_help.h).
#include <string>
#include <vector>

#include "cmd/command_table.h"
#include "cmd/run_help.h"
#include "cmd/version.h"

namespace orvo::cmd {

// An entry's name is a heading, not a key to look up: it may join several variables that share one
// text, as in "ORVO_ACCESS_KEY_ID, ORVO_ACCESS_KEY_SECRET". Names and texts are plain, with code
// between backticks; entries() does the roff escaping.
const std::vector<ManEntry>& ManEnvironment() {
  // Built on the first call, so a caller does not depend on the order in which static objects of
  // different files are set up; the returned reference stays valid until the program ends.
  static const std::vector<ManEntry> kEnvironment = {
      {"ORVO_CONFIG", "the configuration file when `--config` is not given"},
      {"ORVO_DOMAIN_ID", "the service domain (required)"},
      {"ORVO_ACCESS_KEY_ID, ORVO_ACCESS_KEY_SECRET", "the access key pair that signs requests"},
      {"ORVO_PROTOCOL", "`http` or `https` (the default) for API calls"},
      {"ORVO_ENDPOINT", "`host[:port]` of the API"},
      {"ORVO_NICKNAME", "a path segment put before every API path"},
      {"ORVO_TARGET_HOST", "the Target-Host header, needed when the endpoint is `localhost` or `127.0.0.1`"},
      {"ORVO_USE_TOKEN", "`true`: act as a user through an access token instead of the key pair"},
      {"ORVO_ACCESS_TOKEN", "a ready access token (with ORVO_USE_TOKEN)"},
      {"ORVO_DEFAULT_USER_ID, ORVO_DEFAULT_USER_ROLE",
       "the user and role an access token is asked for (default `superadmin` and `superadmin`)"},
      {"ORVO_DEFUALT_DRIVE_ID", "the drive of paths without a drive id (default: the user's default drive, else 1)"},
      {"WhetherUseInnerURL", "`true`: send storage transfers to the internal storage host"},
      {"ORVO_CONNECT_TIMEOUT", "seconds to set up a connection (default 30; 0: no limit)"},
      {"ORVO_STALL_TIMEOUT",
       "seconds an exchange may move no byte (or less than one a second) before it fails (default 120; 0: no limit)"},
      {"ORVO_LIST_MAX_ENTRIES",
       "entries one folder's listing may hold before it stops with an error (default 10000000; 0: no cap)"},
      {"ORVO_AUTH_HOST, ORVO_AUTH_PATH", "host and path of the access-token request (default: the endpoint)"},
      {"ORVO_PROGRESS", "`0`: no progress line on the terminal during transfers"},
      {"ORVO_COMPLETION_TIMEOUT", "seconds the completion scripts wait for remote paths (default 2)"},
      {"ORVO_VERIFY", "`0`: transfers do not check content by SHA-1"},
      {"ORVO_HASH_CACHE", "the local hash cache's file (default `~/.orvocli/hashes.db`); `off`: no cache"},
      {"ORVO_STORAGE_PUBLIC_SUFFIX", "the storage's public domain suffix that WhetherUseInnerURL rewrites"},
      {"ORVO_API_HOST_SUFFIX, ORVO_ACCOUNT_HOST_SUFFIX, ORVO_STS_HOST, ORVO_METADATA_ADDR",
       "service hosts of the further credential providers"},
      {"HTTP_PROXY, HTTPS_PROXY, NO_PROXY (or in lower case)", "proxies for API calls"},
      {"SSL_CERT_FILE", "a CA bundle to trust instead of the system's"},
      {"DEBUG", "`vesk`, `credential`: trace requests on standard error (secrets masked)"},
  };
  return kEnvironment;
}

namespace {

// Settings only the configuration file holds (its other keys are the
// environment variables above).
const std::vector<ManEntry> kFileOnlySettings = {
    {"LogFile", "the log file (default `~/.orvocli/orvocli.log`); empty for none"},
    {"LogLevel", "the lowest level the log file gets: `DEBUG`, `INFO` (the default), `WARN` or `ERROR`"},
    {"LogSize", "the size in bytes at which the log file is rotated (default 3145728; 0 or less: never)"},
    {"LogBakNum", "how many rotated log files are kept (default 3)"},
    {"ReadlineHistoryPath", "the shell's history file (default `~/.orvocli/orvocli.history`)"},
    {"AccessTokenUserID, AccessTokenUserRole", "the keys of ORVO_DEFAULT_USER_ID and ORVO_DEFAULT_USER_ROLE"},
    {"ConnectTimeout, StallTimeout, ListMaxEntries",
     "the keys of ORVO_CONNECT_TIMEOUT, ORVO_STALL_TIMEOUT and ORVO_LIST_MAX_ENTRIES"},
};

// The last two names begin with a dot, which roff() guards with \& when entries() writes them.
const std::vector<ManEntry> kFiles = {
    {"~/.orvocli/config.json", "a configuration file, when `--config` or ORVO_CONFIG names it (JSON; keep it `chmod 600`)"},
    {"~/.orvocli/orvocli.log",
     "the log; rotated copies `orvocli-<UTC time>.log` beside it. Secrets, tokens and link signatures are masked"},
    {"~/.orvocli/orvocli.history", "the interactive shell's history"},
    {"~/.orvocli/hashes.db", "the hash cache: the SHA-1 of local files by device, inode, size and times"},
    {".NAME.orvocli-XXXXXX", "a download's temporary file beside its target, renamed over it once whole and checked"},
    {".NAME.orvocli-sync", "a replacement that sync uploads beside the file it replaces, then moves over it"},
};

const std::vector<ManEntry> kExitStatuses = {
    {"0", "the command did its work (the interactive shell always ends with 0)"},
    {"1",
     "the command failed (its error is printed on standard output before the timing line), what it printed could "
     "not all be written, or the command line or the start-up was refused"},
    {"130", "stopped by Ctrl-C (SIGINT), once its work stopped and its temporary files were removed"},
    {"141", "the reader of its standard output went away"},
    {"143", "stopped by SIGTERM"},
};

// A text for a roff line: backslashes and minus signs escaped, `code` set
// in bold, a line that would begin with a control character guarded.
std::string roff(const std::string& text) {
  // For example, "`-h` means" becomes "\fB\-h\fR means". The input must be plain text: run over
  // its own result, the function would turn each backslash into \e and the escapes would be
  // printed as text.
  std::string out;
  bool code = false;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare minus may be typeset as a hyphen, and then an option copied from the page or
      // searched for in it would not match.
      out += "\\-";
    } else if (c == '`') {
      // Each backtick switches between bold and roman, so the marks themselves do not appear in
      // the page.
      out += code ? "\\fR" : "\\fB";
      code = !code;
    } else {
      out += c;
    }
  }
  // An unpaired backtick would otherwise leave the text after this one in bold.
  if (code) out += "\\fR";
  // Checked last, on the finished text: one that opened with a backtick now starts with \fB and
  // needs no guard. Only the first character is looked at, so the guard covers a text of a single
  // line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// The word for a flag's value, handed to UnquoteUsage together with the flag's explanation. The
// integer widths share "number"; text, lists of text and a kind without a case give "text".
std::string typeName(FlagKind k) {
  switch (k) {
    case FlagKind::Bool: return "bool";
    case FlagKind::Int:
    case FlagKind::Int32:
    case FlagKind::Int64: return "number";
    case FlagKind::Text:
    case FlagKind::TextList: break;
  }
  return "text";
}

// One flag: its names and value as it is written, then what it does, its
// default and whether it must be given.
std::string flagItem(const FlagRow& f) {
  auto [varname, about] = cli::UnquoteUsage(f.Explained(), typeName(f.kind));
  const std::string def = f.def;
  // The name tests the first character, so a flag without a short form has an empty string here,
  // not a null pointer. The font codes are written by hand and only the names go through roff().
  std::string names = *f.shorthand != '\0' ? "\\fB\\-" + std::string(f.shorthand) + "\\fR, " : "";
  names += "\\fB\\-\\-" + roff(f.name) + "\\fR";
  std::vector<std::string> notes;
  // A non-null bare is the value the flag takes when it stands alone. Its value is therefore shown
  // as optional and attached with "=", and the default is noted even when it is false or 0, since
  // it differs in meaning from giving the flag alone.
  if (f.bare != nullptr) {
    names += "[=\\fI" + roff(varname) + "\\fR]";
    notes.push_back("default " + def + "; alone it means " + f.bare + "; another value goes after \"=\"");
  } else {
    if (!varname.empty()) names += " \\fI" + roff(varname) + "\\fR";
    // An empty, false or 0 default is left out; a default of 5 on a required flag ends as
    // "(default 5; required)".
    if (!def.empty() && def != "false" && def != "0") notes.push_back("default " + def);
  }
  if (f.required) notes.push_back("required");
  if (!notes.empty()) {
    about += " (";
    for (size_t i = 0; i < notes.size(); ++i) about += (i == 0 ? "" : "; ") + notes[i];
    about += ")";
  }
  // .TP takes the next line as the item's tag and what follows as its indented text, so names must
  // stay on one line.
  return ".TP\n" + names + "\n" + roff(about) + "\n";
}

// The command line of a row: the path, the rest of its usage line, [flags].
std::string synopsis(const CommandRow& r) {
  // A row with path "a b", usage "b PATH " and some flags gives "orvocli a b [flags] PATH": the
  // usage's first word is dropped because the path already ends the command's name, and trailing
  // blanks go too.
  std::string use = r.use;
  size_t blank = use.find(' ');
  std::string rest = blank == std::string::npos ? "" : use.substr(blank + 1);
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  // Commands that exist only in the shell are typed there without the program's name.
  std::string line = r.shell == ShellUse::ShellOnly ? std::string(r.path) : "orvocli " + std::string(r.path);
  // A usage line that places [flags] itself keeps it where it is, so it is not written twice.
  if (!r.flags.empty() && rest.find("[flags]") == std::string::npos) line += " [flags]";
  if (!rest.empty()) line += " " + rest;
  return line;
}

std::string entries(const std::vector<ManEntry>& list) {
  std::string out;
  for (const ManEntry& e : list) out += ".TP\n.B " + roff(e.name) + "\n" + roff(e.text) + "\n";
  return out;
}

}  // namespace

// Sections are appended in page order. Literals that hold roff requests are already escaped and go
// in as they are; plain text passes through roff() once. Each piece ends with a line break,
// because a request such as .SH is recognized only at the start of a line.
std::string ManPage() {
  std::string p;
  p += ".TH ORVOCLI 1 \"\" \"orvocli " + Version() + "\" \"User Commands\"\n";
  p += ".SH NAME\norvocli \\- console client for the orvo cloud-drive service\n";
  p += ".SH SYNOPSIS\n.B orvocli\n[\\fB\\-\\-config\\fR \\fIfile\\fR] [\\fB\\-\\-logfile\\fR \\fIfile\\fR] "
       "\\fIcommand\\fR [\\fIflags\\fR] [\\fIarguments\\fR]\n.br\n.B orvocli\n"
       "[\\fB\\-\\-config\\fR \\fIfile\\fR] [\\fB\\-\\-logfile\\fR \\fIfile\\fR]\n";
  p += ".SH DESCRIPTION\n"
       ".B orvocli\nruns one command and ends; started without a command it runs an interactive shell, which "
       "runs the same commands (and cd, pwd and exit) line by line, with a history and Tab completion of "
       "commands and of local and remote paths.\n"
       ".PP\n" +
       roff("Paths: `1:/docs` is /docs on drive 1, `/docs` is on the current drive, `docs` is relative to the "
            "current remote folder, and `@./x` is a local path (`@` alone is the current local folder).") +
       "\n.PP\n" +
       roff("`orvocli help COMMAND` and `orvocli COMMAND --help` print a command's help; on ls, df, d list and "
            "size `-h` means something else, and only `--help` asks for help.") +
       "\n";
  p += ".SH COMMANDS\n";
  for (const CommandRow& r : CommandRows()) {
    // The row with the empty path is left for GLOBAL FLAGS below; internal commands stay out of
    // the page.
    if (*r.path == '\0' || r.shown == Shown::Internal) continue;
    // The full stop is added here, so summaries in the table are written without one.
    p += ".TP\n.B " + roff(synopsis(r)) + "\n" + roff(r.summary) + ".\n";
    if (*r.example != '\0') p += ".br\nExample: \\fB" + roff(r.example) + "\\fR\n";
    // A copy, because the JSON flag may be added to it and the table's row must stay as it is.
    std::vector<FlagRow> flags = r.flags;
    bool ownJson = false;
    for (const FlagRow& f : flags) ownJson = ownJson || std::string(f.name) == "json";
    // The row's json setting stands for a flag that its own list need not hold. It is added for
    // the page unless the row declares a "json" flag itself, which would then be listed twice.
    if (r.json != JsonFlag::None && !ownJson) flags.push_back({"json", "", FlagKind::Bool, "false", nullptr, kJsonUsage});
    // Without flags there is nothing to indent, so no empty .RS and .RE pair is written.
    if (flags.empty()) continue;
    // .RS indents the flags under their command until .RE; unpaired, it would shift the commands
    // that follow.
    p += ".RS\n";
    for (const FlagRow& f : flags) p += flagItem(f);
    p += ".RE\n";
  }
  p += ".SH \"GLOBAL FLAGS\"\n";
  for (const FlagRow& f : Row("").flags) p += flagItem(f);
  // This item and the help item after it are written out here rather than taken from a flag row,
  // so a change to either flag must be made here by hand.
  p += ".TP\n\\fB\\-\\-version\\fR\nprint the version line and end.\n";
  p += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nprint the help of the command (only \\fB\\-\\-help\\fR on ls, df, "
       "d list and size).\n";
  // The line break before entries() matters: its result begins with .TP, which would otherwise be
  // printed as part of the sentence.
  p += ".SH ENVIRONMENT\n" +
       roff("Settings come from built-in defaults, then the environment, then the configuration file (a JSON "
            "object whose keys are the variables' names; a key matches exactly, else ignoring letter case).") +
       "\n" + entries(ManEnvironment());
  p += ".SH CONFIGURATION\nKeys of the configuration file beside those of the environment variables:\n" +
       entries(kFileOnlySettings);
  p += ".SH FILES\n" + entries(kFiles);
  p += ".SH \"EXIT STATUS\"\n" + entries(kExitStatuses);
  p += ".SH \"SEE ALSO\"\n" +
       roff("`orvocli completion bash|zsh|fish` prints the completion script of a shell; `orvo-emulator --help` "
            "describes the local server of the same API.") +
       "\n";
  return p;
}

// Takes no notice of arguments; the page is built whole in memory, then written to the command's
// own output stream.
Error manRun(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << ManPage();
  return {};
}

}  // namespace orvo::cmd
