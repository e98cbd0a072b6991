/*
 * Holds the canned replies of a small folder listing and judges what the library kept of them,
 * reading g_state directly. Each cursor selects the next page: the first reply carries c1, the
 * reply to c1 carries c2, and the reply to c2 ends the listing. check_listing_progress() takes the
 * page count from pages_decoded() and compares the entries with kFolder; the credential checks
 * compare the fields with the old values or with those of kSettings. Replies and expected tables
 * describe the same data twice, so a change to one needs the other changed too.
 */
#include "service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvdbx_fake.h"

namespace kvdbx_torture {

// Members that the real service sends and the library ignores are part of the pages on purpose.
const char kPage1[] =
    R"({"entries":[{".tag":"folder","name":"Live","id":"id:L1","path_lower":"/music/live",)"
    R"("path_display":"/Music/Live","sharing_info":{"read_only":false}},)"
    R"({".tag":"file","name":"a.mp3","id":"id:A1","path_lower":"/music/a.mp3",)"
    R"("path_display":"/Music/a.mp3","size":100,"rev":"015f","content_hash":"ab12"},)"
    R"({".tag":"deleted","name":"old","path_lower":"/music/old"},7],)"
    R"("cursor":"c1","has_more":true})";
// The second entry has neither id nor size: kFolder expects the lower-case path as its locator and
// -1 as its size. The accented letter and the escaped quotes take non-ASCII and escaped text
// through the decoder.
const char kPage2[] =
    R"({"entries":[{".tag":"file","name":"bé.mp3","id":"id:B2","path_lower":"/music/bé.mp3",)"
    R"("path_display":"/Music/bé.mp3","size":200},)"
    R"({".tag":"file","name":"c \"q\".mp3","path_lower":"/music/c \"q\".mp3",)"
    R"("path_display":"/Music/c \"q\".mp3"}],"cursor":"c2","has_more":true})";
// The id lacks the "id:" prefix, so the expected locator is "id:abc" while the id stays "abc".
// There is no cursor member, and the listing has to end with a null cursor.
const char kPage3[] =
    R"({"entries":[{".tag":"file","name":"d.mp3","id":"abc","path_lower":"/music/d.mp3",)"
    R"("path_display":"/Music/d.mp3","size":4}],"has_more":false})";
const char kMetadata[] =
    R"({".tag":"file","name":"a.txt","id":"id:T1","path_lower":"/docs/a.txt",)"
    R"("path_display":"/Docs/a.txt","size":12,"client_modified":"2024-01-01T00:00:00Z"})";
const char kLink[] = "https://dl.example/t/a.txt?x=1";
const char kLinkReply[] =
    R"({"metadata":{"name":"a.txt","size":12},"link":"https://dl.example/t/a.txt?x=1"})";
const char kAccountReply[] = R"({"account_id":"dbid:x","name":{"display_name":"X"}})";

const char kFolderItems[] =
    R"({"items":[{"name":"Live","path":"id:L1","folder":true,"size":-1,"id":"id:L1",)"
    R"("path_display":"/Music/Live"},)"
    R"({"name":"a.mp3","path":"id:A1","folder":false,"size":100,"id":"id:A1",)"
    R"("path_display":"/Music/a.mp3"},)"
    R"({"name":"bé.mp3","path":"id:B2","folder":false,"size":200,"id":"id:B2",)"
    R"("path_display":"/Music/bé.mp3"},)"
    R"({"name":"c \"q\".mp3","path":"/music/c \"q\".mp3","folder":false,"size":-1,)"
    R"("path_display":"/Music/c \"q\".mp3"},)"
    R"({"name":"d.mp3","path":"id:abc","folder":false,"size":4,"id":"abc",)"
    R"("path_display":"/Music/d.mp3"}]})";

const char kSettings[] =
    R"({"access_token":"tok","refresh_token":"ref","app_key":"key","Path":"/Music",)"
    R"("ID":"acc","other":[1,{"x":null}]})";

// Five rows for the seven elements of the pages: the deleted entry and the bare 7 on page 1 give
// none.
const WantEntry kFolder[5] = {
    {"Live", "id:L1", "/music/live", "/Music/Live", "id:L1", 1, -1},
    {"a.mp3", "id:A1", "/music/a.mp3", "/Music/a.mp3", "id:A1", 0, 100},
    {"bé.mp3", "id:B2", "/music/bé.mp3", "/Music/bé.mp3", "id:B2", 0, 200},
    {"c \"q\".mp3", "/music/c \"q\".mp3", "/music/c \"q\".mp3", "/Music/c \"q\".mp3", nullptr, 0,
     -1},
    {"d.mp3", "id:abc", "/music/d.mp3", "/Music/d.mp3", "abc", 0, 4},
};

const WantEntry kFile = {"a.txt", "id:T1", "/docs/a.txt", "/Docs/a.txt", "id:T1", 0, 12};

void load_service_fixtures() {
  std::string doc = fixture_doc({
      fixture("/2/files/list_folder/continue", "\"c1\"", 200, kPage2),
      fixture("/2/files/list_folder/continue", "\"c2\"", 200, kPage3),
      fixture("/2/files/list_folder", nullptr, 200, kPage1),
      fixture("/2/files/get_metadata", nullptr, 200, kMetadata),
      fixture("/2/files/get_temporary_link", nullptr, 200, kLinkReply),
      fixture("/2/users/get_current_account", nullptr, 200, kAccountReply),
  });
  // ASSERT_EQ leaves only this function, so a caller that must not go on has to look at
  // HasFatalFailure() itself.
  ASSERT_EQ(0, kvdbx_fake_load(doc.c_str()));
}

namespace {
// Entries after p whole pages: 2, then 2 + 2, then 4 + 1.
constexpr int kPrefix[] = {0, 2, 4, 5};
}

int pages_decoded() {
  if (!g_state.items_ready) return 0;
  // The search starts at one page, so a ready document of 0 entries matches nothing and is a
  // failure.
  for (int p = 1; p <= 3; p++)
    if (g_state.items_count == kPrefix[p]) return p;
  ADD_FAILURE() << "items document of " << g_state.items_count << " entries";
  return -1;
}

int check_listing_progress() {
  int pages = pages_decoded();
  if (pages < 0) return -1;
  const char *want_cursor[] = {nullptr, "c1", "c2", nullptr};
  // Notes an earlier failure of the test, so that the EXPECTs below turn the result into -1 only
  // when they are the first to fail.
  int before = ::testing::Test::HasFailure() ? 1 : 0;
  EXPECT_EQ(text_or_null(want_cursor[pages]), text_or_null(g_state.cursor)) << pages << " pages";
  EXPECT_EQ(pages == 1 || pages == 2 ? 1 : 0, g_state.has_more) << pages << " pages";
  int count = g_state.entry_count;
  // With one page decoded, 2 to 4 entries are admissible: part or all of page 2 may have been
  // added before its failure. After three pages both limits are 5.
  int most = pages < 3 ? kPrefix[pages + 1] : kPrefix[3];
  EXPECT_GE(count, kPrefix[pages]) << pages << " pages";
  EXPECT_LE(count, most) << pages << " pages";
  int distance = 0;
  for (int i = 0; i < count && i < 5; i++) {
    int d = entry_distance(g_state.entries[i], kFolder[i]);
    if (d < 0) return -1;
    distance += d;
  }
  if (!before && ::testing::Test::HasFailure()) return -1;
  return distance;
}

// The message goes in unescaped, so it must hold no character that JSON would escape.
bool is_error_reply(const std::string &reply, const std::string &message, bool exact) {
  std::string full = "{\"error\":\"" + message + "\"}";
  if (reply == full) return true;
  return !exact && (reply == "{}" || reply == "{\"error\":\"failed\"}");
}

bool error_is_one_of(const LastError &le, std::initializer_list<std::pair<int, const char *>> all) {
  for (const auto &[code, message] : all)
    if (le.code == code && le.message == message) return true;
  return false;
}

int check_loaded_credentials(bool token_required) {
  struct Field {
    const char *name;
    const char *value;
    const char *want;
  };
  const Field fields[] = {
      {"access_token", g_state.access_token, "tok"},
      {"refresh_token", g_state.refresh_token, "ref"},
      {"app_key", g_state.app_key, "key"},
      {"start_path", g_state.start_path, "/Music"},
      {"account_id", g_state.account_id, "acc"},
  };
  int absent = 0;
  for (const Field &f : fields) {
    if (!f.value) {
      absent++;
      continue;
    }
    EXPECT_STREQ(f.want, f.value) << f.name;
  }
  if (token_required) {
    EXPECT_NE(nullptr, g_state.access_token);
  }
  return absent;
}

void set_old_credentials() {
  kvdbx_set_token("old");
  kvdbx_set_refresh("old-r", "old-k");
}

// text_or_null() gives a null field as <null>, which the quoted texts cannot match, so a missing
// value is reported and not dereferenced.
void expect_old_credentials() {
  EXPECT_EQ("\"old\"", text_or_null(g_state.access_token));
  EXPECT_EQ("\"old-r\"", text_or_null(g_state.refresh_token));
  EXPECT_EQ("\"old-k\"", text_or_null(g_state.app_key));
  EXPECT_EQ(nullptr, g_state.start_path);
  EXPECT_EQ(nullptr, g_state.account_id);
}

void check_refused_load(const Attempt &a, const LastError &le) {
  EXPECT_EQ(KVDBX_BAD_CONFIG, le.code);
  if (le.message == "settings not a JSON object") {
    // The document could not be read: the stored values stay as they were.
    expect_old_credentials();
    return;
  }
  EXPECT_EQ("access_token required", le.message);
  EXPECT_EQ(nullptr, g_state.access_token);
  int absent = check_loaded_credentials(false);
  // The null token is part of the count. A single refusal can have taken only that copy; refusals
  // from k on may have taken later ones too, so their number is left open.
  if (a.single()) {
    EXPECT_EQ(1, absent);
  }
}

}  // namespace kvdbx_torture
