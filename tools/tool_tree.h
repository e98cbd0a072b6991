// What put -R and get -R share: the rule for a name in a tree, a local file's content hash, and
// the tally of the transfers with their summary line.
#ifndef KVDBX_TOOLS_TOOL_TREE_H
#define KVDBX_TOOLS_TOOL_TREE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tool_renewal.h"

namespace kvdbx_cli {

struct options;
class session;

// Whether one segment of a path in a tree may be taken as it is: UTF-8, with no character the
// output hides (a control character, NUL included). "", ".", ".." and "/" are the caller's to
// refuse (path_below refuses such segments of a remote path; a local walk never sees them).
bool tree_name_ok(const std::string &name);

// The local file's content hash, or "" when it cannot be read.
std::string local_content_hash(const std::string &path);

struct tree_tally {
  std::atomic<std::size_t> next{0}, copied{0}, skipped{0}, failed{0};
  std::atomic<int> first_status{0};
  std::mutex out;
  // A failure with its line on standard error (after "kvdbx: "), by the library's code.
  void fail(int code, const std::string &line);
  // A failure by its exit status, with its line.
  void fail_as(int status, const std::string &line);
};

// The transfers' sessions, each a client and transport of its own, holding one login: their
// token refreshes, and the command's session's, go through one shared_renewal
// (tool_renewal.h), so that the login is renewed once for all, also where the service rotates
// refresh tokens. A transfer takes up the newest renewal before each file (catch_up()), and the
// command's session alone writes renewed credentials back to the settings file (keep()).
class transfer_sessions {
 public:
  // The command's session, which lists the tree before the transfers start.
  explicit transfer_sessions(session &command);
  transfer_sessions(const transfer_sessions &) = delete;
  transfer_sessions &operator=(const transfer_sessions &) = delete;
  ~transfer_sessions();

  // Opens them one after the other (opening registers the credentials with the output filter,
  // which the transfers then only read): as many as --transfers, at most one a job (and at
  // least one). Gives the exit status of a session that could not open, else -1.
  int open(const options &opts, std::size_t jobs);
  std::size_t size() const { return transfers_.size(); }
  session &operator[](std::size_t i) { return *transfers_[i].s; }
  // Before transfer i's next file: its client takes the newest renewal's tokens when it holds
  // older ones. Called by transfer i's thread alone.
  void catch_up(std::size_t i);
  // After a file, from any transfer's thread: a renewal not yet kept is written back to the
  // settings file, through the command's session.
  void keep();

 private:
  struct transfer {
    std::unique_ptr<session> s;
    uint32_t renewal = 0;  // the renewal its client holds
  };
  session &command_;
  shared_renewal renewal_;
  std::vector<transfer> transfers_;
  std::mutex keeping_;
  uint32_t kept_ = 0;  // the renewal the command's session holds
};

// After the transfers: the summary line "N copied, M skipped, K failed" (nothing when they were
// interrupted) and the exit status, once a renewed login is kept.
int finish_tree(const tree_tally &t, transfer_sessions &sessions);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_TREE_H
