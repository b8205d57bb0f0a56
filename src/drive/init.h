// The start-up of the service connection: configuration, log file, the one
// process-wide service client, an optional access token, the default drive,
// the current user and the session state.
//
// Everything here runs once, on the main thread, before any command and any
// other thread; the records are read-only afterwards (the access-token
// credential inside orvoClient guards itself).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "client/client.h"
#include "tools/error.h"

namespace orvo::drive {

// Set from the "config" and "logfile" options before Init.
extern std::string ConfigPath;
extern std::string LogFile;
// The service client's configuration (filled by Init, completed by
// GetAccessToken), its runtime options (all defaults) and the client itself.
extern client::Config orvoConfig;
extern client::RuntimeOptions orvoRuntime;
extern client::Client orvoClient;

// The program's own token request and answer.
#define ORVO_FIELDS_GetAccessTokenRequest(F) \
  F(client::StrMap, Headers, "headers")      \
  F(client::JsonMap, Body, "body")
ORVO_RECORD(GetAccessTokenRequest)
#define ORVO_FIELDS_GetAccessTokenResponse(F) ORVO_FIELDS_GetAccessTokenRequest(F)
ORVO_RECORD(GetAccessTokenResponse)

// The root pre-run hook: copies the values of the "config" and "logfile"
// flags into ConfigPath and LogFile (without --config, ConfigPath is
// ORVO_CONFIG), then Init().
void RootPreRun(cli::Command& cmd, const cli::ArgList& args);

// Connects the program to the service (see the file comment). Ends the
// process (status 1) when the configuration, the log folder or the client
// cannot be set up, or when token mode gets no token.
void Init();
// Fetches an access token for the configured user and installs it in
// orvoClient, which from then on holds no key pair and renews the token at
// tokenHost(). A failure is logged and returned; orvoClient is left as it was.
Error GetAccessToken();
// Where the token request and its renewals go: ORVO_AUTH_HOST when set, else
// the endpoint, else the domain's default host.
std::string tokenHost();
// The signed token request (one attempt): prints the host line, honours
// ORVO_AUTH_HOST and ORVO_AUTH_PATH.
Result<GetAccessTokenResponse> requestAccessToken(const GetAccessTokenRequest& request);
// "Target-Host" for a local endpoint.
void initBaseHeaders();
// Settles the configuration's DefaultDriveID.
void initSelectDriveID();
// The current user of the session state.
void initUserID();

}  // namespace orvo::drive
