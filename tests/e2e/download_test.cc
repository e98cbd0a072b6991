// End-to-end tests of the command-line host's downloads (tools/download/dl_download.h) against the
// content route of the local HTTPS service of e2e_service.py, which ctest starts before these
// tests and stops after them; KVDBX_E2E_DIR names its directory. Each test downloads into a
// directory of its own and checks what is left in it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dl_download.h"
#include "local_service.h"

namespace {

using kvdbx_cli::download_to;
using kvdbx_cli::DownloadOptions;
using kvdbx_cli::DownloadResult;
using kvdbx_cli::DownloadStatus;
using kvdbx_e2e::content_bytes;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Set by the SIGALRM handler of the abort tests, as the host's SIGINT handler sets its flag.
volatile std::sig_atomic_t g_abort = 0;
extern "C" void on_alarm(int) { g_abort = 1; }

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    kvdbx_e2e::LocalService service = kvdbx_e2e::find_local_service();
    ASSERT_EQ("", service.why);
    service_dir_ = service.dir;
    port_ = service.port;
    std::string templ = ::testing::TempDir() + "kvdbx-download.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(templ.data()));
    ca_file_ = service_dir_ + "/server.pem";
    dir_ = templ;
    marker_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(getpid());
  }

  void TearDown() override {
    if (dir_.empty()) return;
    for (const auto &name : entries()) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
  }

  std::string link(const std::string &name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/content/" + name;
  }
  // The link with this test's marker in its query (the service ignores it), so that the test
  // finds its own request in the service's holds.log.
  std::string marked_link(const std::string &name) const {
    return link(name) + "?test=" + marker_;
  }
  std::string out(const std::string &name) const { return dir_ + "/" + name; }

  // The bytes in the download's temporary file (".f.XXXXXX" for out("f")) so far, or -1 while
  // there is none: what has arrived, as the download writes each piece as it comes.
  int64_t arrived() const {
    for (const std::string &name : entries()) {
      struct stat st;
      if (name.rfind(".f.", 0) == 0 && ::stat(out(name).c_str(), &st) == 0) return st.st_size;
    }
    return -1;
  }

  DownloadOptions options() const {
    DownloadOptions o;
    o.ca_file = ca_file_.c_str();
    return o;
  }

  // The names in the test's directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir_.c_str())) {
      while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Downloads url into out("f") with an abort flag that a SIGALRM sets once ready() holds, as
  // Ctrl-C sets the host's; `raised` tells whether it was raised.
  DownloadResult download_interrupted(const std::string &url, int64_t size,
                                      std::function<bool()> ready, bool &raised) {
    g_abort = 0;
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(0, ::sigaction(SIGALRM, &action, &previous));
    DownloadOptions o = options();
    o.abort_flag = &g_abort;
    DownloadResult r;
    {
      kvdbx_e2e::SignalWhen alarm(std::move(ready), SIGALRM);
      r = download_to(url.c_str(), size, out("f").c_str(), o);
      raised = alarm.join();
    }
    ::sigaction(SIGALRM, &previous, nullptr);
    return r;
  }

  // A failure's message must not give the link away.
  void expect_no_link_in(const DownloadResult &r) const {
    EXPECT_EQ(std::string::npos, r.message.find("127.0.0.1")) << r.message;
    EXPECT_EQ(std::string::npos, r.message.find("/content/")) << r.message;
    EXPECT_EQ(std::string::npos, r.message.find(std::to_string(port_))) << r.message;
  }

  std::string service_dir_;
  int port_ = 0;
  std::string ca_file_;
  std::string dir_;
  std::string marker_;
};

TEST_F(Download, WholeFileMatchesByteForByte) {
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("whole.bin").c_str(),
                                 options());
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  EXPECT_EQ("", r.message);
  EXPECT_EQ(200, r.http_status);
  EXPECT_EQ(300001u, r.bytes);
  EXPECT_TRUE(read_file(out("whole.bin")) == content_bytes(300001));
  EXPECT_EQ(std::vector<std::string>{"whole.bin"}, entries());  // no temporary file left
  // A new file gets the permissions that the umask leaves, not the temporary file's 0600.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(0, ::stat(out("whole.bin").c_str(), &st));
  EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
}

TEST_F(Download, UnknownSizeTakesWhatArrives) {
  DownloadResult r = download_to(link("whole.bin").c_str(), -1, out("f").c_str(), options());
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  EXPECT_EQ(300001u, r.bytes);
  EXPECT_TRUE(read_file(out("f")) == content_bytes(300001));
}

TEST_F(Download, EmptyFileIsCreated) {
  DownloadResult r = download_to(link("empty.bin").c_str(), 0, out("empty").c_str(), options());
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  EXPECT_EQ(0u, r.bytes);
  EXPECT_EQ(std::vector<std::string>{"empty"}, entries());
  EXPECT_EQ("", read_file(out("empty")));
}

TEST_F(Download, ReplacesAnExistingFileAndKeepsItsMode) {
  write_file(out("f"), "old content");
  ASSERT_EQ(0, ::chmod(out("f").c_str(), 0640));
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("f").c_str(), options());
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  EXPECT_TRUE(read_file(out("f")) == content_bytes(300001));
  struct stat st;
  ASSERT_EQ(0, ::stat(out("f").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_EQ(std::vector<std::string>{"f"}, entries());
}

TEST_F(Download, DroppedConnectionLeavesNoFile) {
  DownloadResult r = download_to(link("drop.bin").c_str(), 300000, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  EXPECT_LE(r.bytes, 100000u);
  EXPECT_NE("", r.message);
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());  // neither the file nor a temporary one
}

TEST_F(Download, DroppedConnectionKeepsTheFileItWouldReplace) {
  write_file(out("f"), "old content");
  DownloadResult r = download_to(link("drop.bin").c_str(), 300000, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  EXPECT_EQ("old content", read_file(out("f")));
  EXPECT_EQ(std::vector<std::string>{"f"}, entries());
}

TEST_F(Download, ShorterBodyThanTheSizeFails) {
  // The service sends 299000 bytes, chunked and complete, for a file whose metadata says 300000.
  DownloadResult r = download_to(link("short.bin").c_str(), 300000, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kSizeMismatch, r.status) << r.message;
  EXPECT_EQ(299000u, r.bytes);
  EXPECT_NE(std::string::npos, r.message.find("size mismatch")) << r.message;
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, AnnouncedLengthThatDiffersFailsBeforeWriting) {
  DownloadResult r = download_to(link("whole.bin").c_str(), 300000, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kSizeMismatch, r.status) << r.message;
  EXPECT_EQ(0u, r.bytes);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, LongerBodyThanTheSizeStopsAtTheSize) {
  // 5000 bytes, chunked without a length, for a file of 1000.
  DownloadResult r = download_to(link("long.bin").c_str(), 1000, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kSizeMismatch, r.status) << r.message;
  EXPECT_LE(r.bytes, 1000u);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, NotFoundFailsWithItsStatus) {
  DownloadResult r = download_to(link("gone.bin").c_str(), 10, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kHttpStatus, r.status) << r.message;
  EXPECT_EQ(404, r.http_status);
  EXPECT_EQ(0u, r.bytes);  // the error page is not taken for the file
  EXPECT_NE(std::string::npos, r.message.find("404")) << r.message;
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, RedirectIsNotFollowed) {
  DownloadResult r = download_to(link("moved.bin").c_str(), 300001, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kHttpStatus, r.status) << r.message;
  EXPECT_EQ(302, r.http_status);
  EXPECT_EQ(0u, r.bytes);
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, DashWritesToStandardOutput) {
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  int fd = ::open(out("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(STDOUT_FILENO, ::dup2(fd, STDOUT_FILENO));
  ::close(fd);
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, "-", options());
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  EXPECT_TRUE(read_file(out("stdout")) == content_bytes(300001));
  EXPECT_EQ(std::vector<std::string>{"stdout"}, entries());  // no temporary file on the side
}

TEST_F(Download, DeviceIsWrittenInPlace) {
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, "/dev/null", options());
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  struct stat st;
  ASSERT_EQ(0, ::stat("/dev/null", &st));
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(Download, AbortFlagStopsATransferAtOnce) {
  // slow.bin trickles its 1 MiB for about 13 s; the flag goes up once the first bytes are in,
  // and the transfer ends there, long before the rest.
  bool raised = false;
  DownloadResult r = download_interrupted(link("slow.bin"), 1 << 20,
                                          [&] { return arrived() > 0; }, raised);
  EXPECT_TRUE(raised);
  EXPECT_EQ(DownloadStatus::kInterrupted, r.status) << r.message;
  EXPECT_EQ("interrupted", r.message);
  EXPECT_GT(r.bytes, 0u);
  EXPECT_LT(r.bytes, 1u << 20);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, AbortFlagStopsAHeldTransferAtOnce) {
  // stall.bin sends 65536 bytes, then the service holds the transfer: the flag goes up once
  // they are all in and the service holds it, so that it is seen while nothing arrives, and the
  // download leaves before the service ends the hold.
  bool raised = false;
  DownloadResult r = download_interrupted(
      marked_link("stall.bin"), 300000,
      [&] {
        return arrived() == 65536 && kvdbx_e2e::hold_count(service_dir_, marker_, "held") == 1;
      },
      raised);
  EXPECT_TRUE(raised);
  EXPECT_EQ(DownloadStatus::kInterrupted, r.status) << r.message;
  EXPECT_EQ(65536u, r.bytes);
  EXPECT_EQ(std::vector<std::string>{}, entries());
  EXPECT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_events(service_dir_, marker_).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"held", "client-left"}),
            kvdbx_e2e::hold_events(service_dir_, marker_));
}

TEST_F(Download, AbortFlagAlreadySetFetchesNothing) {
  volatile std::sig_atomic_t flag = 1;
  DownloadOptions o = options();
  o.abort_flag = &flag;
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("f").c_str(), o);
  EXPECT_EQ(DownloadStatus::kInterrupted, r.status);
  EXPECT_EQ(0u, r.bytes);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, StalledTransferTimesOut) {
  // stall.bin sends 65536 bytes, then the service holds the transfer for far longer than the
  // stall time-out: the download gives up first, and says why.
  DownloadOptions o = options();
  o.stall_timeout_ms = 400;
  DownloadResult r = download_to(marked_link("stall.bin").c_str(), 300000, out("f").c_str(), o);
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("no data arrived for 400 ms")) << r.message;
  EXPECT_EQ(std::vector<std::string>{}, entries());
  // A busy machine may pause the service for 400 ms before the first 65536 bytes are all sent:
  // the download then gives up during them, a stall all the same, and the service never gets to
  // hold it. Once they all arrived, the service was holding the transfer, and the client left.
  if (r.bytes < 65536) return;
  EXPECT_EQ(65536u, r.bytes);
  EXPECT_TRUE(kvdbx_e2e::wait_until(
      [&] { return kvdbx_e2e::hold_events(service_dir_, marker_).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"held", "client-left"}),
            kvdbx_e2e::hold_events(service_dir_, marker_));
}

TEST_F(Download, TotalTimeoutEndsASlowTransfer) {
  DownloadOptions o = options();
  o.total_timeout_ms = 300;
  DownloadResult r = download_to(link("slow.bin").c_str(), 1 << 20, out("f").c_str(), o);
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("timed out")) << r.message;
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, OnlyHttpsIsSpoken) {
  std::string plain = "http://127.0.0.1:" + std::to_string(port_) + "/content/whole.bin";
  DownloadResult r = download_to(plain.c_str(), 300001, out("f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, UntrustedCertificateFails) {
  DownloadOptions o = options();
  std::string other = service_dir_ + "/other-ca.pem";
  o.ca_file = other.c_str();
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("f").c_str(), o);
  EXPECT_EQ(DownloadStatus::kTransport, r.status) << r.message;
  EXPECT_NE(std::string::npos, r.message.find("verification")) << r.message;
  expect_no_link_in(r);
  EXPECT_EQ(std::vector<std::string>{}, entries());
}

TEST_F(Download, DirectoryAndSymbolicLinkAreNotReplaced) {
  ASSERT_EQ(0, ::mkdir(out("sub").c_str(), 0700));
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("sub").c_str(), options());
  EXPECT_EQ(DownloadStatus::kLocalIo, r.status) << r.message;
  ASSERT_EQ(0, ::symlink("target", out("link").c_str()));
  r = download_to(link("whole.bin").c_str(), 300001, out("link").c_str(), options());
  EXPECT_EQ(DownloadStatus::kLocalIo, r.status) << r.message;
  struct stat st;
  ASSERT_EQ(0, ::lstat(out("link").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ::rmdir(out("sub").c_str());
  EXPECT_EQ(std::vector<std::string>{"link"}, entries());
}

TEST_F(Download, MissingDirectoryFailsBeforeFetching) {
  DownloadResult r =
      download_to(link("whole.bin").c_str(), 300001, out("no/such/f").c_str(), options());
  EXPECT_EQ(DownloadStatus::kLocalIo, r.status) << r.message;
  EXPECT_EQ(0, r.http_status);  // nothing was fetched
  EXPECT_NE(std::string::npos, r.message.find("no/such/f")) << r.message;
}

TEST_F(Download, ProgressBarIsDrawnOnStandardErrorAndCleared) {
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  std::string captured = dir_ + "/stderr";
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(STDERR_FILENO, ::dup2(fd, STDERR_FILENO));
  ::close(fd);
  DownloadOptions o = options();
  o.progress = true;
  DownloadResult r = download_to(link("whole.bin").c_str(), 300001, out("f").c_str(), o);
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_EQ(DownloadStatus::kOk, r.status) << r.message;
  std::string text = read_file(captured);
  EXPECT_EQ(0u, text.find("\r[")) << text;
  EXPECT_NE(std::string::npos, text.find("% ")) << text;
  EXPECT_NE(std::string::npos, text.find(" of 293.0 KiB")) << text;
  // It ends by blanking the line: "\r", spaces, "\r".
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ('\r', text.back());
  size_t blank = text.rfind('\r', text.size() - 2);
  ASSERT_NE(std::string::npos, blank);
  std::string tail = text.substr(blank + 1, text.size() - blank - 2);
  EXPECT_FALSE(tail.empty());
  EXPECT_EQ(std::string::npos, tail.find_first_not_of(' ')) << text;
  EXPECT_EQ(std::string::npos, text.find('\n')) << text;
}

}  // namespace
