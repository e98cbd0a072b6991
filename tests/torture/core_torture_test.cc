// Allocation failures in the client core: the settings loader, the fixture loader, each request
// function, and the token refresh with its single repetition.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kvdbx_fake.h"
#include "service.h"
#include "test_replies.h"

namespace kvdbx_torture {
namespace {

using kvdbx_test::http;

// ---- Settings --------------------------------------------------------------------------------

class SettingsLoad : public Case {
 public:
  const char *name() const override { return "settings load"; }
  void setup() override { set_old_credentials(); }
  // Loads over the credentials that setup put into g_state, so check can tell a completed load
  // from a refused one. The result is only stored here, since what it means depends on how the
  // attempt went.
  void run() override { rc_ = kvdbx_load_settings(&g_state, kSettings, 1); }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met()) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ(0, check_loaded_credentials(true));
      EXPECT_EQ("before", le.message);
      return;
    }
    // Success does not promise a full set of credentials. A load that met a failure may still
    // return 0 with a field missing, so the missing fields are counted here instead of being
    // treated as an error.
    if (rc_ == 0) {
      // A copy that failed leaves its field absent; nothing is recorded.
      int absent = check_loaded_credentials(true);
      // One refused allocation can cost at most one field. When more than one may have been
      // refused, no upper limit is set here.
      if (a.single()) {
        EXPECT_LE(absent, 1);
      }
      EXPECT_EQ("before", le.message);
    } else {
      EXPECT_EQ(-1, rc_);
      check_refused_load(a, le);
    }
  }

 private:
  int rc_ = 0;
};

TEST(AllocationSweep, SettingsLoad) {
  SettingsLoad c;
  sweep(c);
}

// ---- Fixtures --------------------------------------------------------------------------------

class FixtureLoad : public Case {
 public:
  // Five elements, of which "5" and "{}" are not usable fixtures. The load has to pass over them
  // and still return 0, because an undisturbed run expects exactly three answers. The text is
  // built once, so every run parses the same document.
  FixtureLoad()
      : doc_(fixture_doc({fixture("/a", nullptr, 201, "A"), "5", fixture("/b", "bm", 202, "B"),
                          "{}", fixture("/c", nullptr, 203, "")})) {}
  const char *name() const override { return "fixture load"; }
  void setup() override {}
  void run() override { rc_ = kvdbx_fake_load(doc_.c_str()); }
  void check(const Attempt &a) override {
    // Which fixtures answer: the ones loaded, in load order.
    struct Probe {
      const char *url;
      int64_t status;
      const char *body;
    };
    // Must stay in the order of the fixtures in the constructor's document, because the prefix
    // test below compares positions.
    const Probe probes[] = {
        {"https://h/a", 201, "A"}, {"https://h/b", 202, "B"}, {"https://h/c", 203, ""}};
    kelvaron_io io;
    kvdbx_io_fake(&io);
    int answered = 0;
    bool prefix = true;
    for (const Probe &p : probes) {
      char *resp = nullptr;
      char *err = nullptr;
      int64_t status = 0;
      int rc = io.post(io.ctx, p.url, "bm", "application/json", &resp, &status, &err);
      // The text is tested for null before the comparison, because a probe without a matching
      // fixture may leave it unset. The status and body must match too, so an answer from the
      // wrong fixture does not count.
      bool ok = rc == 0 && status == p.status && resp && std::strcmp(resp, p.body) == 0;
      // Until a gap appears, the number answered so far equals the index of the current probe. If
      // /a answers, /b does not and /c does, then answered is 1 at index 2 and prefix turns false.
      if (ok && answered != &p - probes) prefix = false;
      answered += ok ? 1 : 0;
      io.free(io.ctx, resp);
      io.free(io.ctx, err);
    }
    EXPECT_TRUE(prefix) << "fixtures answer that were loaded after one that was not";
    // Read after the probes, so neither the load nor the fake's own posts may have recorded an
    // error.
    EXPECT_EQ("before", last_error().message);
    // A result of 0 means every fixture was loaded, even when a failure was met. Unlike the
    // settings, a fixture load has no partial success.
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ(3, answered);
    } else {
      // Unreadable text: nothing loaded; a copy or growth failure: the fixtures loaded before.
      EXPECT_EQ(-1, rc_);
      EXPECT_LT(answered, 3);
    }
  }
  // The fixture table is outside the shared state; releasing it must account for every block.
  void before_leak_check() override { kvdbx_fake_reset(); }

 private:
  std::string doc_;
  int rc_ = 0;
};

TEST(AllocationSweep, FixtureLoad) {
  FixtureLoad c;
  sweep(c);
}

// ---- Request functions -------------------------------------------------------------------------

enum class Request { kListFirst, kListContinue, kMetadata, kTempLink, kAccount };

// One case serves five requests. The switches in name, run, endpoint and body must agree for each
// enumerator, and a new one needs a branch in all four.
class RequestCase : public Case {
 public:
  explicit RequestCase(Request which) : which_(which) {}
  const char *name() const override {
    switch (which_) {
      case Request::kListFirst: return "kvdbx_rpc_list_folder first page";
      case Request::kListContinue: return "kvdbx_rpc_list_folder continue";
      case Request::kMetadata: return "kvdbx_rpc_get_metadata";
      case Request::kTempLink: return "kvdbx_rpc_get_temp_link";
      case Request::kAccount: return "kvdbx_rpc_get_current_account";
    }
    return "";
  }
  void setup() override {
    kvdbx_set_token("tok");
    script();
  }
  // A run uses up the queued reply and adds to the record, so a repetition needs a new transport.
  // The token is left as it is.
  void again() override { script(); }
  void run() override {
    reply_ = nullptr;
    // A value no reply carries. Since check expects either 200 or 0, a request function that
    // returns without writing the status is caught.
    status_ = -7;
    switch (which_) {
      case Request::kListFirst:
        rc_ = kvdbx_rpc_list_folder(&g_state, "/Music", nullptr, 2000, &reply_, &status_);
        break;
      case Request::kListContinue:
        // A cursor selects the continue endpoint. The empty path and the 0 limit do not appear in
        // the expected body, which is just {"cursor":"c1"}.
        rc_ = kvdbx_rpc_list_folder(&g_state, "", "c1", 0, &reply_, &status_);
        break;
      case Request::kMetadata: rc_ = kvdbx_rpc_get_metadata(&g_state, "/a.txt", &reply_, &status_); break;
      case Request::kTempLink: rc_ = kvdbx_rpc_get_temp_link(&g_state, "/a.txt", &reply_, &status_); break;
      case Request::kAccount: rc_ = kvdbx_rpc_get_current_account(&g_state, &reply_, &status_); break;
    }
  }
  void check(const Attempt &a) override {
    // Copied before the release below. The helper puts quotes around a text and gives <null> for a
    // null pointer, so an empty reply and a missing one stay distinct.
    std::string reply = text_or_null(reply_);
    std::free(reply_);  // the caller's in every case
    reply_ = nullptr;
    LastError le = last_error();
    const auto &rec = transport_->rec;
    EXPECT_EQ(0, rec.outstanding()) << "transport texts not handed back";
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ("\"" + std::string(kReply) + "\"", reply);
      EXPECT_EQ(200, status_);
      EXPECT_EQ("before", le.message);
      // An assertion that stops the check, because the lines below read the last recorded request.
      ASSERT_EQ(1u, rec.count());
      EXPECT_EQ(std::string(kApiOrigin) + endpoint() + "?authorization=Bearer%20tok",
                rec.last().url);
      EXPECT_EQ(body(), rec.last().body);
      EXPECT_EQ("application/json", rec.last().content_type);
      return;
    }
    // The body, the URL or the copy of the reply could not be made.
    EXPECT_EQ(-1, rc_);
    EXPECT_EQ(KVDBX_OOM, le.code);
    EXPECT_EQ("oom", le.message);
    EXPECT_EQ("<null>", reply);
    EXPECT_LE(rec.count(), 1u);
    // The status tells how far the call got. If the request went out and only copying its reply
    // failed, 200 is still reported; if nothing was sent, the status is 0 and not the -7 set by
    // run.
    EXPECT_EQ(rec.count() == 1 ? 200 : 0, status_);
  }

 private:
  static constexpr char kReply[] = R"({"ok":true})";
  void script() {
    transport_ = std::make_unique<QuietTransport>();
    transport_->rec.push(http(200, kReply));
    transport_->install();
  }
  std::string endpoint() const {
    switch (which_) {
      case Request::kListFirst: return "/2/files/list_folder";
      case Request::kListContinue: return "/2/files/list_folder/continue";
      case Request::kMetadata: return "/2/files/get_metadata";
      case Request::kTempLink: return "/2/files/get_temporary_link";
      case Request::kAccount: return "/2/users/get_current_account";
    }
    return "";
  }
  std::string body() const {
    switch (which_) {
      case Request::kListFirst: return R"({"path":"/Music","limit":2000})";
      case Request::kListContinue: return R"({"cursor":"c1"})";
      case Request::kMetadata:
      case Request::kTempLink: return R"({"path":"/a.txt"})";
      // The account request takes no arguments, and its body is the JSON text null, not an empty
      // string.
      case Request::kAccount: return "null";
    }
    return "";
  }

  Request which_;
  // Held as a member because check reads the record after run has returned. It is replaced only by
  // the next script call.
  std::unique_ptr<QuietTransport> transport_;
  char *reply_ = nullptr;
  int64_t status_ = 0;
  int rc_ = 0;
};

TEST(AllocationSweep, ListFolderFirstPageRequest) {
  RequestCase c(Request::kListFirst);
  sweep(c);
}

TEST(AllocationSweep, ListFolderContinueRequest) {
  RequestCase c(Request::kListContinue);
  sweep(c);
}

TEST(AllocationSweep, MetadataRequest) {
  RequestCase c(Request::kMetadata);
  sweep(c);
}

TEST(AllocationSweep, TemporaryLinkRequest) {
  RequestCase c(Request::kTempLink);
  sweep(c);
}

TEST(AllocationSweep, CurrentAccountRequest) {
  RequestCase c(Request::kAccount);
  sweep(c);
}

// ---- Refresh and retry -----------------------------------------------------------------------

// A metadata request answered 401 (expired token); the token endpoint gives a new token; the
// repetition is answered 200.
class RefreshAndRetry : public Case {
 public:
  const char *name() const override { return "refresh and retry"; }
  void setup() override {
    kvdbx_set_token("old");
    // These two values reappear in the token request as refresh_token=ref and client_id=key, so
    // check has to be changed along with them.
    kvdbx_set_refresh("ref", "key");
    script();
  }
  void again() override { script(); }
  void run() override {
    reply_ = nullptr;
    status_ = -7;
    rc_ = kvdbx_rpc_get_metadata(&g_state, "/a.txt", &reply_, &status_);
  }
  void check(const Attempt &a) override {
    std::string reply = text_or_null(reply_);
    std::free(reply_);
    reply_ = nullptr;
    LastError le = last_error();
    const auto &rec = transport_->rec;
    // Shows the stage reached: 1 is the original request, 2 adds the token request and 3 adds the
    // repetition.
    size_t sent = rec.count();
    std::string token = text_or_null(g_state.access_token);
    EXPECT_EQ(0, rec.outstanding()) << "transport texts not handed back";
    // The refresh never changes the refresh credentials.
    EXPECT_EQ("\"ref\"", text_or_null(g_state.refresh_token));
    EXPECT_EQ("\"key\"", text_or_null(g_state.app_key));
    // Checked on failed attempts as well: once a second request exists it must be the complete
    // token request. The guard also keeps the index within the record.
    if (sent >= 2) {
      EXPECT_EQ(kTokenUrl, rec.requests()[1].url);
      EXPECT_EQ("grant_type=refresh_token&refresh_token=ref&client_id=key", rec.requests()[1].body);
      EXPECT_EQ("application/x-www-form-urlencoded", rec.requests()[1].content_type);
    }
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      ASSERT_EQ(3u, sent);
      EXPECT_EQ("\"new-token\"", token);
      EXPECT_EQ(R"("{"name":"a.txt"}")", reply);
      EXPECT_EQ(200, status_);
      // The repetition must build its URL again from the new token; reusing the first URL would
      // send the old one.
      EXPECT_EQ(std::string(kApiOrigin) + "/2/files/get_metadata?authorization=Bearer%20new-token",
                rec.requests()[2].url);
      // The first rejection stays recorded after the success.
      EXPECT_EQ(KVDBX_AUTH_EXPIRED, le.code);
      EXPECT_EQ("expired_access_token", le.message);
      return;
    }
    EXPECT_EQ(-1, rc_);
    EXPECT_EQ("<null>", reply);
    struct Outcome {
      // The count and the token give the stage, and the code and message give the step that failed
      // there. With two requests sent, for example, a <null> token means the old one was already
      // gone when copying the new one failed.
      size_t sent;
      const char *token;
      int code;
      const char *message;
    };
    // Where a failure can leave the exchange, from the first body to the last reply's copy.
    const Outcome admissible[] = {
        {0, "\"old\"", KVDBX_OOM, "oom"},                            // body or first URL
        {1, "\"old\"", KVDBX_OOM, "oom"},                            // copy of the 401 reply
        {1, "\"old\"", KVDBX_AUTH_EXPIRED, "expired_access_token"},  // encoding the credentials
        {2, "\"old\"", KVDBX_OOM, "oom"},                            // copy of the token reply
        {2, "\"old\"", KVDBX_PROTOCOL, "refresh response missing access_token"},  // reading it
        {2, "<null>", KVDBX_OOM, "oom"},         // copy of the new token
        {2, "\"new-token\"", KVDBX_OOM, "oom"},  // second URL
        {3, "\"new-token\"", KVDBX_OOM, "oom"},  // copy of the repeated reply
    };
    // All four values must match within a single row. Checking each separately would let through
    // mixtures such as three requests sent with the old token still in place.
    bool found = false;
    for (const Outcome &o : admissible)
      found = found ||
              (o.sent == sent && token == o.token && o.code == le.code && le.message == o.message);
    EXPECT_TRUE(found) << "requests sent " << sent << ", token " << token << ", recorded "
                       << le.code << " \"" << le.message << "\"";
  }

 private:
  void script() {
    transport_ = std::make_unique<QuietTransport>();
    // Replies are queued in the order they are used: rejection, new token, repetition. The
    // recorded message is expired_access_token, the part of the summary before the slash.
    transport_->rec.push(http(401, R"({"error_summary":"expired_access_token/.."})"));
    transport_->rec.push(http(200, R"({"access_token":"new-token","expires_in":14400})"));
    transport_->rec.push(http(200, R"({"name":"a.txt"})"));
    transport_->install();
  }

  std::unique_ptr<QuietTransport> transport_;
  char *reply_ = nullptr;
  int64_t status_ = 0;
  int rc_ = 0;
};

TEST(AllocationSweep, RefreshAndRetry) {
  RefreshAndRetry c;
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture
