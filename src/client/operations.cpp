// Both forms of every operation, generated from the operations table.
#include "client/client.h"

namespace orvo::client {

namespace {

template <class Model, class Req>
Result<Model> CallOp(Client& client, const OpSpec& op, const Req& request, const RuntimeOptions& runtime) {
  if (Error e = vesk::Validate(request)) return {Model{}, e};
  Model model;
  Error err = client.Call(op, request.Headers, vesk::StructToJson(request), runtime,
                          [&model](const nlohmann::json& in) {
                            model = Model{};
                            return vesk::FromJson(in, model);
                          });
  if (err) return {Model{}, err};
  return {std::move(model), Error()};
}

}  // namespace

#define ORVO_CLIENT_DEFINE_OP_(Name, Req, Path, Host, BodyA, BodyB, Empty)                      \
  Result<Name##Model> Client::Name##Ex(const Req& request, const RuntimeOptions& runtime) {     \
    static constexpr OpSpec kOp{#Name, Path, HostKind::Host, {BodyA, BodyB}, Empty};            \
    return CallOp<Name##Model>(*this, kOp, request, runtime);                                   \
  }                                                                                             \
  Result<Name##Model> Client::Name(const Req& request) { return Name##Ex(request, RuntimeOptions{}); }
ORVO_CLIENT_OPERATIONS(ORVO_CLIENT_DEFINE_OP_)
#undef ORVO_CLIENT_DEFINE_OP_

}  // namespace orvo::client
