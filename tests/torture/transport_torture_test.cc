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

// The revision is the one DownloadCase::check_success expects back, and the size of 5 agrees with
// the content in file_reply, "by" plus "tes". Change them together.
constexpr char kResult[] =
    R"({".tag":"file","name":"a.bin","id":"id:T1","path_display":"/Docs/a.bin",)"
    R"("rev":"015f0000000000000001","size":5})";

// The metadata travels in a header and the content in two pieces, with no body text. A download
// has to join the pieces in order to give "bytes".
Reply file_reply() {
  Reply r = http(200, std::nullopt);
  r.headers = {{"Dropbox-API-Result", kResult}};
  r.pieces = {"by", "tes"};
  return r;
}

// The frame of the cases below: a subclass queues its replies, makes its calls in run() and leaves
// the outcome in rc_, where 0 means success and a failure is the negated error code. The base
// prepares both runs of an attempt alike and sorts the outcome into check_success or
// check_failure.
class HeadersCase : public Case {
 public:
  void setup() override { script(); }
  void again() override { script(); }
  void check(const Attempt &a) override {
    const auto &rec = transport_->rec;
    // Compared before the outcome is looked at, so that a failed run too must have released each
    // response it received.
    EXPECT_EQ(rec.exchanges(), rec.releases()) << "a response not released exactly once";
    LastError le = last_error();
    // A run may meet a refusal and still return 0, but then it is held to the full success: a
    // result with something missing must not pass as a good one.
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_) << le.message;
      check_success();
      return;
    }
    // The returned value and the recorded error must tell the same story: with KVDBX_OOM as the
    // last code, rc_ has to be -KVDBX_OOM.
    EXPECT_EQ(-le.code, rc_);
    check_failure(le);
  }

 protected:
  // Runs unarmed from script() before each run. Queue the replies in the order in which run()
  // sends its requests; buffers that run() needs can be filled here too.
  virtual void push_replies(kvdbx_test::RecordingTransport &rec) = 0;
  virtual void check_success() = 0;
  virtual void check_failure(const LastError &le) = 0;
  int rc_ = 0;
  // Replaced for each run, so the counts read in the checks belong to that run alone.
  std::unique_ptr<QuietHeadersTransport> transport_;

 private:
  // Each run starts from the same credentials and a fresh transport: a renewal may have replaced
  // "tok", and a failed run may have left replies unused that the second run would otherwise
  // receive. install() comes last, so nothing may send a request between the replacement of the
  // transport and that call.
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
    // A fatal check, because last() on the next line needs a recorded exchange.
    ASSERT_EQ(1u, transport_->rec.count());
    EXPECT_EQ("Bearer tok", transport_->rec.last().header("Authorization"));
  }
  void check_failure(const LastError &le) override {
    // The strictest case here: a refusal may surface only as lack of memory, while the other cases
    // also admit protocol errors from replies that could not be read in full.
    EXPECT_EQ(KVDBX_OOM, le.code);
    EXPECT_EQ("oom", le.message);
  }
};

TEST(AllocationSweep, TextRequestThroughHeaders) {
  TextRequest c;
  sweep(c);
}

// A download's writer: appends to the std::string at ctx, whose room was made before the sweep
// arms, so that writing allocates nothing while it is armed.
int append_bytes(void *ctx, const void *data, size_t size) {
  // Guards the count even if the string had to grow: an allocation made here is neither counted
  // nor refused.
  Suspend quiet;
  static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), size);
  return 0;
}

// With renew_ set, the first answer rejects the token, the second brings a new one and the third
// carries the file; without it the file comes at once. Both variants must end with the same bytes
// and revision.
class DownloadCase : public HeadersCase {
 public:
  explicit DownloadCase(bool renew) : renew_(renew) {}
  const char *name() const override {
    return renew_ ? "kvdbx_client_download after a renewal" : "kvdbx_client_download";
  }
  void run() override {
    written_.clear();  // its room was made before: the sink allocates nothing while armed
    rc_ = kvdbx_client_download(kvdbx_default_client(), "Docs/a.bin", 0, append_bytes,
                                &written_);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    // Done here because this runs unarmed before both runs; the reply needs 5 of the 64 bytes.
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
    // Three exchanges with a renewal: the rejected download, the token request and the repeated
    // download.
    EXPECT_EQ(renew_ ? 3u : 1u, transport_->rec.count());
  }
  void check_failure(const LastError &le) override {
    // Nothing is written when the result could not be decoded, nor before a renewal.
    EXPECT_EQ("", written_);
    // One list serves both variants; the texts about the missing access_token and the expired
    // token relate to replies that only the renewing variant queues.
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "metadata not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata"},
                                     {KVDBX_PROTOCOL, "refresh response missing access_token"},
                                     {KVDBX_AUTH_EXPIRED, "expired_access_token"}}))
        << le.code << " " << le.message;
    // A failed download must not leave a revision behind that a caller could take for the file's.
    EXPECT_STREQ("", kvdbx_client_stat_rev(kvdbx_default_client()));
  }

 private:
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

// The path root set, the team's space taken from the account, and a listing in it.
class TeamSpace : public HeadersCase {
 public:
  const char *name() const override { return "team space and a listing in it"; }
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    rc_ = kvdbx_client_set_path_root(c, R"({".tag":"home"})");
    if (rc_ == 0) rc_ = kvdbx_client_use_team_space(c);
    // The script expects 1 from the step before. Were it 0, the listing would be skipped and rc_
    // would look like success, but check_success would then find one exchange instead of two. The
    // listing's own result replaces the 1, since HeadersCase::check takes only 0 as success.
    if (rc_ == 1) rc_ = kvdbx_client_list(c, "");
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    // The two namespace ids differ, so that taking 32 instead of 31 would show in the path root
    // header checked below.
    rec.push(http(200, R"({"root_info":{".tag":"team","root_namespace_id":"31",)"
                       R"("home_namespace_id":"32"}})"));
    rec.push(http(200, R"({"entries":[{".tag":"folder","name":"T","id":"id:t"}],)"
                       R"("has_more":false})"));
  }
  void check_success() override {
    // Two exchanges for three calls: setting the path root sends no request of its own.
    ASSERT_EQ(2u, transport_->rec.count());
    EXPECT_EQ(R"({".tag":"root","root":"31"})",
              transport_->rec.last().header("Dropbox-API-Path-Root"));
    EXPECT_EQ(1, kvdbx_client_count(kvdbx_default_client()));
  }
  void check_failure(const LastError &le) override {
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "account reply without root_info"},
                                     {KVDBX_PROTOCOL, "list result not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata entry"}}))
        << le.code << " " << le.message;
  }
};

TEST(AllocationSweep, TeamSpace) {
  TeamSpace c;
  sweep(c);
}

// What others shared, both kinds over three pages.
class SharedListing : public HeadersCase {
 public:
  const char *name() const override { return "kvdbx_client_list_shared, both kinds"; }
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    rc_ = kvdbx_client_list_shared(c, KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS);
    // With nothing refused, the first call reads "a", the next one follows cursor "f1" to "b", and
    // the last one reads the folder "D". The second page has no cursor, yet has_more must still
    // hold there because the folders are outstanding.
    while (rc_ == 0 && kvdbx_client_has_more(c)) {
      rc_ = kvdbx_client_list_next(c);
      // A 1 is no failure here; left as it is, it would end the loop early and be checked as an
      // error.
      if (rc_ == 1) rc_ = 0;
      if (rc_ == 0 && !kvdbx_client_has_more(c)) break;
    }
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    rec.push(http(200, R"({"entries":[{"name":"a","id":"id:a","preview_url":"p",)"
                       R"("owner_display_names":["O"],"access_type":{".tag":"viewer"}}],)"
                       R"("cursor":"f1"})"));
    rec.push(http(200, R"({"entries":[{"name":"b","id":"id:b"}]})"));
    rec.push(http(200, R"({"entries":[{"name":"D","shared_folder_id":"9",)"
                       R"("path_lower":"/d","path_display":"/D"}]})"));
  }
  void check_success() override {
    kvdbx_client *c = kvdbx_default_client();
    // Fatal, because the checks below read entries 0 and 2.
    ASSERT_EQ(3, kvdbx_client_count(c));
    EXPECT_STREQ("O", kvdbx_client_owner(c, 0));
    EXPECT_STREQ("/D", kvdbx_client_path_display(c, 2));
  }
  void check_failure(const LastError &le) override {
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "list result not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata entry"}}))
        << le.code << " " << le.message;
  }
};

TEST(AllocationSweep, SharedListing) {
  SharedListing c;
  sweep(c);
}

// A shared link with a password: its listing, a stat and a download inside it.
class LinkPaths : public HeadersCase {
 public:
  const char *name() const override { return "a shared link: list, stat, download"; }
  // Each step runs only after a 0 from the one before, so rc_ and the last error both belong to
  // the first step that failed.
  void run() override {
    kvdbx_client *c = kvdbx_default_client();
    written_.clear();
    rc_ = kvdbx_client_set_shared_link(c, "https://www.dropbox.com/scl/fo/a/b?rlkey=k", "pw");
    if (rc_ == 0) rc_ = kvdbx_client_list(c, "/A");
    if (rc_ == 0) rc_ = kvdbx_client_stat(c, "/A/b", nullptr, nullptr, nullptr, 0, nullptr, 0);
    if (rc_ == 0) rc_ = kvdbx_client_download(c, "/A/b", 0, append_bytes, &written_);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    written_.reserve(64);
    // One reply each for the listing, the stat and the download, in that order; none is queued for
    // setting the link.
    rec.push(http(200, R"({"entries":[{".tag":"file","name":"b","size":5}],"has_more":false})"));
    rec.push(http(200, R"({".tag":"file","name":"b","size":5})"));
    rec.push(file_reply());
  }
  void check_success() override {
    EXPECT_EQ("bytes", written_);
    // The listed entry has only the name "b", so its path must have been built from the listed
    // folder "/A". It must also outlast the stat and the download.
    EXPECT_STREQ("/A/b", kvdbx_client_path_display(kvdbx_default_client(), 0));
  }
  void check_failure(const LastError &le) override {
    // The failure may come from any step, so the list joins the errors of a listing with those of
    // decoding a single file's metadata.
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "list result not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata entry"},
                                     {KVDBX_PROTOCOL, "metadata not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata"}}))
        << le.code << " " << le.message;
  }

 private:
  std::string written_;
};

TEST(AllocationSweep, LinkPaths) {
  LinkPaths c;
  sweep(c);
}

// ---- Writes and uploads -----------------------------------------------------------------------

class WriteCase : public HeadersCase {
 public:
  // In the conflict variant the complete, correct outcome is itself an error, which is why this
  // class overrides check().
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
  // Being protected here does not matter to the sweep, which calls it through Case, where it is
  // public.
  void check(const Attempt &a) override {
    // Without a refusal the conflict is the required result. With one, a conflict that is reported
    // must be reported in full, text and kind included; any other result goes to the common check,
    // where a 0 would fail for want of the created folder.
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
    // The reply has no ".tag", so the library must know from the operation itself that the result
    // is a folder.
    EXPECT_EQ(1, kvdbx_client_stat_is_folder(kvdbx_default_client()));
  }
  void check_failure(const LastError &le) override {
    // A refusal whose reply could not be read for want of memory stays the plain 409.
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_BAD_REQUEST, "conflict"},
                                     {KVDBX_PROTOCOL, "write result not an object"}}))
        << le.code << " " << le.message;
    // After a failure no path may remain that looks like the result of a write.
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
      // With no upload object there is nothing to finish or free; the code is negated to fit the
      // convention of rc_.
      rc_ = -kvdbx_client_last_code(c);
      return;
    }
    rc_ = 0;
    if (session_) rc_ = kvdbx_upload_append(u, bytes_.data(), KVDBX_UPLOAD_PIECE);
    if (rc_ == 0) {
      // The session has sent one full piece by now, so 3 bytes are left for the finish; the single
      // request starts at 0 and sends all 5.
      const size_t at = session_ ? KVDBX_UPLOAD_PIECE : 0;
      rc_ = kvdbx_upload_finish(u, bytes_.data() + at, bytes_.size() - at);
    }
    // Reached after a failed append or finish as well, since the upload would otherwise count as a
    // leak.
    kvdbx_upload_free(u);
  }

 protected:
  void push_replies(kvdbx_test::RecordingTransport &rec) override {
    // Filled while unarmed, so that run() only passes pointers into it. One piece plus 3 bytes
    // leaves something for both the append and the finish.
    bytes_.assign(session_ ? KVDBX_UPLOAD_PIECE + 3 : 5, 'b');
    if (session_) rec.push(http(200, R"({"session_id":"sid:1"})"));
    rec.push(http(200, R"({"name":"a.bin","id":"id:T1","path_display":"/Docs/a.bin","size":5})"));
  }
  void check_success() override {
    EXPECT_STREQ("/Docs/a.bin", kvdbx_client_stat_path_display(kvdbx_default_client()));
    // The session takes two exchanges: the append that brings the session id, and the finish with
    // the remainder.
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
