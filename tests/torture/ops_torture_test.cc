// Allocation failures in the operations the client interface's faces adapt: the records of the
// last stat, the current account, the long-poll, a reset cursor's reason, the login exchange and
// the revocation, each on the default client over the fixture transport (whose allocations are
// the library's and are failed too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvdbx_fake.h"
#include "service.h"

namespace kvdbx_torture {
namespace {

constexpr char kVerifier[] = "abcdefghijklmnopqrstuvwxyz0123456789-._~ABCDEFG";

// A failure of a request that the fixture transport answers: memory, or the transport's copy.
bool request_failure(int rc, const LastError &le,
                     std::initializer_list<std::pair<int, const char *>> more = {}) {
  if (rc != -le.code) return false;
  if (error_is_one_of(le, {{KVDBX_OOM, "oom"}, {KVDBX_TRANSPORT, "transport failure"}}))
    return true;
  for (const auto &[code, message] : more)
    if (le.code == code && le.message == message) return true;
  return false;
}

// The fixture transport with one document of fixtures, and the token "tok".
class FixtureCase : public Case {
 public:
  explicit FixtureCase(std::string fixtures) : fixtures_(std::move(fixtures)) {}
  void setup() override {
    ASSERT_EQ(0, kvdbx_fake_load(fixtures_.c_str()));
    install_fake();
    kvdbx_set_token("tok");
  }

 private:
  std::string fixtures_;
};

// ---- The last stat's record --------------------------------------------------------------------

class StatRecord : public Case {
 public:
  const char *name() const override { return "kvdbx_client_stat + kvdbx_client_stat_record"; }
  void setup() override {
    load_service_fixtures();
    install_fake();
    kvdbx_set_token("tok");
  }
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    rc_ = kvdbx_client_stat(c, "Docs/a.txt", nullptr, nullptr, nullptr, 0, nullptr, 0);
    std::memset(&record_, 0x5a, sizeof record_);
    record_.struct_size = sizeof record_;
    record_rc_ = kvdbx_client_stat_record(c, &record_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      ASSERT_EQ(0, rc_);
      ASSERT_EQ(0, record_rc_);
      EXPECT_EQ(sizeof record_, record_.struct_size);
      EXPECT_STREQ("a.txt", record_.name);
      EXPECT_EQ(12, record_.size);
      EXPECT_EQ(0, record_.is_folder);
      // The decoder passes over a text it could not copy; without its id the item is named by
      // the path as passed, and an id whose "id:" locator could not be made by the lower-case
      // path.
      int missing = 0;
      for (const char *text : {record_.id, record_.path_display, record_.client_modified})
        missing += *text ? 0 : 1;
      const std::string locator = record_.locator;
      if (!*record_.id) {
        EXPECT_EQ("Docs/a.txt", locator);
      } else if (locator != "id:T1") {
        EXPECT_EQ("/docs/a.txt", locator);
        missing++;
      }
      if (*record_.path_display) {
        EXPECT_STREQ("/Docs/a.txt", record_.path_display);
      }
      if (*record_.client_modified) {
        EXPECT_STREQ("2024-01-01T00:00:00Z", record_.client_modified);
      }
      EXPECT_LE(missing, a.met() ? (a.single() ? 1 : 3) : 0);
      return;
    }
    EXPECT_TRUE(request_failure(rc_, le, {{KVDBX_PROTOCOL, "metadata not an object"},
                                          {KVDBX_PROTOCOL, "bad metadata"}}))
        << le.code << " " << le.message;
    // A failed stat keeps no item: the record is refused and left as it was.
    EXPECT_EQ(-KVDBX_INVALID_ARG, record_rc_);
    EXPECT_EQ(sizeof record_, record_.struct_size);
  }

 private:
  int rc_ = 0;
  int record_rc_ = 0;
  kvdbx_entry_record record_{};
};

TEST(AllocationSweep, StatRecord) {
  StatRecord c;
  sweep(c);
}

// ---- The current account -------------------------------------------------------------------------

class Account : public FixtureCase {
 public:
  Account()
      : FixtureCase(fixture_doc({fixture("/2/users/get_current_account", nullptr, 200,
                                         R"({"name":{"display_name":"Ann"},"email":"a@b.c"})")})) {}
  const char *name() const override { return "kvdbx_client_account"; }
  void run() override {
    std::memset(name_, 'X', sizeof name_);
    std::memset(email_, 'X', sizeof email_);
    rc_ = kvdbx_client_account(kvdbx_default_client(), name_, sizeof name_, email_,
                               sizeof email_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_STREQ("Ann", name_);
      EXPECT_STREQ("a@b.c", email_);
      return;
    }
    EXPECT_TRUE(request_failure(rc_, le, {{KVDBX_PROTOCOL, "account reply not an object"}}))
        << le.code << " " << le.message;
    EXPECT_STREQ("", name_);
    EXPECT_STREQ("", email_);
  }

 private:
  int rc_ = 0;
  char name_[32] = {};
  char email_[32] = {};
};

TEST(AllocationSweep, Account) {
  Account c;
  sweep(c);
}

// ---- The long-poll -------------------------------------------------------------------------------

class Longpoll : public FixtureCase {
 public:
  Longpoll()
      : FixtureCase(fixture_doc({fixture("/2/files/list_folder/longpoll", nullptr, 200,
                                         R"({"changes":true,"backoff":5})")})) {}
  const char *name() const override { return "kvdbx_client_longpoll"; }
  void run() override {
    changes_ = backoff_ = -7;
    rc_ = kvdbx_client_longpoll(kvdbx_default_client(), "cur", 30, &changes_, &backoff_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ("ok", le.message);
      EXPECT_EQ(1, changes_);
      EXPECT_EQ(5, backoff_);
      return;
    }
    EXPECT_TRUE(request_failure(rc_, le, {{KVDBX_PROTOCOL, "longpoll result not an object"}}))
        << le.code << " " << le.message;
    EXPECT_EQ(0, changes_);
    EXPECT_EQ(0, backoff_);
  }

 private:
  int rc_ = 0;
  int changes_ = 0;
  int backoff_ = 0;
};

TEST(AllocationSweep, Longpoll) {
  Longpoll c;
  sweep(c);
}

// ---- A reset cursor: the failure's reason ---------------------------------------------------------

class ResetCursor : public FixtureCase {
 public:
  ResetCursor()
      : FixtureCase(fixture_doc(
            {fixture("/2/files/list_folder/continue", nullptr, 409,
                     R"({"error_summary":"reset/..","error":{".tag":"reset"}})")})) {}
  const char *name() const override { return "kvdbx_client_list_changes of a reset cursor"; }
  void run() override {
    rc_ = kvdbx_client_list_changes(kvdbx_default_client(), "stored");
    kvdbx_failure_record f{};
    f.struct_size = sizeof f;
    reason_ = kvdbx_client_failure_record(kvdbx_default_client(), &f) == 0 ? f.reason : -1;
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || reason_ == KVDBX_REASON_RESET) {
      EXPECT_EQ(-KVDBX_BAD_REQUEST, rc_);
      EXPECT_EQ("cursor reset: list the folder afresh", le.message);
      EXPECT_EQ(KVDBX_REASON_RESET, reason_);
      return;
    }
    // A reply that could not be read for want of memory names no reason: the plain 409.
    EXPECT_TRUE(request_failure(rc_, le, {{KVDBX_BAD_REQUEST, "conflict"}}))
        << le.code << " " << le.message;
    EXPECT_EQ(KVDBX_REASON_NONE, reason_);
  }

 private:
  int rc_ = 0;
  int reason_ = -1;
};

TEST(AllocationSweep, ResetCursor) {
  ResetCursor c;
  sweep(c);
}

// ---- The login exchange ----------------------------------------------------------------------------

class LoginExchange : public FixtureCase {
 public:
  LoginExchange()
      : FixtureCase(fixture_doc(
            {fixture("/oauth2/token", "grant_type=authorization_code", 200,
                     R"({"access_token":"new","refresh_token":"newr","expires_in":3600})")})) {}
  const char *name() const override { return "kvdbx_client_auth_exchange"; }
  void run() override {
    rc_ = kvdbx_client_auth_exchange(kvdbx_default_client(), "key", "the-code", kVerifier,
                                     nullptr);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      ASSERT_EQ(0, rc_);
      EXPECT_STREQ("new", g_state.access_token);
      EXPECT_STREQ("newr", g_state.refresh_token);
      EXPECT_STREQ("key", g_state.app_key);
      EXPECT_EQ(3600, g_state.expires_in);
      return;
    }
    EXPECT_TRUE(
        request_failure(rc_, le, {{KVDBX_PROTOCOL, "login response missing access_token"}}))
        << le.code << " " << le.message;
    // Nothing is stored by a login that failed.
    EXPECT_STREQ("tok", g_state.access_token);
    EXPECT_EQ(nullptr, g_state.refresh_token);
  }

 private:
  int rc_ = 0;
};

TEST(AllocationSweep, LoginExchange) {
  LoginExchange c;
  sweep(c);
}

// ---- The revocation --------------------------------------------------------------------------------

class Revoke : public FixtureCase {
 public:
  Revoke() : FixtureCase(fixture_doc({fixture("/2/auth/token/revoke", nullptr, 200, "null")})) {}
  const char *name() const override { return "kvdbx_client_revoke"; }
  void run() override { rc_ = kvdbx_client_revoke(kvdbx_default_client()); }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ(nullptr, g_state.access_token);
      EXPECT_EQ(1u, kvdbx_client_credentials_serial(kvdbx_default_client()));
      return;
    }
    EXPECT_TRUE(request_failure(rc_, le)) << le.code << " " << le.message;
    EXPECT_STREQ("tok", g_state.access_token);
    EXPECT_EQ(0u, kvdbx_client_credentials_serial(kvdbx_default_client()));
  }
  // The second run needs the token the first one let go of.
  void again() override { kvdbx_set_token("tok"); }

 private:
  int rc_ = 0;
};

TEST(AllocationSweep, Revoke) {
  Revoke c;
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture
