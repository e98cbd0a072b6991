// `kvdbx get -R` and `put -R` against the local HTTPS service: parallel transfers that renew a
// login the service rotates once for all, Ctrl-C during a tree (and during a single put's upload
// session) that leaves nothing half under a final name, and a download of a few hundred files
// that skips exactly those already there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "cli_service.h"
#include "kvdbx.h"
#include "kvdbx_io_curl.h"

namespace {

using namespace kvdbx_cli_test;
using namespace kvdbx_e2e;
namespace fs = std::filesystem;

class CliTree : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    remote_ = fresh_remote("t");
    config_ = ::testing::TempDir() + "kvdbx_trees_config_" + name_;
    fs::remove_all(config_);
  }
  void TearDown() override { fs::remove_all(config_); }

  // A run on the login of the settings file in config_ (kvdbx login's place for it).
  result kvdbx_logged_in(const std::vector<std::string> &rest) const {
    return run(args(rest), {{"KVDBX_API_ORIGIN", origin_},
                            {"XDG_CONFIG_HOME", config_},
                            {"NO_PROXY", "127.0.0.1"},
                            {"no_proxy", "127.0.0.1"}});
  }
  std::string settings_path() const { return config_ + "/kvdbx/settings.json"; }

  // A login of app key `key` as kvdbx login makes it (a code for the challenge, exchanged at
  // the token endpoint), written to the settings file; its reply, "" when it failed.
  std::string log_in(const std::string &key) {
    const std::string verifier(43, 'v');
    kvdbx_client *c = kvdbx_client_new();
    char url[1024] = "";
    EXPECT_EQ(kvdbx_client_auth_url(c, key.c_str(), verifier.c_str(), nullptr, url, sizeof url),
              0);
    kvdbx_client_free(c);
    const std::string mark = "code_challenge=";
    const std::string u = url;
    const std::size_t at = u.find(mark);
    if (at == std::string::npos) return "";
    const std::string challenge = u.substr(at + mark.size(), 43);
    int64_t status = 0;
    const std::string code = exchange("/test/authorize?client_id=" + pct(key) +
                                          "&code_challenge=" + challenge +
                                          "&code_challenge_method=S256&token_access_type=offline",
                                      nullptr, status);
    EXPECT_EQ(status, 200);
    const std::string form = "grant_type=authorization_code&code=" + pct(code) +
                             "&client_id=" + pct(key) + "&code_verifier=" + verifier;
    const std::string reply = exchange("/oauth2/token", &form, status);
    EXPECT_EQ(status, 200) << reply;
    fs::create_directories(config_ + "/kvdbx");
    fs::permissions(config_ + "/kvdbx", fs::perms::owner_all);
    spill(settings_path(), R"({"access_token":")" + member(reply, "access_token") +
                               R"(","refresh_token":")" + member(reply, "refresh_token") +
                               R"(","app_key":")" + key + R"("})" + "\n");
    return reply;
  }

  std::string remote_;
  std::string config_;
};

// ---- One renewal for all transfers ------------------------------------------------------------

// The service rotates the login's refresh token at each refresh and refuses the old one. The
// login's access token expires once the tree is listed (both transfers are then refused with
// it), or at once (the listing renews it, and the transfers start on a login from the
// environment whose refresh token is dead). The files come from, or go to, a pair- folder,
// which answers only transfers in flight at the same time: both transfers must carry on.
// Exactly one refresh reaches the service, and a settings file ends with the refresh token it
// issued last (the only one it still takes).
TEST_F(CliTree, TransfersRenewARotatingLoginOnceForAll) {
  const struct {
    const char *name;
    bool down;      // get -R, else put -R
    bool settings;  // the login in the settings file, else in the environment
    int uses;       // the requests the login's access token answers
  } cases[] = {
      {"get", true, true, 1},
      {"put", false, true, 1},
      {"listed", true, false, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    // Short: the service names its tokens after the key's first 40 characters.
    const std::string key = "trees-" + std::to_string(getpid()) + "-" + k.name +
                            "~uses=" + std::to_string(k.uses) + ",rotate";
    const std::string pair = "/live/pair-r" + std::string(k.name) + std::to_string(getpid());
    local_tree up("up");
    up.put("a.txt", content_bytes(10));
    up.put("b.txt", content_bytes(20));
    if (k.down) {
      ASSERT_EQ(kvdbx({"put", "-R", up.path, pair, "--transfers", "2"}).status, 0);
    }
    const std::string login = log_in(key);
    ASSERT_FALSE(login.empty());
    const std::string first_access = member(login, "access_token");
    const std::string first_refresh = member(login, "refresh_token");
    local_tree into("down");
    const std::vector<std::string> cmd =
        k.down ? std::vector<std::string>{"get", "-R", pair, "-o", into.path, "--transfers", "2"}
               : std::vector<std::string>{"put", "-R", up.path, pair, "--transfers", "2"};
    result r = k.settings ? kvdbx_logged_in(cmd)
                          : run(args(cmd), {{"KVDBX_ACCESS_TOKEN", first_access},
                                            {"KVDBX_REFRESH_TOKEN", first_refresh},
                                            {"KVDBX_APP_KEY", key},
                                            {"KVDBX_API_ORIGIN", origin_},
                                            {"NO_PROXY", "127.0.0.1"},
                                            {"no_proxy", "127.0.0.1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2 copied, 0 skipped, 0 failed\n") << r.err;
    EXPECT_EQ(r.err.find(first_refresh), std::string::npos) << "a token on standard error";
    // The access tokens the service mints for the key: "sl.KEY." (the key before its plan).
    const std::string minted = "Bearer sl." + key.substr(0, key.find('~')) + ".";
    const std::string route = k.down ? "\t/2/files/download\t" : "\t/2/files/upload\t";
    // Who met the expired token: the transfers, or the listing.
    if (k.uses == 1) {
      EXPECT_GE(logged({route, "Bearer " + first_access}), 1);
    } else {
      EXPECT_EQ(logged({"\t/2/files/list_folder\t", "Bearer " + first_access}), 1);
    }
    EXPECT_EQ(logged({"/oauth2/token", "grant_type=refresh_token", "client_id=" + pct(key)}), 1);
    // Both files went through with the renewed token.
    EXPECT_EQ(logged({route, minted}) - logged({route, "Bearer " + first_access}), 2);
    if (k.down) {
      EXPECT_TRUE(slurp(into.path + "/b.txt") == content_bytes(20));
    }
    int64_t status = 0;
    if (k.settings) {
      // The settings file holds the newest refresh token: the service renews it.
      const std::string kept = slurp(settings_path());
      const std::string newest = member(kept, "refresh_token");
      EXPECT_NE(newest, first_refresh);
      EXPECT_EQ(member(kept, "app_key"), key);
      const std::string renew = "grant_type=refresh_token&refresh_token=" + pct(newest) +
                                "&client_id=" + pct(key);
      exchange("/oauth2/token", &renew, status);
      EXPECT_EQ(status, 200) << "the settings file's refresh token is taken";
    }
    const std::string stale = "grant_type=refresh_token&refresh_token=" + pct(first_refresh) +
                              "&client_id=" + pct(key);
    exchange("/oauth2/token", &stale, status);
    EXPECT_EQ(status, 400) << "the login's first refresh token was rotated away";
  }
}

// ---- Ctrl-C -------------------------------------------------------------------------------

bool partial(const std::string &name) {
  for (const std::string suffix : {".kvdbx-part", ".kvdbx-part.rev"})
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return false;
}

// Ctrl-C while the service holds the first append of an upload session: the run stops at once,
// leaves the request, and never finishes the session, so no file is committed.
TEST_F(CliTree, InterruptDuringAnUploadSessionCommitsNothing) {
  local_tree up("up");
  up.put("big.bin", content_bytes(12 * (1 << 20) + 3));
  const std::string marker = "Bearer " + name_ + "~3:hold";
  // Request 1 asks what the target is, 2 starts the session with the first piece.
  child c(args({"put", up.path + "/big.bin", remote_ + "/big.bin", "--chunk-size", "4MiB"}),
          env("3:hold"));
  ASSERT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_count(dir_, marker, "held") == 1; }));
  EXPECT_EQ(kill(c.pid(), SIGINT), 0);
  result r = c.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "interrupted\n");
  EXPECT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_count(dir_, marker, "client-left") == 1; }));
  EXPECT_EQ(logged({"\t/2/files/upload_session/start\t", marker}), 1);
  EXPECT_EQ(logged({"\t/2/files/upload_session/finish\t", marker}), 0);
  EXPECT_EQ(kvdbx({"stat", remote_ + "/big.bin"}).status, 4);
}

// Ctrl-C while the service holds a request of each of the two transfers (after two files went
// through; a download in the middle of its bytes, an upload before it is committed): both leave
// their requests, the run ends without its summary line, and every file under its final name
// is whole: downloaded files locally, committed files remotely.
TEST_F(CliTree, InterruptStopsEveryTransferAndLeavesNoHalfFile) {
  for (const bool down : {true, false}) {
    SCOPED_TRACE(down ? "get -R" : "put -R");
    const std::string remote = remote_ + (down ? "-get" : "-put");
    local_tree up("up");
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 6; ++i) {
      files.push_back({"d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".txt",
                       content_bytes(200000 + 10 * static_cast<std::size_t>(i))});
      up.put(files.back().first, files.back().second);
    }
    if (down) {
      ASSERT_EQ(kvdbx({"put", "-R", up.path, remote}).status, 0);
    }
    // Request 1 lists the tree; 2 and 3 carry a file each; 4 is one transfer's next, held, and 5
    // the other's, held too (the first waits on its own).
    const std::string plan = down ? "4:stall,5:stall" : "4:hold,5:hold";
    const std::string marker = "Bearer " + name_ + "~" + plan;
    local_tree into("down");
    child c(args(down ? std::vector<std::string>{"get", "-R", remote, "-o", into.path,
                                                 "--transfers", "2"}
                      : std::vector<std::string>{"put", "-R", up.path, remote, "--transfers",
                                                 "2"}),
            env(plan));
    // A download is caught in the middle once its first bytes are in its partial file.
    const auto halves = [&] {
      int n = 0;
      for (const std::string &name : into.files())
        n += partial(name) && name.find(".rev") == std::string::npos && into.size(name) > 0;
      return n;
    };
    ASSERT_TRUE(kvdbx_e2e::wait_until([&] {
      return kvdbx_e2e::hold_count(dir_, marker, "held") == 2 && (!down || halves() == 2);
    }));
    EXPECT_EQ(kill(c.pid(), SIGINT), 0);
    result r = c.finish();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.out, "") << "no summary line";
    EXPECT_NE(r.err.find("interrupted\n"), std::string::npos) << r.err;
    // Each transfer left its request.
    EXPECT_TRUE(kvdbx_e2e::wait_until(
        [&] { return kvdbx_e2e::hold_count(dir_, marker, "client-left") == 2; }));
    const std::string route = down ? "\t/2/files/download\t" : "\t/2/files/upload\t";
    const int answered = logged({route, marker}) - 2;
    EXPECT_EQ(answered, 2);
    int whole = 0;
    for (const auto &[name, bytes] : files) {
      SCOPED_TRACE(name);
      if (down) {
        if (!fs::exists(into.path + "/" + name)) continue;
        EXPECT_TRUE(slurp(into.path + "/" + name) == bytes);
      } else {
        result st = kvdbx({"stat", remote + "/" + name});
        if (st.status == 4) continue;
        EXPECT_EQ(st.status, 0) << st.err;
        EXPECT_EQ(stat_field(st.out, "content hash"), hash_of(bytes));
      }
      ++whole;
    }
    EXPECT_EQ(whole, answered);
    if (down) {
      for (const std::string &name : into.files()) {
        const bool known = std::any_of(files.begin(), files.end(),
                                       [&](const auto &f) { return f.first == name; });
        EXPECT_TRUE(known || partial(name)) << name;
      }
    }
  }
}

// ---- A tree of a few hundred files --------------------------------------------------------

// 300 files in nested folders, a third of them already there locally (one of those with the
// same size and other bytes): get -R downloads exactly the others and that one, and the
// summary says so.
TEST_F(CliTree, ATreeOfThreeHundredFilesComesDownSkippingExactlyThoseThere) {
  local_tree up("up");
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "d%d/e%d/f%03d.txt", i % 10, (i / 10) % 3, i);
    files.push_back({name, content_bytes(20 + static_cast<std::size_t>(i))});
    up.put(name, files.back().second);
  }
  ASSERT_EQ(kvdbx({"put", "-R", up.path, remote_, "--transfers", "8"}).status, 0);
  local_tree into("down");
  for (std::size_t i = 0; i < files.size(); i += 3) into.put(files[i].first, files[i].second);
  std::string other = files[150].second;
  other[0] = static_cast<char>(other[0] ^ 1);
  into.put(files[150].first, other);
  // A file written anew (through its partial file) is another inode; a skipped one keeps its.
  const auto inode = [&](const std::string &name) {
    struct stat st {};
    return ::stat((into.path + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  std::vector<ino_t> placed;
  for (std::size_t i = 0; i < files.size(); i += 3) placed.push_back(inode(files[i].first));
  const int before = logged({"\t/2/files/download\t", "Bearer " + name_ + "\t"});
  result r = kvdbx({"get", "-R", remote_, "-o", into.path, "--transfers", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "201 copied, 99 skipped, 0 failed\n") << r.err;
  EXPECT_EQ(r.err, "");
  // Only the files that were not there, and the one that differed, were asked for.
  EXPECT_EQ(logged({"\t/2/files/download\t", "Bearer " + name_ + "\t"}) - before, 201);
  std::set<std::string> names;
  for (const auto &[name, bytes] : files) {
    names.insert(name);
    EXPECT_TRUE(slurp(into.path + "/" + name) == bytes) << name;
  }
  EXPECT_EQ(into.files(), names) << "nothing else: no partial file left";
  for (std::size_t i = 0; i < files.size(); i += 3) {
    if (i == 150) {
      EXPECT_NE(inode(files[i].first), placed[i / 3]) << "the file that differed is replaced";
    } else {
      EXPECT_EQ(inode(files[i].first), placed[i / 3]) << files[i].first << " is skipped";
    }
  }
}

}  // namespace
