// kvdbx ls: a folder's entries page by page as a table or the items document, the whole tree
// below it with -R, or the one entry when PATH names a file.
#include <unistd.h>
#include <yyjson.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvdbx.h"
#include "tool_entry.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_interrupt.h"
#include "tool_json.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_render.h"
#include "tool_report.h"
#include "tool_session.h"

namespace kvdbx_cli {

namespace {

// The progress line on a terminal: drawn after a page while more follow, erased before
// anything else is printed.
class progress_line {
 public:
  explicit progress_line(const session &s) : s_(s), on_terminal_(isatty(STDERR_FILENO) != 0) {}
  progress_line(const progress_line &) = delete;
  progress_line &operator=(const progress_line &) = delete;
  ~progress_line() { erase(); }
  void page_done(int pages) {
    if (!on_terminal_ || !s_.has_more()) return;
    std::fprintf(stderr, "\rlisted %d entries (%d page%s)...\033[K", s_.count(), pages,
                 pages == 1 ? "" : "s");
    std::fflush(stderr);
    visible_ = true;
  }
  void erase() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
  }

 private:
  const session &s_;
  bool on_terminal_;
  bool visible_ = false;
};

struct folder_listing {
  std::string path;                  // as shown
  std::vector<std::string> folders;  // the subfolders, as paths to list next
};

// The folders that -R lists: each at most once, and only those strictly below the folder asked
// for, by their display paths, so that a service that lists a folder in itself, a parent of
// it, or a folder without a path cannot keep the walk going.
class tree_walk {
 public:
  // root: the path of the folder asked for; nullopt when it is not known (an "id:" reference
  // whose metadata gives no path), which lists no subfolder.
  explicit tree_walk(std::optional<std::string> root) : root_(std::move(root)) {
    if (root_) seen_.insert(path_key(*root_));
  }
  // Whether to list the subfolder at `path` (its display path); it is then counted as listed.
  bool take(const std::string &path) {
    return root_ && strictly_below(*root_, path) && seen_.insert(path_key(path)).second;
  }

 private:
  std::optional<std::string> root_;
  std::set<std::string> seen_;
};

// -R --json: one document a line, the folder's path and the library's items.
int print_folder_document(const session &s, const std::string &path) {
  const std::string items_doc = s.items_json();
  yyjson_doc *items = yyjson_read(items_doc.data(), items_doc.size(), 0);
  json_out doc;
  yyjson_mut_val *array =
      items ? yyjson_val_mut_copy(doc.doc(), yyjson_obj_get(yyjson_doc_get_root(items), "items"))
            : nullptr;
  yyjson_doc_free(items);
  std::optional<std::string> text;
  if (array && doc.add_text(doc.root(), "path", path) &&
      yyjson_mut_obj_add_val(doc.doc(), doc.root(), "items", array))
    text = doc.text();
  if (!text) return -KVDBX_OOM;
  std::fputs(show_json(*text).c_str(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// Lists one folder page by page, printing the table rows of each page as it arrives (or, with
// --json, the items document at the end). Gives 0 or a negated code; -KVDBX_CANCELLED with
// nothing recorded after a Ctrl-C.
int list_one(const options &opts, session &s, const std::string &request_path,
             folder_listing &out, tree_walk &walk, bool &printed_any) {
  progress_line progress(s);
  int rc = s.list(request_path);
  if (rc != 0) return rc;
  int shown = 0;
  int pages = 1;
  auto show_page = [&] {
    progress.erase();
    const int count = s.count();
    std::string rows;
    for (int i = shown; i < count; ++i) {
      const entry_info e = s.entry(i);
      if (!opts.json) rows += entry_line(e, opts.human);
      if (opts.recursive && e.folder && walk.take(e.path_display)) {
        out.folders.push_back(e.path_display);
      }
    }
    if (!opts.json) {
      if (shown == 0) {
        if (opts.recursive) std::printf("%s%s:\n", printed_any ? "\n" : "",
                                        show(out.path).c_str());
        std::fputs(table_header().c_str(), stdout);
        printed_any = true;
      }
      std::fputs(rows.c_str(), stdout);
      std::fflush(stdout);
    }
    shown = count;
    progress.page_done(pages);
  };
  show_page();
  while (s.has_more()) {
    if (interrupted()) return -KVDBX_CANCELLED;
    rc = s.list_next();
    if (rc != 0) return rc;
    ++pages;
    show_page();
  }
  progress.erase();
  if (!opts.json) return 0;
  if (opts.recursive) return print_folder_document(s, out.path);
  std::fputs(show_json(s.items_json()).c_str(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// ls of a file: the one entry, from its metadata.
int show_one_file(const options &opts, session &s, const std::string &path) {
  entry_info entry;
  if (int rc = s.stat(path, entry)) return rc;
  if (!opts.json) {
    std::fputs(table_header().c_str(), stdout);
    std::fputs(entry_line(entry, opts.human).c_str(), stdout);
    return 0;
  }
  const std::string text = single_entry_document(entry);
  if (text.empty()) return -KVDBX_OOM;
  std::printf("%s\n", show_json(text).c_str());
  return 0;
}

}  // namespace

int cmd_ls(const options &opts, session &s) {
  const std::string first = request_path(opts.args.empty() ? "" : opts.args.front());
  // Depth first, in the order the service lists the folders.
  std::vector<std::string> pending{first};
  // An id's path, which the walk compares with, is the one its metadata gives.
  std::optional<std::string> root = shown_path(first);
  if (opts.recursive && first.compare(0, 3, "id:") == 0 && first.find('/') == std::string::npos) {
    entry_info folder;
    if (int rc = s.stat(first, folder)) return request_failure(s, rc);
    root = folder.path_display.empty() ? std::nullopt : std::optional(folder.path_display);
  }
  tree_walk walk(std::move(root));
  bool printed_any = false;
  bool top = true;
  while (!pending.empty()) {
    if (interrupted()) return kExitInterrupted;
    const std::string path = pending.back();
    pending.pop_back();
    folder_listing listing;
    listing.path = top ? shown_path(path) : path;
    int rc = list_one(opts, s, path, listing, walk, printed_any);
    if (rc != 0 && top && rc == -KVDBX_BAD_REQUEST &&
        std::string_view(s.last_failure().summary).substr(0, 16) == "path/not_folder/") {
      rc = show_one_file(opts, s, path);
      return rc == 0 ? kExitOk : request_failure(s, rc);
    }
    if (rc != 0) return request_failure(s, rc);
    top = false;
    for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) {
      pending.push_back(std::move(*it));
    }
  }
  return kExitOk;
}

}  // namespace kvdbx_cli
