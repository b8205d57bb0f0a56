// User administration and the user table.
#include "drive/user.h"

#include "drive/call.h"
#include "tools/tools.h"
#include "vesk/convert.h"
#include "vesk/util.h"

namespace orvo::drive {

// A page of users from a list or search call: handed to fn, or printed.
template <class Model>
Error User::showUsers(const Result<Model>& answer, const ListUserFn& fn) {
  // On a failed call the error goes back before the body is looked at, so fn runs only for a page
  // that arrived.
  if (answer.err) return answer.err;
  if (!answer.value.Body) return Error();
  if (fn) fn(*answer.value.Body);
  else ShowList(*answer.value.Body, nullptr);
  return Error();
}

// On an error the value stays absent; otherwise the answer's body is passed on as it came, present
// or not.
Result<std::optional<client::CreateUserResponse>> User::Create(Context* ctx, const ListMap& fields) {
  client::CreateUserRequest req;
  vesk::FillStructWithMap(req, fields);
  auto [resp, err] = callService(ctx, "orvoClient.CreateUser", req, &client::Client::CreateUser);
  if (err) return {std::nullopt, err};
  return {resp.Body, Error()};
}

Error User::List(Context* ctx, const ListMap& fields, const ListUserFn& fn) {
  client::ListUserRequest req;
  vesk::FillStructWithMap(req, fields);
  return showUsers(callService(ctx, "orvoClient.ListUsers", req, &client::Client::ListUsers), fn);
}

// Works on a copy of fields, because the pairs inside "spec" are written over entries of the same
// key before the request is filled. With "role=admin,status=disabled" the copy gets role "admin"
// and status "disabled"; its "spec" entry stays in place.
Error User::Search(Context* ctx, const ListMap& fields, const ListUserFn& fn) {
  ListMap m = fields;
  if (auto spec = fields.find("spec"); spec != fields.end()) {
    for (const auto& part : tools::Split(spec->second, ",")) {
      auto kv = tools::Split(part, "=");
      // A piece without "=" has no second half to read as kv[1], so it is passed over without an
      // error.
      if (kv.size() >= 2) m[kv[0]] = kv[1];
    }
  }
  client::SearchUserRequest req;
  vesk::FillStructWithMap(req, m);
  return showUsers(callService(ctx, "orvoClient.SearchUser", req, &client::Client::SearchUser), fn);
}

void User::ShowList(const client::ListUserResponse& resp, Showoption* op) {
  // A local copy of the defaults, which op may point at until the return.
  Showoption fallback = DefaultShowoptionForUserList;
  if (op == nullptr) op = &fallback;
  if (!resp.Items || resp.Items->empty()) return;
  OutputItems table;
  table.InitTitle(op->Fields);
  for (const auto& item : *resp.Items) {
    if (!item) continue;
    std::vector<std::string> row;
    for (const auto& field : op->Fields) {
      if (field == "created_at") {
        int64_t ms = item->CreatedAt.value_or(0);
        // Division truncates towards zero, so a negative time with a remainder goes one second
        // further down: -1500 ms gives -1 - 1 = -2, while -1000 ms gives -1.
        int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
        row.push_back(LocalTimeText(seconds));
        continue;
      }
      row.push_back(vesk::EntryText(*item, field));
    }
    table.InsertRow(std::move(row));
  }
  writeOut(table.Format(nullptr) + nextPageLine(resp.NextMarker));
}

Result<std::optional<client::GetUserResponse>> User::Get(Context* ctx, const std::string& userID) {
  client::GetUserRequest req;
  req.UserId = userID.empty() ? "superadmin" : userID;
  auto [resp, err] = callService(ctx, "orvoClient.GetUser", req, &client::Client::GetUser);
  if (err) return {std::nullopt, err};
  return {resp.Body, Error()};
}

Error User::Delete(Context* ctx, const std::string& userid) {
  client::DeleteUserRequest req;
  req.UserId = userid;
  return callService(ctx, "orvoClient.DeleteUser", req, &client::Client::DeleteUser).err;
}

}  // namespace orvo::drive
