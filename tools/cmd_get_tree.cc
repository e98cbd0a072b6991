// kvdbx get -R: downloads every file below a remote folder into a local one, --transfers files
// at a time, each transfer on a session (a client and transport) of its own. A local file of
// the same size and content hash is skipped; one that differs is replaced, through the partial
// file of a get, so that the final name never holds a half file. A path whose part below the
// folder is not a plain relative path of names the tree takes (an empty, "." or ".." segment, a
// control character) is refused and reported, and nothing is written through a local entry
// that is not a real folder: nothing lands outside DIR.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd_get.h"
#include "dl_service.h"
#include "kvdbx.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_filter.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_tree.h"

namespace kvdbx_cli {

namespace {

struct job {
  std::string remote;    // the path to ask for
  std::string relative;  // below the folder, with '/' between its names
  int64_t size;
  std::string content_hash;
};

// The names of a path below the folder, or nullopt when one is not a name the tree takes.
std::optional<std::vector<std::string>> segments(const std::string &relative) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', at), relative.size());
    std::string name = relative.substr(at, end - at);
    if (name.empty() || name == "." || name == ".." || !tree_name_ok(name)) return std::nullopt;
    names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

// Makes the folders of `relative` below `dir` (not its last name); false when one is in the
// way or is not a real folder (a link could lead outside DIR).
bool make_folders(const std::string &dir, const std::vector<std::string> &names,
                  std::string &problem) {
  std::string path = dir;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    path += "/" + names[i];
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      problem = std::strerror(errno);
      return false;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      problem = "a local entry that is not a folder is in the way";
      return false;
    }
  }
  return true;
}

// A local copy that is already the file: a regular file of its size and content hash.
bool already_there(const std::string &path, const job &j) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == j.size &&
         !j.content_hash.empty() && local_content_hash(path) == j.content_hash;
}

// One transfer: takes the next file until none is left, on its own session.
void transfer(transfer_sessions &sessions, std::size_t which, const options &opts,
              const std::string &dir, const std::vector<job> &jobs, tree_tally &t) {
  DownloadOptions how = download_options(opts);
  how.progress = false;  // bars of several transfers would overwrite each other
  session &ws = sessions[which];
  for (std::size_t i; !interrupted() && (i = t.next++) < jobs.size(); sessions.keep()) {
    sessions.catch_up(which);
    const job &j = jobs[i];
    const std::optional<std::vector<std::string>> names = segments(j.relative);
    if (!names) {
      t.fail(KVDBX_INVALID_ARG, quoted(j.relative) + ": not a plain path of file names");
      continue;
    }
    std::string problem;
    if (!make_folders(dir, *names, problem)) {
      t.fail(KVDBX_INVALID_ARG, quoted(j.relative) + ": " + problem);
      continue;
    }
    const std::string local = dir + "/" + j.relative;
    struct stat st{};
    if (::lstat(local.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      t.fail(KVDBX_INVALID_ARG, quoted(j.relative) + ": a local entry that is not a file is in "
                                                     "the way");
      continue;
    }
    if (already_there(local, j)) {
      ++t.skipped;
      continue;
    }
    service_get g;
    g.path = j.remote;
    g.requested = j.remote;
    g.out_path = local;
    g.replace = true;
    const int status = get_through_library(ws, g, how);
    if (status == kExitOk)
      ++t.copied;
    else if (!interrupted())
      // The download said why; this names the file it was.
      t.fail_as(status, quoted(j.relative) + ": not downloaded");
  }
}

}  // namespace

int cmd_get_tree(const options &opts, session &s) {
  if (!s.downloads())
    return fail_with(KVDBX_BAD_CONFIG, "get -R needs the service's downloads (an HTTPS session)");
  const std::string root = request_path(opts.args.front());
  if (root.compare(0, 3, "id:") == 0)
    return fail_with(KVDBX_INVALID_ARG, "get -R needs a folder's path, not an id: reference");
  std::string dir;
  if (opts.output) {
    dir = *opts.output;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  } else {
    dir = last_segment(root);
    if (!plain_file_name(dir))
      return fail_with(KVDBX_INVALID_ARG, quoted(dir) +
                                              " is not a plain name for a new folder here; "
                                              "give -o DIR");
  }
  if (dir == "-")
    return fail_with(KVDBX_INVALID_ARG, "get -R writes files into a folder, not to standard output");
  // The files first, every page of the listing; then the downloads. A renewal of the login
  // on the way is the transfers' too.
  transfer_sessions sessions(s);
  int rc = s.list_with(root, KVDBX_LIST_RECURSIVE);
  while (rc == 0 && s.has_more()) rc = s.list_next();
  if (rc != 0) return request_failure(s, rc);
  tree_tally t;
  std::vector<job> jobs;
  for (int i = 0; i < s.count(); ++i) {
    const entry_info e = s.entry(i);
    if (e.folder) continue;
    const std::optional<std::string> below = path_below(root, e.path_display);
    if (!below) {
      t.fail(KVDBX_INVALID_ARG, quoted(e.path_display) + ": not a path below " + quoted(root));
      continue;
    }
    if (!segments(*below)) {
      t.fail(KVDBX_INVALID_ARG, quoted(*below) + ": not a plain path of file names");
      continue;
    }
    jobs.push_back({e.path_display, *below, e.size, e.content_hash});
  }
  struct stat st{};
  if (::mkdir(dir.c_str(), 0777) != 0 &&
      (errno != EEXIST || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return fail_with(KVDBX_INVALID_ARG, quoted(dir) + " is not a folder that can be made");
  if (int status = sessions.open(opts, jobs.size()); status >= 0) return status;
  std::vector<std::thread> transfers;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    transfers.emplace_back(transfer, std::ref(sessions), i, std::cref(opts), std::cref(dir),
                           std::cref(jobs), std::ref(t));
  for (std::thread &th : transfers) th.join();
  return finish_tree(t, sessions);
}

}  // namespace kvdbx_cli
