// `kvdbx login`, `logout` and the settings file against the local HTTPS service: a login with the
// code piped in (the test plays the user's browser: it reads the challenge from the printed
// authorize URL and asks the service's /test/authorize for a code), the file's mode and content,
// later runs that use it and write renewed credentials back, logout, a wrong code, a busy token
// endpoint, a missing scope. No run prints a token.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "cli_service.h"
#include "kvdbx.h"

namespace {

using namespace kvdbx_cli_test;
using namespace kvdbx_e2e;
using std::chrono::steady_clock;

class CliLogin : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    config_ = ::testing::TempDir() + "/kvdbx_login_" + name_;
    std::filesystem::remove_all(config_);
    // The code is written into the child's pipe; a child that is gone must fail the test, not
    // end it.
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    std::filesystem::remove_all(config_);
    for (const std::string &secret : secrets_) {
      if (secret.empty()) continue;
      for (const result &r : results_) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << "a token on standard output";
        EXPECT_EQ(r.err.find(secret), std::string::npos) << "a token on standard error";
        EXPECT_EQ(r.err.find(pct(secret)), std::string::npos);
      }
    }
  }

  // A login test's runs, in place of the fixture's: no token in the environment but the login
  // of the settings file in config_, short retry waits, and every result kept for TearDown.
  env_list env(env_list more = {}) const {
    more.insert(more.end(), {{"KVDBX_API_ORIGIN", origin_},
                             {"XDG_CONFIG_HOME", config_},
                             {"NO_PROXY", "127.0.0.1"},
                             {"no_proxy", "127.0.0.1"}});
    return more;
  }
  std::vector<std::string> args(std::vector<std::string> rest) const {
    rest.insert(rest.begin(), {"--ca-file", dir_ + "/server.pem", "--max-wait", "0.1"});
    return rest;
  }
  result kvdbx(const std::vector<std::string> &rest, const env_list &more = {}) {
    results_.push_back(run(args(rest), env(more)));
    return results_.back();
  }
  std::string settings_path() const { return config_ + "/kvdbx/settings.json"; }
  std::string settings() const { return slurp(settings_path()); }
  // Keeps the tokens of the settings file, which no output may show.
  void remember_tokens() {
    secrets_.push_back(member(settings(), "access_token"));
    secrets_.push_back(member(settings(), "refresh_token"));
  }

  // What the user's browser does: the service's stand-in for the approval page gives a code for
  // the challenge. "" when it does not answer 200.
  std::string mint_code(const std::string &app_key, const std::string &challenge) const {
    int64_t status = 0;
    const std::string code = exchange("/test/authorize?client_id=" + pct(app_key) +
                                          "&code_challenge=" + challenge +
                                          "&code_challenge_method=S256",
                                      nullptr, status);
    return status == 200 ? code : "";
  }

  // Runs `kvdbx login --app-key KEY`, answering its prompt with the code minted for the
  // challenge it printed, or with `wrong_code` when given; `before_code` runs once the prompt
  // is there, before the code is given. A run that ends before its prompt is given no code.
  result login(const std::string &app_key, const std::string &wrong_code = "",
               std::vector<std::string> more_args = {},
               const std::function<void()> &before_code = {}) {
    std::vector<std::string> a = args(std::move(more_args));
    a.insert(a.end(), {"login", "--app-key", app_key});
    child c(a, env(), "", true);
    const std::string prompt = "press Enter:\n";
    EXPECT_TRUE(kvdbx_e2e::wait_until(
        [&] { return c.err_so_far().find(prompt) != std::string::npos || c.exited(); }));
    const std::string err = c.err_so_far();
    if (err.find(prompt) != std::string::npos) {
      const std::string mark = "&code_challenge=";
      const std::size_t at = err.find(mark);
      EXPECT_NE(at, std::string::npos) << err;
      const std::string challenge =
          at == std::string::npos ? "" : err.substr(at + mark.size(), 43);
      const std::string code = wrong_code.empty() ? mint_code(app_key, challenge) : wrong_code;
      EXPECT_FALSE(code.empty());
      if (before_code) before_code();
      c.write_stdin(code + "\n");
    }
    c.close_stdin();
    results_.push_back(c.finish());
    return results_.back();
  }

  // Requests to the token endpoint that carried this app key's word.
  int token_requests() const { return logged({"/oauth2/token", "client_id=" + pct(name_)}); }

  std::string config_;
  std::vector<result> results_;
  std::vector<std::string> secrets_;
};

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(CliLogin, LoginWritesTheFileThatALaterRunUses) {
  result r = login(name_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "logged in as Kelda Varon <kelda@example.com>\n");
  EXPECT_NE(r.err.find("\n  https://www.dropbox.com/oauth2/authorize?client_id=" + name_ +
                       "&response_type=code&code_challenge="),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("&code_challenge_method=S256&token_access_type=offline\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("settings written to " + settings_path() + "\n"), std::string::npos);
  remember_tokens();
  const std::string text = settings();
  EXPECT_EQ(member(text, "access_token").rfind("sl.", 0), 0u) << "a minted access token";
  EXPECT_EQ(member(text, "refresh_token").rfind("rt.", 0), 0u) << "a minted refresh token";
  EXPECT_EQ(member(text, "app_key"), name_);
  EXPECT_NE(text.find("\"expires_in\":14400"), std::string::npos) << "expires_in kept";
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  EXPECT_EQ(mode_of(config_ + "/kvdbx"), 0700u);
  // Nothing else beside it but its lock: the temporary file was renamed into place.
  std::set<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(config_ + "/kvdbx"))
    files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"settings.json", ".settings.json.lock"}));
  EXPECT_EQ(token_requests(), 1);

  // No environment, no --settings: the file.
  result ls = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find("report.pdf\n"), std::string::npos) << ls.out;
  result check = kvdbx({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ok\nname: Kelda Varon\nemail: kelda@example.com\nteam space: no\n");
  EXPECT_EQ(token_requests(), 1) << "a fresh login needs no refresh";
  EXPECT_EQ(settings(), text) << "nothing renewed, nothing rewritten";
}

// An account whose name and e-mail address hold the login's tokens, the refresh token just
// issued among them: login and check print them blanked (TearDown looks for the tokens).
TEST_F(CliLogin, TheAccountsTextsNeverShowTheTokens) {
  result r = login(name_ + "~tell");
  ASSERT_EQ(r.status, 0) << r.err;
  remember_tokens();
  EXPECT_EQ(r.out, "logged in as Kelda [redacted] [redacted] <[redacted]@example.com>\n");
  result check = kvdbx({"check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "ok\nname: Kelda [redacted] [redacted]\nemail: [redacted]@example.com\nteam space: no\n");
}

TEST_F(CliLogin, RenewedCredentialsAreWrittenBackAndTheNextRunSendsNoRefresh) {
  // The exchange's token answers one request (login's account request); refreshes rotate the
  // refresh token, so the old one is refused from then on.
  const std::string key = name_ + "~uses=1,rotate";
  ASSERT_EQ(login(key).status, 0);
  remember_tokens();
  const std::string before = settings();
  result first = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(token_requests(), 2) << "the exchange and one refresh";
  remember_tokens();
  const std::string after = settings();
  EXPECT_NE(member(after, "access_token"), member(before, "access_token"));
  EXPECT_NE(member(after, "refresh_token"), member(before, "refresh_token"));
  EXPECT_EQ(member(after, "app_key"), key);
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  result second = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(token_requests(), 2) << "the second run sends no refresh";
  EXPECT_EQ(settings(), after);
}

TEST_F(CliLogin, LogoutRevokesTheLoginAndRemovesTheFile) {
  ASSERT_EQ(login(name_).status, 0);
  remember_tokens();
  const std::string token = member(settings(), "access_token");
  result out = kvdbx({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "the login is revoked\nremoved " + settings_path() + "\n");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  // The token is dead at the service, and the failure says what to do.
  result later = kvdbx({"ls", "/Documents"}, {{"KVDBX_ACCESS_TOKEN", token}});
  EXPECT_EQ(later.status, 3);
  EXPECT_NE(later.err.find("run kvdbx login"), std::string::npos) << later.err;
  result none = kvdbx({"ls"});
  EXPECT_EQ(none.status, 8);
  EXPECT_NE(none.err.find("no credentials: run kvdbx login"), std::string::npos) << none.err;
}

// The revocation is refused with the expired token, the refresh succeeds, the revocation is
// refused again: the login is alive, and logout says so, fails and keeps the file.
TEST_F(CliLogin, LogoutOfALoginRenewedMeanwhileFailsAndKeepsTheFile) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  spill(settings_path(), R"({"access_token":"expired-)" + name_ +
                             R"(","refresh_token":"norevoke-)" + name_ + R"(","app_key":")" +
                             name_ + R"("})");
  secrets_.push_back("norevoke-" + name_);
  result out = kvdbx({"logout"});
  EXPECT_EQ(out.status, 3) << out.err;
  EXPECT_EQ(out.err.rfind("the login is alive (the service renewed it during the logout) but was "
                          "not revoked: the settings file is kept; run kvdbx logout again\n"
                          "kvdbx: invalid_access_token / unauthorized (auth)",
                          0),
            0u)
      << out.err;
  EXPECT_EQ(out.err.find("no longer accepted"), std::string::npos) << out.err;
  ASSERT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(member(settings(), "refresh_token"), "norevoke-" + name_);
  EXPECT_EQ(token_requests(), 1);
  // The login works.
  result ls = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(ls.status, 0) << ls.err;
}

// A login the service refused already is as good as revoked: logout removes its file.
TEST_F(CliLogin, LogoutOfADeadLoginRemovesTheFile) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  spill(settings_path(), R"({"access_token":"expired-)" + name_ + R"(","refresh_token":"revoked-)" +
                             name_ + R"(","app_key":")" + name_ + R"("})");
  result out = kvdbx({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "the service no longer accepted the login (revoked or expired already)\n"
                     "removed " + settings_path() + "\n");
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(CliLogin, WrongCodeChangesNothing) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  spill(settings_path(), R"({"access_token":"an-earlier-login","Path":"/x"})");
  result r = login(name_, "not-a-code");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("kvdbx: login invalid_grant: the code was refused, log in again "
                       "(auth_expired): code doesn't exist or has expired\n"
                       "hint: the access token has expired: run kvdbx login"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(settings(), R"({"access_token":"an-earlier-login","Path":"/x"})");
}

// A login checks its settings file before it shows the authorize address, so that no code is
// spent on tokens it could not keep: a file that holds no settings document is not replaced by
// one, and no file can be made below a regular file.
TEST_F(CliLogin, LoginChecksItsFileBeforeItSpendsTheCode) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  spill(settings_path(), "my notes, not JSON\n");
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{}, "'" + settings_path() + "' does not hold a settings document (a JSON object), and a "
           "login does not replace it: give another --settings FILE, or move that file away"},
      {{"--settings", settings_path() + "/inner.json"},
       "'" + settings_path() + "' is not a directory, so no settings file can be made below it"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    result r = login(name_, "", c.args);
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(r.err, "kvdbx: " + c.why + "; nothing was sent (bad_config)\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(token_requests(), 0) << "no code was exchanged";
  EXPECT_EQ(settings(), "my notes, not JSON\n");
}

// A file that can no longer take the login when the code has been exchanged (here it was
// overwritten with notes meanwhile) is left as it is, and the login is kept in a new file beside
// it, which a later run can use.
TEST_F(CliLogin, ALoginItsFileCannotTakeIsKeptBesideIt) {
  // A place not named after the test, whose name the minted tokens carry: the output filter
  // would blank the part of a path that repeats one.
  const std::string folder = ::testing::TempDir() + "/kvdbx_beside_" + std::to_string(getpid());
  const std::string place = folder + "/settings.json";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  spill(place, R"({"Path":"/Documents"})");
  result r = login(name_, "", {"--settings", place},
                   [&] { spill(place, "my notes, not JSON\n"); });
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_EQ(slurp(place), "my notes, not JSON\n");
  const std::string said = "kvdbx: the login worked, but its settings could not be written ('" +
                           place +
                           "' does not hold a settings document (a JSON object)); they are "
                           "kept in '";
  const std::size_t at = r.err.find(said);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::size_t from = at + said.size();
  const std::string kept = r.err.substr(from, r.err.find('\'', from) - from);
  EXPECT_NE(r.err.find("' instead: move that file to '" + place +
                       "', or give it with --settings (bad_config)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(kept.rfind(place + ".login-", 0), 0u) << kept;
  EXPECT_EQ(mode_of(kept), 0600u);
  const std::string text = slurp(kept);
  secrets_.push_back(member(text, "access_token"));
  secrets_.push_back(member(text, "refresh_token"));
  EXPECT_EQ(member(text, "app_key"), name_);
  result check = kvdbx({"--settings", kept, "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ok\nname: Kelda Varon\nemail: kelda@example.com\nteam space: no\n");
  EXPECT_EQ(token_requests(), 1) << "the kept login is live: no refresh";
  std::filesystem::remove_all(folder);
}

// Two runs of one login: while a run that renewed its token waits for the settings lock (held
// by the test, as another kvdbx would), another login replaces the file, or a logout removes
// it. The run leaves the file as the other one left it, and says so.
TEST_F(CliLogin, WriteBackLeavesALoginOrALogoutMadeMeanwhile) {
  const std::string other = ::testing::TempDir() + "/kvdbx_other_" + std::to_string(getpid());
  ASSERT_EQ(login(name_, "", {"--settings", other}).status, 0);
  const std::string other_login = slurp(other);
  secrets_.push_back(member(other_login, "access_token"));
  secrets_.push_back(member(other_login, "refresh_token"));
  std::filesystem::remove(other);
  for (const bool logout : {false, true}) {
    SCOPED_TRACE(logout ? "a logout" : "another login");
    // The login's token answers one request (its own account request): the run renews it.
    ASSERT_EQ(login(name_ + "~uses=1,rotate").status, 0);
    remember_tokens();
    settings_lock_holder lock(settings_path());
    ASSERT_TRUE(lock.held());
    child run(args({"ls", "/Documents"}), env());
    ASSERT_TRUE(kvdbx_e2e::wait_until([&] {
      return run.err_so_far().find(kWaitingForTheLock) != std::string::npos || run.exited();
    }));
    ASSERT_FALSE(run.exited()) << run.err_so_far();
    if (logout) {
      std::filesystem::remove(settings_path());
    } else {
      spill(settings_path() + ".new", other_login);
      std::filesystem::rename(settings_path() + ".new", settings_path());
    }
    lock.release();
    results_.push_back(run.finish());
    const result &r = results_.back();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("report.pdf\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("' no longer holds the login this run started from (another kvdbx "
                         "logged in or out meanwhile): it is left as it is"),
              std::string::npos)
        << r.err;
    if (logout) {
      EXPECT_FALSE(std::filesystem::exists(settings_path())) << "not written again";
    } else {
      EXPECT_EQ(settings(), other_login);
      result check = kvdbx({"check"});
      EXPECT_EQ(check.status, 0) << check.err;
    }
  }
}

// A watch whose first request renewed the login (the service rotates its refresh token) stores
// the new one at once: a run beside it, and a run after it is killed, find a live login.
TEST_F(CliLogin, AWatchStoresItsRenewedLoginAtOnce) {
  ASSERT_EQ(login(name_ + "~uses=1,rotate").status, 0);
  remember_tokens();
  const std::string first_refresh = member(settings(), "refresh_token");
  const std::string notify =
      "https://127.0.0.1:" + std::to_string(kvdbx_e2e::find_local_service().notify_port);
  child watch(args({"watch", "/Documents"}), env({{"KVDBX_NOTIFY_ORIGIN", notify}}));
  ASSERT_TRUE(kvdbx_e2e::wait_until([&] {
    return watch.err_so_far().find("Ctrl-C stops") != std::string::npos || watch.exited();
  }));
  ASSERT_FALSE(watch.exited()) << watch.err_so_far();
  EXPECT_EQ(token_requests(), 2) << "the exchange and the watch's refresh";
  remember_tokens();
  EXPECT_NE(member(settings(), "refresh_token"), first_refresh) << "stored while it watches";
  result beside = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  kill(watch.pid(), SIGKILL);
  results_.push_back(watch.finish());
  EXPECT_EQ(results_.back().status, 128 + SIGKILL);
  result after = kvdbx({"check"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(token_requests(), 2) << "neither run needed a refresh";
}

// put -R's transfers run on sessions of their own: each that renews the login writes it back
// as any run does, under the lock and only over the login the run started from, so that none
// takes another transfer's write for another run's, and the file ends with a live login.
TEST_F(CliLogin, TreeTransfersKeepTheirRenewedLogins) {
  ASSERT_EQ(login(name_ + "~uses=2").status, 0);
  remember_tokens();
  const std::string refresh = member(settings(), "refresh_token");
  const std::string access = member(settings(), "access_token");
  const std::filesystem::path tree = config_ + "-tree";
  std::filesystem::create_directories(tree);
  for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    std::ofstream(tree / name, std::ios::binary) << name;
  const std::string remote = "/live/rt" + std::to_string(getpid());
  result r = kvdbx({"put", "-R", tree.string(), remote, "--transfers", "2"});
  std::filesystem::remove_all(tree);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 copied, 0 skipped, 0 failed\n");
  EXPECT_EQ(r.err.find("no longer holds"), std::string::npos) << r.err;
  EXPECT_GE(token_requests(), 2) << "the transfers renewed the login";
  remember_tokens();
  EXPECT_EQ(member(settings(), "refresh_token"), refresh);
  EXPECT_NE(member(settings(), "access_token"), access) << "a renewed access token is stored";
  const int before = token_requests();
  result after = kvdbx({"check"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(token_requests(), before) << "the stored login is live";
}

// A busy token endpoint is the service's failure: the tool retries it like any other request,
// and when the retries run out it says so, not that the login failed.
TEST_F(CliLogin, BusyTokenEndpointIsRetriedAndNotAnAuthFailure) {
  struct Case {
    std::string plan;
    std::string announced;
  };
  const Case logins[] = {{"1:503,retry=0", "token endpoint: HTTP 503; waiting"},
                         {"1:429,retry=0", "rate limited; waiting 0 s (attempt 1 of 5)"}};
  for (const Case &c : logins) {
    SCOPED_TRACE(c.plan);
    result r = login(name_ + "~" + c.plan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.announced), std::string::npos) << r.err;
    remember_tokens();
  }
  struct Refresh {
    std::string plan;
    int status;
    std::string line;
  };
  const Refresh refreshes[] = {
      {"refresh:503", 6,
       "kvdbx: token endpoint: HTTP 503 (transport)\nhint: the service failed to answer"},
      {"refresh:429,retry=0", 5,
       "kvdbx: token endpoint: rate limited; retry after 0s (rate_limited): too_many_requests/\n"
       "hint: the service asks for fewer requests"},
  };
  for (const Refresh &c : refreshes) {
    SCOPED_TRACE(c.plan);
    const std::string doc = R"({"access_token":"expired-)" + name_ + R"(","refresh_token":")" +
                            name_ + R"(-refresh","app_key":")" + name_ + "~" + c.plan + R"("})";
    spill(settings_path(), doc);
    const int before = token_requests();
    result r = kvdbx({"--retries", "2", "ls", "/Documents"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kvdbx login"), std::string::npos) << r.err;
    EXPECT_EQ(token_requests(), before + 3) << "one refresh for each of the three attempts";
    EXPECT_EQ(settings(), doc);
  }
}

TEST_F(CliLogin, MissingScopeSendsNoRefresh) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  const std::string doc = R"({"access_token":"noscope-)" + name_ + R"(","refresh_token":")" +
                          name_ + R"(-refresh","app_key":")" + name_ + R"("})";
  spill(settings_path(), doc);
  result r = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("kvdbx: missing scope files.metadata.read (auth): "
                        "missing_scope/files.metadata.read\nhint: the app lacks the permission "
                        "named above",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("run kvdbx login again"), std::string::npos);
  EXPECT_EQ(token_requests(), 0);
  EXPECT_EQ(settings(), doc);
}

// A token the service issued that holds a line break cannot go into the request's header: the
// hint says that the login is unusable, not that the network is down.
TEST_F(CliLogin, ATokenWithALineBreakIsAnUnusableLoginNotANetworkFault) {
  std::filesystem::create_directories(config_ + "/kvdbx");
  // The refresh renews the token as "fresh-" and the refresh token: a line break included.
  spill(settings_path(), R"({"access_token":"expired-)" + name_ + R"(","refresh_token":")" +
                             name_ + R"(-line\r\nbreak","app_key":")" + name_ + R"("})");
  secrets_.push_back(name_ + "-line\r\nbreak");
  result r = kvdbx({"ls", "/Documents"});
  EXPECT_EQ(r.status, 8);
  EXPECT_NE(r.err.find("kvdbx: access_token holds a control character, which a header cannot "
                       "carry (invalid_arg)\n"
                       "hint: the access token holds a line break (or another control "
                       "character), which no request can carry: the login is unusable; run "
                       "kvdbx login again\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("check the network"), std::string::npos) << r.err;
  EXPECT_EQ(token_requests(), 1);
}

// Renewed credentials go back to the file they came from, its other members kept; credentials
// from the environment are never written anywhere.
TEST_F(CliLogin, RenewalsGoBackToTheirFileOnly) {
  const std::string other = config_ + "-other.json";
  std::filesystem::create_directories(config_);
  spill(other, R"({"Path":"/Documents","access_token":"expired-)" + name_ +
                   R"(","refresh_token":")" + name_ + R"(-refresh","app_key":")" + name_ +
                   R"("})");
  result r = kvdbx({"--settings", other, "ls", "/Documents"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(other), R"({"Path":"/Documents","access_token":"fresh-)" + name_ +
                              R"(-refresh","refresh_token":")" + name_ +
                              R"(-refresh","app_key":")" + name_ + R"(","expires_in":14400})" +
                              "\n");
  EXPECT_EQ(mode_of(other), 0600u);
  std::filesystem::remove(other);

  result from_env = kvdbx({"ls", "/Documents"}, {{"KVDBX_ACCESS_TOKEN", "expired-" + name_},
                                                 {"KVDBX_REFRESH_TOKEN", name_ + "-refresh"},
                                                 {"KVDBX_APP_KEY", name_}});
  EXPECT_EQ(from_env.status, 0) << from_env.err;
  EXPECT_EQ(token_requests(), 2);
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  secrets_.push_back("fresh-" + name_ + "-refresh");
}

}  // namespace
