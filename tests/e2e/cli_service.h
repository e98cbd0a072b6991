// What the tests of the `kvdbx` program against the local HTTPS service share: a fixture that
// runs it on the service (a token naming the test, the service's certificate, no proxy), the
// test's own exchanges with the service and its request log, local trees, and the pieces of
// JSON, query and stat output the tests read and write.
#ifndef KVDBX_TESTS_CLI_SERVICE_H
#define KVDBX_TESTS_CLI_SERVICE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "kvdbx_io_curl.h"
#include "local_service.h"

namespace kvdbx_e2e {

// Percent-encoding of a query value (everything but the unreserved characters).
inline std::string pct(const std::string &text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The string value of a member of a JSON object, or "" (enough for the tokens and keys kvdbx
// and the service write, which hold no escapes): compact or with a space after the colon.
inline std::string member(const std::string &json, const std::string &key) {
  const std::string name = "\"" + key + "\":";
  std::size_t from = json.find(name);
  if (from == std::string::npos) return "";
  from = json.find('"', from + name.size());
  if (from == std::string::npos) return "";
  ++from;
  return json.substr(from, json.find('"', from) - from);
}

// The value of a "NAME: value" line of kvdbx stat.
inline std::string stat_field(const std::string &out, const std::string &name) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::string value = line.substr(name.size() + 1);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  return "<none>";
}

// A folder of the test's own, removed with it; `tag` tells apart the folders of one test.
struct local_tree {
  explicit local_tree(const std::string &tag) {
    path = ::testing::TempDir() + "kvdbx_trees_" + std::to_string(getpid()) + "_" + tag + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  local_tree(const local_tree &) = delete;
  local_tree &operator=(const local_tree &) = delete;
  ~local_tree() { std::filesystem::remove_all(path); }
  void put(const std::string &relative, const std::string &bytes) const {
    const std::filesystem::path file = std::filesystem::path(path) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // The regular files below it, by their path relative to it (also while a run renames
  // files in it).
  std::set<std::string> files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->is_regular_file(ec))
        out.insert(std::filesystem::relative(it->path(), path, ec).string());
    return out;
  }
  // The size of a file below it, 0 when there is none.
  std::uintmax_t size(const std::string &relative) const {
    std::error_code ec;
    const std::uintmax_t n = std::filesystem::file_size(std::filesystem::path(path) / relative, ec);
    return ec ? 0 : n;
  }
  std::string path;
};

// Runs of kvdbx against the local service. Each test's token names the test ("NAME-PID") and
// carries the service's fault plan for it ("NAME-PID~PLAN", see e2e_service.py), so that tests
// running side by side do not disturb each other's counts.
class CliFixture : public ::testing::Test {
 protected:
  using env_list = kvdbx_cli_test::env_list;
  using result = kvdbx_cli_test::result;

  void SetUp() override {
    LocalService service = find_local_service();
    ASSERT_EQ("", service.why);
    dir_ = service.dir;
    port_ = std::to_string(service.port);
    origin_ = "https://127.0.0.1:" + port_;
    name_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid());
  }

  // The environment of a run whose token is the test's, carrying `plan`.
  env_list env(const std::string &plan = "") const {
    return {{"KVDBX_ACCESS_TOKEN", plan.empty() ? name_ : name_ + "~" + plan},
            {"KVDBX_API_ORIGIN", origin_},
            {"NO_PROXY", "127.0.0.1"},
            {"no_proxy", "127.0.0.1"}};
  }
  std::vector<std::string> args(std::vector<std::string> rest) const {
    rest.insert(rest.begin(), {"--ca-file", dir_ + "/server.pem"});
    return rest;
  }
  result kvdbx(const std::vector<std::string> &rest, const std::string &plan = "") const {
    return kvdbx_cli_test::run(args(rest), env(plan));
  }

  // A /live folder of the test's own, "/live/" + `letter` and a number no other test of this
  // run has. Not named after the test: the token is, and the tool blanks the token wherever
  // it shows.
  static std::string fresh_remote(const std::string &letter) {
    static int serial = 0;
    return "/live/" + letter + std::to_string(getpid()) + "-" + std::to_string(++serial);
  }

  // One exchange with the service through a curl transport of the test's own: a GET, or a
  // POST of a form. The reply's body; status gets the HTTP status (-1: no exchange).
  std::string exchange(const std::string &path, const std::string *form, int64_t &status) const {
    kvdbx_curl_options opts{};
    const std::string ca = dir_ + "/server.pem";
    opts.ca_file = ca.c_str();
    kelvaron_io io{};
    kvdbx_curl *curl = kvdbx_io_curl_create(&opts, &io);
    status = -1;
    if (curl == nullptr) return "";
    char *reply = nullptr, *error = nullptr;
    const std::string url = origin_ + path;
    const int rc = form ? io.post(io.ctx, url.c_str(), form->c_str(),
                                  "application/x-www-form-urlencoded", &reply, &status, &error)
                        : io.get(io.ctx, url.c_str(), &reply, &status, &error);
    std::string body = rc == 0 && reply ? reply : "";
    if (rc != 0) status = -1;
    io.free(io.ctx, reply);
    io.free(io.ctx, error);
    kvdbx_io_curl_destroy(curl);
    return body;
  }

  // How many lines of the service's request log hold every one of `parts`.
  int logged(const std::vector<std::string> &parts) const {
    std::ifstream log(dir_ + "/requests.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) {
      bool all = true;
      for (const std::string &p : parts) all = all && line.find(p) != std::string::npos;
      n += all ? 1 : 0;
    }
    return n;
  }

  std::string dir_;
  std::string port_;
  std::string origin_;  // https://127.0.0.1:port_
  std::string name_;
};

}  // namespace kvdbx_e2e

#endif
