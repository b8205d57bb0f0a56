// Root listings sent ahead: a head start for a command whose path names its
// drive (`ls 1:/docs`). Such a command's first call lists the drive's root
// folder, and that listing depends on nothing the start-up finds out; so the
// front end names the drive before the start-up, the start-up sends the
// listing's first page as soon as the client can call, beside its own
// look-ups, and the command's first listing of that root takes the answer
// instead of asking again: one round trip less for every such command.
//
// The answer stands in for the call exactly: it is taken only by a listing
// with the very same request, once; it is logged, and its service time
// counted, when it is taken, as the call would have been there; a failure is
// the call's failure. A thread whose reads go once more after a lost
// connection (client::ReadsGoAgain) sends the read once more when the answer
// is such a loss. Nothing of it is printed, and a start-up that ends the
// process ends it before anything is sent. Once a call that may change a
// drive goes out, the answers not yet taken may be out of date and are
// thrown away; so are those no listing asked for.
//
// Thread safety: ListRootAhead, SendListingsAhead and EndListingsAhead are
// called by the main thread, in that order, once per command;
// TakeListingAhead and DropListingsAhead may be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "client/models.h"
#include "tools/error.h"

namespace orvo::drive {

// Before the start-up: the command lists the root folder of driveId first.
void ListRootAhead(const std::string& driveId);
// The start-up, once the client can call: each root listing asked for goes
// out on a thread of its own (the first page of every folder listing's
// request: "drive_id", "parent_file_id" "root", an empty "marker").
void SendListingsAhead();
// The command has ended: waits for listings still on their way and throws
// away every answer not taken.
void EndListingsAhead();

// The answer of a listing sent ahead with exactly this request; waits for it
// while it is on its way. Empty when there is none (never sent, already
// taken, or thrown away).
std::optional<Result<client::ListFileModel>> TakeListingAhead(const client::ListFileRequest& req);
// A call that may change a drive goes out: every answer not taken is thrown away.
void DropListingsAhead();

}  // namespace orvo::drive
