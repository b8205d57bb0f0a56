// The command table (see command_table.h) and the commands built from it.
#include "cmd/command_table.h"

#include <cstdlib>
#include <ostream>

#include "cmd/completion.h"
#include "cmd/help_texts.h"
#include "cmd/run_admin.h"
#include "cmd/run_change.h"
#include "cmd/run_content.h"
#include "cmd/run_cp.h"
#include "cmd/run_help.h"
#include "cmd/run_listing.h"
#include "cmd/run_size.h"
#include "cmd/run_sync.h"
#include "cmd/shell_commands.h"
#include "cmd/version.h"

namespace orvo::cmd {

namespace {

using cli::Command;

// Holds the command line as one table and turns its rows into commands. A row gives a command's
// path, texts, flags, argument rule and run function; table() builds the rows once, and the
// lookups hand out references or pointers into them. NewCommandFromRow creates the command,
// registers its flags through AddFlags and attaches the help; for a group it calls itself on the
// rows ChildRows finds. Parenthood is read from the path text: "d get" belongs to "d" because of
// its words.
constexpr const char* kSizeUnitUsage = "size b[k,m,g,t][B,K,M,G,T]";
constexpr const char* kPageUsage = "the number of one page";
constexpr const char* kRangeUsage = "bytes range=0-128; range=1000-; range=10-20";
// Shared by user create and user search. The words are listed for the reader only: neither role
// flag has a check in its row, so another word passes addFlag's set-up and reaches the run
// function as typed.
constexpr const char* kRoleUsage = "user role, enum (superadmin, admin, user)";
constexpr const char* kStatusUsage = "user status, enum (enabled, disabled)";

// What the flags whose texts are fixed do, in plain words.
constexpr const char* kPageMarkerAbout = "the page to list: the next-page marker the page before it printed";
// Stands on cat's marker and owner and on mv's f. Removing those rows would turn command lines
// that pass the flags into unknown-flag errors.
constexpr const char* kIgnoredAbout = "accepted and ignored";
// Shared by cat, hex and xxd. With END left out of the range, hex's default 0-64 means the 64
// bytes 0 to 63, and 100-164 is again 64 bytes.
constexpr const char* kRangeAbout =
    "the bytes to show: `START-END` (END not included), or `START-` for 1024 bytes from START; at most 1024 bytes";
// Shared by d create and d update. Both rows also have -1 as the flag's default, so a run without
// -t reads the same value as one with -t -1.
constexpr const char* kDriveSizeAbout = "the drive's size in bytes, -1 for no limit";

// ls, df and d list declare "help" themselves so that -h is free for the size unit.
const FlagRow kOwnHelp{"help", "", FlagKind::Bool, "false", nullptr, "help", false, false,
                       "print this help (here -h is the size unit)"};
// The fifth field is the value of a bare flag: -h alone reads "a", the same as no flag at all. A
// unit must therefore be joined, as in -h=g; in "-h g" the g is a separate argument. The shorthand
// h is free only where kOwnHelp is in the same row, so the two go together.
const FlagRow kSizeUnit{"human-readable", "h", FlagKind::Text, "a", "a", kSizeUnitUsage, false, false,
                        "the unit of the sizes: b, k, m, g or t (powers of 1024); a: a fitting one for each size"};
// Shared by d list, df and ls, so a change of the default page of 20 entries reaches these three;
// user list and user search declare their own limit.
const FlagRow kPageLimit{"limit", "l", FlagKind::Int64, "20", nullptr, kPageUsage, false, false,
                         "the number of entries of one page"};

// For commands whose path may lie on either side: cat, cp, ll, ls, rm, sync, touch and tree. A
// command that takes fewer kinds of path writes its own row, as mv does with kRemoteOnly and sha1
// with kLocalOnly.
const CompletionRow kAnyPath{CompleteKind::Paths, "", 2, kLocalAndRemote};

// cp and sync: the one limit of their uploads and downloads.
constexpr const char* kBwlimitUsage =
    "limit the bytes of all uploads and downloads together (not the API calls) to `RATE` a second: 512k, 4M, 1.5M "
    "(k, M, G: powers of 1024, so 1M is 1048576 bytes; 4m, 4MB and 4MiB alike; B: bytes) or off; a timetable "
    "\"08:00,512k 19:00,off\" changes it at those times of the local day";

// The heading of the flags a fixed page does not show.
constexpr const char* kMoreFlags = "Flags beyond the page above:";

// Built on the first call, once even when threads race for it, since a function-local static is
// initialised under a lock. Leaving it allocated keeps references and row pointers valid even
// while other statics are destroyed at exit. The designated initialisers must follow the member
// order of CommandRow, and a field left out takes its default. Paths must be unique, because Row
// returns the first match, and a child's path must begin with its group's full path and a blank.
// Row order is the order in which ChildRows lists commands and a group adds its children.
const std::vector<CommandRow>& table() {
  static const std::vector<CommandRow>* rows = new std::vector<CommandRow>{  // process-wide, never freed
      {.path = "",
       .use = "orvocli",
       .shortDesc = "orvocli manage your own ORVO",
       .flags = {{"config", "", FlagKind::Text, "", nullptr, "env config", false, false,
                  "the JSON configuration `file` (without the flag: the file ORVO_CONFIG names, if any)"},
                 {"logfile", "", FlagKind::Text, "", nullptr, "log file", false, false,
                  "the log `file`, instead of the configuration's LogFile"}},
       .shell = ShellUse::None},
      {.path = "__complete",
       .use = "__complete shell -- line [word]",
       .shortDesc = "the candidates for the last word of a command line, for the completion scripts",
       .run = completeRun,
       .service = false,
       .shell = ShellUse::None,
       .shown = Shown::Internal},
      {.path = "__man",
       .use = "__man",
       .shortDesc = "the manual page in roff, made from this table when the program is built",
       .args = {ArgRule::Exact, 0},
       .run = manRun,
       .service = false,
       .shell = ShellUse::None,
       .shown = Shown::Internal},
      {.path = "cat",
       .use = "cat",
       .shortDesc = "cat like linux cmd",
       .flags = {{"marker", "m", FlagKind::Text, "", nullptr, "next page for list", false, false, kIgnoredAbout},
                 {"owner", "o", FlagKind::Text, "", nullptr, "drive owner", false, false, kIgnoredAbout},
                 {"range", "r", FlagKind::Text, "0-32", nullptr, "bytes range=0-32; range=1000-; range=10-20; 注意左闭右开",
                  false, false, kRangeAbout}},
       .run = catRun,
       .shellNoArgs = ShellNoArgs::CurrentFolder,
       .complete = kAnyPath,
       .summary = "prints a byte range of a file as text (`-r`, at most 1024 bytes)",
       .example = "orvocli cat -r 0-100 1:/docs/a.txt"},
      {.path = "cd",
       .use = "cd dir",
       .shortDesc = "change the current remote or local folder (shell only)",
       .shell = ShellUse::ShellOnly,
       .newShell = MakeShell<CdShell>,
       .complete = {CompleteKind::Paths, "folder", 2, kLocalAndRemote},
       .summary = "shell only: changes the current remote drive and folder, or the local folder",
       .example = "cd 1:/docs"},
      {.path = "completion",
       .use = "completion bash|zsh|fish",
       .shortDesc = "print a script that completes orvocli's commands, flags and paths in bash, zsh or fish",
       .args = {ArgRule::Exact, 1},
       .run = completionRun,
       .help = kCompletionHelpText,
       .service = false,
       .shell = ShellUse::None,
       .complete = {CompleteKind::Words, "", 1, kLocalAndRemote, "bash zsh fish"},
       .summary = "prints the completion script for bash, zsh or fish",
       .example = "orvocli completion bash > ~/.local/share/bash-completion/completions/orvocli"},
      {.path = "cp",
       .use = "cp src dst",
       .shortDesc = "cp src dst, mean upload/download/cp, please see details: orvocli cp -h",
       .args = {ArgRule::Exact, 2},
       .flags = {{"c", "c", FlagKind::Int, "8", "8", "download/upload 批量下载/上传，默认8个线程", false, false,
                  "how many files move at once; a word after -c is an argument, not the number"},
                 {"exclude", "", FlagKind::TextList, "", nullptr,
                  "leave out paths matching `pattern`, as in .gitignore (repeatable)", false, true},
                 {"include", "", FlagKind::TextList, "", nullptr,
                  "copy only paths matching `pattern`; --include and --exclude are tried in the order given and "
                  "the first match wins (repeatable)",
                  false, true},
                 {"exclude-from", "", FlagKind::TextList, "", nullptr,
                  "leave out the patterns listed in `file`, one per line (repeatable)", false, true},
                 {"quiet", "q", FlagKind::Bool, "false", nullptr,
                  "print only what failed: no line per file, no progress line, no timing line", false, true},
                 {"json", "", FlagKind::Bool, "false", nullptr,
                  "print one JSON object per file and a closing summary object on standard output", false, true},
                 {"bwlimit", "", FlagKind::Text, "off", nullptr, kBwlimitUsage, false, true, nullptr,
                  CheckBandwidthText}},
       .run = fileCpRun,
       .help = kCpHelpText,
       .printError = false,
       .shell = ShellUse::TwoPaths,
       .complete = kAnyPath,
       .summary = "uploads, downloads or copies on the service, files and whole trees "
                  "(`-c=N` workers, the number joined by `=`)",
       .example = "orvocli cp -c=16 @./photos 1:/backup"},
      {.path = "d",
       .use = "d",
       .shortDesc = "drvie op",
       .shell = ShellUse::Group,
       .summary = "the drive commands below; alone it lists them",
       .example = "orvocli d list"},
      {.path = "d get",
       .use = "get",
       .shortDesc = "drive info",
       .flags = {{"drive_id", "d", FlagKind::Text, "", nullptr, "Drive id"}},
       .run = driveGetRun,
       .shell = ShellUse::Child,
       .json = JsonFlag::Unlisted,
       .summary = "shows a drive as JSON",
       .example = "orvocli d get -d 2"},
      {.path = "d create",
       .use = "create",
       .shortDesc = "create new drive",
       .flags = {{"drive_name", "n", FlagKind::Text, "", nullptr, "Drive name", true},
                 {"owner", "o", FlagKind::Text, "", nullptr, "Drive owner", true, false, "the user who owns the drive"},
                 {"total_size", "t", FlagKind::Int64, "-1", nullptr, "总大小,单位Byte [如果设置 -1 代表不限制]", false, false,
                  kDriveSizeAbout}},
       .run = driveCreateRun,
       .shell = ShellUse::Child,
       .summary = "creates a drive (`-n` name, `-o` owner, `-t` size in bytes)",
       .example = "orvocli d create -n team -o alice -t 10737418240"},
      {.path = "d delete",
       .use = "delete",
       .shortDesc = "delete drive",
       .flags = {{"drive_id", "d", FlagKind::Text, "", nullptr, "drive id", true}},
       .run = driveDeleteRun,
       .shell = ShellUse::Child,
       .summary = "deletes a drive",
       .example = "orvocli d delete -d 2"},
      {.path = "d list",
       .use = "list",
       .shortDesc = "show drives",
       .flags = {kOwnHelp,
                 kPageLimit,
                 {"marker", "m", FlagKind::Text, "", nullptr, "marker next page", false, false, kPageMarkerAbout},
                 {"owner", "o", FlagKind::Text, "", nullptr, "drive owner id", false, false,
                  "only the drives of this owner"},
                 kSizeUnit},
       .run = driveListRun,
       .shell = ShellUse::Child,
       .json = JsonFlag::Unlisted,
       .summary = "lists the drives as a table (`--json`: a document)",
       .example = "orvocli d list -o alice -h=g"},
      {.path = "d update",
       .use = "update",
       .shortDesc = "update drive info",
       .flags = {{"drive_name", "n", FlagKind::Text, "", nullptr, "drive name", true},
                 {"drive_id", "d", FlagKind::Text, "", nullptr, "drive id", true},
                 {"description", "p", FlagKind::Text, "", nullptr, "drive description"},
                 {"status", "s", FlagKind::Text, "", nullptr, "drive status[disabled, enabled]", false, false,
                  "disabled or enabled"},
                 {"total_size", "t", FlagKind::Int64, "-1", nullptr, "drive size", false, false, kDriveSizeAbout}},
       .run = driveUpdateRun,
       .shell = ShellUse::Child,
       .summary = "changes a drive's name, description, status or size",
       .example = "orvocli d update -d 2 -n team -s disabled"},
      {.path = "df",
       .use = "df",
       .shortDesc = "df like linux cmd",
       .flags = {kOwnHelp, kSizeUnit, kPageLimit,
                 {"marker", "m", FlagKind::Text, "", nullptr, "next page", false, false, kPageMarkerAbout},
                 {"owner", "o", FlagKind::Text, "", nullptr, "drive owner", false, false,
                  "only the drives of this owner"}},
       .run = dfRun,
       .json = JsonFlag::Unlisted,
       .summary = "lists the drives as a table, like `d list` (`--json`: a document)",
       .example = "orvocli df -h=g"},
      {.path = "exit",
       .use = "exit",
       .shortDesc = "end the shell (shell only)",
       .shell = ShellUse::ShellOnly,
       .newShell = MakeShell<ExitShell>,
       .summary = "shell only: ends the shell",
       .example = "exit"},
      {.path = "help",
       .use = "help [command]...",
       .shortDesc = "print the help of a command, the same as the command with --help",
       .run = helpRun,
       .service = false,
       .shell = ShellUse::None,
       .complete = {CompleteKind::Commands},
       .summary = "prints a command's help, the same as `COMMAND --help` (alone: the list of commands)",
       .example = "orvocli help d list"},
      {.path = "hex",
       .use = "hex src",
       .shortDesc = "hex like linux cmd",
       .args = {ArgRule::AtLeast, 1},
       .flags = {{"range", "r", FlagKind::Text, "0-64", nullptr, kRangeUsage, false, false, kRangeAbout}},
       .run = xxdRun,
       .shellRuns = "xxd",
       .complete = {CompleteKind::Paths, "0", 2, kLocalAndRemote},
       .summary = "a byte range of a file as a hexadecimal dump, like `xxd`",
       .example = "orvocli hex -r 0-64 1:/docs/a.bin"},
      {.path = "ll",
       .use = "ll src",
       .shortDesc = "ll like linux cmd; > ls",
       .run = llRun,
       .complete = kAnyPath,
       .json = JsonFlag::Unlisted,
       .summary = "the names in a folder in columns (`--json`: the records)",
       .example = "orvocli ll 1:/docs"},
      {.path = "ls",
       .use = "ls",
       .shortDesc = "linux ls cmd",
       .flags = {kOwnHelp, kSizeUnit, kPageLimit,
                 {"marker", "", FlagKind::Text, "", nullptr, "next page for list", false, false, kPageMarkerAbout},
                 {"spec", "s", FlagKind::Text, "", nullptr,
                  "keysearch: status=(uploading, available), type=(file, folder), category=(image, video, music, "
                  "doc, other) ...",
                  false, false,
                  "fields of the listing request as `KEY=VALUE` pairs joined by commas: status=uploading or "
                  "available, type=file or folder, category=image, video, music, doc or other, limit=N ..."}},
       .run = lsRun,
       .complete = kAnyPath,
       .json = JsonFlag::Unlisted,
       .summary = "a page of a folder, or one file, as a table (`-l`, `--marker`; `--json`: a document)",
       .example = "orvocli ls -l 50 1:/docs"},
      {.path = "mkdir",
       .use = "mkdir dir1...",
       .shortDesc = "mkdir like linux cmd",
       .args = {ArgRule::AtLeast, 1},
       .run = mkdirRun,
       .complete = {CompleteKind::Paths, "folder", 2, kLocalAndRemote},
       .summary = "creates folders; on a drive the parent must exist already (local folders get their missing parents)",
       .example = "orvocli mkdir 1:/docs/2024"},
      {.path = "mv",
       .use = "mv [flags] src ... dst",
       .shortDesc = "mv like linux cmd",
       .args = {ArgRule::AtLeast, 2},
       .flags = {{"f", "f", FlagKind::Bool, "false", nullptr, "mv -f src dst", false, false, kIgnoredAbout}},
       .run = mvRun,
       .shell = ShellUse::TwoPaths,
       .complete = {CompleteKind::Paths, "0", 2, kRemoteOnly},
       .summary = "moves or renames on the service",
       .example = "orvocli mv 1:/docs/a.txt 1:/archive/"},
      {.path = "pwd",
       .use = "pwd",
       .shortDesc = "print the current remote and local folders (shell only)",
       .shell = ShellUse::ShellOnly,
       .newShell = MakeShell<PwdShell>,
       .summary = "shell only: prints the current remote and local folders",
       .example = "pwd"},
      {.path = "rm",
       .use = "rm src...",
       .shortDesc = "rm like linux cmd",
       // No positional rule: deletion by file id takes no path.
       .flags = {{"file_id", "i", FlagKind::Text, "", nullptr, "file ID", false, false,
                  "delete the file or folder of this id instead of a path (with -d)"},
                 {"force", "f", FlagKind::Bool, "false", nullptr, "force rm", false, false,
                  "delete every entry when a path names several of one name"},
                 {"drive_id", "d", FlagKind::Text, "", nullptr, "drive id", false, false, "the drive of -i"}},
       .run = rmRun,
       .help = kRmHelpText,
       .complete = kAnyPath,
       .summary = "deletes files or folders by path (a folder goes with everything in it, without a question), "
                  "or by file id (`-i` with `-d`)",
       .example = "orvocli rm -f 1:/docs/old"},
      {.path = "sha1",
       .use = "sha1 local",
       .shortDesc = "sha1 like linux cmd, required local file",
       .args = {ArgRule::Exact, 1},
       .run = sha1Run,
       .complete = {CompleteKind::Paths, "0", 2, kLocalOnly},
       .summary = "the SHA-1 of a local file",
       .example = "orvocli sha1 @./photo.jpg"},
      {.path = "size",
       .use = "size path...",
       .shortDesc = "count the files, folders and bytes below remote folders",
       .args = {ArgRule::AtLeast, 1},
       .flags = {{"human-readable", "h", FlagKind::Bool, "false", nullptr,
                  "print sizes in powers of 1024 with a unit letter (K, M, G, T, P, E), as ls -h does"},
                 {"c", "c", FlagKind::Int, "8", nullptr, "how many folders are listed at once"}},
       .run = sizeRun,
       .longHelp = kSizeLongHelp,
       .complete = {CompleteKind::Paths, "", -1, kRemoteOnly},
       .json = JsonFlag::Listed,
       .summary = "counts the files, folders and bytes below remote folders or files, one line each "
                  "(`-h` units as `ls -h`, `-c N` folders listed at once; `--json`: a document)",
       .example = "orvocli size -h 1:/docs 1:/photos"},
      {.path = "sync",
       .use = "sync [flags] src dst",
       .shortDesc = "make dst hold exactly what src holds (local to remote, or remote to local)",
       .args = {ArgRule::Exact, 2},
       .flags = {{"c", "c", FlagKind::Int, "8", nullptr, "how many files move at once"},
                 {"delete", "", FlagKind::Bool, "false", nullptr, "remove what dst holds and src does not"},
                 {"max-delete", "", FlagKind::Int64, "-1", nullptr,
                  "with --delete: fail without removing anything when more than `N` files and folders would go; -1: no limit"},
                 {"dry-run", "n", FlagKind::Bool, "false", nullptr, "print what would change, change nothing"},
                 {"exclude", "", FlagKind::TextList, "", nullptr, "leave out paths matching `pattern` (repeatable)"},
                 {"include", "", FlagKind::TextList, "", nullptr, "keep only paths matching `pattern` (repeatable)"},
                 {"exclude-from", "", FlagKind::TextList, "", nullptr,
                  "leave out the patterns listed in `file`, one per line (repeatable)"},
                 {"checksum", "", FlagKind::Bool, "false", nullptr,
                  "read every local file for its SHA-1 instead of trusting the hash cache"},
                 {"quiet", "q", FlagKind::Bool, "false", nullptr, "print only errors and the failure summary"},
                 {"json", "", FlagKind::Bool, "false", nullptr,
                  "print one JSON object per file and a closing summary object on standard output"},
                 {"bwlimit", "", FlagKind::Text, "off", nullptr, kBwlimitUsage, false, false, nullptr,
                  CheckBandwidthText}},
       .run = syncRun,
       .longHelp = kSyncLongHelp,
       .examples = kSyncExamples,
       .printError = false,
       .shell = ShellUse::TwoPaths,
       .complete = kAnyPath,
       .summary = "makes a folder identical to another, local to remote or remote to local",
       .example = "orvocli sync --delete @./photos 1:/backup/photos"},
      {.path = "touch",
       .use = "touch file1...",
       .shortDesc = "touch like linux cmd",
       .flags = {{"file_name", "n", FlagKind::Text, "", nullptr, "prefix file name", false, false,
                  "for a path that is a folder: the new file's name begins with this text, then the time "
                  "(touch_SECONDS_MICROSECONDS without it)"},
                 {"file_size", "l", FlagKind::Int64, "0", nullptr, "size for file", false, false,
                  "the file's size in bytes: the pattern of -d repeated to that length"},
                 {"fill_data", "d", FlagKind::Text, "", nullptr, "fill data for file", false, false,
                  "the pattern the file is filled with"},
                 {"create-only", "", FlagKind::Bool, "false", nullptr, "create-only, 如果存在自动忽略-d", false, false,
                  "make the file's record only and leave its upload open (-d is ignored)"}},
       .run = touchRun,
       .help = kTouchHelpText,
       .complete = kAnyPath,
       .summary = "creates a file, empty or filled with a repeated pattern (`-d`, `-l`)",
       .example = "orvocli touch -d abc -l 1024 1:/docs/pattern.txt"},
      {.path = "tree",
       .use = "tree src",
       .shortDesc = "tree like linux cmd",
       .run = treeRun,
       .complete = kAnyPath,
       .json = JsonFlag::Unlisted,
       .summary = "a folder's tree (`--json`: the records, children nested)",
       .example = "orvocli tree 1:/docs"},
      {.path = "user",
       .use = "user op",
       .shortDesc = "user CRUD op",
       .shell = ShellUse::Group,
       .listHeading = "user command list:",
       .alone = GroupAlone::ListChildren,
       .summary = "the user commands below; alone it lists them",
       .example = "orvocli user list"},
      {.path = "user get",
       .use = "get",
       .shortDesc = "get user info",
       // Required although it has a default: the default only shows in the help.
       .flags = {{"user_id", "d", FlagKind::Text, "superadmin", nullptr, "user ID", true}},
       .run = userGetRun,
       .shell = ShellUse::Child,
       .json = JsonFlag::Unlisted,
       .summary = "shows a user as JSON",
       .example = "orvocli user get -d alice"},
      {.path = "user create",
       .use = "create ",
       .shortDesc = "user create",
       .flags = {{"user_id", "d", FlagKind::Text, "", nullptr, "user ID", true},
                 {"user_name", "n", FlagKind::Text, "", nullptr, "user name"},
                 {"email", "e", FlagKind::Text, "", nullptr, "user email"},
                 {"nick_name", "k", FlagKind::Text, "", nullptr, "user nick name"},
                 {"phone", "p", FlagKind::Text, "", nullptr, "user phone"},
                 {"role", "r", FlagKind::Text, "user", nullptr, kRoleUsage},
                 {"status", "s", FlagKind::Text, "enabled", nullptr, kStatusUsage}},
       .run = userCreateRun,
       .shell = ShellUse::Child,
       .summary = "creates a user (`-d` id, `-r` role)",
       .example = "orvocli user create -d alice -n Alice -r admin"},
      {.path = "user delete",
       .use = "delete",
       .shortDesc = "delete user",
       .flags = {{"user_id", "d", FlagKind::Text, "", nullptr, "user ID", true}},
       .run = userDeleteRun,
       .shell = ShellUse::Child,
       .summary = "deletes a user",
       .example = "orvocli user delete -d alice"},
      {.path = "user list",
       .use = "list",
       .shortDesc = "users list",
       .flags = {{"limit", "l", FlagKind::Int64, "20", nullptr, kPageUsage},
                 {"marker", "m", FlagKind::Text, "", nullptr, "page turn for users list", false, false,
                  kPageMarkerAbout}},
       .run = userListRun,
       .shell = ShellUse::Child,
       .json = JsonFlag::Unlisted,
       .summary = "lists the users as a table (`--json`: a document)",
       .example = "orvocli user list -l 50"},
      {.path = "user search",
       .use = "search",
       .shortDesc = "search users",
       .flags = {{"email", "e", FlagKind::Text, "", nullptr, "user email"},
                 {"marker", "m", FlagKind::Text, "", nullptr, "marker next page", false, false, kPageMarkerAbout},
                 {"nick_name", "k", FlagKind::Text, "", nullptr, "user nick name"},
                 {"phone", "p", FlagKind::Text, "", nullptr, "user phone"},
                 {"role", "r", FlagKind::Text, "user", nullptr, kRoleUsage},
                 {"status", "", FlagKind::Text, "enabled", nullptr, kStatusUsage},
                 {"user_name", "n", FlagKind::Text, "", nullptr, "user name"},
                 {"limit", "l", FlagKind::Int32, "20", nullptr, kPageUsage},
                 {"spec", "s", FlagKind::Text, "", nullptr, "merge flags", false, false,
                  "search fields as `KEY=VALUE` pairs joined by commas (role=admin,status=disabled); they win over "
                  "the flags"}},
       .run = userSearchRun,
       .shell = ShellUse::Child,
       .json = JsonFlag::Unlisted,
       .summary = "lists the users with a role, status, name, e-mail or phone",
       .example = "orvocli user search -r admin --status enabled"},
      {.path = "version",
       .use = "version",
       .shortDesc = "print the program's version, the git commit it was built from and its build type",
       .args = {ArgRule::Exact, 0},
       .run = versionRun,
       .service = false,
       .shell = ShellUse::None,
       .summary = "prints the version line, like `--version`",
       .example = "orvocli version"},
      {.path = "xxd",
       .use = "xxd src",
       .shortDesc = "xxd like linux cmd",
       .args = {ArgRule::AtLeast, 1},
       .flags = {{"range", "r", FlagKind::Text, "0-64", nullptr, kRangeUsage, false, false, kRangeAbout}},
       .run = xxdRun,
       .complete = {CompleteKind::Paths, "0", 2, kLocalAndRemote},
       .summary = "a byte range of a file as a hexadecimal dump",
       .example = "orvocli xxd -r 100-164 1:/docs/a.bin"},
  };
  return *rows;
}

// Turns a row's argument count into the check the command runs on its positional arguments. For
// cp, {Exact, 2} refuses one path as well as three; for mv, {AtLeast, 2} takes any number of
// sources before the destination.
cli::PositionalArgs ruleOf(const ArgCount& a) {
  switch (a.rule) {
    case ArgRule::Exact: return cli::ExactArgs(a.n);
    case ArgRule::AtLeast: return cli::MinimumNArgs(a.n);
    case ArgRule::Any: break;
  }
  // Any ends here: the command gets an empty rule and the count is left to its run function, which
  // is how rm can work by file id without a path.
  return nullptr;
}

// Declares one flag in the set. The row keeps its default as text whatever the kind, so the switch
// converts it and picks the typed declaration; the settings common to all kinds follow on the flag
// it returned. A new FlagKind needs a case here, or the pointer is still null when those settings
// are applied.
void addFlag(cli::FlagSet& set, const FlagRow& f) {
  cli::Flag* flag = nullptr;
  switch (f.kind) {
    case FlagKind::Text: flag = &set.String(f.name, f.shorthand, f.def, f.usage); break;
    // Only the exact text "true" switches the default on; "1", "True" or an empty text give false.
    case FlagKind::Bool: flag = &set.Bool(f.name, f.shorthand, std::string(f.def) == "true", f.usage); break;
    // strtoll reports nothing for a bad default: it stops at the first character that is no digit,
    // so "8x" would give 8 and an empty text 0. The default must not be null, for number kinds and
    // for Bool and its std::string alike.
    case FlagKind::Int: flag = &set.Int(f.name, f.shorthand, std::strtoll(f.def, nullptr, 10), f.usage); break;
    case FlagKind::Int32:
      // The value is narrowed after parsing, so a default must fit 32 bits. The one row of this
      // kind, the limit of user search, has 20.
      flag = &set.Int32(f.name, f.shorthand, static_cast<int32_t>(std::strtol(f.def, nullptr, 10)), f.usage);
      break;
    case FlagKind::Int64: flag = &set.Int64(f.name, f.shorthand, std::strtoll(f.def, nullptr, 10), f.usage); break;
    // A list is declared without a default, so the def text of such a row is not used; exclude,
    // include and exclude-from leave it empty.
    case FlagKind::TextList: flag = &set.StringList(f.name, f.shorthand, f.usage); break;
  }
  // With a bare value the flag may stand without one, and then a following word is no longer taken
  // as its value. In "cp -c 16 a b" the flag reads 8 and 16 becomes a third path, which the rule
  // of exactly two refuses; "-c=16" works. The c flag of size has no bare value, so there "-c 4"
  // reads 4. Adding one to an existing flag changes how old command lines are read.
  if (f.bare != nullptr) flag->SetNoOptDefVal(f.bare);
  // Independent of the default: user get declares "superadmin" and must still be given -d.
  if (f.required) flag->SetRequired(true);
  // Attached to the flag, not called here. In this table the bwlimit flags of cp and sync carry
  // one, which lets a malformed rate be refused through the flag rather than by each run function.
  if (f.check != nullptr) flag->SetCheck(f.check);
}

}  // namespace

// The last word of the path: "d get" has its last blank at index 1, so the name is the text from
// index 2, "get"; "cat" has no blank and is its own name. The use text will not do here, as it
// also holds argument words, as in "cp src dst". The root has an empty path and answers with its
// use text, "orvocli".
std::string CommandRow::Name() const {
  const std::string p = path;
  if (p.empty()) return use;
  size_t blank = p.rfind(' ');
  return blank == std::string::npos ? p : p.substr(blank + 1);
}

// Everything before the last blank: "d get" gives "d", and a deeper "a b c" would give "a b".
// Top-level commands give an empty text, and so does the root, which is why ChildRows has to leave
// the root out itself.
std::string CommandRow::Group() const {
  const std::string p = path;
  size_t blank = p.rfind(' ');
  return blank == std::string::npos ? "" : p.substr(0, blank);
}

// The rows in table order, root and internal commands included; the reference stays valid until
// the process ends.
const std::vector<CommandRow>& CommandRows() { return table(); }

// Looks a row up by its full path, so "d list" finds one and "list" does not; an empty path finds
// the root. An unknown path ends the process, so pass names written in the program and never a
// word the user typed. The returned reference may be kept.
const CommandRow& Row(const std::string& path) {
  for (const CommandRow& r : table())
    if (path == r.path) return r;
  std::abort();  // a row the program itself names is missing: a fault in the table
}

// The direct children of a group in table order; an empty group gives the top-level commands.
// Without the test for an empty path the root would be listed as its own child. The shown field is
// not looked at, so __complete and __man are among the top-level rows and a caller that prints a
// list must drop them. A command without children gives an empty vector.
std::vector<const CommandRow*> ChildRows(const std::string& group) {
  std::vector<const CommandRow*> out;
  for (const CommandRow& r : table())
    if (*r.path != '\0' && r.Group() == group) out.push_back(&r);
  return out;
}

// Declares the rows in their given order, into whichever set the caller chose: NewCommandFromRow
// uses it once for the listed and once for the unlisted flags.
void AddFlags(cli::FlagSet& set, const std::vector<FlagRow>& flags) {
  for (const FlagRow& f : flags) addFlag(set, f);
}

// May be asked of any command: cat, for one, declares no json flag, so the lookup gives null and
// the answer is false instead of a null access. It serves both flags made from a row's json field
// and those cp and sync declare among their own flags.
bool JsonRequested(const cli::Command& cmd) {
  cli::Flag* f = cmd.LookupFlag("json");
  return f != nullptr && f->BoolValue();
}

// Builds a command, or a group with its whole subtree. The order matters: flags come before the
// help page, because the page is rendered from them at once. A run function passed in replaces the
// row's own for this command; it is not handed on to the children of a group, and a group itself
// ignores it.
std::unique_ptr<Command> NewCommandFromRow(const CommandRow& row, RunFunc run) {
  std::unique_ptr<Command> cmd;
  if (row.shell == ShellUse::Group) {
    cmd = NewGroup(row.use, row.shortDesc);
    // Each child is built from its own row with its own run function, so "d" receives get, create,
    // delete, list and update in table order. The recursion ends because a child's path is always
    // longer than its group's.
    for (const CommandRow* child : ChildRows(row.path)) cmd->AddCommand(NewCommandFromRow(*child));
  } else {
    // The caller's function wins and the row's fills the gap. Both can be missing: cd, exit and
    // pwd have no run in their rows, and then an empty function goes on to NewCommand.
    if (!run && row.run != nullptr) run = row.run;
    // The argument rule, run function and printError are used in this branch only, so setting them
    // on a group's row has no effect.
    cmd = NewCommand(row.use, row.shortDesc, ruleOf(row.args), std::move(run), row.printError);
  }
  // The two kinds go to separate flag sets, which is what lets the help page below print the
  // unlisted ones alone. Of cp's seven flags, c is listed and the other six are not; each kind
  // keeps its order from the row.
  std::vector<FlagRow> listed, unlisted;
  for (const FlagRow& f : row.flags) (f.unlisted ? unlisted : listed).push_back(f);
  AddFlags(cmd->Flags(), listed);
  AddFlags(cmd->UnlistedFlags(), unlisted);
  // Long and Example keep what NewCommand or NewGroup gave them when the row has no such text;
  // sync sets both, size just the long one.
  if (row.longHelp != nullptr) cmd->Long = row.longHelp;
  if (row.examples != nullptr) cmd->Example = row.examples;
  // A row must not set the json field and also declare a flag named json, or the name would be
  // declared twice; cp and sync therefore do the latter alone. Listed shows the flag in size's
  // ordinary flag list.
  if (row.json == JsonFlag::Listed) cmd->Flags().Bool("json", "", false, kJsonUsage);
  // Has to come before the help page is put together: a flag added to this set afterwards would
  // work but be missing from the page's closing section.
  if (row.json == JsonFlag::Unlisted) cmd->UnlistedFlags().Bool("json", "", false, kJsonUsage);
  // A fixed page takes the place of the generated help altogether, so a longHelp or examples text
  // in the same row would not be printed by it.
  if (row.help != nullptr) {
    // The fixed page as it stands, then the flags it does not show, from
    // their declarations.
    std::string page = std::string(row.help) + "\n";
    // For cp the result is its page, a blank line, the heading, then the usages of its six
    // unlisted flags, so a flag added there as unlisted appears without editing the fixed text.
    // The pages of completion, rm and touch end after their own text, as those rows have no
    // unlisted flags; a new listed flag in such a row must be written into the page by hand.
    if (!cmd->UnlistedFlags().Empty()) page += "\n" + std::string(kMoreFlags) + "\n" + cli::FlagUsages(cmd->UnlistedFlags());
    // The page is captured by value because help is printed long after this function has returned
    // and its local string is gone.
    cmd->SetHelpFunc([page](Command& c) { c.Out() << page; });
  }
  // The nearest hook up the tree runs: an empty one keeps the service start-up away.
  if (!row.service) cmd->PersistentPreRun = [](Command&, const cli::ArgList&) {};
  // Anything but Listed hides the command, so a value added to Shown is hidden until this line
  // says otherwise. It affects the command itself, not what ChildRows returns.
  cmd->Hidden = row.shown != Shown::Listed;
  return cmd;
}

}  // namespace orvo::cmd
