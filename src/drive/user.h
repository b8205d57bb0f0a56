// User administration of the drive layer: create, list, search, show and
// delete the users of the domain, and the user table. Operations run on the
// main thread; each takes the command's timing record first (nullptr: none).
// An answer without a record gives an absent value and no error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/models.h"
#include "drive/base.h"
#include "drive/context.h"
#include "drive/output.h"
#include "tools/error.h"

namespace orvo::drive {

class User : public WithBaseHeaders<User> {
 public:
  using ListUserFn = std::function<void(const client::ListUserResponse&)>;

  Result<std::optional<client::CreateUserResponse>> Create(Context* ctx, const ListMap& fields);
  // One page of users; handed to fn, or printed with ShowList.
  Error List(Context* ctx, const ListMap& fields, const ListUserFn& fn);
  // SearchUser; the entry "spec" ("role=admin,status=disabled") overrides
  // the other entries.
  Error Search(Context* ctx, const ListMap& fields, const ListUserFn& fn);
  // Prints a page of users as a table and the next-page line (nothing for no
  // items). op nullptr: the default user options.
  void ShowList(const client::ListUserResponse& resp, Showoption* op);
  // GetUser; an empty id asks for "superadmin".
  Result<std::optional<client::GetUserResponse>> Get(Context* ctx, const std::string& userID);
  Error Delete(Context* ctx, const std::string& userid);

 private:
  template <class Model>
  Error showUsers(const Result<Model>& answer, const ListUserFn& fn);
};

}  // namespace orvo::drive
