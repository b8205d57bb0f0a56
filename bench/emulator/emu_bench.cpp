// Helper of bench/emulator/run.sh. Reads DIR/emulator.env of a running emulator.
//   orvo-emu-bench ENVFILE upload-url NAME SIZE     -> prints file_id upload_id url (one part)
//   orvo-emu-bench ENVFILE complete FILE_ID UPLOAD_ID -> prints size, content hash, seconds taken
//   orvo-emu-bench ENVFILE download-url FILE_ID     -> prints the link
//   orvo-emu-bench ENVFILE listing ENTRIES ROUNDS   -> creates a folder of ENTRIES and pages through it
//   orvo-emu-bench ENVFILE pages FOLDER_ID ROUNDS   -> pages through an existing folder
//   orvo-emu-bench ENVFILE part-urls NAME SIZE PARTS -> prints file_id upload_id, then one upload link per part
//   orvo-emu-bench ENVFILE crowd CONNECTIONS ROUNDS PID -> that many kept-alive connections at once, each
//                                  listing ROUNDS times; the answers, and the emulator's threads and memory
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "support/crowd.h"
#include "support/emulator.h"
#include "support/http.h"

using nlohmann::json;
using orvo::testsupport::ApiClient;

// Returns the parsed answer of a call. A status outside 200 to 299 prints the path, status, body
// and error and ends the program with code 1, so callers index the result without checking for
// failure.
static json Must(const ApiClient& api, const std::string& path, const json& body) {
  auto r = api.Call(path, body);
  if (r.status < 200 || r.status >= 300) {
    std::cerr << path << " answered " << r.status << " " << r.body << r.error << "\n";
    exit(1);
  }
  return r.Json();
}

// Pages through a folder `rounds` times, 100 entries a page; prints each round's rate.
static void PageThrough(const ApiClient& api, const std::string& folder, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    // A steady clock is not moved by changes to the system time, so the differences stay
    // meaningful.
    auto t = std::chrono::steady_clock::now();
    int pages = 0;
    size_t seen = 0;
    std::string marker;
    // The first request goes out with an empty marker and the loop ends when an answer brings an
    // empty one. With full pages of 100, a folder of 250 entries takes three requests: 100, 100
    // and 50.
    do {
      json page = Must(api, "/v2/file/list",
                       {{"drive_id", "1"}, {"parent_file_id", folder}, {"limit", 100}, {"marker", marker}});
      seen += page["items"].size();
      // The conversion to std::string throws if next_marker is missing or is not a string.
      marker = page["next_marker"];
      ++pages;
    } while (!marker.empty());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    std::cout << "list round " << r + 1 << ": " << seen << " entries, " << pages << " pages in " << s << " s, "
              << pages / s << " req/s\n";
  }
}

static std::string SizeText(const orvo::testsupport::ProcessSize& s) {
  return std::to_string(s.threads) + " threads, " + std::to_string(s.rss_kib / 1024) + " MiB resident";
}

// Kept-alive connections at once, each listing the root `rounds` times with a token;
// the emulator's size before, at the peak of the crowd and 1, 5 and 10 s after it.
static int Crowd(const ApiClient& api, int connections, int rounds, pid_t pid) {
  using orvo::testsupport::SizeOf;
  std::string token = Must(api, "/v2/user/get_access_token", {{"user_id", "superadmin"}})["access_token"];
  const std::string body = R"({"drive_id":"1","parent_file_id":"root","limit":1})";
  const std::string request = "POST /v2/file/list HTTP/1.1\r\nHost: " + api.endpoint() + "\r\nAuthorization: Bearer " +
                              token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  auto before = SizeOf(pid), peak = before;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      auto s = SizeOf(pid);
      peak.threads = std::max(peak.threads, s.threads);
      peak.rss_kib = std::max(peak.rss_kib, s.rss_kib);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto port = std::stoi(api.endpoint().substr(api.endpoint().rfind(':') + 1));
  auto r = orvo::testsupport::RunCrowd(port, request, connections, rounds);
  sampling = false;
  sampler.join();
  std::cout << "crowd: " << connections << " connections x " << rounds << " requests in " << r.seconds
            << " s; answers:";
  for (const auto& [status, count] : r.statuses) std::cout << " " << status << " x " << count;
  std::cout << "; left with no answer: " << r.unanswered << "; unfinished: " << r.unfinished
            << "; failed connects: " << r.failed_connects << "\n";
  std::cout << "emulator before: " << SizeText(before) << "\nemulator peak: " << SizeText(peak) << "\n";
  auto end = std::chrono::steady_clock::now();
  for (int after : {1, 5, 10}) {
    std::this_thread::sleep_until(end + std::chrono::seconds(after));
    std::cout << "emulator " << after << " s after: " << SizeText(SizeOf(pid)) << "\n";
  }
  return r.unanswered == 0 && r.unfinished == 0 && r.failed_connects == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: orvo-emu-bench ENVFILE upload-url|complete|download-url|listing ...\n";
    return 2;
  }
  auto env = orvo::testsupport::ReadEnvFile(argv[1]);
  ApiClient api(env["ORVO_ENDPOINT"], env["ORVO_ACCESS_KEY_ID"], env["ORVO_ACCESS_KEY_SECRET"]);
  std::string cmd = argv[2];
  if (cmd == "upload-url" && argc == 5) {
    long long size = std::stoll(argv[4]);
    json c = Must(api, "/v2/file/create",
                  {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", argv[3]}, {"type", "file"}, {"size", size},
                   {"part_info_list", {{{"part_number", 1}, {"part_size", size}}}}});
    std::cout << c["file_id"].get<std::string>() << " " << c["upload_id"].get<std::string>() << " "
              << c["part_info_list"][0]["upload_url"].get<std::string>() << "\n";
  } else if (cmd == "complete" && argc == 5) {
    auto t = std::chrono::steady_clock::now();
    json d = Must(api, "/v2/file/complete", {{"drive_id", "1"}, {"file_id", argv[3]}, {"upload_id", argv[4]}});
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    std::cout << d["size"] << " " << d["content_hash"].get<std::string>() << " " << s << "\n";
  } else if (cmd == "download-url" && argc == 4) {
    std::cout << Must(api, "/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", argv[3]}})["url"]
                     .get<std::string>()
              << "\n";
  } else if (cmd == "listing" && argc == 5) {
    int entries = std::stoi(argv[3]), rounds = std::stoi(argv[4]);
    std::string folder = Must(api, "/v2/file/create",
                              {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "listing-bench"},
                               {"type", "folder"}})["file_id"];
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < entries; ++i) {
      Must(api, "/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", folder}, {"name", "entry-" + std::to_string(i)},
                                    {"type", i % 2 ? "folder" : "file"}});
    }
    double create_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "create: " << entries << " entries in " << create_s << " s, " << entries / create_s << " req/s\n";
    std::cout << "folder: " << folder << "\n";
    PageThrough(api, folder, rounds);
  } else if (cmd == "pages" && argc == 5) {
    PageThrough(api, argv[3], std::stoi(argv[4]));
  } else if (cmd == "part-urls" && argc == 6) {
    long long size = std::stoll(argv[4]);
    int n = std::stoi(argv[5]);
    long long part = (size + n - 1) / n;
    json list = json::array();
    for (int i = 1; i <= n; ++i) list.push_back({{"part_number", i}, {"part_size", part}});
    json c = Must(api, "/v2/file/create",
                  {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", argv[3]}, {"type", "file"},
                   {"size", size}, {"part_info_list", list}});
    std::cout << c["file_id"].get<std::string>() << " " << c["upload_id"].get<std::string>() << "\n";
    for (const auto& p : c["part_info_list"]) std::cout << p["upload_url"].get<std::string>() << "\n";
  } else if (cmd == "crowd" && argc == 6) {
    return Crowd(api, std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  } else {
    std::cerr << "bad arguments\n";
    return 2;
  }
  return 0;
}
