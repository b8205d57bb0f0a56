#include "cmd/first_listing.h"

#include <algorithm>
#include <string_view>

#include "cmd/path.h"
#include "cmd/run_change.h"
#include "drive/listing_ahead.h"

namespace orvo::cmd {

namespace {

enum class Walk { FirstPath, NewFile, NewFolder, Transfer, MoveSource };

// Which walk comes first, by command (the one-shot tree's file commands).
constexpr std::pair<std::string_view, Walk> kFirstWalks[] = {
    {"ls", Walk::FirstPath},    {"ll", Walk::FirstPath},        {"tree", Walk::FirstPath},
    {"cat", Walk::FirstPath},   {"xxd", Walk::FirstPath},       {"hex", Walk::FirstPath},
    {"rm", Walk::FirstPath},    {"touch", Walk::NewFile},       {"mkdir", Walk::NewFolder},
    {"cp", Walk::Transfer},     {"sync", Walk::Transfer},       {"mv", Walk::MoveSource},
};

// Whether the argument itself names its drive ("1:/docs", "orvo://2:/x"),
// rather than taking the current one.
bool namesItsDrive(const std::string& arg) {
  std::string_view text = arg;
  if (text.starts_with("orvo://")) text.remove_prefix(7);
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<long>(colon), [](char c) { return c >= '0' && c <= '9'; });
}

// A remote argument that names its drive, as the walk sees it.
std::optional<FirstWalk> named(const std::string& arg, const PathArg& p) {
  if (p.e || !p.remote || !namesItsDrive(arg)) return std::nullopt;
  return FirstWalk{p.driveID, p.spath};
}

// The first remote argument; nullopt when an argument cannot be read first.
std::optional<std::pair<std::string, PathArg>> firstRemote(const cli::ArgList& args) {
  for (const std::string& arg : args) {
    PathArg p = parsePath(arg);
    if (p.e) return std::nullopt;
    if (p.remote) return std::pair{arg, std::move(p)};
  }
  return std::nullopt;
}

// Whether a walk of path lists the root folder: any path but the root itself
// (a "\" is a "/", one trailing "/" does not count).
bool listsTheRoot(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.back() == '/') path.pop_back();
  return !path.empty() && path != "/";
}

std::optional<FirstWalk> walkOf(Walk kind, const cli::ArgList& args) {
  switch (kind) {
    case Walk::FirstPath:
    case Walk::NewFile:
    case Walk::NewFolder: {
      auto first = firstRemote(args);
      if (!first) return std::nullopt;
      auto w = named(first->first, first->second);
      // A new entry's parent is looked up; touch makes its file inside a
      // path that ends in "/".
      if (w && kind == Walk::NewFile) w->path = RemoteParentOf(w->path.ends_with('/') ? w->path + "x" : w->path);
      if (w && kind == Walk::NewFolder) w->path = RemoteParentOf(w->path);
      return w;
    }
    case Walk::Transfer: {
      if (args.size() < 2) return std::nullopt;
      PathArg src = parsePath(args[0]);
      if (src.e) return std::nullopt;
      if (src.remote) return named(args[0], src);
      return named(args[1], parsePath(args[1]));
    }
    case Walk::MoveSource: {
      if (args.size() < 2) return std::nullopt;
      PathArg src = parsePath(args[0]);
      auto dst = named(args.back(), parsePath(args.back()));
      if (src.e || !src.remote || !dst) return std::nullopt;
      return FirstWalk{dst->driveID, src.spath};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FirstWalk> FirstWalkOf(const std::string& command, const cli::ArgList& args) {
  for (const auto& [name, kind] : kFirstWalks) {
    if (name != command) continue;
    auto w = walkOf(kind, args);
    if (w && listsTheRoot(w->path)) return w;
    return std::nullopt;
  }
  return std::nullopt;
}

void ListFirstRootAhead(const cli::Command& cmd, const cli::ArgList& args) {
  if (cmd.Parent() == nullptr || cmd.Parent()->Parent() != nullptr) return;
  if (auto w = FirstWalkOf(cmd.Name(), args)) drive::ListRootAhead(w->driveID);
}

}  // namespace orvo::cmd
