// Allocation failures in the flat API over the fixture transport (whose allocations are the
// library's and are failed too): a listing of three pages with its items document, stat, the
// temporary link, the two decoder entry points, and the content hasher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvdbx_fake.h"
#include "service.h"

namespace kvdbx_torture {
namespace {

constexpr int kNotRun = 99;

// Failures that a listing request or page may end in.
bool listing_failure(int rc, const LastError &le) {
  return rc == -le.code && error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                                {KVDBX_TRANSPORT, "transport failure"},
                                                {KVDBX_PROTOCOL, "list result not an object"},
                                                {KVDBX_PROTOCOL, "bad metadata entry"}});
}

class FlatServiceCase : public Case {
 public:
  void setup() override {
    load_service_fixtures();
    install_fake();
    kvdbx_set_token("tok");
  }
};

// ---- kvdbx_list, kvdbx_list_next over three pages, kvdbx_result_json ---------------------------

class ListThreePages : public FlatServiceCase {
 public:
  const char *name() const override { return "kvdbx_list + 2 x kvdbx_list_next"; }
  void run() override {
    r1_ = r2_ = r3_ = kNotRun;
    r1_ = kvdbx_list("Music");
    if (r1_ == 0) r2_ = kvdbx_list_next();
    if (r2_ == 1) r3_ = kvdbx_list_next();
    before_json_ = allocations();
    json_ = kvdbx_result_json();
  }
  void check(const Attempt &a) override {
    std::string json = json_;
    LastError le = last_error();
    int distance = check_listing_progress();
    int pages = pages_decoded();
    if (!a.met()) {
      EXPECT_EQ(0, r1_);
      EXPECT_EQ(1, r2_);
      EXPECT_EQ(0, r3_);
      EXPECT_EQ(0, distance);
      EXPECT_EQ(3, pages);
      EXPECT_EQ(5, g_state.entry_count);
      EXPECT_EQ(kFolderItems, json);
      EXPECT_EQ(KVDBX_OK, le.code);
      EXPECT_EQ("ok", le.message);
      return;
    }
    // The calls stop at the first failure, and the paging state tells how far they got.
    int failures = 0;
    if (r1_ != 0) {
      failures++;
      EXPECT_TRUE(listing_failure(r1_, le)) << r1_ << " " << le.message;
      EXPECT_EQ(kNotRun, r2_);
      EXPECT_EQ(0, pages);
    } else if (r2_ != 1) {
      failures++;
      // 0 would end the listing early with pages left unlisted.
      EXPECT_TRUE(listing_failure(r2_, le)) << r2_ << " " << le.message;
      EXPECT_EQ(kNotRun, r3_);
      EXPECT_EQ(1, pages);
    } else if (r3_ != 0) {
      failures++;
      EXPECT_TRUE(listing_failure(r3_, le)) << r3_ << " " << le.message;
      EXPECT_EQ(2, pages);
    } else {
      EXPECT_EQ(3, pages);
      EXPECT_EQ("ok", le.message);
    }
    // The document given is the one of the table, or, when its writing failed, the empty one.
    std::string now = kvdbx_result_json();
    if (json != now) {
      failures++;
      EXPECT_EQ(R"({"items":[]})", json);
      EXPECT_TRUE(a.mode == FailMode::kFromOn || a.k > before_json_)
          << "an empty document although its writing met no failure";
    }
    if (a.single() && distance >= 0) {
      EXPECT_LE(distance + failures, 1);
    }
  }

 private:
  int r1_ = 0, r2_ = 0, r3_ = 0;
  uint64_t before_json_ = 0;
  const char *json_ = nullptr;
};

TEST(AllocationSweep, ListThreePages) {
  ListThreePages c;
  sweep(c);
}

// ---- A listing whose texts take several blocks of the table's arena --------------------------

// Two pages of long names: the first page's texts need three blocks of the table's arena, the
// second page's, appended, further ones, and one locator is longer than any block (a block of
// its own size). Every block is an allocation point of the sweep; the texts of the first page
// must read the same, where they were, after the second page, whether it failed or not; and an
// entry's texts are made all or none, so that memory running out never leaves an entry in the
// table with a text dropped while a shorter one still fitted the block.
class ListOverArenaBlocks : public Case {
 public:
  static constexpr int kPerPage = 120;
  static constexpr int kEntries = 2 * kPerPage;
  static constexpr int kLong = 40;  // the entry with the long locator (no id)

  ListOverArenaBlocks() {
    want_.resize(kEntries);
    texts_.resize(kEntries);
    for (int i = 0; i < kEntries; i++) {
      Texts &t = texts_[static_cast<size_t>(i)];
      // Appended piece by piece: GCC 12 at -O3 misreads a literal put in front of a temporary.
      const std::string number = std::to_string(i);
      t.name.append("n").append(number).append(300, 'x');
      t.display.append("/Long/").append(t.name);
      t.lower.append("/long/");
      if (i == kLong)
        t.lower.append(kArenaMaxBlock, 'y');
      else
        t.lower.append(t.name);
      if (i != kLong) t.id.append("id:").append(number);
      want_[static_cast<size_t>(i)] = {t.name.c_str(), i == kLong ? t.lower.c_str() : t.id.c_str(),
                                        t.lower.c_str(), t.display.c_str(),
                                        i == kLong ? nullptr : t.id.c_str(), 0, i};
    }
    pages_[0] = page(0, R"(,"cursor":"b1","has_more":true)");
    pages_[1] = page(kPerPage, "");
  }
  const char *name() const override { return "kvdbx_list + list_next, long texts"; }
  void setup() override {
    std::string doc = fixture_doc({
        fixture("/2/files/list_folder/continue", "\"b1\"", 200, pages_[1].c_str()),
        fixture("/2/files/list_folder", nullptr, 200, pages_[0].c_str()),
    });
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    install_fake();
    kvdbx_set_token("tok");
  }
  void run() override {
    r1_ = r2_ = kNotRun;
    first_count_ = 0;
    r1_ = kvdbx_list("/Long");
    if (r1_ != 0) return;
    first_count_ = kvdbx_count();
    for (int i = 0; i < first_count_ && i < kPerPage; i++) {
      names_[i] = kvdbx_name(i);
      displays_[i] = kvdbx_path_display(i);
    }
    r2_ = kvdbx_list_next();
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    int distance = 0;
    for (int i = 0; i < g_state.entry_count && i < kEntries; i++) {
      int d = entry_distance(g_state.entries[i], want_[static_cast<size_t>(i)]);
      if (d < 0) return;
      distance += d;
    }
    // The first page's texts, as they were read before the second page.
    for (int i = 0; i < first_count_ && i < kPerPage; i++) {
      EXPECT_EQ(names_[i], kvdbx_name(i)) << i;
      EXPECT_EQ(displays_[i], kvdbx_path_display(i)) << i;
    }
    if (!a.met()) {
      EXPECT_EQ(0, r1_);
      EXPECT_EQ(0, r2_);
      EXPECT_EQ(kPerPage, first_count_);
      EXPECT_EQ(kEntries, g_state.entry_count);
      EXPECT_EQ(0, distance);
      EXPECT_EQ(KVDBX_OK, le.code);
      // More than three blocks, one of them for the long locator.
      int blocks = 0;
      for (const kvdbx_arena_block *b = g_state.entry_texts.last; b; b = b->prev) blocks++;
      EXPECT_GE(blocks, 5);
      return;
    }
    // The calls stop at the first failure, one that a listing may end in; the entries taken
    // before it are whole.
    if (r1_ != 0) {
      EXPECT_EQ(kNotRun, r2_);
    } else {
      EXPECT_EQ(kPerPage, first_count_);
    }
    const int rc = r1_ != 0 ? r1_ : r2_;
    if (rc != 0) {
      EXPECT_TRUE(listing_failure(rc, le)) << rc << " " << le.message;
    }
    EXPECT_EQ(0, distance);
  }

 private:
  struct Texts {
    std::string name, display, lower, id;
  };
  std::string page(int first, const char *tail) const {
    std::string p = R"({"entries":[)";
    for (int i = first; i < first + kPerPage; i++) {
      const Texts &t = texts_[static_cast<size_t>(i)];
      if (i != first) p += ',';
      p += R"({".tag":"file","name":")" + t.name + R"(","path_lower":")" + t.lower +
           R"(","path_display":")" + t.display + R"(",)";
      if (!t.id.empty()) p += R"("id":")" + t.id + R"(",)";
      p += R"("size":)" + std::to_string(i) + "}";
    }
    return p + "]" + tail + "}";
  }
  std::vector<WantEntry> want_;
  std::vector<Texts> texts_;
  std::string pages_[2];
  int r1_ = 0, r2_ = 0, first_count_ = 0;
  const char *names_[kPerPage] = {};
  const char *displays_[kPerPage] = {};
};

TEST(AllocationSweep, ListOverArenaBlocks) {
  ListOverArenaBlocks c;
  sweep(c);
}

// ---- kvdbx_table_append -----------------------------------------------------------------------

// An entry of heap blocks moved into a table whose array is full (a page of 64 entries), with
// texts that do not fit the arena's first block: the array grows and the arena takes a block,
// or, when either cannot, "oom" is recorded, the entry keeps its texts and the table holds
// what it held.
class TableAppend : public Case {
 public:
  TableAppend() : long_name_(20000, 'N') {
    page_ = R"({"entries":[)";
    for (int i = 0; i < 64; i++) {
      const std::string number = std::to_string(i);
      page_.append(i ? "," : "").append(R"({"name":"f)").append(number);
      page_.append(R"(","path_lower":"/f)").append(number).append(R"("})");
    }
    page_.append("]}");
  }
  ~TableAppend() override { kvdbx_free_entry(&entry_); }
  const char *name() const override { return "kvdbx_table_append"; }
  void setup() override {
    ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, page_.c_str(), 0));
    ASSERT_EQ(g_state.entry_capacity, g_state.entry_count);
    make_entry();
  }
  void run() override { rc_ = kvdbx_table_append(&g_state, &entry_); }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (rc_ == 0) {
      EXPECT_EQ(nullptr, entry_.name);
      EXPECT_EQ(nullptr, entry_.rev);
      ASSERT_EQ(65, g_state.entry_count);
      const kvdbx_entry &e = g_state.entries[64];
      EXPECT_EQ(long_name_, e.name);
      EXPECT_STREQ("id:7", e.locator);
      EXPECT_STREQ("id:7", e.id);
      EXPECT_EQ(nullptr, e.path_display);
      EXPECT_STREQ("0123456789a", e.rev);
      EXPECT_STREQ("f63", g_state.entries[63].name);
      return;
    }
    EXPECT_TRUE(a.met());
    EXPECT_EQ(-1, rc_);
    EXPECT_EQ(KVDBX_OOM, le.code);
    EXPECT_EQ("oom", le.message);
    EXPECT_EQ(64, g_state.entry_count);
    ASSERT_NE(nullptr, entry_.name);
    EXPECT_EQ(long_name_, entry_.name);
    EXPECT_STREQ("0123456789a", entry_.rev);
  }
  void again() override {
    if (!entry_.name) make_entry();
  }

 private:
  void make_entry() {
    kvdbx_free_entry(&entry_);
    entry_ = kvdbx_entry{kvdbx_strdup(long_name_.c_str()), kvdbx_strdup("id:7"), nullptr,
                         kvdbx_strdup("id:7"), 0, 3, -1};
    entry_.rev = kvdbx_strdup("0123456789a");
  }
  std::string long_name_;
  std::string page_;
  kvdbx_entry entry_{};
  int rc_ = 0;
};

TEST(AllocationSweep, TableAppend) {
  TableAppend c;
  sweep(c);
}

// ---- kvdbx_stat ------------------------------------------------------------------------------

class Stat : public FlatServiceCase {
 public:
  const char *name() const override { return "kvdbx_stat"; }
  void run() override {
    size_ = -77;
    folder_ = -77;
    std::memset(id_, 'X', sizeof id_ - 1);
    id_[sizeof id_ - 1] = '\0';
    std::memset(display_, 'X', sizeof display_ - 1);
    display_[sizeof display_ - 1] = '\0';
    rc_ = kvdbx_stat("Docs/a.txt", &size_, &folder_, id_, sizeof id_, display_, sizeof display_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ(KVDBX_OK, le.code);
      EXPECT_EQ("ok", le.message);
      EXPECT_EQ(12, size_);
      EXPECT_EQ(0, folder_);
      // A copy of the id or of the display path that failed leaves it out of the entry.
      int missing = 0;
      if (std::strcmp(id_, "") == 0)
        missing++;
      else
        EXPECT_STREQ("id:T1", id_);
      if (std::strcmp(display_, "") == 0)
        missing++;
      else
        EXPECT_STREQ("/Docs/a.txt", display_);
      EXPECT_LE(missing, a.met() ? (a.single() ? 1 : 2) : 0);
      return;
    }
    EXPECT_EQ(-le.code, rc_);
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_TRANSPORT, "transport failure"},
                                     {KVDBX_PROTOCOL, "metadata not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata"}}))
        << le.code << " " << le.message;
    // Outputs are left alone on every failure.
    EXPECT_EQ(-77, size_);
    EXPECT_EQ(-77, folder_);
    EXPECT_EQ(std::string(sizeof id_ - 1, 'X'), id_);
    EXPECT_EQ(std::string(sizeof display_ - 1, 'X'), display_);
  }

 private:
  int rc_ = 0;
  int64_t size_ = 0;
  int folder_ = 0;
  char id_[64] = {};
  char display_[64] = {};
};

TEST(AllocationSweep, Stat) {
  Stat c;
  sweep(c);
}

// ---- kvdbx_locator ---------------------------------------------------------------------------

bool link_failure(int rc, const LastError &le) {
  return rc == -le.code && error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                                {KVDBX_TRANSPORT, "transport failure"},
                                                {KVDBX_PROTOCOL, "temporary link missing"}});
}

class Locator : public FlatServiceCase {
 public:
  const char *name() const override { return "kvdbx_locator"; }
  void run() override {
    std::memset(buf_, 'X', sizeof buf_);
    rc_ = kvdbx_locator("/Docs/a.txt", buf_, sizeof buf_);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_STREQ(kLink, buf_);
      EXPECT_EQ("ok", le.message);
      return;
    }
    EXPECT_TRUE(link_failure(rc_, le)) << rc_ << " " << le.message;
    EXPECT_EQ('\0', buf_[0]);
  }

 private:
  int rc_ = 0;
  char buf_[64] = {};
};

TEST(AllocationSweep, Locator) {
  Locator c;
  sweep(c);
}

// The same link asked for again is the kept one, whatever allocation failed the first time; a
// listing of its folder afterwards looks for kept links of its entries.
class LocatorKept : public FlatServiceCase {
 public:
  const char *name() const override { return "kvdbx_locator twice + kvdbx_list"; }
  void run() override {
    std::memset(buf_, 'X', sizeof buf_);
    rc1_ = kvdbx_locator("/Docs/a.txt", buf_, sizeof buf_);
    rc2_ = kvdbx_locator("/Docs/a.txt", buf_, sizeof buf_);
    rc3_ = kvdbx_list("Music");
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met()) {
      EXPECT_EQ(0, rc1_);
      EXPECT_EQ(0, rc2_);
      EXPECT_EQ(0, rc3_);
      EXPECT_STREQ(kLink, buf_);
      EXPECT_EQ(1, g_state.links.count);
      return;
    }
    // The listing records over what the second link recorded.
    EXPECT_TRUE(rc2_ == 0 || rc2_ == -KVDBX_OOM || rc2_ == -KVDBX_TRANSPORT ||
                rc2_ == -KVDBX_PROTOCOL)
        << rc1_ << " " << rc2_ << " " << rc3_ << " " << le.message;
    if (rc2_ == 0) {
      EXPECT_STREQ(kLink, buf_);
    }
  }

 private:
  int rc1_ = 0, rc2_ = 0, rc3_ = 0;
  char buf_[64] = {};
};

TEST(AllocationSweep, LocatorKept) {
  LocatorKept c;
  sweep(c);
}

// ---- kvdbx_client_search over two pages, the second giving an item again ----------------------

constexpr char kSearch1[] =
    R"({"matches":[{"match_type":{".tag":"filename"},"metadata":{".tag":"metadata",)"
    R"("metadata":{".tag":"file","name":"a.jpg","id":"id:S1","path_lower":"/p/a.jpg",)"
    R"("path_display":"/P/a.jpg","rev":"a1c10ce0dd78","size":5}}},)"
    R"({"metadata":{".tag":"metadata","metadata":{".tag":"folder","name":"P","id":"id:S2",)"
    R"("path_lower":"/p","path_display":"/P"}}}],"cursor":"s1","has_more":true})";
constexpr char kSearch2[] =
    R"({"matches":[{"metadata":{".tag":"metadata","metadata":{".tag":"file","name":"a.jpg",)"
    R"("id":"id:S1","path_lower":"/p/a.jpg","size":5}}},)"
    R"({"metadata":{".tag":"metadata","metadata":{".tag":"file","name":"b.jpg",)"
    R"("path_lower":"/p/b.jpg","size":6}}}],"has_more":false})";

class SearchTwoPages : public Case {
 public:
  const char *name() const override { return "kvdbx_client_search + kvdbx_list_next"; }
  void setup() override {
    std::string doc = fixture_doc({
        fixture("/2/files/search/continue_v2", "\"s1\"", 200, kSearch2),
        fixture("/2/files/search_v2", nullptr, 200, kSearch1),
    });
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    install_fake();
    kvdbx_set_token("tok");
  }
  void run() override {
    r1_ = r2_ = kNotRun;
    r1_ = kvdbx_client_search(&g_state, "a", "/P", KVDBX_SEARCH_IMAGE | KVDBX_SEARCH_FOLDER, 10);
    if (r1_ == 0) r2_ = kvdbx_list_next();
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met()) {
      EXPECT_EQ(0, r1_);
      EXPECT_EQ(0, r2_);
      ASSERT_EQ(3, g_state.entry_count);
      EXPECT_STREQ("a.jpg", g_state.entries[0].name);
      EXPECT_STREQ("P", g_state.entries[1].name);
      EXPECT_STREQ("b.jpg", g_state.entries[2].name);
      EXPECT_EQ(3, g_state.search_item_count);
      return;
    }
    const int rc = r1_ != 0 ? r1_ : r2_;
    if (rc == 0) return;  // the refusal was met where it changed nothing
    EXPECT_TRUE(rc == -le.code && error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                                       {KVDBX_TRANSPORT, "transport failure"},
                                                       {KVDBX_PROTOCOL, "list result not an object"},
                                                       {KVDBX_PROTOCOL, "bad metadata entry"}}))
        << rc << " " << le.message;
    EXPECT_LE(g_state.entry_count, 3);
  }

 private:
  int r1_ = kNotRun, r2_ = kNotRun;
};

TEST(AllocationSweep, Search) {
  SearchTwoPages c;
  sweep(c);
}

// ---- kvdbx_client_thumbnails of 26 paths: two requests, a failure and media info ---------------

std::string thumb_success(int i) {
  return R"({".tag":"success","metadata":{".tag":"file","name":"t)" + std::to_string(i) +
         R"(.jpg","id":"id:T)" + std::to_string(i) + R"(","path_lower":"/p/t.jpg","size":3,)" +
         R"("media_info":{".tag":"metadata","metadata":{".tag":"photo","dimensions":)" +
         R"({"height":2,"width":3},"time_taken":"2015-05-12T15:50:38Z"}}},"thumbnail":"AAEC"})";
}

std::string thumb_batch(int from, int to) {
  std::string text = R"({"entries":[)";
  for (int i = from; i < to; i++) {
    if (i > from) text += ",";
    text += i == 1 ? R"({".tag":"failure","failure":{".tag":"path","path":{".tag":"not_found"}}})"
                   : thumb_success(i);
  }
  return text + "]}";
}

class Thumbnails26 : public Case {
 public:
  const char *name() const override { return "kvdbx_client_thumbnails of 26 paths"; }
  void setup() override {
    second_ = thumb_batch(25, 26);
    first_ = thumb_batch(0, 25);
    std::string doc = fixture_doc({
        fixture("/2/files/get_thumbnail_batch", "/p/t25.jpg", 200, second_.c_str()),
        fixture("/2/files/get_thumbnail_batch", nullptr, 200, first_.c_str()),
    });
    ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
    install_fake();
    kvdbx_set_token("tok");
    for (int i = 0; i < 26; i++) names_[i] = "/p/t" + std::to_string(i) + ".jpg";
    for (int i = 0; i < 26; i++) paths_[i] = names_[i].c_str();
  }
  void run() override {
    rc_ = kvdbx_client_thumbnails(&g_state, paths_, 26, "png", "w256h256", nullptr);
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met()) {
      EXPECT_EQ(0, rc_);
      ASSERT_EQ(26, kvdbx_client_thumbnail_count(&g_state));
      EXPECT_EQ(KVDBX_NOT_FOUND, kvdbx_client_thumbnail_code(&g_state, 1));
      EXPECT_EQ(0, kvdbx_client_thumbnail_code(&g_state, 25));
      EXPECT_EQ(3, kvdbx_client_media_width(&g_state, 25));
      EXPECT_EQ(26, g_state.entry_count);
      return;
    }
    if (rc_ == 0) return;
    EXPECT_TRUE(rc_ == -le.code &&
                error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_TRANSPORT, "transport failure"},
                                     {KVDBX_PROTOCOL, "thumbnail reply not an object"}}))
        << rc_ << " " << le.message;
    EXPECT_EQ(g_state.entry_count, kvdbx_client_thumbnail_count(&g_state));
  }

 private:
  std::string first_, second_;
  std::string names_[26];
  const char *paths_[26] = {};
  int rc_ = kNotRun;
};

TEST(AllocationSweep, Thumbnails) {
  Thumbnails26 c;
  sweep(c);
}

// ---- kvdbx_fuzz_decode_list_json ---------------------------------------------------------------

// Decodes page 1 over a table that holds page 3, so that a failure to copy the input (which
// changes nothing) is told apart from a failing decode (which starts from an empty table).
class FuzzDecode : public Case {
 public:
  const char *name() const override { return "kvdbx_fuzz_decode_list_json"; }
  void setup() override { ASSERT_EQ(0, kvdbx_parse_list_result(&g_state, kPage3, 0)); }
  void run() override {
    rc_ =
        kvdbx_fuzz_decode_list_json(reinterpret_cast<const uint8_t *>(kPage1), std::strlen(kPage1));
  }
  void check(const Attempt &a) override {
    LastError le = last_error();
    if (!a.met() || rc_ == 0) {
      EXPECT_EQ(0, rc_);
      EXPECT_EQ("before", le.message);
      int distance = check_listing_progress();
      EXPECT_EQ(1, pages_decoded());
      EXPECT_EQ(2, g_state.entry_count);
      EXPECT_LE(distance, a.met() ? (a.single() ? 1 : 4) : 0);
      return;
    }
    EXPECT_EQ(-1, rc_);
    if (le.message == "before") {
      // The input's copy failed: nothing else happened.
      ASSERT_EQ(1, g_state.entry_count);
      EXPECT_EQ(0, entry_distance(g_state.entries[0], kFolder[4]));
      EXPECT_EQ(1, g_state.items_count);
      EXPECT_EQ(nullptr, g_state.cursor);
      EXPECT_EQ(0, g_state.has_more);
      return;
    }
    EXPECT_TRUE(error_is_one_of(le, {{KVDBX_OOM, "oom"},
                                     {KVDBX_PROTOCOL, "list result not an object"},
                                     {KVDBX_PROTOCOL, "bad metadata entry"}}))
        << le.code << " " << le.message;
    // A fresh decode that failed: the table holds what the page gave before the failure, with
    // no paging state and no document.
    EXPECT_EQ(0, pages_decoded());
    int distance = check_listing_progress();
    if (a.single()) {
      EXPECT_EQ(0, distance);
    }
  }

 private:
  int rc_ = 0;
};

TEST(AllocationSweep, FuzzDecodeListJson) {
  FuzzDecode c;
  sweep(c);
}

// ---- kvdbx_fuzz_build_locator ----------------------------------------------------------------

class FuzzLocator : public Case {
 public:
  const char *name() const override { return "kvdbx_fuzz_build_locator"; }
  void setup() override {}
  void run() override {
    for (int i = 0; i < kCalls; i++) out_[i] = kvdbx_fuzz_build_locator(kIn[i].id, kIn[i].path);
  }
  void check(const Attempt &a) override {
    int missing = 0;
    for (int i = 0; i < kCalls; i++) {
      if (!out_[i])
        missing++;
      else
        EXPECT_STREQ(kIn[i].want, out_[i]) << i;
      std::free(out_[i]);
      out_[i] = nullptr;
    }
    EXPECT_LE(missing, a.met() ? (a.single() ? 1 : kCalls) : 0);
    EXPECT_EQ("before", last_error().message);
  }

 private:
  struct In {
    const char *id;
    const char *path;
    const char *want;
  };
  static constexpr int kCalls = 5;
  static constexpr In kIn[kCalls] = {{"abc", "/p", "id:abc"},
                                     {"id:X", "/p", "id:X"},
                                     {"", "/p", "/p"},
                                     {nullptr, nullptr, ""},
                                     {"a\"b", nullptr, "id:a\"b"}};
  char *out_[kCalls] = {};
};

TEST(AllocationSweep, FuzzBuildLocator) {
  FuzzLocator c;
  sweep(c);
}

// ---- kvdbx_content_hasher ----------------------------------------------------------------------

// The hasher's one allocation is its own record: refused, new gives NULL and nothing else
// happens; granted, updates and the final allocate nothing more.
class ContentHasher : public Case {
 public:
  const char *name() const override { return "kvdbx_content_hasher"; }
  void setup() override {}
  void run() override {
    h_ = kvdbx_content_hasher_new();
    if (!h_) return;
    kvdbx_content_hasher_update(h_, "ab", 2);
    kvdbx_content_hasher_update(h_, "c", 1);
    rc_ = kvdbx_content_hasher_final(h_, hex_);
    kvdbx_content_hasher_free(h_);
  }
  void check(const Attempt &a) override {
    if (a.met()) {
      EXPECT_EQ(nullptr, h_);
    } else {
      EXPECT_NE(nullptr, h_);
      EXPECT_EQ(0, rc_);
      EXPECT_STREQ("4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358", hex_);
    }
    EXPECT_EQ("before", last_error().message);
    h_ = nullptr;
    rc_ = kNotRun;
    hex_[0] = '\0';
  }

 private:
  kvdbx_content_hasher *h_ = nullptr;
  int rc_ = kNotRun;
  char hex_[65] = {};
};

TEST(AllocationSweep, ContentHasher) {
  ContentHasher c;
  sweep(c);
}

}  // namespace
}  // namespace kvdbx_torture
