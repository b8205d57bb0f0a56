// Every command and flag as the user sees them: paths, usage lines, descriptions,
// positional rules, and per flag its shorthand, type, default, bare value, help
// text and whether it is required, as the command tables document them.
#pragma once

#include <string>
#include <vector>

// Rows are filled by position, so the member order is the column order of the table below.
// Swapping two of the string members would still compile and would silently change what the rows
// mean.
struct DeclaredCommand {
  // path joins the words that lead to a command with a blank, while use leaves the parent out: the
  // row with path "d create" has the usage line "create". rule is "exact", "min" or "none". "none"
  // sets no count rather than forbidding arguments, since touch and rm carry it although their
  // usage lines take names.
  std::string path, use, shortDesc, rule;
  // The count that rule works with: "exact" with 2 means that cp takes two arguments and no other
  // number, "min" with 2 that mv takes two or more. It is 0 in the "none" rows, where it has no
  // meaning.
  int n;
};

// One row for one flag of one command, again filled by position. path is spelled as in
// DeclaredCommand and links the two tables; it is empty for config and logfile, which belong to no
// single command. A row is identified by path and name together, because names such as limit and
// marker recur under several commands.
struct DeclaredFlag {
  // def and bare are texts whatever type says, so a limit of 20 is written "20". bare is the value
  // a flag takes when it is given without one: "true" for the bool flags, "a" for human-readable.
  // An empty shorthand means that there is no short form, as for help under ls, df and d list,
  // where the letter h belongs to human-readable.
  std::string path, name, shorthand, type, def, bare, usage;
  // Independent of def: user get marks user_id as required and still lists "superadmin" as its
  // default, so neither column can be worked out from the other.
  bool required;
};

// inline gives the program one shared table however many source files include this header. The
// vector is filled during static initialization, so initializers of globals in other source files
// should not read it. The strings are text that users see, which makes blanks part of the data,
// such as the one that ends "create " under user create. A subcommand's path begins with the path
// of its parent, d or user, which has a row of its own.
inline const std::vector<DeclaredCommand> kDeclaredCommands = {
    {"cp", "cp src dst", "cp src dst, mean upload/download/cp, please see details: orvocli cp -h", "exact", 2},
    {"ls", "ls", "linux ls cmd", "none", 0},
    {"df", "df", "df like linux cmd", "none", 0},
    {"cat", "cat", "cat like linux cmd", "none", 0},
    {"mv", "mv [flags] src ... dst", "mv like linux cmd", "min", 2},
    {"touch", "touch file1...", "touch like linux cmd", "none", 0},
    {"mkdir", "mkdir dir1...", "mkdir like linux cmd", "min", 1},
    {"rm", "rm src...", "rm like linux cmd", "none", 0},
    {"xxd", "xxd src", "xxd like linux cmd", "min", 1},
    {"hex", "hex src", "hex like linux cmd", "min", 1},
    {"tree", "tree src", "tree like linux cmd", "none", 0},
    {"sha1", "sha1 local", "sha1 like linux cmd, required local file", "exact", 1},
    {"ll", "ll src", "ll like linux cmd; > ls", "none", 0},
    {"d", "d", "drvie op", "none", 0},
    {"user", "user op", "user CRUD op", "none", 0},
    {"d create", "create", "create new drive", "none", 0},
    {"d list", "list", "show drives", "none", 0},
    {"d get", "get", "drive info", "none", 0},
    {"d update", "update", "update drive info", "none", 0},
    {"d delete", "delete", "delete drive", "none", 0},
    {"user create", "create ", "user create", "none", 0},
    {"user list", "list", "users list", "none", 0},
    {"user get", "get", "get user info", "none", 0},
    {"user search", "search", "search users", "none", 0},
    {"user delete", "delete", "delete user", "none", 0},
};

// Flags of the same name are not interchangeable between commands, so their rows cannot be merged.
// marker has the short form m under df but none under ls; range defaults to 0-32 for cat and to
// 0-64 for xxd and hex; limit is int64 under ls and int32 under user search. Short forms need to
// be unique only within one command: s means status in user create, but spec in user search, where
// status has no short form.
inline const std::vector<DeclaredFlag> kDeclaredFlags = {
    {"", "config", "", "string", "", "", "env config", false},
    {"", "logfile", "", "string", "", "", "log file", false},
    {"cp", "c", "c", "int", "8", "8", "download/upload 批量下载/上传，默认8个线程", false},
    {"ls", "help", "", "bool", "false", "true", "help", false},
    {"ls", "human-readable", "h", "string", "a", "a", "size b[k,m,g,t][B,K,M,G,T]", false},
    {"ls", "marker", "", "string", "", "", "next page for list", false},
    {"ls", "limit", "l", "int64", "20", "", "the number of one page", false},
    {"ls", "spec", "s", "string", "", "", "keysearch: status=(uploading, available), type=(file, folder), category=(image, video, music, doc, other) ...", false},
    {"df", "help", "", "bool", "false", "true", "help", false},
    {"df", "marker", "m", "string", "", "", "next page", false},
    {"df", "owner", "o", "string", "", "", "drive owner", false},
    {"df", "limit", "l", "int64", "20", "", "the number of one page", false},
    {"df", "human-readable", "h", "string", "a", "a", "size b[k,m,g,t][B,K,M,G,T]", false},
    {"cat", "marker", "m", "string", "", "", "next page for list", false},
    {"cat", "owner", "o", "string", "", "", "drive owner", false},
    {"cat", "range", "r", "string", "0-32", "", "bytes range=0-32; range=1000-; range=10-20; 注意左闭右开", false},
    {"mv", "f", "f", "bool", "false", "true", "mv -f src dst", false},
    {"touch", "file_name", "n", "string", "", "", "prefix file name", false},
    {"touch", "file_size", "l", "int64", "0", "", "size for file", false},
    {"touch", "fill_data", "d", "string", "", "", "fill data for file", false},
    {"touch", "create-only", "", "bool", "false", "true", "create-only, 如果存在自动忽略-d", false},
    {"rm", "file_id", "i", "string", "", "", "file ID", false},
    {"rm", "force", "f", "bool", "false", "true", "force rm", false},
    {"rm", "drive_id", "d", "string", "", "", "drive id", false},
    {"xxd", "range", "r", "string", "0-64", "", "bytes range=0-128; range=1000-; range=10-20", false},
    {"hex", "range", "r", "string", "0-64", "", "bytes range=0-128; range=1000-; range=10-20", false},
    {"d create", "drive_name", "n", "string", "", "", "Drive name", true},
    {"d create", "owner", "o", "string", "", "", "Drive owner", true},
    {"d create", "total_size", "t", "int64", "-1", "", "总大小,单位Byte [如果设置 -1 代表不限制]", false},
    {"d list", "help", "", "bool", "false", "true", "help", false},
    {"d list", "limit", "l", "int64", "20", "", "the number of one page", false},
    {"d list", "marker", "m", "string", "", "", "marker next page", false},
    {"d list", "owner", "o", "string", "", "", "drive owner id", false},
    {"d list", "human-readable", "h", "string", "a", "a", "size b[k,m,g,t][B,K,M,G,T]", false},
    {"d get", "drive_id", "d", "string", "", "", "Drive id", false},
    {"d update", "drive_name", "n", "string", "", "", "drive name", true},
    {"d update", "drive_id", "d", "string", "", "", "drive id", true},
    {"d update", "description", "p", "string", "", "", "drive description", false},
    {"d update", "status", "s", "string", "", "", "drive status[disabled, enabled]", false},
    {"d update", "total_size", "t", "int64", "-1", "", "drive size", false},
    {"d delete", "drive_id", "d", "string", "", "", "drive id", true},
    {"user create", "user_id", "d", "string", "", "", "user ID", true},
    {"user create", "user_name", "n", "string", "", "", "user name", false},
    {"user create", "email", "e", "string", "", "", "user email", false},
    {"user create", "nick_name", "k", "string", "", "", "user nick name", false},
    {"user create", "phone", "p", "string", "", "", "user phone", false},
    {"user create", "role", "r", "string", "user", "", "user role, enum (superadmin, admin, user)", false},
    {"user create", "status", "s", "string", "enabled", "", "user status, enum (enabled, disabled)", false},
    {"user list", "limit", "l", "int64", "20", "", "the number of one page", false},
    {"user list", "marker", "m", "string", "", "", "page turn for users list", false},
    {"user get", "user_id", "d", "string", "superadmin", "", "user ID", true},
    {"user search", "email", "e", "string", "", "", "user email", false},
    {"user search", "marker", "m", "string", "", "", "marker next page", false},
    {"user search", "nick_name", "k", "string", "", "", "user nick name", false},
    {"user search", "phone", "p", "string", "", "", "user phone", false},
    {"user search", "role", "r", "string", "user", "", "user role, enum (superadmin, admin, user)", false},
    {"user search", "status", "", "string", "enabled", "", "user status, enum (enabled, disabled)", false},
    {"user search", "user_name", "n", "string", "", "", "user name", false},
    {"user search", "limit", "l", "int32", "20", "", "the number of one page", false},
    {"user search", "spec", "s", "string", "", "", "merge flags", false},
    {"user delete", "user_id", "d", "string", "", "", "user ID", true},
};
