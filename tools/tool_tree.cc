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

transfer_sessions::transfer_sessions(session &command) : command_(command) {
  // A renewal of the listing's requests is the transfers' too.
  command_.share_renewals(&renewal_);
}

transfer_sessions::~transfer_sessions() { command_.share_renewals(nullptr); }

int transfer_sessions::open(const options &opts, std::size_t jobs) {
  renewal_tokens tokens;
  kept_ = renewal_.newest(tokens);  // the command's session wrote its own renewal
  const std::size_t n = std::min<std::size_t>(opts.transfers, std::max<std::size_t>(jobs, 1));
  for (std::size_t i = 0; i < n; ++i) {
    auto ws = std::make_unique<session>();
    if (int status = ws->open(opts); status >= 0) return status;
    // The command's session keeps the login for all: two writers of the same file would
    // each find the other's renewal there and leave it alone.
    ws->forget_settings_file();
    ws->share_renewals(&renewal_);
    transfers_.push_back({std::move(ws), 0});
  }
  return -1;
}

void transfer_sessions::catch_up(std::size_t i) {
  transfer &t = transfers_[i];
  renewal_tokens tokens;
  const uint32_t newest = renewal_.newest(tokens);
  if (newest != t.renewal) {
    t.s->adopt_credentials(tokens.access, tokens.refresh);
    t.renewal = newest;
  }
}

void transfer_sessions::keep() {
  std::lock_guard<std::mutex> hold(keeping_);
  renewal_tokens tokens;
  const uint32_t newest = renewal_.newest(tokens);
  if (newest != kept_) {
    command_.adopt_credentials(tokens.access, tokens.refresh);
    kept_ = newest;
  }
}

int finish_tree(const tree_tally &t, transfer_sessions &sessions) {
  // A renewal is written back after the file whose request brought it; a write that failed is
  // tried again after the command, which says so.
  sessions.keep();
  if (interrupted()) return report_interrupt();
  std::printf("%zu copied, %zu skipped, %zu failed\n", t.copied.load(), t.skipped.load(),
              t.failed.load());
  std::fflush(stdout);
  return t.failed == 0 ? kExitOk : t.first_status.load();
}

}  // namespace kvdbx_cli
