// The command line: -h between help and human-readable sizes, the time options, and the
// settings that give a refresh token without the app key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_options.h"
#include "tool_settings_file.h"

namespace {

// The outcome of one command line. A status of -1 means that the words were accepted and opts
// holds the result; the refused lines in these tests give 2.
struct parsed {
  int status;
  kvdbx_cli::options opts;
};

// Takes args by value because the parser gets writable char pointers into these strings. The
// program name goes in first: inserting it after the pointers were collected could move the
// strings and leave the pointers dangling.
parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kvdbx");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  parsed p;
  p.status = kvdbx_cli::parse_command_line(static_cast<int>(argv.size()), argv.data(), p.opts);
  return p;
}

// What turns -h into sizes may be a path or another option, even one before the command: "--demo
// ls -h" sets human, while "ls -h" and "-h ls" set help. With stat, -h stays help even beside a
// path.
TEST(Options, DashHIsHelpExceptForLsWithSomethingElse) {
  const struct {
    std::vector<std::string> args;
    bool help;
    bool human;
  } cases[] = {
      {{"-h"}, true, false},
      {{"ls", "-h"}, true, false},  // as most tools read it
      {{"-h", "ls"}, true, false},
      {{"ls", "-h", "/"}, false, true},
      {{"ls", "/Photos", "-h"}, false, true},
      {{"ls", "-h", "-R"}, false, true},
      {{"--demo", "ls", "-h"}, false, true},
      {{"ls", "--human-readable"}, false, true},
      {{"stat", "-h"}, true, false},
      {{"stat", "/a", "-h"}, true, false},
      {{"check", "-h"}, true, false},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += "[" + a + "]";
    parsed p = parse(c.args);
    // Asking for help is no error and no early exit code: the status is -1 in every row, and only
    // opts.help tells.
    EXPECT_EQ(p.status, -1) << shown;
    EXPECT_EQ(p.opts.help, c.help) << shown;
    EXPECT_EQ(p.opts.human, c.human) << shown;
  }
}

TEST(Options, TimeoutAndStallAreSecondsInMilliseconds) {
  parsed p = parse({"--timeout", "1.5", "--stall=0.25", "get", "/a"});
  ASSERT_EQ(p.status, -1);
  EXPECT_EQ(p.opts.timeout_ms, 1500);
  EXPECT_EQ(p.opts.stall_ms, 250);
  // Zero stands for no --stall given, so a given "0" is refused below along with negative,
  // non-numeric, empty and too large values.
  EXPECT_EQ(parse({"get", "/a"}).opts.stall_ms, 0);
  for (const char *bad : {"0", "-1", "soon", "", "86401"}) {
    EXPECT_EQ(parse({"--stall", bad, "get", "/a"}).status, 2) << bad;
  }
}

TEST(Options, ContinueBelongsToGet) {
  for (const char *flag : {"--continue", "-c"}) {
    SCOPED_TRACE(flag);
    parsed p = parse({"get", flag, "/a"});
    EXPECT_EQ(p.status, -1);
    EXPECT_TRUE(p.opts.resume);
    EXPECT_EQ(parse({"ls", flag, "/a"}).status, 2);
  }
  EXPECT_FALSE(parse({"get", "/a"}).opts.resume);
}

// A row is lacking only when a non-empty refresh token comes without a usable app_key: absent,
// empty, not a string, or spelled in another case. Text that is empty or not an object has no
// token, so nothing is lacking.
TEST(Settings, RefreshTokenWithoutTheAppKeyIsNoticed) {
  const struct {
    const char *settings;
    bool lacking;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r"})", true},
      {R"({"access_token":"a","refresh_token":"r","app_key":""})", true},
      {R"({"access_token":"a","refresh_token":"r","app_key":7})", true},
      {R"({"access_token":"a","refresh_token":"r","App_Key":"k"})", true},
      {R"({"access_token":"a","refresh_token":"r","app_key":"k"})", false},
      {R"({"access_token":"a","refresh_token":"","app_key":""})", false},
      {R"({"access_token":"a"})", false},
      {R"({"access_token":"a","app_key":"k"})", false},
      {R"({"access_token":"a","refresh_token":null})", false},
      {R"([1])", false},
      {"", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvdbx_cli::read_settings_credentials(c.settings).refresh_without_app_key(),
              c.lacking)
        << c.settings;
  }
}

}  // namespace
