// kvdbx ls: a folder's entries page by page as a table or the items document, the whole tree
// below it in one recursive listing with -R, the MODIFIED column with -l, or the one entry when
// PATH names a file.
#include <unistd.h>
#include <yyjson.h>

#include <cstdio>
#include <deque>
#include <optional>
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
  // listed: the entries of every page so far.
  void page_done(int listed, int pages) {
    if (!on_terminal_ || !s_.has_more()) return;
    std::fprintf(stderr, "\rlisted %d entries (%d page%s)...\033[K", listed, pages,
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

// Where entries of the listing are printed from: every row as it arrives. A recursive listing
// names each entry by its path below the folder asked for, and prints nothing else: neither the
// folder itself, which the service lists first, nor anything a service lists outside it (a
// parent, the root, an entry without a path).
class listing_printer {
 public:
  // root: the path of the folder asked for; nullopt when it is not known (an "id:" reference
  // whose metadata gives no path), which prints nothing of a recursive listing.
  listing_printer(const options &opts, std::optional<std::string> root)
      : opts_(opts), root_(std::move(root)) {}
  // The rows of the entries of the page the session holds.
  std::string rows(const session &s) const {
    std::string out;
    // The table shows no time but ls -l's, and none of the other texts that say whether an
    // entry changed.
    const bool changes = opts_.json || opts_.long_format;
    // One entry for every row, its texts' memory reused.
    entry_info e;
    for (int i = 0, n = s.count(); i < n; ++i) {
      s.entry(i, e, changes);
      if (!opts_.recursive) {
        out += row(e, e.name);
        continue;
      }
      std::optional<std::string> below =
          root_ ? path_below(*root_, e.path_display) : std::nullopt;
      if (below) out += row(e, *below);
    }
    return out;
  }
  std::string header() const {
    if (opts_.json || opts_.one_per_line) return "";
    return opts_.long_format ? long_table_header() : table_header();
  }

 private:
  std::string row(const entry_info &e, const std::string &name) const {
    // For scripts: the name alone, a line each; show() leaves no line break in it.
    if (opts_.one_per_line) return show(name) + "\n";
    if (opts_.json) {
      // With -R, the path below the folder as well.
      std::optional<std::string> text =
          entry_json(e, opts_.recursive ? std::optional(name) : std::nullopt);
      return text ? show_json(*text) + "\n" : std::string();
    }
    if (opts_.long_format) return long_entry_line(e, name, opts_.human);
    return entry_line(e, name, opts_.human);
  }

  const options &opts_;
  std::optional<std::string> root_;
};

// The items document of a plain --json, written as its pages arrive: `{"items":[`, each
// entry's object as the library writes it, `]}`, all of it through one output filter, so that
// the text is the library's document filtered at once, without the document ever being whole.
class items_printer {
 public:
  // The objects of the entries of the page the session holds; false when one cannot be
  // written.
  bool page(const session &s) {
    std::string text = started_ ? "" : "{\"items\":[";
    for (int i = 0, n = s.count(); i < n; ++i) {
      if (written_ > 0) text += ',';
      if (!s.append_item_json(i, text)) return false;
      ++written_;
    }
    started_ = true;
    write(text);
    return true;
  }
  void end() {
    write("]}");
    out_.clear();
    filter_.finish(out_);
    out_ += '\n';
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
  }

 private:
  void write(std::string_view text) {
    out_.clear();
    filter_.feed(text, out_);
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    std::fflush(stdout);
  }
  output_filter filter_{output_filter::form::json};
  std::string out_;
  bool started_ = false;
  int written_ = 0;
};

// Lists the folder page by page (the whole tree in one listing with -R), printing the rows of
// each page as it arrives, or with plain --json the items document's part. Each page replaces
// the one before in the library's table, so that a folder of any size holds one page. root is
// the folder's path that -R's entries must lie below. Gives 0 or a negated code;
// -KVDBX_CANCELLED with nothing recorded after a Ctrl-C.
int list_folder(const options &opts, session &s, const std::string &request_path,
                std::optional<std::string> root) {
  progress_line progress(s);
  int rc = s.list_with(request_path,
                       KVDBX_LIST_PAGES | (opts.recursive ? KVDBX_LIST_RECURSIVE : 0u));
  if (rc != 0) return rc;
  const bool items_document = opts.json && !opts.long_format && !opts.recursive;
  listing_printer printer(opts, std::move(root));
  items_printer items;
  int listed = 0;
  int pages = 1;
  auto show_page = [&] {
    progress.erase();
    if (items_document) {
      if (!items.page(s)) return false;
    } else {
      if (pages == 1) std::fputs(printer.header().c_str(), stdout);
      std::fputs(printer.rows(s).c_str(), stdout);
      std::fflush(stdout);
    }
    listed += s.count();
    progress.page_done(listed, pages);
    return true;
  };
  // An entry whose text JSON cannot carry, which the library's document leaves out with all
  // the others.
  constexpr int kUnwritable = -KVDBX_PROTOCOL;
  if (!show_page()) return kUnwritable;
  while (s.has_more()) {
    if (interrupted()) return -KVDBX_CANCELLED;
    rc = s.list_next();
    if (rc != 0) return rc;
    ++pages;
    if (!show_page()) return kUnwritable;
  }
  progress.erase();
  if (items_document) items.end();
  return 0;
}

// ls -R inside a shared link, which the service lists one level at a time: folder by folder,
// each folder's rows (named below the folder asked for) once all its pages are in, its
// subfolders after it in the order listed. Gives 0 or a negated code.
int list_link_tree(const options &opts, session &s, const std::string &path) {
  const std::string root = shown_path(path);
  listing_printer printer(opts, root);
  std::deque<std::string> folders{path};
  bool header_shown = false;
  while (!folders.empty()) {
    if (interrupted()) return -KVDBX_CANCELLED;
    const std::string folder = folders.front();
    folders.pop_front();
    if (int rc = s.list_with(folder, 0)) return rc;
    while (s.has_more()) {
      if (interrupted()) return -KVDBX_CANCELLED;
      if (int rc = s.list_next()) return rc;
    }
    if (!header_shown) std::fputs(printer.header().c_str(), stdout);
    header_shown = true;
    std::fputs(printer.rows(s).c_str(), stdout);
    std::fflush(stdout);
    for (int i = 0; i < s.count(); ++i) {
      const entry_info e = s.entry(i);
      if (e.folder && strictly_below(root, e.path_display)) folders.push_back(e.path_display);
    }
  }
  return 0;
}

// ls of a file: the one entry, from its metadata.
int show_one_file(const options &opts, session &s, const std::string &path) {
  entry_info entry;
  if (int rc = s.stat(path, entry)) return rc;
  if (opts.one_per_line) {
    std::printf("%s\n", show(entry.name).c_str());
    return 0;
  }
  if (opts.long_format || opts.recursive) {
    if (opts.json) {
      std::optional<std::string> text = entry_json(entry);
      if (!text) return -KVDBX_OOM;
      std::printf("%s\n", show_json(*text).c_str());
    } else {
      std::fputs(long_table_header().c_str(), stdout);
      std::fputs(long_entry_line(entry, entry.name, opts.human).c_str(), stdout);
    }
    return 0;
  }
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
  const std::string path = request_path(opts.args.empty() ? "" : opts.args.front());
  // -R's entries are named below the folder's path; an id's path is the one its metadata gives.
  std::optional<std::string> root = shown_path(path);
  if (opts.recursive && path.compare(0, 3, "id:") == 0) {
    entry_info folder;
    if (int rc = s.stat(path, folder)) return request_failure(s, rc);
    root = folder.path_display.empty() ? std::nullopt : std::optional(folder.path_display);
  }
  int rc = opts.link && opts.recursive ? list_link_tree(opts, s, path)
                                        : list_folder(opts, s, path, std::move(root));
  if (rc != 0 && rc == -KVDBX_BAD_REQUEST && !interrupted() &&
      s.last_failure().reason == KVDBX_REASON_NOT_FOLDER) {
    rc = show_one_file(opts, s, path);
  }
  if (interrupted()) return kExitInterrupted;
  return rc == 0 ? kExitOk : request_failure(s, rc);
}

}  // namespace kvdbx_cli
