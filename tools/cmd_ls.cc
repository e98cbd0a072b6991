// kvdbx ls: a folder's entries page by page as a table or the items document, the whole tree
// below it in one recursive listing with -R, the MODIFIED column with -l, or the one entry when
// PATH names a file.
#include <unistd.h>
#include <yyjson.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvdbx.h"
#include "text_table.h"
#include "tool_commands.h"
#include "tool_entry_view.h"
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

// Where entries of the listing are printed from: every row as it arrives, below the folder
// asked for. A recursive listing names each entry by its path below that folder and leaves out
// the folder itself, which the service lists first.
class listing_printer {
 public:
  listing_printer(const options &opts, const std::string &asked) : opts_(opts), asked_(asked) {
    // As the library sends it: a path gets its leading '/'.
    if (asked_.compare(0, 3, "id:") != 0)
      base_ = lower(asked_.empty() || asked_[0] == '/' ? asked_ : "/" + asked_);
  }
  // The rows of entries [from, to) of the listing.
  std::string rows(const session &s, int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) {
      const entry_info e = s.entry(i);
      std::string name = e.name;
      if (opts_.recursive) {
        // An id names the folder: its path is that of the entry with that id, listed first.
        if (!base_ && !e.id.empty() && e.id == asked_) base_ = lower(e.path_display);
        std::optional<std::string> below = path_below(e.path_display);
        if (!below) continue;
        name = *below;
      }
      out += row(e, name);
    }
    return out;
  }
  std::string header() const {
    if (opts_.json) return "";
    return opts_.long_format ? long_table_header() : table_header();
  }

 private:
  static std::string lower(std::string text) {
    for (char &c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  }
  // The path below the folder, or nullopt for the folder itself and anything not below it.
  std::optional<std::string> path_below(const std::string &display) const {
    if (!base_) return std::nullopt;
    const std::string l = lower(display);
    if (l.size() <= base_->size() + 1 || l.compare(0, base_->size(), *base_) != 0 ||
        l[base_->size()] != '/')
      return std::nullopt;
    return display.substr(base_->size() + 1);
  }
  std::string row(const entry_info &e, const std::string &name) const {
    if (opts_.json) {
      // The locator that the other commands accept, or the path below the folder.
      const std::string path = opts_.recursive ? name : (!e.id.empty() ? e.id : e.path_display);
      std::optional<std::string> text = entry_json(e, path);
      return text ? *text + "\n" : std::string();
    }
    if (opts_.long_format) return long_entry_line(e, name, opts_.human);
    return entry_line(e.folder, e.size, e.id, name, opts_.human);
  }

  const options &opts_;
  std::string asked_;
  std::optional<std::string> base_;  // the folder's path in lower case; "" for the root
};

// Lists the folder page by page (the whole tree in one listing with -R), printing the rows of
// each page as it arrives; the items document at the end with plain --json. Gives 0 or a
// negated code; -KVDBX_CANCELLED with nothing recorded after a Ctrl-C.
int list_folder(const options &opts, session &s, const std::string &request_path) {
  progress_line progress(s);
  int rc = opts.recursive ? s.list_with(request_path, KVDBX_LIST_RECURSIVE) : s.list(request_path);
  if (rc != 0) return rc;
  // The items document, as the library gives it, of a plain --json.
  const bool items_document = opts.json && !opts.long_format && !opts.recursive;
  listing_printer printer(opts, request_path);
  int shown = 0;
  int pages = 1;
  auto show_page = [&] {
    progress.erase();
    const int count = s.count();
    if (!items_document) {
      if (shown == 0) std::fputs(printer.header().c_str(), stdout);
      std::fputs(printer.rows(s, shown, count).c_str(), stdout);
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
  if (items_document) {
    std::fputs(s.items_json().c_str(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

// ls of a file: the one entry, from the backend table's record of it.
int show_one_file(const options &opts, session &s, const std::string &path) {
  entry_info entry;
  if (int rc = s.stat(path, entry)) return rc;
  if (opts.long_format || opts.recursive) {
    if (opts.json) {
      std::optional<std::string> text = entry_json(entry, entry.locator);
      if (!text) return -KVDBX_OOM;
      std::printf("%s\n", text->c_str());
    } else {
      std::fputs(long_table_header().c_str(), stdout);
      std::fputs(long_entry_line(entry, entry.name, opts.human).c_str(), stdout);
    }
    return 0;
  }
  if (!opts.json) {
    std::fputs(table_header().c_str(), stdout);
    std::fputs(entry_line(entry.folder, entry.size, entry.id, entry.name, opts.human).c_str(),
               stdout);
    return 0;
  }
  // The items document's shape, for the one entry.
  json_out doc;
  yyjson_mut_val *items = doc.root() ? yyjson_mut_obj_add_arr(doc.doc(), doc.root(), "items")
                                     : nullptr;
  yyjson_mut_val *item = items ? yyjson_mut_arr_add_obj(doc.doc(), items) : nullptr;
  bool ok = doc.add_text(item, "name", entry.name) && doc.add_text(item, "path", entry.locator) &&
            yyjson_mut_obj_add_bool(doc.doc(), item, "folder", entry.folder) &&
            yyjson_mut_obj_add_int(doc.doc(), item, "size", entry.size) &&
            (entry.id.empty() || doc.add_text(item, "id", entry.id));
  std::optional<std::string> text = ok ? doc.text() : std::nullopt;
  if (!text) return -KVDBX_OOM;
  std::printf("%s\n", text->c_str());
  return 0;
}

}  // namespace

int cmd_ls(const options &opts, session &s) {
  const std::string path = request_path(opts.args.empty() ? "" : opts.args.front());
  int rc = list_folder(opts, s, path);
  if (rc != 0 && rc == -KVDBX_BAD_REQUEST && !interrupted() &&
      std::string_view(s.last_failure().summary).substr(0, 16) == "path/not_folder/") {
    rc = show_one_file(opts, s, path);
  }
  if (interrupted()) return kExitInterrupted;
  return rc == 0 ? kExitOk : request_failure(s, rc);
}

}  // namespace kvdbx_cli
