// The parts of get that are rules rather than the transfer: the stall limit, where the file
// goes and the limits that the options give the download.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd_get.h"
#include "tool_options.h"
#ifdef KVDBX_HAVE_CURL
#include "dl_failure.h"
#include "dl_transfer.h"
#endif

namespace {

// Without -o the file is new, named after what the user asked for; the service's name counts
// only for an id, and only when it is a plain file name.
TEST(DownloadTarget, TheRequestedNameANewFileOrWhatOutputNames) {
  const struct {
    const char *requested;
    const char *service_name;
    const char *output;  // null: no -o
    const char *path;    // null: refused, asking for -o
    bool replace;
  } cases[] = {
      {"/report.pdf", "report.pdf", nullptr, "report.pdf", false},
      {"/notes.txt", ".bashrc", nullptr, "notes.txt", false},  // the service does not choose
      {"/Work/notes.txt", "-", nullptr, "notes.txt", false},
      {"Work/Résumé 2024.pdf", "x", nullptr, "Résumé 2024.pdf", false},
      {"id:AAAA", "report.pdf", nullptr, "report.pdf", false},
      {"id:AAAA/sub/file.txt", ".profile", nullptr, "file.txt", false},
      {"id:AAAA", ".bashrc", nullptr, nullptr, false},
      {"id:AAAA", "-", nullptr, nullptr, false},
      {"id:AAAA", "", nullptr, nullptr, false},
      {"id:AAAA", "..", nullptr, nullptr, false},
      {"id:AAAA", "-rf", nullptr, nullptr, false},
      {"id:AAAA", "a\x1b]52;c;eA==\x07", nullptr, nullptr, false},
      {"/.bashrc", ".bashrc", nullptr, nullptr, false},
      {"/-", "-", nullptr, nullptr, false},
      {"/a/..", "a", nullptr, nullptr, false},
      {"/a/.", "a", nullptr, nullptr, false},
      {"/x\x1b[2J.txt", "x", nullptr, nullptr, false},
      {"/x\u200f.txt", "x", nullptr, nullptr, false},
      {"/x\xf3\xa0\x80\x81.txt", "x", nullptr, nullptr, false},  // a tag character
      {"/.bashrc", ".bashrc", "copy.bin", "copy.bin", true},
      {"id:AAAA", "-", ".bashrc", ".bashrc", true},  // the user named it
      {"/a.txt", "a.txt", "-", "-", true},
      {"/a.txt", "a.txt", "/dev/stdout", "-", true},
      {"/a.txt", "a.txt", "/dev/fd/1", "-", true},
      {"/a.txt", "a.txt", "/dev/fd/2", "/dev/fd/2", true},
  };
  for (const auto &c : cases) {
    kvdbx_cli::options opts;
    if (c.output) opts.output = c.output;
    const kvdbx_cli::get_target t = kvdbx_cli::download_target(opts, c.requested, c.service_name);
    if (c.path == nullptr) {
      EXPECT_NE(t.problem, "") << c.requested << " " << c.service_name;
      EXPECT_NE(t.problem.find("give -o FILE"), std::string::npos) << t.problem;
      continue;
    }
    EXPECT_EQ(t.problem, "") << c.requested;
    EXPECT_EQ(t.path, c.path) << c.requested;
    EXPECT_EQ(t.replace, c.replace) << c.requested;
  }
  // Inside a shared link its root is the linked file, named as the service names it.
  kvdbx_cli::options in_link;
  in_link.link = "https://www.dropbox.com/scl/fi/x/one.pdf?rlkey=k";
  for (const char *root : {"/", ""})
    EXPECT_EQ(kvdbx_cli::download_target(in_link, root, "one.pdf").path, "one.pdf") << root;
  EXPECT_EQ(kvdbx_cli::download_target(in_link, "/Sub/a.jpg", "x").path, "a.jpg");
  EXPECT_NE(kvdbx_cli::download_target(in_link, "/", "..").problem, "");
  kvdbx_cli::options home;
  EXPECT_NE(kvdbx_cli::download_target(home, "/", "one.pdf").problem, "");
}

#ifdef KVDBX_HAVE_CURL
using std::chrono::milliseconds;
using std::chrono::seconds;
using kvdbx_cli::stall_watch;

TEST(StallWatch, ADeadTransferFailsAfterTheLimitALiveSlowOneNever) {
  const stall_watch::clock::time_point t0{};
  stall_watch dead(seconds(5), t0);
  EXPECT_FALSE(dead.stalled(0, t0 + seconds(5)));
  EXPECT_TRUE(dead.stalled(0, t0 + seconds(5) + milliseconds(1)));

  // Each byte restarts the limit, however long the transfer has run.
  stall_watch slow(seconds(5), t0);
  for (int s = 4; s <= 400; s += 4) {
    EXPECT_FALSE(slow.stalled(s, t0 + seconds(s))) << s;
  }
  EXPECT_FALSE(slow.stalled(400, t0 + seconds(405)));
  EXPECT_TRUE(slow.stalled(400, t0 + seconds(405) + milliseconds(1)));
}

TEST(DownloadOptions, StallComesFromStallElseTimeoutElseTheDefault) {
  kvdbx_cli::options opts;
  kvdbx_cli::DownloadOptions plain = kvdbx_cli::download_options(opts);
  EXPECT_EQ(plain.stall_timeout_ms, 60000);
  EXPECT_EQ(plain.connect_timeout_ms, 10000);
  EXPECT_EQ(plain.total_timeout_ms, 0);  // a live download has no time limit

  opts.timeout_ms = 3000;
  kvdbx_cli::DownloadOptions timed = kvdbx_cli::download_options(opts);
  EXPECT_EQ(timed.stall_timeout_ms, 3000);
  EXPECT_EQ(timed.connect_timeout_ms, 3000);
  EXPECT_EQ(timed.total_timeout_ms, 0);

  opts.stall_ms = 500;
  kvdbx_cli::DownloadOptions stalled = kvdbx_cli::download_options(opts);
  EXPECT_EQ(stalled.stall_timeout_ms, 500);
  EXPECT_EQ(stalled.connect_timeout_ms, 3000);
  EXPECT_EQ(stalled.total_timeout_ms, 0);

  opts.timeout_ms = 0;
  EXPECT_EQ(kvdbx_cli::download_options(opts).stall_timeout_ms, 500);
  EXPECT_EQ(kvdbx_cli::download_options(opts).connect_timeout_ms, 10000);
}

TEST(CurlFailureText, FixedTextsNeverNameTheLink) {
  EXPECT_STREQ(kvdbx_cli::curl_failure_text(CURLE_OPERATION_TIMEDOUT), "request timed out");
  EXPECT_STREQ(kvdbx_cli::curl_failure_text(CURLE_PEER_FAILED_VERIFICATION),
               "server certificate failed verification");
  EXPECT_STREQ(kvdbx_cli::curl_failure_text(CURLE_PARTIAL_FILE),
               "the connection closed before the whole file arrived");
  EXPECT_EQ(kvdbx_cli::curl_failure_text(CURLE_OK), nullptr);
}
#endif

}  // namespace
