// Reporting: the hint that says what to do about the common failures, the exit statuses, and
// the blanking of known credentials.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvdbx.h"
#include "tool_report.h"

namespace {

using kvdbx_cli::failure_info;

failure_info with(const char *summary, int http_status) {
  failure_info f;
  f.summary = summary;
  f.http_status = http_status;
  return f;
}

TEST(Advice, CommonFailuresSayWhatToDo) {
  const struct {
    const char *what;
    int code;
    failure_info last;
    const char *begins;  // "" for no advice
  } cases[] = {
      {"rejected token", KVDBX_AUTH, with("invalid_access_token/", 401),
       "the service did not accept the access token"},
      {"expired token", KVDBX_AUTH_EXPIRED, with("expired_access_token/", 401),
       "the access token has expired"},
      {"missing scope", KVDBX_AUTH, with("missing_scope/files.content.read", 401),
       "the app lacks the permission named above"},
      {"busy token endpoint", KVDBX_TRANSPORT, with("", 503), "the service failed to answer"},
      {"not found", KVDBX_NOT_FOUND, with("path/not_found/..", 409), "nothing is at that path"},
      {"not a folder", KVDBX_BAD_REQUEST, with("path/not_folder/.", 409),
       "a part of that path is a file, not a folder"},
      {"other conflict", KVDBX_BAD_REQUEST, with("path/not_file/", 409), ""},
      {"bad request", KVDBX_BAD_REQUEST, with("", 400), ""},
      {"rate limited", KVDBX_RATE_LIMITED, with("too_many_requests/", 429),
       "the service asks for fewer requests"},
      {"no connection", KVDBX_TRANSPORT, with("", 0), "no connection to the service"},
      {"server error", KVDBX_TRANSPORT, with("", 503), "the service failed to answer"},
      {"protocol", KVDBX_PROTOCOL, with("", 200), ""},
      {"configuration", KVDBX_BAD_CONFIG, with("", 0), ""},
  };
  for (const auto &c : cases) {
    const std::string_view advice = kvdbx_cli::advice_for(c.code, c.last);
    // Every failure of the credentials says what mends it.
    if (c.code == KVDBX_AUTH || c.code == KVDBX_AUTH_EXPIRED) {
      EXPECT_NE(advice.find("run kvdbx login"), std::string_view::npos) << c.what;
    }
    if (*c.begins == '\0') {
      EXPECT_EQ(advice, "") << c.what;
    } else {
      EXPECT_EQ(advice.substr(0, std::string_view(c.begins).size()), c.begins) << c.what;
    }
  }
}

TEST(ExitStatus, EachCodeHasItsClass) {
  const struct {
    int code;
    int status;
  } cases[] = {
      {KVDBX_OK, 0},          {KVDBX_AUTH, 3},        {KVDBX_AUTH_EXPIRED, 3},
      {KVDBX_NOT_FOUND, 4},   {KVDBX_RATE_LIMITED, 5}, {KVDBX_TRANSPORT, 6},
      {KVDBX_BAD_REQUEST, 7}, {KVDBX_UNSUPPORTED, 7}, {KVDBX_CANCELLED, 7},
      {KVDBX_PROTOCOL, 7},    {KVDBX_OOM, 9},         {KVDBX_INVALID_ARG, 8},
      {KVDBX_BAD_CONFIG, 8},  {99, 1},                {-1, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(kvdbx_cli::exit_for_code(c.code), c.status) << c.code;
}

TEST(Redact, KnownCredentialsAreBlankedEverywhereInAText) {
  kvdbx_cli::add_secret("abc");  // too short to be taken
  kvdbx_cli::add_secret("sl.secret-token");
  EXPECT_EQ(kvdbx_cli::redact("a sl.secret-token b sl.secret-tokensl.secret-token abc"),
            "a [redacted] b [redacted][redacted] abc");
}

}  // namespace
