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

TEST(DownloadTarget, TheEntrysNameUnlessOutputIsGiven) {
  kvdbx_cli::options opts;
  EXPECT_EQ(kvdbx_cli::download_target(opts, "report.pdf"), "report.pdf");
  for (const char *name : {"", ".", "..", "a/b", "/etc/passwd"}) {
    EXPECT_EQ(kvdbx_cli::download_target(opts, name), std::nullopt) << name;
  }
  opts.output = "copy.bin";
  EXPECT_EQ(kvdbx_cli::download_target(opts, ".."), "copy.bin");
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
  EXPECT_STREQ(kvdbx_cli::curl_failure_text(CURLE_OPERATION_TIMEDOUT), "the download timed out");
  EXPECT_STREQ(kvdbx_cli::curl_failure_text(CURLE_PEER_FAILED_VERIFICATION),
               "the server certificate failed verification");
  EXPECT_EQ(kvdbx_cli::curl_failure_text(CURLE_OK), nullptr);
}
#endif

}  // namespace
