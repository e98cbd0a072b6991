// kvdbx put -R: uploads a local folder's tree, --transfers files at a time, each transfer on a
// session (a client and transport) of its own. A file whose remote copy has the same size and
// content hash is skipped; one that differs is replaced. A name the service could not take as
// it is (not UTF-8, or holding a character the output hides) is refused and reported, as is
// anything that is neither a folder nor a regular file; links are not followed.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_entry.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_tree.h"
#include "tool_upload.h"

namespace kvdbx_cli {

namespace {

struct job {
  std::string local;     // the file's local path
  std::string relative;  // below the folder, with '/' between its names
  int64_t size;
  std::string modified;
};

struct tree_walk {
  std::vector<job> jobs;
  std::vector<std::string> refused;  // what is reported and counted as failed
};

void walk(const std::string &dir, const std::string &relative, tree_walk &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) {
    out.refused.push_back(quoted(relative.empty() ? dir : relative) +
                          ": the folder cannot be read");
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    if (!tree_name_ok(name)) {
      out.refused.push_back(quoted(rel) + ": not a name the service takes as it is");
      continue;
    }
    const std::string path = dir + "/" + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      out.refused.push_back(quoted(rel) + ": cannot be read");
    } else if (S_ISDIR(st.st_mode)) {
      walk(path, rel, out);
    } else if (S_ISREG(st.st_mode)) {
      out.jobs.push_back({path, rel, static_cast<int64_t>(st.st_size), utc_time(st.st_mtime)});
    } else {
      out.refused.push_back(quoted(rel) + ": not a regular file");
    }
  }
}

struct remote_file {
  int64_t size;
  std::string content_hash;
};

// The files below the remote folder, by path_key; an absent folder has none.
int remote_files(session &s, const std::string &root, std::map<std::string, remote_file> &out) {
  int rc = s.list_with(root, KVDBX_LIST_RECURSIVE);
  if (rc == -KVDBX_NOT_FOUND) return 0;
  while (rc == 0 && s.has_more()) rc = s.list_next();
  if (rc != 0) return rc;
  for (int i = 0; i < s.count(); ++i) {
    const entry_info e = s.entry(i);
    if (!e.folder) out[path_key(e.path_display)] = {e.size, e.content_hash};
  }
  return 0;
}

// One transfer: takes the next file until none is left, on its own session.
void transfer(transfer_sessions &sessions, std::size_t which, const options &opts,
              const std::string &root,
              const std::vector<job> &jobs, const std::map<std::string, remote_file> &remote,
              tree_tally &t) {
  kvdbx_upload_options how{};
  how.struct_size = sizeof how;
  how.mode = KVDBX_UPLOAD_OVERWRITE;
  session &ws = sessions[which];
  for (std::size_t i; !interrupted() && (i = t.next++) < jobs.size(); sessions.keep()) {
    sessions.catch_up(which);
    const job &j = jobs[i];
    const std::string target = root + "/" + j.relative;
    const auto there = remote.find(path_key(target));
    if (there != remote.end() && there->second.size == j.size &&
        !there->second.content_hash.empty() && there->second.content_hash == local_content_hash(j.local)) {
      ++t.skipped;
      continue;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(j.local.c_str(), "rb"),
                                                        std::fclose);
    if (!f) {
      t.fail(KVDBX_INVALID_ARG, quoted(j.relative) + ": cannot be read");
      continue;
    }
    std::string problem;
    const int rc = upload_file(ws, {f.get(), true, j.size, j.modified}, target, how,
                               opts.chunk_size, nullptr, problem);
    if (rc == 0) {
      ++t.copied;
    } else if (!interrupted()) {
      const failure_info why = ws.last_failure();
      const int code = problem.empty() ? -rc : KVDBX_INVALID_ARG;
      t.fail(code, quoted(j.relative) + ": " +
                       (problem.empty() ? show(why.message) + " (" + kvdbx_strerror(code) + ")"
                                        : problem));
    }
  }
}

}  // namespace

int cmd_put_tree(const options &opts, session &s) {
  std::string local = opts.args.front();
  while (local.size() > 1 && local.back() == '/') local.pop_back();
  struct stat st{};
  if (stat(local.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail_with(KVDBX_INVALID_ARG, quoted(local) + " is not a folder");
  std::string root = "/";
  if (opts.args.size() > 1)
    root = request_path(opts.args[1]);
  else
    root += last_segment(local);
  // A renewal of the login during the listing is the transfers' too.
  transfer_sessions sessions(s);
  std::map<std::string, remote_file> remote;
  if (int rc = remote_files(s, root, remote)) return request_failure(s, rc);
  tree_walk tree;
  walk(local, "", tree);
  tree_tally t;
  for (const std::string &why : tree.refused) t.fail(KVDBX_INVALID_ARG, why);
  if (int status = sessions.open(opts, tree.jobs.size()); status >= 0) return status;
  std::vector<std::thread> transfers;
  for (std::size_t i = 0; i < sessions.size(); ++i)
    transfers.emplace_back(transfer, std::ref(sessions), i, std::cref(opts), std::cref(root),
                           std::cref(tree.jobs), std::cref(remote), std::ref(t));
  for (std::thread &th : transfers) th.join();
  return finish_tree(t, sessions);
}

}  // namespace kvdbx_cli
