// Both forms of every operation, generated from the operations table.
#include "client/client.h"
#include "vesk/fast_json.h"

namespace orvo::client {

namespace {

// Carries a typed request through the untyped Client::Call and brings a typed result back. CallOp
// stops at a failed validation before anything is sent, then passes Call the request as JSON and
// decoders that fill a local model. That model is moved out on success; on an error the caller
// gets an empty one beside it.
template <class Model, class Req>
Result<Model> CallOp(Client& client, const OperationInfo& op, const Req& request, const RuntimeOptions& runtime) {
  if (Error e = vesk::Validate(request)) return {Model{}, e};
  Model model;
  Client::Decoders decode;
  decode.tree = [&model](const nlohmann::json& in) {
    // Attempts can repeat within one call, so each decoding starts from an empty record; fields
    // set by an earlier, failed decoding would otherwise stay in the result.
    model = Model{};
    return vesk::FromJson(in, model);
  };
  if constexpr (requires { typename Model::BodyRecord; }) {
    decode.fast = [&model](const vesk::SimdView& body, const vesk::HeaderMap& headers) {
      model = Model{};
      return vesk::FromParts(body, headers, model);
    };
  }
  Error err = client.Call(op, request.Headers, vesk::StructToJson(request), runtime, decode);
  if (err) return {Model{}, err};
  return {std::move(model), Error()};
}

}  // namespace

#define ORVO_CLIENT_DEFINE_OP_(Name, Req, Path, Host, BodyA, BodyB, Empty, SendKind)                        \
  Result<Name##Model> Client::Name##Ex(const Req& request, const RuntimeOptions& runtime) {                 \
    return CallOp<Name##Model>(*this, Operations::Name, request, runtime);                                  \
  }                                                                                                         \
  Result<Name##Model> Client::Name(const Req& request) { return Name##Ex(request, RuntimeOptions{}); }
ORVO_CLIENT_OPERATIONS(ORVO_CLIENT_DEFINE_OP_)
#undef ORVO_CLIENT_DEFINE_OP_

}  // namespace orvo::client
