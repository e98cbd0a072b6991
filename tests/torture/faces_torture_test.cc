// Allocation failures in the two host faces: the handler table's validate, list and stream-URL
// operations, and the storage backend's open, list, stat and locator.
#include <gtest/gtest.h>

#include <cstring>

#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvrch.h"
#include "service.h"

namespace kvdbx_torture {
namespace {

constexpr char kUntouched[] = "untouched";

// ---- Handler table -----------------------------------------------------------------------------

class HandlerCase : public Case {
 public:
  void setup() override {
    load_service_fixtures();
    kvdbx_io_fake(&io_);
    set_old_credentials();
  }

 protected:
  // The settings could not be loaded: "bad config", and the loader's own message recorded.
  void check_bad_config(const Attempt &a, const std::string &reply, const LastError &le) {
    EXPECT_TRUE(is_error_reply(reply, "bad config", a.single())) << reply;
    EXPECT_EQ(KVDBX_BAD_CONFIG, le.code);
    if (le.message == "settings not a JSON object") {
      expect_old_credentials();
    } else {
      EXPECT_EQ("access_token required", le.message);
      EXPECT_EQ(nullptr, g_state.access_token);
      check_loaded_credentials(false);
    }
  }
  // Settings loaded: each field holds its value unless its copy failed.
  void check_credentials(const Attempt &a, int *budget) {
    int absent = check_loaded_credentials(true);
    *budget -= absent;
    if (!a.met()) {
      EXPECT_EQ(0, absent);
    }
  }

  kelvaron_io io_{};
  char out_[4096] = {};
  int32_t rc_ = 0;
};

class Validate : public HandlerCase {
 public:
  const char *name() const override { return "h_validate"; }
  void run() override {
    std::memcpy(out_, kUntouched, sizeof kUntouched);
    rc_ = kvrch_get()->validate(&io_, kSettings, out_, sizeof out_);
  }
  void check(const Attempt &a) override {
    std::string reply = out_;
    LastError le = last_error();
    if (a.met() && rc_ == KVRCH_E_BAD_INPUT) {
      check_bad_config(a, reply, le);
      return;
    }
    int absent = check_loaded_credentials(true);
    if (!a.met() || rc_ == KVRCH_OK) {
      EXPECT_EQ(KVRCH_OK, rc_);
      EXPECT_EQ("{}", reply);
      EXPECT_EQ("before", le.message);
      EXPECT_LE(absent, a.met() ? (a.single() ? 1 : 4) : 0);
      return;
    }
    // A single refusal was spent on the failure itself.
    if (a.single()) {
      EXPECT_EQ(0, absent);
    }
    switch (rc_) {
      case KVRCH_E_FAILED:  // the URL or the reply's copy
        EXPECT_TRUE(is_error_reply(reply, "auth failed", a.single())) << reply;
        EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"}})) << le.message;
        break;
      case KVRCH_E_IO:  // the fixture transport's copy of its reply
        EXPECT_TRUE(is_error_reply(reply, "auth failed", a.single())) << reply;
        EXPECT_TRUE(error_is_one_of(le, {{KVDBX_TRANSPORT, "transport failure"}})) << le.message;
        break;
      default: ADD_FAILURE() << "result " << rc_;
    }
  }
};

TEST(AllocationSweep, HandlerValidate) {
  Validate c;
  sweep(c);
}

// Lists the settings' start folder /Music (three pages) into the reply.
class HandlerList : public HandlerCase {
 public:
  const char *name() const override { return "h_list"; }
  void run() override {
    std::memcpy(out_, kUntouched, sizeof kUntouched);
    rc_ = kvrch_get()->list(&io_, kSettings, nullptr, out_, sizeof out_);
  }
  void check(const Attempt &a) override {
    std::string reply = out_;
    LastError le = last_error();
    if (a.met() && rc_ == KVRCH_E_BAD_INPUT) {
      check_bad_config(a, reply, le);
      EXPECT_EQ(0, g_state.entry_count);
      return;
    }
    int budget = a.single() ? 1 : 99;
    check_credentials(a, &budget);
    int distance = check_listing_progress();
    if (distance > 0) budget -= distance;
    int pages = pages_decoded();
    if (!a.met() || rc_ == KVRCH_OK) {
      EXPECT_EQ(KVRCH_OK, rc_);
      EXPECT_EQ(3, pages);
      EXPECT_EQ(KVDBX_OK, le.code);
      EXPECT_EQ("ok", le.message);
      // A met failure may have cost an entry a member; the reply is the table's document.
      EXPECT_EQ(a.met() ? std::string(kvdbx_result_json()) : std::string(kFolderItems), reply);
      EXPECT_GE(budget, 0);
      return;
    }
    if (rc_ == KVRCH_E_FAILED && pages == 3) {
      // Every page arrived but the document could not be written: reported, not an empty folder.
      budget--;
      EXPECT_GE(budget, 0);
      EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"}})) << le.message;
      EXPECT_TRUE(is_error_reply(reply, "oom", a.single())) << reply;
      return;
    }
    budget--;
    EXPECT_GE(budget, 0);
    EXPECT_LT(pages, 3);
    switch (rc_) {
      case KVRCH_E_FAILED:
        EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                         {KVDBX_PROTOCOL, "list result not an object"},
                                         {KVDBX_PROTOCOL, "bad metadata entry"}}))
            << le.message;
        EXPECT_TRUE(is_error_reply(reply, le.message, a.single())) << reply;
        break;
      case KVRCH_E_IO:
        EXPECT_TRUE(error_is_one_of(le, {{KVDBX_TRANSPORT, "transport failure"}})) << le.message;
        EXPECT_TRUE(is_error_reply(reply, le.message, a.single())) << reply;
        break;
      default: ADD_FAILURE() << "result " << rc_;
    }
  }
};

TEST(AllocationSweep, HandlerList) {
  HandlerList c;
  sweep(c);
}

class HandlerStreamUrl : public HandlerCase {
 public:
  const char *name() const override { return "h_stream_url"; }
  void run() override {
    std::memcpy(out_, kUntouched, sizeof kUntouched);
    rc_ = kvrch_get()->stream_url(&io_, kSettings, R"({"path":5,"id":"/Docs/a.txt","size":12})",
                                  out_, sizeof out_);
  }
  void check(const Attempt &a) override {
    std::string reply = out_;
    LastError le = last_error();
    if (a.met() && rc_ == KVRCH_E_BAD_INPUT && le.code == KVDBX_BAD_CONFIG) {
      check_bad_config(a, reply, le);
      return;
    }
    int budget = a.single() ? 1 : 99;
    check_credentials(a, &budget);
    if (!a.met() || rc_ == KVRCH_OK) {
      EXPECT_EQ(KVRCH_OK, rc_);
      EXPECT_EQ(std::string(R"({"url":")") + kLink + R"(","size":12})", reply);
      EXPECT_EQ("ok", le.message);
      EXPECT_GE(budget, 0);
      return;
    }
    budget--;
    EXPECT_GE(budget, 0);
    switch (rc_) {
      case KVRCH_E_BAD_INPUT:  // the request could not be read
        EXPECT_TRUE(is_error_reply(reply, "bad entry", a.single())) << reply;
        EXPECT_EQ("before", le.message);
        break;
      case KVRCH_E_FAILED:
        EXPECT_TRUE(
            error_is_one_of(le, {{KVDBX_OOM, "oom"}, {KVDBX_PROTOCOL, "temporary link missing"}}))
            << le.message;
        EXPECT_TRUE(is_error_reply(reply, le.message, a.single())) << reply;
        break;
      case KVRCH_E_IO:
        if (le.message == "ok") {
          // The link was obtained, but its reply could not be written: no reply at all.
          EXPECT_EQ(kUntouched, reply);
        } else {
          EXPECT_TRUE(error_is_one_of(le, {{KVDBX_TRANSPORT, "transport failure"}})) << le.message;
          EXPECT_TRUE(is_error_reply(reply, le.message, a.single())) << reply;
        }
        break;
      default: ADD_FAILURE() << "result " << rc_;
    }
  }
};

TEST(AllocationSweep, HandlerStreamUrl) {
  HandlerStreamUrl c;
  sweep(c);
}

// ---- Storage backend ---------------------------------------------------------------------------

const kvdbx_backend_table &backend() { return *kvdbx_backend(); }

class BackendOpen : public Case {
 public:
  const char *name() const override { return "backend open"; }
  void setup() override { set_old_credentials(); }
  void run() override { st_ = backend().open(nullptr, kSettings); }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || st_ == KVDBX_BE_OK) {
      EXPECT_EQ(KVDBX_BE_OK, st_);
      int absent = check_loaded_credentials(true);
      EXPECT_LE(absent, a.met() ? (a.single() ? 1 : 4) : 0);
      EXPECT_EQ("before", le.message);
      return;
    }
    EXPECT_EQ(KVDBX_BE_BAD_SETTINGS, st_);
    check_refused_load(a, le);
  }

 private:
  int32_t st_ = 0;
};

TEST(AllocationSweep, BackendOpen) {
  BackendOpen c;
  sweep(c);
}

class BackendCase : public Case {
 public:
  void setup() override {
    load_service_fixtures();
    install_fake();
    kvdbx_set_token("tok");
  }
};

// The first page of /Music, then the page after its cursor, as a host pages through a folder:
// one request record and one array for both calls, the second passing back the cursor that the
// first handed out.
class BackendList : public BackendCase {
 public:
  const char *name() const override { return "backend list (2 pages)"; }
  void run() override {
    calls_ = 0;
    st_[0] = st_[1] = kNotRun;
    cursor1_[0] = '\0';
    req_ = kvdbx_backend_list_req{};
    req_.host_header = 0x5eed;
    req_.entry_array = records_;
    req_.capacity = 4;
    req_.count_out = kUntouchedCount;
    req_.has_more_out = -1;
    req_.next_cursor_out = kUntouched;
    std::memset(records_, 0xAB, sizeof records_);
    for (int i = 0; i < 2; i++) {
      req_.cursor_in = i == 0 ? nullptr : req_.next_cursor_out;
      calls_++;
      st_[i] = backend().list(nullptr, "/Music", &req_);
      if (st_[i] != KVDBX_BE_OK || !req_.has_more_out) break;
      // The cursor text lives until the next page is decoded; keep its value for the check.
      if (i == 0) std::snprintf(cursor1_, sizeof cursor1_, "%s", req_.next_cursor_out);
    }
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    int budget = a.single() ? 1 : 99;
    if (!a.met()) {
      EXPECT_EQ(2, calls_);
      EXPECT_EQ(KVDBX_BE_OK, st_[0]);
      EXPECT_EQ(KVDBX_BE_OK, st_[1]);
    }
    // The first call went through completely when there was a second.
    if (calls_ == 2) {
      EXPECT_STREQ("c1", cursor1_);
    }
    int last = calls_ - 1;
    int32_t st = st_[last];
    EXPECT_EQ(0x5eedu, req_.host_header);
    // Whatever happened, the host holds no released cursor text.
    EXPECT_TRUE(req_.next_cursor_out == nullptr || req_.next_cursor_out == g_state.backend->cursor ||
                (last == 0 && req_.next_cursor_out == kUntouched));
    // What the record holds when the call changed nothing: the sentinels, or the first page's
    // outputs with its cursor still live.
    bool unchanged = last == 0 ? req_.count_out == kUntouchedCount && req_.has_more_out == -1 &&
                                     req_.next_cursor_out == kUntouched
                               : req_.count_out == 2 && req_.has_more_out == 1 &&
                                     req_.next_cursor_out == g_state.backend->cursor &&
                                     std::strcmp(g_state.backend->cursor, "c1") == 0;
    if (st == KVDBX_BE_OK) {
      // This page alone is the table, and the records show it.
      const WantEntry *page = last == 0 ? &kFolder[0] : &kFolder[2];
      ASSERT_EQ(2, g_state.entry_count);
      ASSERT_EQ(2u, req_.count_out);
      for (int j = 0; j < 2; j++) {
        const kvdbx_entry &e = g_state.entries[j];
        int d = entry_distance(e, page[j]);
        if (d > 0) budget -= d;
        const kvdbx_backend_entry &r = records_[j];
        EXPECT_EQ(72u, r.struct_size);
        EXPECT_EQ(e.id ? 0x31u : 0x21u, r.flags);
        EXPECT_EQ(e.name, r.name);
        EXPECT_EQ(e.locator, r.locator);
        EXPECT_EQ(e.locator, r.locator_copy);
        EXPECT_EQ(e.id, r.id);
        EXPECT_EQ(e.is_folder, r.is_folder);
        EXPECT_EQ(e.size, r.size);
        EXPECT_EQ(-1, r.reserved_a);
        EXPECT_EQ(0u, r.reserved_b);
      }
      EXPECT_EQ(1, req_.has_more_out);
      ASSERT_NE(nullptr, req_.next_cursor_out);
      EXPECT_EQ(g_state.backend->cursor, req_.next_cursor_out);
      EXPECT_STREQ(last == 0 ? "c1" : "c2", req_.next_cursor_out);
      EXPECT_EQ(2, g_state.items_count);
      EXPECT_EQ("before", le.message);
      EXPECT_GE(budget, 0);
      return;
    }
    budget--;
    EXPECT_GE(budget, 0);
    if (st == KVDBX_BE_OOM) {
      // The path could not be prepared: nothing recorded, nothing sent, nothing written.
      EXPECT_TRUE(unchanged);
      EXPECT_EQ("before", le.message);
      return;
    }
    ASSERT_EQ(KVDBX_BE_FAILED, st);
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_TRANSPORT, "transport failure"},
                                     {KVDBX_PROTOCOL, "list result not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata entry"}}))
        << le.code << " " << le.message;
    // Whatever failed, the paging outputs are those of the last successful call, and the
    // cursor they hold is still live, so that the host can retry the page.
    if (last == 0) {
      EXPECT_EQ(-1, req_.has_more_out);
      EXPECT_EQ(kUntouched, req_.next_cursor_out);
    } else {
      EXPECT_EQ(1, req_.has_more_out);
      ASSERT_EQ(g_state.backend->cursor, req_.next_cursor_out);
      EXPECT_STREQ("c1", req_.next_cursor_out);
    }
  }

 private:
  static constexpr int kNotRun = 99;
  static constexpr uint64_t kUntouchedCount = 77;
  int calls_ = 0;
  int32_t st_[2] = {};
  kvdbx_backend_list_req req_ = {};
  kvdbx_backend_entry records_[4] = {};
  char cursor1_[16] = {};
};

TEST(AllocationSweep, BackendList) {
  BackendList c;
  sweep(c);
}

class BackendStat : public BackendCase {
 public:
  const char *name() const override { return "backend stat"; }
  void run() override {
    std::memset(&out_, 0xAB, sizeof out_);
    st_ = backend().stat(nullptr, "Docs/a.txt", &out_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || st_ == KVDBX_BE_OK) {
      EXPECT_EQ(KVDBX_BE_OK, st_);
      EXPECT_EQ("ok", le.message);
      int missing = 0;
      EXPECT_EQ(72u, out_.struct_size);
      // The name comes from the display path, or from the path given when the entry has none;
      // it is empty when the segment could not be made.
      if (std::strcmp(out_.name, "") == 0)
        missing++;
      else
        EXPECT_STREQ("a.txt", out_.name);
      if (out_.id) {
        EXPECT_STREQ("id:T1", out_.id);
        EXPECT_EQ(0x31u, out_.flags);
        // The locator is the decoder's: the id reference, or the lower-case path when the
        // reference could not be made.
        if (std::strcmp(out_.locator, "id:T1") != 0) {
          missing++;
          EXPECT_STREQ("/docs/a.txt", out_.locator);
        }
      } else {
        // The id's copy failed: the path as given is the locator.
        missing++;
        EXPECT_STREQ("Docs/a.txt", out_.locator);
        EXPECT_EQ(0x21u, out_.flags);
      }
      EXPECT_EQ(out_.locator, out_.locator_copy);
      EXPECT_EQ(0, out_.is_folder);
      EXPECT_EQ(12, out_.size);
      EXPECT_EQ(-1, out_.reserved_a);
      EXPECT_EQ(0u, out_.reserved_b);
      EXPECT_LE(missing, a.met() ? (a.single() ? 1 : 2) : 0);
      return;
    }
    EXPECT_EQ(KVDBX_BE_FAILED, st_);
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_TRANSPORT, "transport failure"},
                                     {KVDBX_PROTOCOL, "metadata not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata"}}))
        << le.code << " " << le.message;
    kvdbx_backend_entry untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(0, std::memcmp(&untouched, &out_, sizeof out_)) << "record written on failure";
  }

 private:
  int32_t st_ = 0;
  kvdbx_backend_entry out_{};
};

TEST(AllocationSweep, BackendStat) {
  BackendStat c;
  sweep(c);
}

class BackendLocator : public BackendCase {
 public:
  const char *name() const override { return "backend locator"; }
  void run() override {
    std::memset(buf_, 'X', sizeof buf_);
    st_ = backend().locator(nullptr, "/Docs/a.txt", buf_, sizeof buf_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || st_ == KVDBX_BE_OK) {
      EXPECT_EQ(KVDBX_BE_OK, st_);
      EXPECT_STREQ(kLink, buf_);
      return;
    }
    EXPECT_EQ(KVDBX_BE_FAILED, st_);
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_TRANSPORT, "transport failure"},
                                     {KVDBX_PROTOCOL, "temporary link missing"}}))
        << le.code << " " << le.message;
    EXPECT_EQ('\0', buf_[0]);
  }

 private:
  int32_t st_ = 0;
  char buf_[64] = {};
};

TEST(AllocationSweep, BackendLocator) {
  BackendLocator c;
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture
