// The program's configuration record and how it is filled.
//
// One process-wide record, Conf(), filled once at start-up by Init from the
// declared defaults, the environment and an optional JSON file (in rising
// precedence). Init runs on the main thread before any other thread starts;
// afterwards the record is only read (apart from the two fields the
// service start-up settles, LogFile and DefaultDriveID), so it has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tools/error.h"

namespace orvo::config {

struct config {
  std::string DomainID;
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string Protocl;  // empty means "https"
  std::string Endpoint;
  std::string Nickname;
  bool UseToken = false;
  std::string AccessToken;
  std::string TagetHost;
  std::string DefaultDriveID;
  bool WhetherUseInnerURL = false;
  std::string ReadlineHistoryPath;
  std::string AccessTokenUserID;
  std::string AccessTokenUserRole;
  std::string LogFile;  // empty means no log file; a leading "~/" is kept as written
  // The lowest level the log file gets (DEBUG, INFO, WARN, ERROR); only
  // when the configuration file gives it, else INFO (see LogLevelGiven).
  std::string LogLevel;
  int64_t LogSize = 0;  // bytes a log file is rotated at; 0 or less: never
  int LogBakNum = 0;    // rotated log files kept; 0 or less: none
  // Network time limits in seconds (0: none): setting up a connection, and a
  // transfer that moves no byte for this long.
  int64_t ConnectTimeout = 0;
  int64_t StallTimeout = 0;
  // The most entries one folder listing may hold before it stops (0: no cap).
  int64_t ListMaxEntries = 0;
};

// The process-wide record.
config& Conf();

// One row of the static field table, in declaration order.
struct Field {
  const char* Name;
  std::variant<std::string config::*, bool config::*, int config::*, int64_t config::*> Member;
  const char* JSONKey;
  const char* Env;       // nullptr: no environment variable
  const char* Default;   // nullptr: no default
  const char* Required;  // nullptr: no marker; read like a boolean text
  const char* Comment;   // documentation only
};

const std::vector<Field>& Fields();

// Whether a field holds a secret (the access key secret, the access token):
// its value is masked in records and never shown in an error.
bool IsSecret(const Field& f);

// Fills Conf(): defaults and environment, then the file at configpath (used
// as given, "~" not expanded; empty for none), then the access token is
// normalised. A file that cannot be read or decoded ends the process:
// "config read err:<reason>" or "unmarshal config err:<reason>" on standard
// error and exit status 1.
void Init(const std::string& configpath);

// Applies defaults and environment variables to every field of Conf().
void configInit();

// The field's environment variable if set and non-empty, else empty text;
// for a required field prints "Warning ENV <name> is empty !!!" on standard output.
std::string readEnv(const Field& field);

// Applies the JSON file over Conf(). The error carries the start-up message
// ("config read err:..." or "unmarshal config err:...").
Error configInitByFile(const std::string& configpath);

// Whether the configuration file read by the last Init gave the field of
// that Name (a null value gives nothing). The declared default of LogLevel
// ("DEBUG") never reaches the log: an unset level is INFO, as it has always been.
bool GivenByFile(const std::string& fieldName);

// Drops a leading "Bearer " (when the token is longer than 6 bytes), then
// keeps only what follows the first space, if any.
std::string NormaliseAccessToken(std::string token);

// true exactly for "1", "t", "T", "TRUE", "true", "True".
bool ParseBool(const std::string& s);

}  // namespace orvo::config
