// Allocation failures on the paths of the transport with headers and bytes: a text request (its
// URL, authorization header and reply copy) and a download (its argument header, the result
// header decoded before the first byte, the renewal of a rejected token).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service.h"
#include "test_replies.h"

namespace kvdbx_torture {
namespace {

using kvdbx_test::http;
using kvdbx_test::Reply;

constexpr char kResult[] =
    R"({".tag":"file","name":"a.bin","id":"id:T1","path_display":"/Docs/a.bin",)"
    R"("rev":"015f0000000000000001","size":5})";

Reply file_reply() {
  Reply r = http(200, std::nullopt);
  r.headers = {{"Dropbox-API-Result", kResult}};
  r.pieces = {"by", "tes"};
  return r;
}

class HeadersCase : public Case {
 public:
  void setup() override { script(); }
  void again() override { script(); }
  void check(const Attempt &a) override {
    const auto &rec = transport_->rec;
    EXPECT_EQ(rec.exchanges(), rec.releases()) << "a response not released exactly once";
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_) << le.message;
      check_success();
      return;
    }
    EXPECT_EQ(-le.code, rc_);
    check_failure(le);
  }

 protected:
  virtual void push_replies(kvdbx_test::RecordingTransport &rec) = 0;
  virtual void check_success() = 0;
  virtual void check_failure(const LastError &le) = 0;
  int rc_ = 0;
  std::unique_ptr<QuietHeadersTransport> transport_;

 private:
  void script() {
    kvdbx_set_token("tok");
    kvdbx_set_refresh("ref", "key");
    transport_ = std::make_unique<QuietHeadersTransport>();
    push_replies(transport_->rec);
    transport_->install();
  }
};

class TextRequest : public HeadersCase {
 public:
  const char *name() const override { return "account check through kvdbx_transport"; }
  void run() override { rc_ = kvdbx_client_check(kvdbx_default_client()); }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    rec.push(http(200, R"({"account_id":"a"})"));
  }
  void check_success() override {
    ASSERT_EQ(1u, transport_->rec.count());
    EXPECT_EQ("Bearer tok", transport_->rec.last().header("Authorization"));
  }
  void check_failure(const LastError &le) override {
    EXPECT_EQ(KVDBX_OOM, le.code);
    EXPECT_EQ("oom", le.message);
  }
};

TEST(AllocationSweep, TextRequestThroughHeaders) {
  TextRequest c;
  sweep(c);
}

class DownloadCase : public HeadersCase {
 public:
  explicit DownloadCase(bool renew) : renew_(renew) {}
  const char *name() const override {
    return renew_ ? "kvdbx_client_download after a renewal" : "kvdbx_client_download";
  }
  void run() override {
    written_.clear();  // its room was made before: the sink allocates nothing while armed
    rc_ = kvdbx_client_download(kvdbx_default_client(), "Docs/a.bin", 0, sink, this);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    written_.reserve(64);
    if (renew_) {
      rec.push(http(401, R"({"error_summary":"expired_access_token/"})"));
      rec.push(http(200, R"({"access_token":"new"})"));
    }
    rec.push(file_reply());
  }
  void check_success() override {
    EXPECT_EQ("bytes", written_);
    EXPECT_STREQ("015f0000000000000001", kvdbx_client_stat_rev(kvdbx_default_client()));
    EXPECT_EQ(renew_ ? 3u : 1u, transport_->rec.count());
  }
  void check_failure(const LastError &le) override {
    // Nothing is written when the result could not be decoded, nor before a renewal.
    EXPECT_EQ("", written_);
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "metadata not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata"},
                                     {KVDBX_PROTOCOL, "refresh response missing access_token"},
                                     {KVDBX_AUTH_EXPIRED, "expired_access_token"}}))
        << le.code << " " << le.message;
    EXPECT_STREQ("", kvdbx_client_stat_rev(kvdbx_default_client()));
  }

 private:
  static int sink(void *ctx, const void *data, size_t size) {
    auto *self = static_cast<DownloadCase *>(ctx);
    Suspend quiet;
    self->written_.append(static_cast<const char *>(data), size);
    return 0;
  }
  bool renew_;
  std::string written_;
};

TEST(AllocationSweep, Download) {
  DownloadCase c(false);
  sweep(c);
}

TEST(AllocationSweep, DownloadAfterARenewal) {
  DownloadCase c(true);
  sweep(c);
}

// ---- Writes and uploads -----------------------------------------------------------------------

class WriteCase : public HeadersCase {
 public:
  explicit WriteCase(bool conflict) : conflict_(conflict) {}
  const char *name() const override {
    return conflict_ ? "kvdbx_client_move refused by a conflict" : "kvdbx_client_create_folder";
  }
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    rc_ = conflict_ ? kvdbx_client_move(c, "/a", "/b", 0) : kvdbx_client_create_folder(c, "A/New", 0);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    if (conflict_)
      rec.push(http(409, R"({"error_summary":"to/conflict/file/","error":{".tag":"to","to":{".tag":"conflict","conflict":{".tag":"file"}}}})"));
    else
      rec.push(http(200, R"({"metadata":{"name":"New","id":"id:f","path_display":"/A/New"}})"));
  }
  void check(const Attempt &a) override {
    if (conflict_ && (!a.met() || rc_ == -KVDBX_CONFLICT)) {
      LastError le = last_error();
      EXPECT_EQ(-KVDBX_CONFLICT, rc_) << le.message;
      EXPECT_EQ("conflict: a file is in the way", le.message);
      EXPECT_EQ(KVDBX_WRITE_CONFLICT_FILE, kvdbx_client_write_failure(kvdbx_default_client()));
      return;
    }
    HeadersCase::check(a);
  }
  void check_success() override {
    EXPECT_STREQ("/A/New", kvdbx_client_stat_path_display(kvdbx_default_client()));
    EXPECT_EQ(1, kvdbx_client_stat_is_folder(kvdbx_default_client()));
  }
  void check_failure(const LastError &le) override {
    // A refusal whose reply could not be read for want of memory stays the plain 409.
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_BAD_REQUEST, "conflict"},
                                     {KVDBX_PROTOCOL, "write result not an object"}}))
        << le.code << " " << le.message;
    EXPECT_STREQ("", kvdbx_client_stat_path_display(kvdbx_default_client()));
  }

 private:
  bool conflict_;
};

TEST(AllocationSweep, CreateFolder) {
  WriteCase c(false);
  sweep(c);
}

TEST(AllocationSweep, MoveRefusedByAConflict) {
  WriteCase c(true);
  sweep(c);
}

class UploadCase : public HeadersCase {
 public:
  explicit UploadCase(bool session) : session_(session) {}
  const char *name() const override {
    return session_ ? "upload session: start, finish" : "upload in one request";
  }
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    kvdbx_upload *u = kvdbx_upload_new(c, "/Docs/a.bin", nullptr);
    if (!u) {
      rc_ = -kvdbx_client_last_code(c);
      return;
    }
    rc_ = 0;
    if (session_) rc_ = kvdbx_upload_append(u, bytes_.data(), KVDBX_UPLOAD_PIECE);
    if (rc_ == 0) {
      const size_t at = session_ ? KVDBX_UPLOAD_PIECE : 0;
      rc_ = kvdbx_upload_finish(u, bytes_.data() + at, bytes_.size() - at);
    }
    kvdbx_upload_free(u);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    bytes_.assign(session_ ? KVDBX_UPLOAD_PIECE + 3 : 5, 'b');
    if (session_) rec.push(http(200, R"({"session_id":"sid:1"})"));
    rec.push(http(200, R"({"name":"a.bin","id":"id:T1","path_display":"/Docs/a.bin","size":5})"));
  }
  void check_success() override {
    EXPECT_STREQ("/Docs/a.bin", kvdbx_client_stat_path_display(kvdbx_default_client()));
    EXPECT_EQ(session_ ? 2u : 1u, transport_->rec.count());
  }
  void check_failure(const LastError &le) override {
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "upload session without an id"},
                                     {KVDBX_PROTOCOL, "upload result not an object"}}))
        << le.code << " " << le.message;
    EXPECT_STREQ("", kvdbx_client_stat_path_display(kvdbx_default_client()));
  }

 private:
  bool session_;
  std::string bytes_;
};

TEST(AllocationSweep, UploadInOneRequest) {
  UploadCase c(false);
  sweep(c);
}

TEST(AllocationSweep, UploadSession) {
  UploadCase c(true);
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture
