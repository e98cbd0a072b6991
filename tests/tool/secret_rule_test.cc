// The library's redaction and the tool's output filter find a credential by one rule
// (src/shared/kvdbx_secret_match.h): one table of texts, each put to both, through their public
// faces (the library withholds an error summary that may hold its token, the tool blanks what
// it knows), which must agree with the table and so with each other.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <string>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "tool_filter.h"

namespace {

// Whether the library withholds `text` as the service's error summary of a client whose access
// token is `secret`.
bool library_withholds(const std::string &secret, const std::string &text) {
  // The fixture document: a stat answered 409 with the text as its summary.
  yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *reply = yyjson_mut_obj(doc);
  yyjson_mut_doc_set_root(doc, reply);
  yyjson_mut_obj_add_strncpy(doc, reply, "error_summary", text.data(), text.size());
  yyjson_mut_val *error = yyjson_mut_obj_add_obj(doc, reply, "error");
  yyjson_mut_obj_add_str(doc, error, ".tag", "other");
  char *body = yyjson_mut_write(doc, 0, nullptr);
  yyjson_mut_val *fixtures = yyjson_mut_arr(doc);
  yyjson_mut_doc_set_root(doc, fixtures);
  yyjson_mut_val *fixture = yyjson_mut_arr_add_obj(doc, fixtures);
  yyjson_mut_obj_add_str(doc, fixture, "match", "/2/files/get_metadata");
  yyjson_mut_obj_add_int(doc, fixture, "status", 409);
  yyjson_mut_obj_add_str(doc, fixture, "body", body);
  char *document = yyjson_mut_write(doc, 0, nullptr);

  kvdbx_fake *fake = kvdbx_fake_new();
  kvdbx_client *c = kvdbx_client_new();
  EXPECT_EQ(0, kvdbx_fake_set(fake, document));
  kelvaron_io io{};
  kvdbx_fake_transport(fake, &io);
  kvdbx_client_set_io(c, &io);
  kvdbx_client_set_token(c, secret.c_str());
  EXPECT_GT(0, kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
  const std::string summary = kvdbx_client_last_error_summary(c);
  kvdbx_client_free(c);
  kvdbx_fake_free(fake);
  free(document);
  free(body);
  yyjson_mut_doc_free(doc);
  // Passed on unchanged, or withheld whole.
  EXPECT_TRUE(summary.empty() || summary == text) << summary;
  return summary.empty();
}

// Whether the tool's filter blanks any of `text`, once it knows `secret`.
bool tool_withholds(const std::string &secret, const std::string &text) {
  kvdbx_cli::add_secret(secret);
  return kvdbx_cli::redact(text) != text;
}

TEST(SecretRule, TheLibraryAndTheToolAgree) {
  // Three credentials: one of the window's length and more, one shorter, one shorter than 4.
  const std::string kLong = "Agree-Token_0123456789xyzQ";
  const std::string kShort = "Sh0rtCred";
  const std::string kTiny = "k9z";
  const struct {
    const char *what;
    const std::string &secret;
    std::string text;
    bool withheld;
  } cases[] = {
      {"long, as it is", kLong, "path/" + kLong + "/x", true},
      {"long, percent-encoded once", kLong, "a=Agree-Token%5F0123456789xyzQ&b", true},
      {"long, percent-encoded twice", kLong, "a=Agree-Token%255F0123456789xyzQ&b", true},
      {"long, \\u00XX-escaped", kLong, "\"Agree-Token\\u005F0123456789xyzQ\"", true},
      {"long, \\u00XX-escaped and percent-encoded", kLong, "Agree-Token%5Cu005F0123456789xyzQ",
       true},
      {"long, in another case", kLong, "AGREE-TOKEN_0123456789XYZQ", true},
      {"a run of 16 of the long one", kLong, "(Token_0123456789x)", true},
      {"a run of 15 of the long one", kLong, "(Token_012345678)", false},
      {"short, as a word", kShort, "user Sh0rtCred denied", true},
      {"short, inside a word", kShort, "xSh0rtCredx", true},
      {"short, percent-encoded", kShort, "Sh0rt%43red", true},
      {"short, in another case", kShort, "SH0RTCRED", true},
      {"short, cut short", kShort, "Sh0rtCre", false},
      {"tiny, as a word", kTiny, "key k9z used", true},
      {"tiny, inside a word", kTiny, "ak9zb", false},
      {"tiny, percent-encoded, as a word", kTiny, "key=k%39z&", true},
      {"tiny, percent-encoded twice, as a word", kTiny, "key=k%2539z&", true},
      {"tiny, \\u00XX-escaped, at the end", kTiny, "key \\u006B9z", true},
      {"no credential", kLong, "path/not_found/..", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(library_withholds(c.secret, c.text), c.withheld) << "library: " << c.what;
    EXPECT_EQ(tool_withholds(c.secret, c.text), c.withheld) << "tool: " << c.what;
  }
}

}  // namespace
