/*
 * Builds the JSON reply pages of a made-up folder in memory, then the fixture document that serves
 * them. make_folder draws entries from a seeded generator, page after page; fixture_document
 * embeds each page as a string in a second JSON document. The two must agree on the cursors: the
 * page before pages[p] carries "c<p>", and the request that sends it back gets pages[p].
 */
#include "page_gen.h"

#include <yyjson.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace kvdbx_bench {
namespace {

// Multi-byte UTF-8, a quotation mark, a tab and a backslash make the names exercise JSON escaping
// too.
const char *const kWords[] = {"report", "Café", "photo", "日本語", "notes", "budget",
                              "Übersicht", "draft", "été", "scan", "invoice", "холст",
                              "backup", "quote\"d", "tab\there", "back\\slash", "mix-ed",
                              "final"};
const char *const kExt[] = {".txt", ".pdf", ".jpg", ".md", ".docx", ".png", ".mp3", ""};
const char *const kDirs[] = {"/Work", "/Photos/2024", "/Photos/2024/Summer trip", "/Music",
                             "/Archive/Old stuff", "/Shared/Team Ä"};

// Lowers ASCII letters only; bytes of multi-byte characters pass unchanged, so "/Shared/Team Ä"
// becomes "/shared/team Ä".
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The value is copied into the document, so temporaries and reused buffers will do; the key is
// not, and must outlive the document, as literals do.
void add_str(yyjson_mut_doc *d, yyjson_mut_val *o, const char *k, const std::string &v) {
  yyjson_mut_obj_add_strncpy(d, o, k, v.data(), v.size());
}

}  // namespace

Folder make_folder(int entries, int per_page, uint32_t seed) {
  std::mt19937 rng(seed);
  Folder folder;
  int made = 0;
  int page = 0;
  // Zero entries still give one empty page, which fixture_document needs as pages[0]. With entries
  // wanted, per_page must be positive, or the loop would never end.
  while (made < entries || page == 0) {
    yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(d);
    yyjson_mut_doc_set_root(d, root);
    yyjson_mut_val *arr = yyjson_mut_arr(d);
    int in_page = 0;
    while (in_page < per_page && made < entries) {
      yyjson_mut_val *o = yyjson_mut_obj(d);
      // Of 100 values, 0 and 1 make a deleted entry, 2 to 11 a folder, 12 to 99 a file. Adding or
      // dropping a draw changes everything generated after it.
      auto kind = static_cast<unsigned>(rng() % 100);
      const char *dir = kDirs[rng() % (sizeof kDirs / sizeof *kDirs)];
      char serial[32];
      std::snprintf(serial, sizeof serial, " %d", made);
      std::string name = std::string(kWords[rng() % (sizeof kWords / sizeof *kWords)]) + serial +
                         (kind < 10 ? "" : kExt[rng() % (sizeof kExt / sizeof *kExt)]);
      std::string display = std::string(dir) + "/" + name;
      char id[40];
      // The serial number keeps live ids distinct even when the random parts coincide.
      std::snprintf(id, sizeof id, "id:%08xAAAAAAAAA%06x", static_cast<unsigned>(rng()), made);
      // Takes a place in the page but leaves made alone, so the next entry repeats this serial
      // number.
      if (kind < 2) {  // deleted: no id, no size
        add_str(d, o, ".tag", "deleted");
        add_str(d, o, "name", name);
        add_str(d, o, "path_lower", lower(display));
        add_str(d, o, "path_display", display);
        yyjson_mut_arr_append(arr, o);
        in_page++;
        continue;
      }
      bool folder_entry = kind < 12;
      add_str(d, o, ".tag", folder_entry ? "folder" : "file");
      add_str(d, o, "name", name);
      add_str(d, o, "path_lower", lower(display));
      add_str(d, o, "path_display", display);
      add_str(d, o, "id", id);
      if (!folder_entry) {
        add_str(d, o, "client_modified", "2024-06-01T12:34:56Z");
        add_str(d, o, "server_modified", "2024-06-02T08:00:01Z");
        char rev[24];
        std::snprintf(rev, sizeof rev, "%015x", static_cast<unsigned>(rng()));
        add_str(d, o, "rev", rev);
        yyjson_mut_obj_add_int(d, o, "size", static_cast<int64_t>(rng() % 50000000));
        yyjson_mut_obj_add_bool(d, o, "is_downloadable", true);
        char hash[65];
        for (int i = 0; i < 64; i++) hash[i] = "0123456789abcdef"[rng() % 16];
        hash[64] = '\0';
        add_str(d, o, "content_hash", hash);
        if (kind % 7 == 0) {
          yyjson_mut_val *sharing = yyjson_mut_obj(d);
          yyjson_mut_obj_add_bool(d, sharing, "read_only", false);
          add_str(d, sharing, "parent_shared_folder_id", "84528192421");
          add_str(d, sharing, "modified_by", "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc");
          yyjson_mut_obj_add_val(d, o, "sharing_info", sharing);
        }
      }
      yyjson_mut_arr_append(arr, o);
      in_page++;
      made++;
    }
    yyjson_mut_obj_add_val(d, root, "entries", arr);
    char cursor[32];
    std::snprintf(cursor, sizeof cursor, "c%d", page + 1);
    add_str(d, root, "cursor", cursor);
    // Five entries at two a page, none deleted, give three pages: true, true, false.
    yyjson_mut_obj_add_bool(d, root, "has_more", made < entries);
    char *text = yyjson_mut_write(d, 0, nullptr);
    folder.pages.emplace_back(text);
    std::free(text);
    yyjson_mut_doc_free(d);
    page++;
  }
  folder.entries = made;
  return folder;
}

std::string fixture_document(const Folder &folder) {
  yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *arr = yyjson_mut_arr(d);
  yyjson_mut_doc_set_root(d, arr);
  for (size_t p = 1; p < folder.pages.size(); p++) {
    yyjson_mut_val *o = yyjson_mut_obj(d);
    add_str(d, o, "match", "/2/files/list_folder/continue");
    char match[48];
    // The closing quotation mark keeps "c1" from matching "c10"; the brace requires the cursor to
    // end the body.
    std::snprintf(match, sizeof match, "\"cursor\":\"c%zu\"}", p);
    add_str(d, o, "body_match", match);
    yyjson_mut_obj_add_int(d, o, "status", 200);
    add_str(d, o, "body", folder.pages[p]);
    yyjson_mut_arr_append(arr, o);
  }
  // Comes last because its match also occurs in the continuation URL, and it has no body_match to
  // tell them apart.
  yyjson_mut_val *first = yyjson_mut_obj(d);
  add_str(d, first, "match", "/2/files/list_folder");
  yyjson_mut_obj_add_int(d, first, "status", 200);
  add_str(d, first, "body", folder.pages[0]);
  yyjson_mut_arr_append(arr, first);
  char *text = yyjson_mut_write(d, 0, nullptr);
  std::string out(text);
  std::free(text);
  yyjson_mut_doc_free(d);
  return out;
}

}  // namespace kvdbx_bench
