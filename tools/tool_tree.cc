// What put -R and get -R share (tool_tree.h).
#include "tool_tree.h"

#include <algorithm>
#include <cstdio>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

bool tree_name_ok(const std::string &name) { return valid_utf8(name) && printable(name) == name; }

std::string local_content_hash(const std::string &path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return "";
  kvdbx_content_hasher *h = kvdbx_content_hasher_new();
  if (!h) return "";
  std::vector<char> buf(1 << 20);
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0)
    kvdbx_content_hasher_update(h, buf.data(), n);
  char hex[65] = "";
  const bool ok = !std::ferror(f.get()) && kvdbx_content_hasher_final(h, hex) == 0;
  kvdbx_content_hasher_free(h);
  return ok ? hex : "";
}

void tree_tally::fail(int code, const std::string &line) { fail_as(exit_for_code(code), line); }

void tree_tally::fail_as(int status, const std::string &line) {
  {
    std::lock_guard<std::mutex> lock(out);
    std::fprintf(stderr, "kvdbx: %s\n", line.c_str());
  }
  int none = 0;
  first_status.compare_exchange_strong(none, status);
  ++failed;
}

int open_transfer_sessions(const options &opts, std::size_t jobs,
                           std::vector<std::unique_ptr<session>> &sessions) {
  const std::size_t n =
      std::min<std::size_t>(opts.transfers, std::max<std::size_t>(jobs, 1));
  for (std::size_t i = 0; i < n; ++i) {
    auto ws = std::make_unique<session>();
    if (int status = ws->open(opts); status >= 0) return status;
    sessions.push_back(std::move(ws));
  }
  return -1;
}

int finish_tree(const tree_tally &t, std::vector<std::unique_ptr<session>> &sessions) {
  // A transfer's session that renewed the login wrote it back after its request, under the
  // settings lock and only over the login the run started from, as every session does; one
  // whose write failed tries again here and says so, as the command's own session does after
  // the command.
  if (interrupted()) {
    for (auto &ws : sessions) ws->keep_renewed(kExitOk);
    return report_interrupt();
  }
  std::printf("%zu copied, %zu skipped, %zu failed\n", t.copied.load(), t.skipped.load(),
              t.failed.load());
  std::fflush(stdout);
  int status = t.failed == 0 ? kExitOk : t.first_status.load();
  for (auto &ws : sessions) status = ws->keep_renewed(status);
  return status;
}

}  // namespace kvdbx_cli
