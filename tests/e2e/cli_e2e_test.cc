// The `kvdbx` program against the local HTTPS service of e2e_service.py, over the curl
// transport: retries that resume a listing through rate limits, server errors and dropped
// connections; failures that are never retried; Ctrl-C during a held request; -R over a tree.
//
// Each test's token names the test and carries the service's fault plan for it ("NAME~PLAN",
// see e2e_service.py), so that tests running side by side do not disturb each other's counts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_runner.h"
#include "cli_service.h"

namespace {

using namespace kvdbx_cli_test;
using namespace kvdbx_e2e;
using std::chrono::steady_clock;

class CliService : public CliFixture {
 protected:
  // GET of one of the service's /test/ routes ("add?path=/live/x"), through a curl transport of
  // the test's own; the status, or -1 when no exchange took place.
  int64_t control(const std::string &route_and_query) const {
    int64_t status = 0;
    exchange("/test/" + route_and_query, nullptr, status);
    return status;
  }
  // How many requests of this test's token the service has logged, of those whose log line
  // holds `within` ("POST\t/2/files/download", say) when it is given.
  int requests(const std::string &within = "") const {
    return logged({"Bearer " + name_, within});
  }

  // The environment of a watch: the notify host's origin too.
  env_list watch_env() const {
    env_list e = env();
    e.push_back({"KVDBX_NOTIFY_ORIGIN",
                 "https://127.0.0.1:" + std::to_string(kvdbx_e2e::find_local_service().notify_port)});
    return e;
  }
  // How many long-polls the service has logged of cursors of this /live folder (a cursor holds
  // its folder, base64url-encoded JSON after its "AAL").
  int longpolls_of(const std::string &folder) const {
    std::ifstream log(dir_ + "/requests.log");
    int n = 0;
    const std::string mark = "\"cursor\":\"AAL";
    for (std::string line; std::getline(log, line);) {
      const std::size_t at = line.find(mark);
      if (line.find("/2/files/list_folder/longpoll") == std::string::npos ||
          at == std::string::npos)
        continue;
      const std::size_t from = at + mark.size();
      const std::string state = base64url(line.substr(from, line.find('"', from) - from));
      if (state.find("\"p\":\"" + folder + "\"") != std::string::npos) ++n;
    }
    return n;
  }
  static std::string base64url(const std::string &text) {
    static constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int have = 0;
    for (char ch : text) {
      const std::size_t v = kDigits.find(ch);
      if (v == std::string_view::npos) break;
      bits = (bits << 6) | static_cast<unsigned>(v);
      have += 6;
      if (have >= 8) {
        have -= 8;
        out.push_back(static_cast<char>((bits >> have) & 0xFF));
      }
    }
    return out;
  }
};

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

char expected_name[32];
const char *generated_name(int i) {
  std::snprintf(expected_name, sizeof expected_name, "file-%06d.txt", i);
  return expected_name;
}

TEST_F(CliService, HundredThousandEntriesListedOnceEachThroughFaults) {
  // Requests 1 to 50 are the pages; two 429s on the third page, a 500 on a later one and a
  // dropped connection (twice, in case libcurl itself resends once on a fresh connection).
  result r = kvdbx({"--max-wait", "0.1", "ls", "/generated/100000"},
                   "3:429,4:429,10:500,20:drop,21:drop,retry=0");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 100001u);
  EXPECT_EQ(lines[0], "TYPE             SIZE  ID                         NAME");
  std::set<std::string> names;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string name = lines[i].substr(lines[i].rfind("  ") + 2);
    ASSERT_EQ(name, generated_name(static_cast<int>(i - 1))) << "line " << i;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100000u);
  EXPECT_NE(r.err.find("rate limited; waiting 0 s (attempt 1 of 5)\n"
                       "rate limited; waiting 0 s (attempt 2 of 5)\n"
                       "HTTP 500; waiting 0.1 s (attempt 1 of 5)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("server closed the connection without a reply; waiting 0.1 s"),
            std::string::npos)
      << r.err;
  // 50 pages and the ones that failed.
  EXPECT_GE(requests(), 54);
  EXPECT_LE(requests(), 55);
}

TEST_F(CliService, RateLimitWaitIsTheServicesHint) {
  // The wait announced is the service's; a loaded machine can only make the run longer than it.
  auto started = steady_clock::now();
  result r = kvdbx({"ls", "/Documents"}, "1:429,retry=1");
  auto took = steady_clock::now() - started;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "rate limited; waiting 1 s (attempt 1 of 5)\n");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_NE(r.out.find("report.pdf\n"), std::string::npos);
  EXPECT_EQ(requests(), 2);
}

// A plain-text 429 whose wait is only in its Retry-After header is waited for as asked.
TEST_F(CliService, RateLimitWaitOfTheRetryAfterHeader) {
  auto started = steady_clock::now();
  result r = kvdbx({"ls", "/Documents"}, "1:429text,retry=1");
  auto took = steady_clock::now() - started;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "rate limited; waiting 1 s (attempt 1 of 5)\n");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_EQ(requests(), 2);
}

TEST_F(CliService, RateLimitLongerThanTheMaximumWaitIsNotRetried) {
  result r = kvdbx({"--max-wait", "2", "stat", "/Documents/report.pdf"}, "1:429,retry=300");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err.rfind(
                "kvdbx: rate limited; retry after 300s (rate_limited): too_many_requests/\n"
                "hint: the service asks for fewer requests: ",
                0),
            0u)
      << r.err;
  EXPECT_EQ(requests(), 1);
}

// A 429 whose wait is not the service's own (none given, or one the library cannot take) backs
// off as a server error does, cut to --max-wait; one the service gives beyond --max-wait is
// reported at once.
TEST_F(CliService, RateLimitWithoutAUsableHintBacksOff) {
  for (const char *plan : {"1:429,retry=none", "1:429,retry=86401"}) {
    SCOPED_TRACE(plan);
    name_ += "x";  // a token, and a count of requests, of each case's own
    result r = kvdbx({"--max-wait", "0", "ls", "/Documents"}, plan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rate limited; waiting 0 s (attempt 1 of 5)\n");
    EXPECT_EQ(requests(), 2);
  }
  name_ += "x";
  result day = kvdbx({"stat", "/Documents/report.pdf"}, "1:429,retry=86400");
  EXPECT_EQ(day.status, 5);
  EXPECT_EQ(day.err.rfind("kvdbx: rate limited; retry after 86400s (rate_limited)", 0), 0u)
      << day.err;
  EXPECT_EQ(requests(), 1);
}

// Failures that no retry mends are reported at once: a certificate for another host name; a
// time-out is sent again once.
TEST_F(CliService, PermanentExchangeFailuresAreNotRetriedATimeOutOnce) {
  kvdbx_e2e::LocalService service = kvdbx_e2e::find_local_service();
  result wrong = run(args({"--max-wait", "0", "check"}),
                     {{"KVDBX_ACCESS_TOKEN", name_},
                      {"KVDBX_API_ORIGIN", "https://127.0.0.1:" + std::to_string(service.wrong_name_port)},
                      {"NO_PROXY", "127.0.0.1"}});
  EXPECT_EQ(wrong.status, 6);
  EXPECT_EQ(wrong.err.find("waiting"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.rfind("kvdbx: ", 0), 0u) << wrong.err;

  // Each attempt must reach the service (which holds /never for far longer) before it times
  // out: three seconds, the connection included, leave room for a loaded machine.
  result silent = kvdbx({"--timeout", "3", "--max-wait", "0", "stat", "/never"});
  EXPECT_EQ(silent.status, 6);
  EXPECT_EQ(lines_of(silent.err).size(), 3u) << silent.err;  // one wait, the error, the hint
  EXPECT_NE(silent.err.find("; waiting 0 s (attempt 1 of 5)\nkvdbx: "), std::string::npos)
      << silent.err;
  EXPECT_EQ(requests(), 2);
}

TEST_F(CliService, AuthNotFoundAndBadRequestAreNeverRetried) {
  const std::string expired = "expired-" + name_;
  result auth = run(args({"ls", "/three-pages"}),
                    {{"KVDBX_ACCESS_TOKEN", expired},
                     {"KVDBX_API_ORIGIN", origin_},
                     {"NO_PROXY", "127.0.0.1"}});
  EXPECT_EQ(auth.status, 3);
  EXPECT_EQ(auth.err.rfind("kvdbx: expired_access_token (auth_expired): expired_access_token/\n"
                           "hint: the access token has expired: ",
                           0),
            0u)
      << auth.err;
  result missing = kvdbx({"ls", "/no/such/folder"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err.rfind("kvdbx: path not found (not_found): path/not_found/\n"
                              "hint: nothing is at that path: ",
                              0),
            0u)
      << missing.err;
  result folder_link = kvdbx({"link", "/Documents"});
  EXPECT_EQ(folder_link.status, 7);
  EXPECT_EQ(folder_link.err, "kvdbx: conflict (bad_request): path/not_file/\n");
  EXPECT_EQ(requests(), 2);  // the two of this test's own token, once each
}

TEST_F(CliService, RetriesZeroTurnsRetryingOff) {
  result r = kvdbx({"--retries", "0", "ls", "/Documents"}, "1:500");
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err,
            "kvdbx: HTTP 500 (transport)\n"
            "hint: the service failed to answer (a server error): run the command again later\n");
  EXPECT_EQ(requests(), 1);
}

TEST_F(CliService, StatLinkAndCheckRetryToo) {
  result stat = kvdbx({"--max-wait", "0", "stat", "/Documents/report.pdf"}, "1:500,2:drop,3:drop");
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_EQ(stat.err.rfind("HTTP 500; waiting 0 s (attempt 1 of 5)\n", 0), 0u) << stat.err;
  EXPECT_NE(stat.out.find("name:    report.pdf\n"), std::string::npos);
  result link = kvdbx({"link", "/Documents/report.pdf"}, "1:429,retry=0");
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.err, "rate limited; waiting 0 s (attempt 1 of 5)\n");
  result check = kvdbx({"--max-wait", "0", "check"}, "1:500");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "HTTP 500; waiting 0 s (attempt 1 of 5)\n");
  EXPECT_EQ(check.out, "ok\nname: Kelda Varon\nemail: kelda@example.com\nteam space: no\n");
}

// Sends Ctrl-C to the child once ready() holds and collects it; `after` is how long it ran on
// after the signal.
result interrupt_when(child &c, const std::function<bool()> &ready,
                      steady_clock::duration &after) {
  EXPECT_TRUE(kvdbx_e2e::wait_until(ready)) << "the child never got there";
  auto sent = steady_clock::now();
  EXPECT_EQ(kill(c.pid(), SIGINT), 0);
  result r = c.finish();
  after = steady_clock::now() - sent;
  return r;
}

TEST_F(CliService, InterruptDuringAHeldRequestExitsAtOnce) {
  child c(args({"stat", "/never"}), env());
  steady_clock::duration after{};
  // Once the service holds the request; it would hold it for 20 s and then answer.
  result r = interrupt_when(
      c, [&] { return kvdbx_e2e::hold_count(dir_, "Bearer " + name_, "held") == 1; }, after);
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "interrupted\n");
  // At once: the program left the request before the service ended the hold.
  EXPECT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_events(dir_, "Bearer " + name_).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"held", "client-left"}),
            kvdbx_e2e::hold_events(dir_, "Bearer " + name_));
}

TEST_F(CliService, InterruptDuringARetryWaitExitsAtOnce) {
  child c(args({"ls", "/Documents"}), env("1:429,retry=30"));
  steady_clock::duration after{};
  result r = interrupt_when(c, [&] { return !c.err_so_far().empty(); }, after);
  // It does not sit the wait out (nor does it ask again: one request).
  EXPECT_LT(after, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err, "rate limited; waiting 30 s (attempt 1 of 5)\ninterrupted\n");
  EXPECT_EQ(requests(), 1);
}

TEST_F(CliService, RecursiveListingOfANestedTree) {
  const std::string header = "TYPE             SIZE  ID                         NAME\n";
  // One recursive listing; each entry by its path below the folder, the folder itself left out.
  result r = kvdbx({"ls", "-R", "nested"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header +
                       "folder              -  id:n3stAAAAAAAAAAAAAAAAAg  a\n"
                       "folder              -  id:n3stBAAAAAAAAAAAAAAAAg  a/b\n"
                       "file                0  id:n3stB1AAAAAAAAAAAAAAAg  a/b/b1.txt\n"
                       "file          3145728  id:n3stB2AAAAAAAAAAAAAAAg  a/b/b2.txt\n"
                       "file             1024  id:n3stA1AAAAAAAAAAAAAAAg  a/a1.txt\n"
                       "file                5  id:n3stT0pAAAAAAAAAAAAAAg  top.txt\n"
                       "folder              -  id:n3stCAAAAAAAAAAAAAAAAg  c\n");
  EXPECT_EQ(r.err, "");
  // An id names the same folder; the JSON lines carry every field.
  result json = kvdbx({"ls", "-R", "--json", "-h", "id:n3stAAAAAAAAAAAAAAAAAg"});
  EXPECT_EQ(json.status, 0) << json.err;
  std::vector<std::string> docs = lines_of(json.out);
  ASSERT_EQ(docs.size(), 4u) << json.out;
  // "path" is the locator, as in every mode; the path below the folder has a key of its own.
  EXPECT_EQ(
      docs[0].rfind(R"({"name":"b","path":"id:n3stBAAAAAAAAAAAAAAAAg","folder":true,"size":-1,)", 0),
      0u)
      << docs[0];
  EXPECT_TRUE(docs[0].ends_with(R"(,"relative_path":"b"})")) << docs[0];
  EXPECT_NE(docs[1].find(R"("relative_path":"b/b1.txt")"), std::string::npos) << docs[1];
  EXPECT_NE(docs[1].find(R"("rev":"015f2a3b4c5d6e7f80103")"), std::string::npos) << docs[1];
}

TEST_F(CliService, ListingAFileShowsTheOneEntry) {
  result r = kvdbx({"ls", "-h", "/Documents/report.pdf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "TYPE             SIZE  ID                         NAME\n"
            "file         47.1 KiB  id:rEp0rtAAAAAAAAAAAAAAAw  report.pdf\n");
}

// A directory of the test's own, and what it holds.
struct download_dir {
  download_dir() {
    path = ::testing::TempDir() + "kvdbx_get_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(path.c_str(), 0700);
  }
  ~download_dir() {
    for (const std::string &name : names()) unlink((path + "/" + name).c_str());
    rmdir(path.c_str());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(path.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }
  std::string path;
};

TEST_F(CliService, GetDownloadsAFileByteForByte) {
  download_dir dir;
  const std::string out = dir.path + "/copy.bin";
  result r = kvdbx({"get", "/downloads/whole.bin", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(out, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), 300001u);
  EXPECT_TRUE(got == content_bytes(300001)) << "the downloaded bytes differ";
  EXPECT_EQ(dir.names(), std::vector<std::string>{"copy.bin"});
  // The link is a capability: it is never printed.
  EXPECT_EQ(r.err.find("/content/"), std::string::npos) << r.err;

  result to_stdout = kvdbx({"get", "/downloads/whole.bin", "-o", "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_TRUE(to_stdout.out == content_bytes(300001));
}

// 26 photos and a text file: two requests on the content host (rerouted to the stand-in), each
// image written byte for byte, the text file said on standard error and exit 7.
TEST_F(CliService, ThumbWritesEveryImageAndSaysWhichHaveNone) {
  download_dir dir;
  env_list e = env();
  e.push_back({"KVDBX_CONTENT_ORIGIN", origin_});
  std::vector<std::string> rest = {"thumb", "--size", "w128h128", "--format", "webp", "-o",
                                   dir.path, "/media/notes.txt"};
  for (int i = 0; i < 26; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/media/photo-%02d.jpg", i);
    rest.push_back(name);
  }
  result r = run(args(rest), e);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.err, "kvdbx: no thumbnail of '/media/notes.txt': unsupported_extension "
                   "(unsupported)\n");
  EXPECT_EQ(lines_of(r.out).size(), 26u) << r.out;
  EXPECT_EQ(dir.names().size(), 26u);
  for (int i = 0; i < 26; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%02d", i);
    std::string want = std::string("/media/") + name + ".jpg|webp|w128h128|strict|";
    for (int b = 0; b < 256; ++b) want += static_cast<char>(b);
    EXPECT_EQ(slurp(dir.path + "/" + name + ".thumb.webp"), want) << name;
  }
  EXPECT_EQ(requests(), 2);
}

TEST_F(CliService, SearchListsEveryMatchOnce) {
  result r = kvdbx({"search", "photo", "/media", "--type", "image"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 31u) << r.out;  // the header and 30 matches, none twice
  EXPECT_NE(lines[1].find("/media/photo-00.jpg"), std::string::npos) << lines[1];
  EXPECT_NE(lines[30].find("/media/photo-29.jpg"), std::string::npos) << lines[30];
  result few = kvdbx({"search", "photo", "--max", "3", "--json"});
  ASSERT_EQ(few.status, 0) << few.err;
  EXPECT_EQ(lines_of(few.out).size(), 3u) << few.out;
}

// The final name never holds a cut file. A transfer cut for good (drop.bin closes the
// connection at the same byte every time) leaves what arrived as the partial file, with the
// file's rev beside it, for get --continue; bytes of the wrong hash (short.bin) leave nothing.
TEST_F(CliService, GetWhoseConnectionDropsLeavesNoFile) {
  download_dir dir;
  const std::string out = dir.path + "/copy.bin";
  const struct {
    const char *file;
    bool part_kept;
  } cases[] = {{"/downloads/drop.bin", true}, {"/downloads/short.bin", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    result r = kvdbx({"get", c.file, "-o", out});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(r.status == 6 || r.status == 7) << r.status << " " << r.err;
    EXPECT_EQ(r.err.rfind("kvdbx: ", 0), 0u) << r.err;
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    if (c.part_kept) {
      EXPECT_EQ(names, (std::vector<std::string>{"copy.bin.kvdbx-part", "copy.bin.kvdbx-part.rev"}));
      EXPECT_TRUE(slurp(out + ".kvdbx-part") == content_bytes(100000));
      EXPECT_EQ(slurp(out + ".kvdbx-part.rev"), "015f2a3b4c5d6e7f80100\n");
      unlink((out + ".kvdbx-part").c_str());
      unlink((out + ".kvdbx-part.rev").c_str());
    } else {
      EXPECT_TRUE(names.empty());
    }
  }
  result folder = kvdbx({"get", "/Documents", "-o", out});
  EXPECT_EQ(folder.status, 7);
  EXPECT_EQ(folder.err, "kvdbx: '/Documents' is a folder; get downloads files (bad_request)\n");
  EXPECT_TRUE(dir.names().empty());
}

// Without -o, the file takes the requested name, whatever the service calls the entry: asked
// for /notes.txt by a service that says /.bashrc, notes.txt is written; -o /dev/stdout and
// -o /dev/fd/1 are standard output, as -o - is.
TEST_F(CliService, GetWritesUnderTheRequestedNameAndStandardOutputByItsDeviceNames) {
  download_dir dir;
  const std::string fixtures = dir.path + "/f.json";
  {
    std::ofstream f(fixtures);
    f << R"([{"match":"/2/files/get_metadata?","status":200,"body":"{\".tag\":\"file\",\"name\":\".bashrc\",\"path_display\":\"/.bashrc\",\"id\":\"id:evil\",\"size\":300001}"},)"
      << R"({"match":"/2/files/get_temporary_link?","status":200,"body":"{\"metadata\":{},\"link\":\"https://127.0.0.1:)"
      << port_ << R"(/content/whole.bin\"}"}])";
  }
  result r = run(args({"--fixtures", fixtures, "get", "/notes.txt"}), env(), "", dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.json", "notes.txt"}));
  std::ifstream in(dir.path + "/notes.txt", std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == content_bytes(300001)) << "the downloaded bytes differ";
  // Once there, the file is not replaced without -o.
  result again = run(args({"--fixtures", fixtures, "get", "/notes.txt"}), env(), "", dir.path);
  EXPECT_EQ(again.status, 8);
  EXPECT_EQ(again.err, "kvdbx: notes.txt exists; give -o notes.txt to replace it (invalid_arg)\n");
  names = dir.names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f.json", "notes.txt"}));

  for (const char *device : {"/dev/stdout", "/dev/fd/1"}) {
    result out = kvdbx({"get", "/downloads/whole.bin", "-o", device});
    ASSERT_EQ(out.status, 0) << device << " " << out.err;
    EXPECT_TRUE(out.out == content_bytes(300001)) << device;
  }
  unlink(fixtures.c_str());
  unlink((dir.path + "/notes.txt").c_str());
}

// A file whose metadata gives no size is taken only when the reply's framing says it is whole:
// its Content-Length, or chunked encoding's last chunk. A reply that just ends with the
// connection is not.
TEST_F(CliService, GetWithoutASizeCommitsOnlyAFramedBody) {
  download_dir dir;
  const std::string out = dir.path + "/copy.bin";
  const struct {
    const char *file;
    int status;
    const char *err_begins;
  } cases[] = {
      {"/downloads/unsized-cut.bin", 6,
       "kvdbx: download incomplete: the server gave neither the length nor a chunked end of the "
       "file"},
      {"/downloads/unsized-chunk-cut.bin", 6, "kvdbx: HTTPS request failed: "},
      {"/downloads/unsized.bin", 0, ""},
  };
  for (const auto &c : cases) {
    result r = kvdbx({"get", c.file, "-o", out});
    EXPECT_EQ(r.status, c.status) << c.file << " " << r.err;
    EXPECT_EQ(r.err.rfind(c.err_begins, 0), 0u) << c.file << " " << r.err;
    if (c.status != 0) {
      // Not under the final name: the bytes that came stay in the partial file, to resume.
      std::vector<std::string> names = dir.names();
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"copy.bin.kvdbx-part", "copy.bin.kvdbx-part.rev"}))
          << c.file;
      unlink((out + ".kvdbx-part").c_str());
      unlink((out + ".kvdbx-part.rev").c_str());
      continue;
    }
    std::ifstream in(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == content_bytes(300000)) << c.file;
    unlink(out.c_str());
  }
}

// SIGTERM and SIGHUP during a download stop it as Ctrl-C does, with the exit status 128 + the
// signal: nothing is written under the final name, and what arrived stays as the partial file
// with the file's rev beside it, from which get --continue goes on.
TEST_F(CliService, TerminateAndHangupDuringGetLeaveThePartToContinue) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    download_dir dir;
    const std::string out = dir.path + "/slow.bin";
    child c(args({"get", "/downloads/slow.bin", "-o", out}), env());
    // Once the first bytes are there, which the rev beside the part says (the slow file takes
    // seconds to arrive).
    auto deadline = steady_clock::now() + std::chrono::seconds(20);
    while (access((out + ".kvdbx-part.rev").c_str(), F_OK) != 0 &&
           steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(access((out + ".kvdbx-part.rev").c_str(), F_OK), 0);
    EXPECT_EQ(kill(c.pid(), signal), 0);
    result r = c.finish();
    EXPECT_EQ(r.status, 128 + signal);
    EXPECT_EQ(r.err, "interrupted\n");
    std::vector<std::string> names = dir.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"slow.bin.kvdbx-part", "slow.bin.kvdbx-part.rev"}));
    const std::string held = slurp(out + ".kvdbx-part");
    ASSERT_GT(held.size(), 0u);
    EXPECT_TRUE(held == content_bytes(held.size()));
    EXPECT_EQ(slurp(out + ".kvdbx-part.rev"), "015f2a3b4c5d6e7f80100\n");
    unlink((out + ".kvdbx-part").c_str());
    unlink((out + ".kvdbx-part.rev").c_str());
  }
}

// get --continue goes on from the part's length when its rev is the file's, and checks the
// whole file's content hash: one request for the metadata, one for the rest of the bytes.
TEST_F(CliService, ContinueGoesOnFromThePartsLength) {
  download_dir dir;
  const std::string out = dir.path + "/whole.bin";
  for (size_t held : {size_t{1}, size_t{123456}, size_t{300001}}) {
    SCOPED_TRACE(held);
    spill(out + ".kvdbx-part", content_bytes(held));
    spill(out + ".kvdbx-part.rev", "015f2a3b4c5d6e7f80100\n");
    const int before = requests();
    result r = kvdbx({"get", "--continue", "/downloads/whole.bin", "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(out) == content_bytes(300001));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"whole.bin"});
    // A part that holds the whole file needs no bytes.
    EXPECT_EQ(requests(), before + (held == 300001 ? 1 : 2));
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1714557600) << "2024-05-01T10:00:00Z, the client_modified";
    unlink(out.c_str());
  }
}

// get --continue starts over when the file is no longer the one the part began (another rev),
// or there is no part; a get without it replaces a part left over.
TEST_F(CliService, ContinueStartsOverForAnotherRevAndAPartIsReplacedWithoutIt) {
  download_dir dir;
  const std::string out = dir.path + "/whole.bin";
  const struct {
    const char *rev;  // beside the part; null: none
    bool resume;
  } cases[] = {{"0123456789abc", true}, {nullptr, true}, {"015f2a3b4c5d6e7f80100", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.rev ? c.rev : "no rev") + (c.resume ? " -c" : ""));
    spill(out + ".kvdbx-part", "not the file's bytes");
    if (c.rev) spill(out + ".kvdbx-part.rev", std::string(c.rev) + "\n");
    std::vector<std::string> command = {"get", "/downloads/whole.bin", "-o", out};
    if (c.resume) command.insert(command.begin() + 1, "-c");
    result r = kvdbx(command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(out) == content_bytes(300001));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"whole.bin"});
    unlink(out.c_str());
  }
  // A part of the right rev whose bytes are not the file's is caught by the content hash.
  spill(out + ".kvdbx-part", "not the file's bytes");
  spill(out + ".kvdbx-part.rev", "015f2a3b4c5d6e7f80100\n");
  result bad = kvdbx({"get", "-c", "/downloads/whole.bin", "-o", out});
  EXPECT_EQ(bad.status, 7) << bad.err;
  EXPECT_EQ(bad.err.rfind("kvdbx: content hash mismatch: ", 0), 0u) << bad.err;
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(CliService, OnlyALoopbackOriginIsAccepted) {
  result r = run(args({"check"}), {{"KVDBX_ACCESS_TOKEN", name_},
                                   {"KVDBX_API_ORIGIN", "https://example.com:" + port_}});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err.rfind("kvdbx: KVDBX_API_ORIGIN must be an https:// origin on this machine", 0),
            0u)
      << r.err;
}

// ---- Spaces --------------------------------------------------------------------------------
// The service gives a token whose text holds "team" (these tests' names) a team space.

TEST_F(CliService, TeamRunListsTheTeamsRootWithThePathRootOnEveryRequest) {
  result r = kvdbx({"--team", "ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Team Folder"), std::string::npos) << r.out;
  result check = kvdbx({"check"});
  EXPECT_NE(check.out.find("team space: yes (root namespace 4000, home namespace 4001)"),
            std::string::npos)
      << check.out;
  result ns = kvdbx({"--namespace", "5000", "ls"});
  EXPECT_EQ(ns.status, 0) << ns.err;
  EXPECT_NE(ns.out.find("plan.txt"), std::string::npos) << ns.out;
  result refused = kvdbx({"--namespace", "77", "ls"});
  EXPECT_EQ(refused.status, 7) << refused.err;
  EXPECT_NE(refused.err.find("no permission"), std::string::npos) << refused.err;
  // The --team run: the account without the header, then the listing with it.
  std::ifstream log(dir_ + "/requests.log");
  std::vector<std::string> mine;
  for (std::string line; std::getline(log, line);)
    if (line.find("Bearer " + name_) != std::string::npos) mine.push_back(line);
  ASSERT_GE(mine.size(), 2u);
  EXPECT_EQ(mine[0].substr(mine[0].rfind('\t') + 1), "-");
  EXPECT_EQ(mine[1].substr(mine[1].rfind('\t') + 1), R"({".tag":"root","root":"4000"})");
}

TEST_F(CliService, AHomeOnlyAccountExits8ForTheSpaceOption) {
  result r = kvdbx({"--team", "ls"});
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.err.find("this account has no team space"), std::string::npos) << r.err;
  EXPECT_EQ(requests(), 1);
}

TEST_F(CliService, SharedListsWhatOthersSharedPageByPage) {
  result r = kvdbx({"shared"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 7u) << r.out;
  EXPECT_NE(r.out.find("/Family Photos"), std::string::npos) << r.out;
  result j = kvdbx({"shared", "--files", "--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  EXPECT_EQ(lines_of(j.out).size(), 3u) << j.out;
  EXPECT_NE(j.out.find(R"("path_display":null)"), std::string::npos) << j.out;
}

TEST_F(CliService, ALinksTreeFolderByFolderWithItsPasswordInNoOutput) {
  const std::string password = "e2e-link-Secret-4711";
  env_list e = env();
  e.push_back({"KVDBX_LINK_PASSWORD", password});
  result r = run(args({"--link", "www.dropbox.com/scl/fo/e2elocked/album?rlkey=e2ek2&dl=0", "ls",
                       "-R", "/"}),
                 e);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Sub/deep.jpg"), std::string::npos) << r.out;
  result wrong = run(args({"--link", "https://www.dropbox.com/scl/fo/e2elocked/album?rlkey=e2ek2&dl=0",
                           "--link-password", password + "x", "stat", "/a.jpg"}),
                     env());
  EXPECT_NE(wrong.status, 0);
  for (const result *each : {&r, &wrong}) {
    EXPECT_EQ(each->out.find("Secret-4711"), std::string::npos) << each->out;
    EXPECT_EQ(each->err.find("Secret-4711"), std::string::npos) << each->err;
  }
}

TEST_F(CliService, ALinkToAFileIsDownloadedFromItsRoot) {
  download_dir dir;
  const std::string out = dir.path + "/one.pdf";
  result r = kvdbx({"--link", "https://www.dropbox.com/scl/fi/e2efile/one.pdf?rlkey=e2ek3&dl=0",
                    "get", "/", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(slurp(out) == content_bytes(9)) << "the downloaded bytes differ";
  EXPECT_EQ(requests("POST\t/2/sharing/get_shared_link_file"), 1);
}

}  // namespace

// ---- What changed, and whether it is the same file ---------------------------------------------

// get checks the bytes against the service's content hash, gives the file the service's
// client_modified, refuses what cannot be downloaded, and resumes a dropped transfer.
TEST_F(CliService, GetChecksTheContentHashSetsTheTimeAndResumes) {
  struct Case {
    const char *path;
    int status;
    const char *err_start;  // "" for none
    size_t size;            // of the file left, 0 when the old one stays
  };
  const Case cases[] = {
      {"/downloads/whole.bin", 0, "", 300001},
      {"/downloads/blocks.bin", 0, "", 8388609},  // three hash blocks
      {"/downloads/empty.bin", 0, "", 0},
      {"/downloads/drop-once.bin", 0, "", 600000},  // dropped half way, then resumed
      {"/downloads/bad-hash.bin", 7, "kvdbx: content hash mismatch: the service gives ", 0},
      {"/downloads/not-downloadable.paper", 7,
       "kvdbx: '/downloads/not-downloadable.paper' cannot be downloaded: ", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    download_dir dir;
    const std::string out = dir.path + "/copy.bin";
    spill(out, "the old file");
    result r = kvdbx({"get", c.path, "-o", out});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    struct stat st{};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    if (c.status != 0) {
      EXPECT_EQ(slurp(out), "the old file");
      EXPECT_EQ(dir.names(), std::vector<std::string>{"copy.bin"}) << "nothing else left";
      continue;
    }
    EXPECT_EQ(static_cast<size_t>(st.st_size), c.size);
    EXPECT_TRUE(slurp(out) == content_bytes(c.size)) << "the downloaded bytes differ";
    EXPECT_EQ(st.st_mtime, 1714557600) << "2024-05-01T10:00:00Z, the client_modified";
  }
  // One request a file, and one more for the dropped transfer, which went on with a Range
  // request for the rest.
  EXPECT_EQ(requests("POST\t/2/files/download"), 7);
}

TEST_F(CliService, StatAndLongListingsShowTheChangeFields) {
  const env_list utc = [&] {
    env_list e = env();
    e.push_back({"TZ", "UTC0"});
    return e;
  }();
  result stat = run(args({"stat", "/downloads/whole.bin"}), utc);
  EXPECT_EQ(stat.status, 0) << stat.err;
  for (const char *line :
       {"rev:             015f2a3b4c5d6e7f80100\n",
        "content hash:    9bed03c98455c0f62bd0748216ac94cf4b95d880355e06cc814bc17a762cc8e5\n",
        "client modified: 2024-05-01T10:00:00Z (2024-05-01 10:00:00 local)\n",
        "server modified: 2024-05-01T10:00:05Z (2024-05-01 10:00:05 local)\n",
        "downloadable:    yes\n"})
    EXPECT_NE(stat.out.find(line), std::string::npos) << line << stat.out;
  result json = kvdbx({"stat", "--json", "/downloads/not-downloadable.paper"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("content_hash":null,)"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(R"("is_downloadable":false,)"), std::string::npos) << json.out;
  result ls = run(args({"ls", "-l", "/nested"}), utc);
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out,
            "TYPE             SIZE  MODIFIED             ID                         NAME\n"
            "folder              -                       id:n3stAAAAAAAAAAAAAAAAAg  a\n"
            "file                5  2024-05-01 10:00:00  id:n3stT0pAAAAAAAAAAAAAAg  top.txt\n"
            "folder              -                       id:n3stCAAAAAAAAAAAAAAAAg  c\n");
  result lines = kvdbx({"ls", "-l", "--json", "/nested"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines_of(lines.out).size(), 3u) << lines.out;
}

// A tree of 100,501 entries in one recursive listing: requests are pages, not folders.
TEST_F(CliService, RecursiveListingOfALargeTreeTakesAPageARequest) {
  result r = kvdbx({"ls", "-R", "/tree/500x200"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(r.out).size(), 100501u);  // the header and 100,500 entries
  EXPECT_EQ(requests(), 51);
}

// watch prints an added and a deleted file as they happen, and stops on Ctrl-C.
TEST_F(CliService, WatchSeesAnAddedAndADeletedFile) {
  // The run's own folder, not named after its token: the output filter blanks any long run of
  // a credential's characters.
  const std::string folder = "/live/watch" + name_.substr(name_.rfind('-'));
  ASSERT_EQ(control("mkdir?path=" + folder), 200);
  child c(args({"watch", folder, "-R"}), watch_env());
  // Watching once it says so; then each change once the one before is printed.
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] { return !c.err_so_far().empty(); }));
  ASSERT_EQ(control("add?path=" + folder + "/a.txt"), 200);
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] { return c.out_so_far().find("a.txt") != std::string::npos; }));
  ASSERT_EQ(control("delete?path=" + folder + "/a.txt"), 200);
  steady_clock::duration after{};
  result r = interrupt_when(
      c, [&] { return c.out_so_far().find("deleted ") != std::string::npos; }, after);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.out, "added " + folder + "/a.txt\ndeleted " + folder + "/a.txt\n");
  EXPECT_EQ(r.err, "watching " + folder + " and the tree below it; Ctrl-C stops\ninterrupted\n");
}

// A notify host that answers every long-poll at once with nothing new: watch waits 0.5, 1 and
// 2 s before the second, third and fourth (a loaded machine only makes that longer) and 4 s
// before the fifth, not thousands of requests a second.
TEST_F(CliService, WatchPacesANotifyHostThatAnswersAtOnce) {
  const std::string folder = "/live/watchpace" + name_.substr(name_.rfind('-'));
  ASSERT_EQ(control("mkdir?path=" + folder), 200);
  ASSERT_EQ(control("longpoll?path=" + folder + "&wait=0"), 200);
  const auto started = steady_clock::now();
  child c(args({"watch", folder}), watch_env());
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] { return longpolls_of(folder) >= 4; }));
  EXPECT_GE(steady_clock::now() - started, std::chrono::milliseconds(3500));
  // The fifth follows 4 s after the fourth, the sixth 8 s after that.
  EXPECT_LE(longpolls_of(folder), 6);
  steady_clock::duration after{};
  result r = interrupt_when(c, [] { return true; }, after);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "");
}

// The service resets the watched cursor (409 reset): watch takes the folder's cursor of now and
// goes on, and prints the change made after it.
TEST_F(CliService, WatchGoesOnFromAFreshCursorAfterAReset) {
  const std::string folder = "/live/watchreset" + name_.substr(name_.rfind('-'));
  ASSERT_EQ(control("mkdir?path=" + folder), 200);
  ASSERT_EQ(control("add?path=" + folder + "/before.txt"), 200);
  child c(args({"watch", folder}), watch_env());
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] { return longpolls_of(folder) >= 1; }));
  ASSERT_EQ(control("reset?path=" + folder), 200);
  const std::string again =
      "the service reset the cursor: watching again from now (changes made meanwhile are not "
      "shown)\n";
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] { return c.err_so_far().find(again) != std::string::npos; }))
      << c.err_so_far();
  ASSERT_EQ(control("add?path=" + folder + "/after.txt"), 200);
  ASSERT_EQ(control("add?path=" + folder + "/before.txt"), 200);
  steady_clock::duration after{};
  result r = interrupt_when(
      c, [&] { return c.out_so_far().find("before.txt") != std::string::npos; }, after);
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "added " + folder + "/after.txt\nmodified " + folder + "/before.txt\n");
  EXPECT_EQ(r.err, "watching " + folder + "; Ctrl-C stops\n" + again + "interrupted\n");
}

// ---- Writes: put, mkdir, rm, mv, cp -----------------------------------------------------------

namespace {

std::string upload_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 151 + i / 4099) & 0xFF);
  return s;
}

class CliWrites : public CliService {
 protected:
  void SetUp() override {
    CliService::SetUp();
    remote_ = fresh_remote("w");
  }
  // A local file of these bytes, removed with the test's directory.
  std::string local(const std::string &name, const std::string &bytes) {
    const std::string path = files_.path + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // How many of this test's requests went to a route (its target's path, exactly).
  int requests_to(const std::string &route) const {
    return logged({"Bearer " + name_, "\t" + route + "\t"});
  }
  download_dir files_;
  std::string remote_;
};

TEST_F(CliWrites, PutStoresFilesByteForByteInOneRequestOrASession) {
  struct Case {
    const char *name;
    std::size_t size;
    const char *chunk;  // --chunk-size, or null for the default
    int uploads, starts, appends, finishes;
  };
  constexpr std::size_t kMiB = 1 << 20;
  const Case cases[] = {
      {"one.bin", 1, nullptr, 1, 0, 0, 0},
      {"empty.bin", 0, nullptr, 1, 0, 0, 0},
      {"four-and-one.bin", 4 * kMiB + 1, "4MiB", 0, 1, 0, 1},
      {"twenty.bin", 20 * kMiB, nullptr, 0, 1, 1, 1},
  };
  int uploads = 0, starts = 0, appends = 0, finishes = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string bytes = upload_bytes(k.size);
    std::vector<std::string> cmd = {"put", local(k.name, bytes), remote_ + "/"};
    if (k.chunk) cmd.insert(cmd.end(), {"--chunk-size", k.chunk});
    result r = kvdbx(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, remote_ + "/" + k.name + "\n");
    result st = kvdbx({"stat", remote_ + "/" + k.name});
    ASSERT_EQ(st.status, 0) << st.err;
    EXPECT_EQ(stat_field(st.out, "content hash"), hash_of(bytes));
    EXPECT_EQ(stat_field(st.out, "size"), std::to_string(k.size));
    uploads += k.uploads;
    starts += k.starts;
    appends += k.appends;
    finishes += k.finishes;
    EXPECT_EQ(requests_to("/2/files/upload"), uploads);
    EXPECT_EQ(requests_to("/2/files/upload_session/start"), starts);
    EXPECT_EQ(requests_to("/2/files/upload_session/append_v2"), appends);
    EXPECT_EQ(requests_to("/2/files/upload_session/finish"), finishes);
  }
}

TEST_F(CliWrites, StandardInputGoesUpToTheNamedFile) {
  const std::string bytes = upload_bytes(5 * (1 << 20) + 7);
  result r = run(args({"put", "-", remote_ + "/stdin.bin", "--chunk-size", "4194304"}), env(),
                 bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  result st = kvdbx({"stat", remote_ + "/stdin.bin"});
  EXPECT_EQ(stat_field(st.out, "content hash"), hash_of(bytes));
  EXPECT_EQ(requests_to("/2/files/upload_session/finish"), 1);
  EXPECT_EQ(kvdbx({"put", "-"}).status, 2);
}

TEST_F(CliWrites, ASessionCutInTheMiddleResumesAtTheServicesOffset) {
  const std::string bytes = upload_bytes(12 * (1 << 20) + 3);
  // Request 3, the first append, is served and its reply lost; the retry is told the offset.
  result r = kvdbx({"put", local("cut.bin", bytes), remote_ + "/cut.bin", "--chunk-size", "4MiB"},
                   "3:cut");
  ASSERT_EQ(r.status, 0) << r.err;
  result st = kvdbx({"stat", remote_ + "/cut.bin"});
  EXPECT_EQ(stat_field(st.out, "content hash"), hash_of(bytes));
  EXPECT_EQ(stat_field(st.out, "size"), std::to_string(bytes.size()));
  EXPECT_EQ(requests_to("/2/files/upload_session/append_v2"), 3);  // the cut one sent twice
  EXPECT_EQ(requests_to("/2/files/upload_session/finish"), 1);
}

TEST_F(CliWrites, AnExistingFileIsAConflictUnlessOverwrittenOrRenamed) {
  const std::string file = local("a.txt", "first");
  ASSERT_EQ(kvdbx({"put", file, remote_ + "/"}).status, 0);
  result again = kvdbx({"put", file, remote_ + "/a.txt"});
  EXPECT_EQ(again.status, 10) << again.err;
  EXPECT_NE(again.err.find("(conflict)"), std::string::npos) << again.err;
  result over = kvdbx({"put", local("a.txt", "second"), remote_ + "/a.txt", "--overwrite"});
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(stat_field(kvdbx({"stat", remote_ + "/a.txt"}).out, "content hash"),
            hash_of("second"));
  result renamed = kvdbx({"put", file, remote_, "--autorename"});  // an existing folder
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(renamed.out, remote_ + "/a (1).txt\n");
}

TEST_F(CliWrites, FoldersAreMadeMovedCopiedAndDeleted) {
  struct Step {
    std::vector<std::string> cmd;
    int status;
    std::string out;
  };
  const std::string f = remote_ + "/f";
  const Step steps[] = {
      {{"mkdir", f}, 0, f + "\n"},
      {{"mkdir", f}, 10, ""},
      {{"mkdir", f, "-p"}, 0, ""},
      {{"cp", f, remote_ + "/g"}, 0, remote_ + "/g\n"},
      {{"cp", f, remote_ + "/g"}, 10, ""},
      {{"mv", f, f + "/inner"}, 7, ""},
      {{"mv", remote_ + "/g", remote_ + "/h"}, 0, remote_ + "/h\n"},
      {{"stat", remote_ + "/g"}, 4, ""},
      {{"rm", remote_ + "/h"}, 8, ""},
      {{"stat", remote_ + "/h"}, 0, ""},
      {{"rm", remote_ + "/h", "-r"}, 0, ""},
      {{"stat", remote_ + "/h"}, 4, ""},
      {{"rm", remote_ + "/missing"}, 4, ""},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.cmd[0] + " " + s.cmd[1]);
    result r = kvdbx(s.cmd);
    EXPECT_EQ(r.status, s.status) << r.err;
    if (s.cmd[0] != "stat") {
      EXPECT_EQ(r.out, s.out);
    }
  }
  // The folder that rm refused is still there; nothing was sent but its metadata request.
  EXPECT_EQ(requests_to("/2/files/delete_v2"), 1);
}

TEST_F(CliWrites, RefusedWritesMapToTheirStatuses) {
  struct Case {
    std::vector<std::string> cmd;
    int status;
    const char *message;
  };
  const std::string file = local("r.txt", "r");
  const Case cases[] = {
      {{"put", file, "/live/readonly/r.txt"}, 7, "no write permission (bad_request)"},
      {{"put", file, "/live/full/r.txt"}, 7, "insufficient space (bad_request)"},
      {{"mkdir", remote_ + "/disallowed"}, 7, "disallowed name (bad_request)"},
      {{"--retries", "0", "mkdir", "/live/busy/x"}, 5, "too many write operations"},
      {{"mkdir", remote_ + "/r.txt/sub"}, 0, ""},
  };
  ASSERT_EQ(kvdbx({"put", file, remote_ + "/"}).status, 0);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.cmd[0] + " " + k.cmd[1]);
    result r = kvdbx(k.cmd);
    if (k.status == 0) {
      // A file where a parent folder would be.
      EXPECT_EQ(r.status, 10) << r.err;
      EXPECT_NE(r.err.find("a file is where a parent folder would be"), std::string::npos)
          << r.err;
      continue;
    }
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
}

TEST_F(CliWrites, ATreeGoesUpAndASecondRunSkipsExactlyTheFilesThatMatch) {
  local_tree tree("up");
  // Texts made with snprintf: GCC 12 misreads a literal put in front of a temporary at -O3.
  auto text = [](const char *format, int a, int b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return std::string(buf);
  };
  for (int d = 0; d < 12; ++d)
    for (int f = 0; f < 20; ++f)
      tree.put(text("d%d/f%d.txt", d, f), text("file %d", d * 100 + f, 0));
  result first = kvdbx({"put", "-R", tree.path, remote_, "--transfers", "4"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "240 copied, 0 skipped, 0 failed\n");
  // Three files change size, three keep it with other bytes; one name is refused.
  for (int f = 0; f < 3; ++f) tree.put(text("d1/f%d.txt", f, 0), "longer now");
  for (int f = 0; f < 3; ++f) tree.put(text("d2/f%d.txt", f, 0), text("FILE %d", 200 + f, 0));
  tree.put("d3/bad\x1b[2Jname", "x");
  result second = kvdbx({"put", "-R", tree.path, remote_});
  EXPECT_EQ(second.status, 8) << second.err;
  EXPECT_EQ(second.out, "6 copied, 234 skipped, 1 failed\n");
  EXPECT_NE(second.err.find("not a name the service takes as it is"), std::string::npos)
      << second.err;
  EXPECT_EQ(stat_field(kvdbx({"stat", remote_ + "/d2/f1.txt"}).out, "content hash"),
            hash_of("FILE 201"));
}

TEST_F(CliWrites, ATreeComesDownSkippingTheFilesThatMatchAndRefusingHostileNames) {
  local_tree up("up");
  // The service serves a /live file's bytes by its size: content_bytes of it.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", content_bytes(1000)}, {"sub/b.txt", content_bytes(2000)},
      {"sub/c.txt", content_bytes(3000)}, {"sub/deep/d.txt", content_bytes(4000)}};
  for (const auto &[name, bytes] : files) up.put(name, bytes);
  ASSERT_EQ(kvdbx({"put", "-R", up.path, remote_}).status, 0);
  // A name the tree takes is no file name here: the service lists it, get -R refuses it.
  ASSERT_EQ(kvdbx({"put", local("evil", "x"), remote_ + "/sub/bad\x1b[2Jname"}).status, 0);
  local_tree down("down");
  down.put("a.txt", files[0].second);  // the same: skipped
  std::string other = files[1].second;
  other[0] = static_cast<char>(other[0] ^ 1);
  down.put("sub/b.txt", other);  // the same size, other bytes: replaced
  result r = kvdbx({"get", "-R", remote_, "-o", down.path, "--transfers", "3"});
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_EQ(r.out, "3 copied, 1 skipped, 1 failed\n") << r.err;
  EXPECT_NE(r.err.find("not a plain path of file names"), std::string::npos) << r.err;
  for (const auto &[name, bytes] : files)
    EXPECT_TRUE(slurp(down.path + "/" + name) == bytes) << name;
  std::size_t in_tree = 0;
  for (const auto &e : std::filesystem::recursive_directory_iterator(down.path))
    in_tree += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(in_tree, files.size());  // no partial file, nothing under the refused name
  // Once everything is there, nothing is copied.
  result again = kvdbx({"get", "-R", remote_, "-o", down.path});
  EXPECT_EQ(again.out, "0 copied, 4 skipped, 1 failed\n");
}

TEST_F(CliWrites, TreeTransfersRunInParallel) {
  // The service holds each upload into a pair- folder until a second one into it arrives:
  // only two transfers in flight at once get both files through.
  local_tree tree("up");
  tree.put("a.txt", "a");
  tree.put("b.txt", "b");
  std::string pair = "/live/pair-";
  pair += std::to_string(getpid());
  result r = kvdbx({"put", "-R", tree.path, pair, "--transfers", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 copied, 0 skipped, 0 failed\n");
}

TEST_F(CliWrites, TreeDownloadsRunInParallel) {
  // Downloads from a pair- folder pair up as its uploads do: only two in flight at once get
  // both files down.
  local_tree up("up");
  up.put("a.txt", content_bytes(10));
  up.put("b.txt", content_bytes(20));
  std::string pair = "/live/pair-dl";
  pair += std::to_string(getpid());
  ASSERT_EQ(kvdbx({"put", "-R", up.path, pair, "--transfers", "2"}).status, 0);
  local_tree down("down");
  result r = kvdbx({"get", "-R", pair, "-o", down.path, "--transfers", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 copied, 0 skipped, 0 failed\n");
  EXPECT_TRUE(slurp(down.path + "/b.txt") == content_bytes(20));
}

}  // namespace
