// Side-by-side benchmarks of the API client.
//
// BM_PrepareListFile: build, validate, encode and sign one list-files request
// (no I/O). BM_ListFileKeepAlive: whole ListFile calls against a loopback
// server over a kept-alive connection. BM_PlainCurlReusedHandle: the same
// HTTP exchange (same headers and body) with plain libcurl on one reused
// handle, the peer the client is measured against. BM_DoRequestKeepAlive:
// the request core alone. BM_ParseListPage / BM_DecodeListPage /
// BM_FastDecodeListPage: one 100-record listing page parsed by nlohmann,
// parsed and decoded through nlohmann's tree, and parsed and decoded through
// simdjson as the client does.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <thread>

#include <httplib.h>

#include "client/client.h"
#include "credentials/signer.h"
#include "vesk/fast_json.h"

namespace {

using namespace orvo;

// The stub's reply to each POST, whatever its path or body: a listing page with a single item. The
// adjacent raw literals are joined into one string at compile time, so each break has to fall
// between two JSON members.
constexpr const char* kAnswer =
    R"({"items":[{"drive_id":"1","file_id":"5f1e3f0d8a2b4c6e9d7f1a3b5c7e9f1a2b4c6d8e","name":"report.pdf",)"
    R"("type":"file","size":123456,"content_type":"application/pdf","created_at":"2026-12-15T04:00:00Z",)"
    R"("updated_at":"2026-12-15T04:00:00Z","parent_file_id":"root","status":"available"}],"next_marker":""})";

// Loopback HTTP server that runs on a thread of its own. The constructor waits until the server
// reports that it is running, so a benchmark can connect as soon as it holds the object.
class Server {
 public:
  Server() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAnswer, "application/json");
    });
    // A keep-alive limit makes the server close a connection after that many requests. At 1 << 30
    // (1,073,741,824) no run gets there, so reconnects don't enter the timings.
    server_.set_keep_alive_max_count(1u << 30);
    // Turns off Nagle's algorithm, which may hold back a small write until earlier data is
    // acknowledged and would add waiting time to these short exchanges.
    server_.set_tcp_nodelay(true);
    // Binding happens before the thread starts, so port_ is already set when host() is first read,
    // and the system picks a free port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    // stop() makes listen_after_bind return, which lets join() finish. Destroying a thread that is
    // still joinable would end the program.
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The server starts on the first call and is shared by all benchmarks that need one.
Server& TheServer() {
  static Server* s = new Server();  // lives for the whole run
  return *s;
}

client::ListFileRequest MakeRequest() {
  client::ListFileRequest r;
  r.SetDriveId("1").SetParentFileId("root").SetLimit(100).SetOrderBy("name").SetOrderDirection("ASC");
  return r;
}

// Everything is rebuilt in each iteration, so the time covers the whole preparation and nothing is
// carried over. The JSON text is produced but not attached to the request that gets signed.
void BM_PrepareListFile(benchmark::State& state) {
  for (auto _ : state) {
    client::ListFileRequest r = MakeRequest();
    Error err = vesk::Validate(r);
    nlohmann::json body = vesk::StructToJson(r);
    body["headers"] = nullptr;
    std::string text = body.dump();
    vesk::Request req;
    req.Protocol = "https";
    req.Method = "POST";
    req.Pathname = "/v2/file/list";
    req.Headers["user-agent"] = vesk::DefaultUserAgent();
    req.Headers["host"] = "d1.api.example";
    req.Headers["content-type"] = "application/json; charset=utf-8";
    // Comes after method, path and headers are filled in, because it works on the request as it
    // stands at this point.
    credentials::AuthorizeRequest(req, std::string("id"), std::string("secret"), std::nullopt, std::nullopt);
    // DoNotOptimize makes the results count as used; otherwise the compiler could drop work whose
    // outcome nobody reads.
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(BM_PrepareListFile);

void BM_ListFileKeepAlive(benchmark::State& state) {
  // Client and request are set up once outside the loop, so only the calls themselves are timed.
  client::Client c;
  client::Config cfg;
  cfg.Endpoint = TheServer().host();
  cfg.Protocol = "http";
  cfg.DomainId = "d1";
  cfg.AccessKeyId = "id";
  cfg.AccessKeySecret = "secret";
  c.Init(&cfg);
  client::ListFileRequest r = MakeRequest();
  for (auto _ : state) {
    auto [model, err] = c.ListFile(r);
    // A failed call or an answer without a body marks the run as failed, so that quick failures
    // are not reported as a good rate.
    if (err || !model.Body) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(model);
  }
  // kIsRate divides the count by the elapsed time: 20,000 iterations in 2 s are shown as 10,000
  // calls/s.
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time is used because much of a call is spent waiting for the server thread, which the
// CPU time of this thread would not show.
BENCHMARK(BM_ListFileKeepAlive)->UseRealTime();

// Write callback for libcurl. It appends because one answer may arrive in several pieces, and it
// must return the full byte count: any other value makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_PlainCurlReusedHandle(benchmark::State& state) {
  std::string url = "http://" + TheServer().host() + "/v2/file/list";
  // The same request the client sends, prepared once.
  vesk::Request req;
  req.Method = "POST";
  req.Pathname = "/v2/file/list";
  req.Headers["user-agent"] = vesk::DefaultUserAgent();
  req.Headers["host"] = TheServer().host();
  req.Headers["content-type"] = "application/json; charset=utf-8";
  // Signed once before the loop. The stub server does not look at the headers, so the same
  // signature serves each iteration and signing is not part of the measured time.
  credentials::AuthorizeRequest(req, std::string("id"), std::string("secret"), std::nullopt, std::nullopt);
  curl_slist* hdrs = nullptr;
  // curl_slist_append copies the string, so the temporary may go away, and it returns the list
  // head, which has to be kept.
  for (const auto& [k, v] : req.Headers) hdrs = curl_slist_append(hdrs, (k + ": " + *v).c_str());
  // A header name with nothing after the colon tells libcurl to leave out the Expect header it
  // might add itself.
  hdrs = curl_slist_append(hdrs, "Expect:");
  nlohmann::json body = vesk::StructToJson(MakeRequest());
  body["headers"] = nullptr;
  std::string text = body.dump();
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  // libcurl keeps only the pointer, so `text` must stay alive and unchanged until the last
  // transfer is done.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  for (auto _ : state) {
    // Collect appends, so without this the second answer would follow the first and the parse
    // would fail on two documents in a row.
    out.clear();
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    auto parsed = nlohmann::json::parse(out);  // the client decodes its answer too
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The handle still refers to the header list, so it is cleaned up before the list is freed.
  curl_easy_cleanup(h);
  curl_slist_free_all(hdrs);
}
BENCHMARK(BM_PlainCurlReusedHandle)->UseRealTime();


// The request core alone: one POST through DoRequest on a pooled client.
void BM_DoRequestKeepAlive(benchmark::State& state) {
  std::string text = R"({"drive_id":"1","headers":null,"limit":100,"parent_file_id":"root"})";
  for (auto _ : state) {
    vesk::Request req;
    req.Method = "POST";
    req.Pathname = "/v2/file/list";
    req.Headers["host"] = TheServer().host();
    req.Headers["content-type"] = "application/json; charset=utf-8";
    // The reader is given a view of `text`, which is declared outside the loop and so outlives
    // each request.
    req.Body = std::make_shared<vesk::BytesReader>(std::string_view(text), nullptr);
    auto [resp, err] = vesk::DoRequest(req, nullptr);
    if (err) state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(resp);
  }
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DoRequestKeepAlive)->UseRealTime();

// Decoding of one listing page of 100 records as the service writes them:
// the JSON text parsed, then decoded into the ListFile model.
std::string ListPageText() {
  std::string out = R"({"items":[)";
  for (int i = 0; i < 100; ++i) {
    // A comma goes before each record except the first, which keeps the array valid JSON.
    if (i) out += ',';
    char name[32];
    // Zero-padded to three digits, file000.txt to file099.txt, so all records have the same
    // length. Only the name differs between them.
    std::snprintf(name, sizeof name, "file%03d.txt", i);
    out += R"({"category":"doc","content_hash":"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709","content_hash_name":"sha1",)"
           R"("content_type":"text/plain","created_at":"2026-12-15T10:29:47.488Z","domain_id":"orvo-local",)"
           R"("drive_id":"1","encrypt_mode":"none","file_extension":"txt",)"
           R"("file_id":"d23b2a7076b4be3726ba35d4545bd31257a5deff","hidden":false,"name":")" +
           std::string(name) +
           R"(","parent_file_id":"574a118ab53097730fecb325b90ad111d7c3615f","size":0,"starred":false,)"
           R"("status":"available","type":"file","updated_at":"2026-12-15T10:29:47.493Z"})";
  }
  out += R"(],"next_marker":""})";
  return out;
}

// Parsing alone; the gap to BM_DecodeListPage is what filling the model costs.
void BM_ParseListPage(benchmark::State& state) {
  std::string text = ListPageText();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseListPage);

void BM_DecodeListPage(benchmark::State& state) {
  std::string text = ListPageText();
  for (auto _ : state) {
    // The model is decoded from an object with a body and a headers member, so the page is wrapped
    // in that shape first. The wrapping is part of the measured time.
    nlohmann::json in{{"body", nlohmann::json::parse(text)}, {"headers", nlohmann::json::object()}};
    client::ListFileModel model;
    Error err = vesk::FromJson(in, model);
    // The count catches a decode that reports success but loses records. Body is tested before it
    // is dereferenced.
    if (err || !model.Body || model.Body->Items->size() != 100) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeListPage);

// The same page through the fast parser, as the client decodes answers.
void BM_FastDecodeListPage(benchmark::State& state) {
  const std::string page = ListPageText();
  for (auto _ : state) {
    // Each iteration parses its own copy, and that copy is timed too. `text` is declared before
    // `doc`, so it is destroyed after the document parsed from it.
    std::string text = page;
    vesk::FastDocument doc;
    client::ListFileModel model;
    // The order matters: Root() is used only after Parse succeeded, and the model is read only
    // after FromParts returned no error.
    if (!doc.Parse(text) || vesk::FromParts(doc.Root(), vesk::HeaderMap{}, model) || model.Body->Items->size() != 100)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_FastDecodeListPage);


}  // namespace

// Defines main(), so it has to stand outside the namespace.
BENCHMARK_MAIN();
