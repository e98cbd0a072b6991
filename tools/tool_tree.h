// What put -R and get -R share: the rule for a name in a tree, a local file's content hash, and
// the tally of the transfers with their summary line.
#ifndef KVDBX_TOOLS_TOOL_TREE_H
#define KVDBX_TOOLS_TOOL_TREE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The transfers' sessions, opened one after the other (opening registers the credentials with
// the output filter, which the transfers then only read): as many as --transfers, at most one a
// job (and at least one). Gives the exit status of a session that could not open, else -1.
int open_transfer_sessions(const options &opts, std::size_t jobs,
                           std::vector<std::unique_ptr<session>> &sessions);

// After the transfers: the summary line "N copied, M skipped, K failed" (nothing when they were
// interrupted) and the exit status, once each session wrote back a renewed login.
int finish_tree(const tree_tally &t, std::vector<std::unique_ptr<session>> &sessions);

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_TOOL_TREE_H
