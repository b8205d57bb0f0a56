// Role rules of every administrative call, for each kind of caller: the signed key
// pair (acts as superadmin), and tokens of a superadmin, an admin and a user.
#include <functional>

#include "fixture.h"

namespace orvo::emutest {
namespace {

// The values index the per-caller arrays and the want columns, so a new caller goes in before
// kCallers, which is the count, and needs an entry at the same place in each table.
enum Caller { kKeyPair, kSuperadmin, kAdmin, kUser, kCallers };
const char* const kCallerNames[kCallers] = {"key pair", "superadmin", "admin", "user"};
// The key pair acts as the superadmin user, so the first two callers share one id, and the rows
// that change an own role or status touch the same user twice. SetUp creates adm and usr but not
// this one, which has to be there already.
const char* const kCallerIds[kCallers] = {"superadmin", "superadmin", "adm", "usr"};

class RolesTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    Must("/v2/user/create", {{"user_id", "adm"}, {"role", "admin"}}, 201);
    Must("/v2/user/create", {{"user_id", "usr"}, {"role", "user"}}, 201);
    Must("/v2/user/create", {{"user_id", "off"}, {"role", "admin"}, {"status", "disabled"}}, 201);
    // Targets of the calls that change things, one set per caller.
    for (int c = 0; c < kCallers; ++c) {
      // A change by one caller must not alter what the next one meets: the key pair deletes sa0,
      // and the superadmin still finds sa1 to delete.
      std::string n = std::to_string(c);
      Must("/v2/user/create", {{"user_id", "tgt" + n}, {"role", "user"}}, 201);
      Must("/v2/user/create", {{"user_id", "sa" + n}, {"role", "superadmin"}}, 201);
      // usr owns all four drives, so the rows on an own drive are about ownership for the user
      // alone; the other three callers work on somebody else's drive.
      drives[c] = Must("/v2/drive/create", {{"drive_name", "d" + n}, {"owner", "usr"}}, 201)["drive_id"];
    }
    callers[kKeyPair] = api.get();
    for (Caller c : {kSuperadmin, kAdmin, kUser}) {
      json tok = Must("/v2/user/get_access_token", {{"user_id", kCallerIds[c]}});
      owned[c] = std::make_unique<ApiClient>(emu.endpoint(), "", "");
      owned[c]->SetBearer(tok["access_token"]);
      callers[c] = owned[c].get();
    }
  }
  // Borrowed pointers: the key pair's client belongs to the fixture's api, the rest to owned,
  // whose key pair slot stays null.
  const ApiClient* callers[kCallers] = {};
  std::unique_ptr<ApiClient> owned[kCallers];
  std::string drives[kCallers];
};

// Rows run from top to bottom against one emulator, and their changes stay. The superadmin targets
// are updated before the row that deletes them, and the drive rows build on each other, so moving
// a row can change the statuses of later ones.
TEST_F(RolesTest, EveryRoleAgainstEveryAdministrativeCall) {
  struct Case {
    const char* what;
    const char* path;
    std::function<json(int caller)> body;
    int want[kCallers];  // key pair, superadmin, admin, user
    const char* code = "";  // the code every refusal with 400 must carry
  };
  // Keeps its own copy of the body, since the argument is gone by the time the loop calls the
  // function.
  auto fixed = [](json b) { return [b](int) { return b; }; };
  auto n = [](int c) { return std::to_string(c); };
  const Case cases[] = {
      {"token of the superadmin", "/v2/user/get_access_token", fixed({{"user_id", "superadmin"}, {"role", "superadmin"}}),
       {200, 200, 403, 403}},
      {"superadmin token for a missing user", "/v2/user/get_access_token",
       fixed({{"user_id", "ghost"}, {"role", "superadmin"}}), {404, 404, 404, 403}},
      {"token whose role is not the user's", "/v2/user/get_access_token", fixed({{"user_id", "usr"}, {"role", "superadmin"}}),
       {400, 400, 400, 403}, "InvalidParameter.Role"},
      {"admin token for a user", "/v2/user/get_access_token", fixed({{"user_id", "usr"}, {"role", "admin"}}),
       {400, 400, 400, 403}, "InvalidParameter.Role"},
      {"token of a user", "/v2/user/get_access_token", fixed({{"user_id", "usr"}, {"role", "user"}}), {200, 200, 200, 403}},
      {"token of an admin", "/v2/user/get_access_token", fixed({{"user_id", "adm"}, {"role", "admin"}}), {200, 200, 200, 403}},
      {"token of a disabled user", "/v2/user/get_access_token", fixed({{"user_id", "off"}, {"role", "admin"}}),
       {403, 403, 403, 403}},
      {"raise own role to superadmin", "/v2/user/update",
       [](int c) { return json{{"user_id", kCallerIds[c]}, {"role", "superadmin"}}; }, {200, 200, 403, 403}},
      {"give another user the admin role", "/v2/user/update",
       [&](int c) { return json{{"user_id", "tgt" + n(c)}, {"role", "admin"}}; }, {200, 200, 200, 403}},
      {"give another user the superadmin role", "/v2/user/update",
       [&](int c) { return json{{"user_id", "tgt" + n(c)}, {"role", "superadmin"}}; }, {200, 200, 403, 403}},
      {"change a superadmin", "/v2/user/update", [&](int c) { return json{{"user_id", "sa" + n(c)}, {"email", "x@y"}}; },
       {200, 200, 403, 403}},
      {"change own status", "/v2/user/update",
       [](int c) { return json{{"user_id", kCallerIds[c]}, {"status", "enabled"}}; }, {200, 200, 200, 403}},
      {"change own profile", "/v2/user/update",
       [](int c) { return json{{"user_id", kCallerIds[c]}, {"nick_name", "me"}}; }, {200, 200, 200, 200}},
      {"create a superadmin", "/v2/user/create",
       [&](int c) { return json{{"user_id", "new-sa" + n(c)}, {"role", "superadmin"}}; }, {201, 201, 403, 403}},
      {"create a user", "/v2/user/create", [&](int c) { return json{{"user_id", "new-u" + n(c)}, {"role", "user"}}; },
       {201, 201, 201, 403}},
      {"delete a superadmin", "/v2/user/delete", [&](int c) { return json{{"user_id", "sa" + n(c)}}; },
       {204, 204, 403, 403}},
      {"list users", "/v2/user/list", fixed(json::object()), {200, 200, 200, 403}},
      {"search users", "/v2/user/search", fixed({{"role", "admin"}}), {200, 200, 200, 403}},
      {"create a drive", "/v2/drive/create", fixed({{"drive_name", "x"}, {"owner", "usr"}}), {201, 201, 201, 403}},
      // The drives are the user's own: it may rename them, not change their limit or status.
      {"raise the total size of an own drive", "/v2/drive/update",
       [&](int c) { return json{{"drive_id", drives[c]}, {"total_size", 1 << 30}}; }, {200, 200, 200, 403}},
      {"disable an own drive", "/v2/drive/update",
       [&](int c) { return json{{"drive_id", drives[c]}, {"status", "disabled"}}; }, {200, 200, 200, 403}},
      {"rename and describe an own drive", "/v2/drive/update",
       [&](int c) { return json{{"drive_id", drives[c]}, {"drive_name", "mine"}, {"description", "d"}}; },
       {200, 200, 200, 200}},
      // For the user this passes only if its refused changes above left the drive as it was.
      {"send an own drive's limit and status back as they are", "/v2/drive/update",
       [&](int c) {
         // Earlier rows got 200 for the first three callers, so their drives now have a total size
         // of 1073741824 and are disabled. The user's changes were refused with 403, leaving -1
         // and enabled. Equal values are no change, hence 200 for the user too.
         return c == kUser ? json{{"drive_id", drives[c]}, {"total_size", -1}, {"status", "enabled"}}
                           : json{{"drive_id", drives[c]}, {"total_size", 1 << 30}, {"status", "disabled"}};
       },
       {200, 200, 200, 200}},
      {"delete a drive", "/v2/drive/delete", [&](int c) { return json{{"drive_id", drives[c]}}; }, {204, 204, 204, 403}},
  };
  for (const auto& cs : cases) {
    for (int c = 0; c < kCallers; ++c) {
      auto r = callers[c]->Call(cs.path, cs.body(c));
      EXPECT_EQ(r.status, cs.want[c]) << cs.what << " by " << kCallerNames[c] << ": " << r.body;
      // The default makes a missing field count as empty, so a refusal that lacks a code or a
      // message fails here.
      if (r.status >= 400) {
        EXPECT_FALSE(r.Json().value("code", "").empty()) << cs.what << " by " << kCallerNames[c];
        EXPECT_FALSE(r.Json().value("message", "").empty()) << cs.what << " by " << kCallerNames[c];
      }
      if (r.status == 400 && *cs.code) {
        EXPECT_EQ(r.Json().value("code", ""), cs.code) << cs.what;
      }
    }
  }
}

// The role is looked up when a token is used or refreshed, not fixed when it is issued. One token
// is kept across several changes to its user, and the answers have to follow them.
TEST_F(RolesTest, TokenCarriesTheRoleTheUserHasNow) {
  json tok = Must("/v2/user/get_access_token", {{"user_id", "tgt0"}});
  EXPECT_EQ(tok["role"], "user");  // no role asked: the user's own
  Must("/v2/user/update", {{"user_id", "tgt1"}, {"role", "admin"}});
  ApiClient promoted(emu.endpoint(), "", "");
  promoted.SetBearer(Must("/v2/user/get_access_token", {{"user_id", "tgt1"}, {"role", "admin"}})["access_token"]);
  // Listing users needs at least the admin role, so it shows which role the token has at this
  // moment: 200 here, 403 after the demotion.
  EXPECT_EQ(promoted.Call("/v2/user/list", json::object()).status, 200);
  // Demoted: the same token now acts as a user; disabled: it is refused.
  Must("/v2/user/update", {{"user_id", "tgt1"}, {"role", "user"}});
  EXPECT_EQ(promoted.Call("/v2/user/list", json::object()).status, 403);
  Must("/v2/user/update", {{"user_id", "tgt1"}, {"status", "disabled"}});
  // This gives 401 and not the 403 above: the token itself is no longer accepted, whereas before
  // it lacked the role.
  auto r = promoted.Call("/v2/user/get", json::object());
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Json()["code"], "AccessTokenInvalid");
  // A refresh gives no more than the user has either.
  std::string form = "grant_type=refresh_token&refresh_token=" + tok["refresh_token"].get<std::string>();
  // tok was issued while tgt0 was a plain user. The promotion comes after that and before the
  // refresh, so an answer of admin can only come from the user's present role.
  Must("/v2/user/update", {{"user_id", "tgt0"}, {"role", "admin"}});
  auto fresh = HttpRequest("POST", emu.base_url() + "/v2/oauth/token", {}, form, "application/x-www-form-urlencoded");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(fresh.Json()["role"], "admin");
}

}  // namespace
}  // namespace orvo::emutest
