// Reporting: the hint that says what to do about the common failures, the exit statuses, and
// the blanking of known credentials.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_filter.h"
#include "tool_report.h"

namespace {

using kvdbx_cli::failure_info;

failure_info with(const char *summary, int http_status,
                  int failure_class = KVDBX_FAILURE_PERMANENT, bool token_unsendable = false) {
  failure_info f;
  f.summary = summary;
  f.http_status = http_status;
  f.failure_class = failure_class;
  f.token_unsendable = token_unsendable;
  return f;
}

// A failure whose reply named a reason (KVDBX_REASON_*), as the failure record gives it.
failure_info named(int reason, const char *summary, int http_status) {
  failure_info f = with(summary, http_status);
  f.reason = reason;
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
      {"missing scope", KVDBX_AUTH,
       named(KVDBX_REASON_MISSING_SCOPE, "missing_scope/files.content.read", 401),
       "the app lacks the permission named above"},
      // The reason decides, never the summary's words.
      {"a summary that reads as a missing scope", KVDBX_AUTH,
       with("missing_scope/files.content.read", 401),
       "the service did not accept the access token"},
      {"a missing scope under another summary", KVDBX_AUTH,
       named(KVDBX_REASON_MISSING_SCOPE, "", 401), "the app lacks the permission named above"},
      {"busy token endpoint", KVDBX_TRANSPORT, with("", 503), "the service failed to answer"},
      {"not found", KVDBX_NOT_FOUND, with("path/not_found/..", 409), "nothing is at that path"},
      {"not a folder", KVDBX_BAD_REQUEST,
       named(KVDBX_REASON_NOT_FOLDER, "path/not_folder/.", 409),
       "a part of that path is a file, not a folder"},
      {"a summary that reads as not a folder", KVDBX_BAD_REQUEST, with("path/not_folder/.", 409),
       ""},
      {"other conflict", KVDBX_BAD_REQUEST, named(KVDBX_REASON_NOT_FILE, "path/not_file/", 409),
       ""},
      {"bad request", KVDBX_BAD_REQUEST, with("", 400), ""},
      {"rate limited", KVDBX_RATE_LIMITED, with("too_many_requests/", 429),
       "the service asks for fewer requests"},
      {"no connection", KVDBX_TRANSPORT, with("", 0, KVDBX_FAILURE_TRANSIENT),
       "no connection to the service"},
      {"time-out", KVDBX_TRANSPORT, with("", 0, KVDBX_FAILURE_TIMEOUT),
       "no connection to the service"},
      {"transport that gives no class", KVDBX_TRANSPORT, with("", 0, KVDBX_FAILURE_UNCLASSIFIED),
       "no connection to the service"},
      // Failed exchanges that trying again cannot mend: no network to check.
      {"token that no header carries", KVDBX_TRANSPORT, with("", 0, KVDBX_FAILURE_PERMANENT, true),
       "the access token holds a line break (or another control character), which no request "
       "can carry: the login is unusable; run kvdbx login again"},
      {"token the library puts into no header, after a renewal", KVDBX_INVALID_ARG,
       with("", 200, KVDBX_FAILURE_PERMANENT, true), "the access token holds a line break"},
      {"another argument refused", KVDBX_INVALID_ARG, with("", 0, KVDBX_FAILURE_PERMANENT), ""},
      {"certificate refused", KVDBX_TRANSPORT, with("", 0, KVDBX_FAILURE_PERMANENT),
       "the request could not be sent as it is"},
      {"such a token, but a connection that may pass", KVDBX_TRANSPORT,
       with("", 0, KVDBX_FAILURE_TRANSIENT, true), "no connection to the service"},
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

// Decided on the code, the HTTP status, the failure's reason and whether the login could be
// renewed; the messages and summaries are there to read the table by, and are not looked at.
TEST(Logout, OnlyARefusedLoginCountsAsRevoked) {
  const struct {
    int code;
    const char *message;
    int http_status;
    const char *summary;
    bool renewable;
    bool refused;
    int reason = KVDBX_REASON_NONE;
  } cases[] = {
      {KVDBX_AUTH_EXPIRED, "expired_access_token", 401, "expired_access_token/", false, true},
      {KVDBX_AUTH_EXPIRED, "refresh invalid_grant: the login must be renewed", 400, "", true,
       true},
      {KVDBX_AUTH, "invalid_access_token / unauthorized", 401, "invalid_access_token/", false,
       true},
      {KVDBX_AUTH, "invalid authorization (400 text/plain)", 400, "", false, true},
      // The refresh token may be alive at the service: the file must stay.
      {KVDBX_AUTH, "refresh failed HTTP 403", 403, "", true, false},
      {KVDBX_AUTH, "refresh failed HTTP 400", 400, "", true, false},
      {KVDBX_AUTH, "missing scope account_info.read", 401, "missing_scope/account_info.read",
       false, false, KVDBX_REASON_MISSING_SCOPE},
      // The reason decides, not the summary's words (nor the message's).
      {KVDBX_AUTH, "missing scope account_info.read", 401, "missing_scope/account_info.read",
       false, true},
      {KVDBX_AUTH, "invalid_access_token / unauthorized", 401, "", false, false,
       KVDBX_REASON_MISSING_SCOPE},
      // A refused access token with refresh credentials: the refresh failed for another reason
      // or was not tried (a form too long for it), or the request was refused after a renewal.
      {KVDBX_AUTH, "invalid_access_token / unauthorized", 401, "invalid_access_token/", true,
       false},
      {KVDBX_AUTH_EXPIRED, "expired_access_token", 401, "expired_access_token/", true, false},
      // A refusal that is not the service's word on the token: a proxy's 403, no reply at all.
      {KVDBX_AUTH, "invalid_access_token / unauthorized", 403, "", false, false},
      {KVDBX_AUTH, "invalid_access_token / unauthorized", 0, "", false, false},
      {KVDBX_TRANSPORT, "HTTP 503", 503, "", false, false},
      {KVDBX_RATE_LIMITED, "rate limited; retry after 60s", 429, "", true, false},
  };
  for (const auto &c : cases) {
    failure_info f;
    f.code = c.code;
    f.message = c.message;
    f.http_status = c.http_status;
    f.summary = c.summary;
    f.reason = c.reason;
    EXPECT_EQ(c.refused, kvdbx_cli::login_refused(f, c.renewable))
        << c.message << " " << c.http_status << (c.renewable ? " renewable" : "");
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
      {KVDBX_BAD_CONFIG, 8},  {KVDBX_CONFLICT, 10},   {99, 1},
      {-1, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(kvdbx_cli::exit_for_code(c.code), c.status) << c.code;
}

TEST(Redact, KnownCredentialsAreBlankedEverywhereInAText) {
  kvdbx_cli::add_secret("abc");  // shorter than 4 bytes: only as a word of its own
  kvdbx_cli::add_secret("sl.secret-token");
  EXPECT_EQ(
      kvdbx_cli::redact("a sl.secret-token b sl.secret-tokensl.secret-token (abc) xabcx abc"),
      "a [redacted] b [redacted][redacted] ([redacted]) xabcx [redacted]");
}

// Every form of a known credential that a service or a library message could echo is blanked.
TEST(Redact, EveryFormOfACredentialIsBlanked) {
  const std::string token = "sl.B+Mixed/Case_Token-0123456789xyz";
  kvdbx_cli::add_secret(token);
  const struct {
    const char *what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"as it is", "a " + token + " b", "a [redacted] b"},
      {"percent-encoded", "x=sl.B%2BMixed%2FCase_Token-0123456789xyz&", "x=[redacted]&"},
      {"percent-encoded, lower-case digits", "sl.B%2bMixed%2fCase_Token-0123456789xyz",
       "[redacted]"},
      {"every byte percent-encoded",
       "%73%6C%2E%42%2B%4D%69%78%65%64%2F%43%61%73%65%5F%54%6F%6B%65%6E%2D%30%31%32%33%34%35%36"
       "%37%38%39%78%79%7A",
       "[redacted]"},
      {"as the authorization value", "Bearer%20sl.B%2BMixed%2FCase_Token-0123456789xyz",
       "Bearer%20[redacted]"},
      {"lower-cased", "sl.b+mixed/case_token-0123456789xyz.", "[redacted]."},
      {"upper-cased", "SL.B+MIXED/CASE_TOKEN-0123456789XYZ", "[redacted]"},
      {"JSON-escaped", "\"sl.B+Mixed\\/Case_Token-0123456789\\u0078yz\"", "\"[redacted]\""},
      {"less its last characters", "sl.B+Mixed/Case_Token-01234", "[redacted]"},
      {"a piece from its middle", "(Case_Token-0123456)", "([redacted])"},
      {"too short a piece to tell", "Case_Token-01", "Case_Token-01"},
      {"other text", "path/not_found/..", "path/not_found/.."},
  };
  for (const auto &c : cases) EXPECT_EQ(kvdbx_cli::redact(c.text), c.shown) << c.what;
}

// The filter of a text given in pieces, cut at `cuts` (offsets in increasing order).
std::string filtered_in_pieces(const std::string &text, const std::vector<std::size_t> &cuts,
                               kvdbx_cli::output_filter::form form) {
  kvdbx_cli::output_filter f(form);
  std::string out;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    f.feed(std::string_view(text).substr(at, cut - at), out);
    at = cut;
  }
  f.feed(std::string_view(text).substr(at), out);
  f.finish(out);
  return out;
}

// A credential, an escape or a character cut by the end of a piece (a page of a listing, a
// chunk of output) is blanked or kept as in the whole text: cut once anywhere, and cut before
// every byte. Credentials shorter than the filter's window of 16 bytes are found too.
TEST(Redact, ACredentialCutBetweenPiecesIsBlankedAsInOnePiece) {
  kvdbx_cli::add_secret("sl.Piece-Token/0123456789-abcdefgh");
  kvdbx_cli::add_secret("Ab+cd");  // shorter than the window
  kvdbx_cli::add_secret("ShortTok3n");
  kvdbx_cli::add_secret("q7w");  // shorter than 4 bytes: a word of its own
  const struct {
    const char *what;
    std::string text;
    std::string shown;  // redact() of the whole text
  } cases[] = {
      {"long, as it is", "x sl.Piece-Token/0123456789-abcdefgh y", "x [redacted] y"},
      {"long, percent-encoded", "a=sl.Piece-Token%2F0123456789-ABCDEFGH&b",
       "a=[redacted]&b"},
      {"long, JSON-escaped", R"({"n":"sl.Piece-Token\/0123456789-abcdefgh"})",
       R"({"n":"[redacted]"})"},
      {"a piece of the long one", "[Token/0123456789-a]", "[[redacted]]"},
      {"short, as it is", "Ab+cd and ab+CD", "[redacted] and [redacted]"},
      {"short, percent-encoded", "Ab%2bcd", "[redacted]"},
      {"short, JSON-escaped", "\\u0041b+cd", "[redacted]"},
      {"short, percent-encoded twice", "Ab%252Bcd", "[redacted]"},
      {"short, JSON-escaped and percent-encoded", "%5Cu0041b+cd", "[redacted]"},
      {"tiny, as a word", "key q7w! and q%37w", "key [redacted]! and [redacted]"},
      {"tiny, inside a word", "xq7wx q7w-", "xq7wx q7w-"},
      {"short, twice in a row", "ShortTok3nshorttok3n!", "[redacted][redacted]!"},
      {"short, cut short", "ShortTok3", "ShortTok3"},
      {"a character of more than one byte", "caf\xc3\xa9 \xf0\x9f\x8e\x89 \x1b[2J",
       "caf\xc3\xa9 \xf0\x9f\x8e\x89 \x1b[2J"},
      {"escapes that are not credentials", "%4 %zz \\u00 \\x %", "%4 %zz \\u00 \\x %"},
  };
  using form = kvdbx_cli::output_filter::form;
  for (const auto &c : cases) {
    ASSERT_EQ(kvdbx_cli::redact(c.text), c.shown) << c.what;
    const std::string json = kvdbx_cli::json_printable(c.shown);
    const std::string text = kvdbx_cli::printable(c.shown);
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      every.push_back(cut);
      EXPECT_EQ(filtered_in_pieces(c.text, {cut}, form::none), c.shown) << c.what << " " << cut;
      EXPECT_EQ(filtered_in_pieces(c.text, {cut}, form::json), json) << c.what << " " << cut;
      EXPECT_EQ(filtered_in_pieces(c.text, {cut}, form::text), text) << c.what << " " << cut;
    }
    EXPECT_EQ(filtered_in_pieces(c.text, every, form::json), json) << c.what;
    EXPECT_EQ(filtered_in_pieces(c.text, every, form::text), text) << c.what;
  }
}

// What the filter holds back between pieces stays small however long the text: it writes all
// but the last few bytes of each piece, and nothing of a credential.
TEST(Redact, APieceIsWrittenAllButItsLastBytes) {
  kvdbx_cli::add_secret("sl.Held-Back-Token-0123456789");
  kvdbx_cli::output_filter f(kvdbx_cli::output_filter::form::json);
  std::string out;
  const std::string item = R"({"name":"a file name of some length.txt","size":12345},)";
  for (int i = 0; i < 1000; ++i) {
    out.clear();
    f.feed(item, out);
    EXPECT_GE(out.size() + 16 * 6, item.size()) << i;
  }
  out.clear();
  f.feed("sl.Held-Back-Token-0123456789", out);
  f.feed("]}", out);
  f.finish(out);
  EXPECT_EQ(out.find("Held-Back"), std::string::npos) << out;
  EXPECT_NE(out.find("[redacted]]}"), std::string::npos) << out;
}

// The output filter: no character that moves the cursor, talks to the terminal, breaks a line
// or reorders what follows reaches it, as text or inside a JSON document.
TEST(OutputFilter, HiddenControlsNeverReachTheTerminal) {
  const struct {
    const char *what;
    std::string text;
    std::string printable;
    std::string json;
  } cases[] = {
      {"plain", "Résumé 日本語 🎉", "Résumé 日本語 🎉", "Résumé 日本語 🎉"},
      {"OSC 52", "a\x1b]52;c;ZXZpbA==\x07" "b", "a?]52;c;ZXZpbA==?b",
       "a\\u001b]52;c;ZXZpbA==\\u0007b"},
      {"clear screen", "\x1b[2J", "?[2J", "\\u001b[2J"},
      {"DEL and C1", "\x7f\xc2\x9b", "??", "\\u007f\\u009b"},
      {"Arabic letter mark", "a\xd8\x9c", "a?", "a\\u061c"},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f", "??",
       "\\u200e\\u200f"},
      {"right-to-left override", "\xe2\x80\xaetxt", "?txt", "\\u202etxt"},
      {"isolate", "\xe2\x81\xa6", "?", "\\u2066"},
      {"tag characters", "\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "??",
       "\\udb40\\udc01\\udb40\\udc7f"},
      {"line separator", "\xe2\x80\xa8", "?", "\\u2028"},
      {"a byte that is not UTF-8", "caf\xe9", "caf?", "caf\\ufffd"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(kvdbx_cli::printable(c.text), c.printable) << c.what;
    EXPECT_EQ(kvdbx_cli::json_printable(c.text), c.json) << c.what;
    EXPECT_EQ(kvdbx_cli::show(c.text), c.printable) << c.what;
    EXPECT_EQ(kvdbx_cli::or_dash(c.text), c.printable) << c.what;
  }
  EXPECT_EQ(kvdbx_cli::or_dash(""), "-") << "a missing value";
}

}  // namespace
