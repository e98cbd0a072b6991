// Search: the request as asked (query, folder, categories, page size), the arguments refused
// before a request, the matches in the entry table page by page with the items listed before
// passed over, and a listing after a search paging as a folder's again.
#include <gtest/gtest.h>

#include <string>

#include "kvdbx.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;
using std::string;

// A match of a file as the service gives it.
string match(const string &name, const string &id, int64_t size) {
  return R"({"match_type":{".tag":"filename"},"metadata":{".tag":"metadata","metadata":)"
         R"({".tag":"file","name":")" +
         name + R"(","id":")" + id + R"(","path_lower":"/p/)" + name + R"(","path_display":"/P/)" +
         name + R"(","rev":"a1c10ce0dd78","size":)" + std::to_string(size) + "}}}";
}

string matches(const string &inside, const char *cursor, bool has_more) {
  string text = "{\"matches\":[" + inside + "]";
  if (cursor) text += string(",\"cursor\":\"") + cursor + "\"";
  return text + (has_more ? ",\"has_more\":true}" : ",\"has_more\":false}");
}

using SearchTest = ClientRequestsTest;

TEST_F(SearchTest, SendsWhatWasAsked) {
  struct Case {
    const char *query;
    const char *path;
    uint32_t categories;
    int max_results;
    const char *body;
  };
  const Case cases[] = {
      {"cat", nullptr, 0, 0, R"({"query":"cat"})"},
      {"cat", "/", 0, 0, R"({"query":"cat"})"},
      {"cat", "Photos", 0, 0, R"({"query":"cat","options":{"path":"/Photos"}})"},
      {"cat", "id:abc", 0, 0, R"({"query":"cat","options":{"path":"id:abc"}})"},
      {"cat", nullptr, 0, 1, R"({"query":"cat","options":{"max_results":1}})"},
      {"cat", nullptr, 0, 1000, R"({"query":"cat","options":{"max_results":1000}})"},
      {"a \"b\"", "/P", KVDBX_SEARCH_IMAGE | KVDBX_SEARCH_VIDEO, 20,
       R"({"query":"a \"b\"","options":{"path":"/P","max_results":20,)"
       R"("file_categories":["image","video"]}})"},
      {"x", nullptr, 0x3ff, 0,
       R"({"query":"x","options":{"file_categories":["image","document","pdf","spreadsheet",)"
       R"("presentation","audio","video","folder","paper","others"]}})"},
      {"x", nullptr, KVDBX_SEARCH_OTHERS, 0,
       R"({"query":"x","options":{"file_categories":["others"]}})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    rt.push(ok(matches("", nullptr, false)));
    ASSERT_EQ(0, kvdbx_client_search(client, c.query, c.path, c.categories, c.max_results))
        << kvdbx_client_last_error(client);
    EXPECT_EQ(api_url("/2/files/search_v2"), rt.last().url);
    EXPECT_EQ(c.body, rt.last().body);
    EXPECT_STREQ("ok", kvdbx_client_last_error(client));
    EXPECT_EQ(0, kvdbx_client_count(client));
  }
}

TEST_F(SearchTest, RefusedArgumentsSendNothing) {
  const string long_query(1001, 'q');
  const string longest_query(1000, 'q');
  string many_chars;
  for (int i = 0; i < 1000; i++) many_chars += "\xc3\xa9";  // 1000 characters, 2000 bytes
  struct Case {
    const char *query;
    const char *path;
    uint32_t categories;
    int max_results;
    const char *message;  // null: accepted
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, 0, "no query"},
      {"", nullptr, 0, 0, "no query"},
      {long_query.c_str(), nullptr, 0, 0, "query longer than 1000 characters"},
      {longest_query.c_str(), nullptr, 0, 0, nullptr},
      {many_chars.c_str(), nullptr, 0, 0, nullptr},
      {"\xff", nullptr, 0, 0, "query not valid UTF-8"},
      {"x", "/\xff", 0, 0, "path not valid UTF-8"},
      {"x", nullptr, 0x400, 0, "unknown search categories"},
      {"x", nullptr, 0x80000000u, 0, "unknown search categories"},
      {"x", nullptr, 0, -1, "max_results must be 0 to 1000"},
      {"x", nullptr, 0, 1001, "max_results must be 0 to 1000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message ? c.message : "accepted");
    const size_t sent = rt.count();
    if (!c.message) rt.push(ok(matches("", nullptr, false)));
    const int rc = kvdbx_client_search(client, c.query, c.path, c.categories, c.max_results);
    if (!c.message) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(sent + 1, rt.count());
      continue;
    }
    EXPECT_EQ(-KVDBX_INVALID_ARG, rc);
    EXPECT_STREQ(c.message, kvdbx_client_last_error(client));
    EXPECT_EQ(sent, rt.count());
  }
  kvdbx_client_set_token(client, nullptr);
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_client_search(client, "x", nullptr, 0, 0));
  EXPECT_STREQ("no access_token", kvdbx_client_last_error(client));
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_search(nullptr, "x", nullptr, 0, 0));
}

TEST_F(SearchTest, PagesAppendAndItemsGivenAgainAreDropped) {
  // A folder match, a match of another kind (passed over), a deleted item (passed over).
  const string folder =
      R"({"metadata":{".tag":"metadata","metadata":{".tag":"folder","name":"Cats",)"
      R"("id":"id:f","path_lower":"/p/cats","path_display":"/P/Cats"}}})";
  const string other_kind = R"({"metadata":{".tag":"other","metadata":{".tag":"file","name":"x"}}})";
  const string deleted =
      R"({"metadata":{".tag":"metadata","metadata":{".tag":"deleted","name":"gone.jpg",)"
      R"("path_lower":"/p/gone.jpg"}}})";
  const string no_id =
      R"({"metadata":{".tag":"metadata","metadata":{".tag":"file","name":"n.jpg",)"
      R"("path_lower":"/p/n.jpg","size":1}}})";
  rt.push(ok(matches(match("cat1.jpg", "id:1", 10) + "," + folder + "," + other_kind + "," +
                         deleted + ",5," + no_id,
                     "c1", true)));
  ASSERT_EQ(0, kvdbx_client_search(client, "cat", "/P", KVDBX_SEARCH_IMAGE, 2));
  EXPECT_EQ(3, kvdbx_client_count(client));
  EXPECT_EQ(1, kvdbx_client_has_more(client));
  // The second page gives cat1.jpg, the folder and n.jpg again, and two new ones.
  rt.push(ok(matches(match("cat1.jpg", "id:1", 10) + "," + match("cat2.jpg", "id:2", 20) + "," +
                         folder + "," + no_id + "," + match("cat3.png", "id:3", 30),
                     "c2", true)));
  EXPECT_EQ(1, kvdbx_client_list_next(client));
  EXPECT_EQ(api_url("/2/files/search/continue_v2"), rt.last().url);
  EXPECT_EQ(R"({"cursor":"c1"})", rt.last().body);
  EXPECT_EQ(5, kvdbx_client_count(client));
  rt.push(ok(matches(match("cat3.png", "id:3", 30), nullptr, false)));
  EXPECT_EQ(0, kvdbx_client_list_next(client));
  EXPECT_EQ(R"({"cursor":"c2"})", rt.last().body);
  ASSERT_EQ(5, kvdbx_client_count(client));
  const char *names[] = {"cat1.jpg", "Cats", "n.jpg", "cat2.jpg", "cat3.png"};
  for (int i = 0; i < 5; i++) EXPECT_STREQ(names[i], kvdbx_client_name(client, i));
  EXPECT_EQ(20, kvdbx_client_size(client, 3));
  EXPECT_EQ(1, kvdbx_client_is_folder(client, 1));
  EXPECT_STREQ("/P/cat2.jpg", kvdbx_client_path_display(client, 3));
  EXPECT_STREQ("a1c10ce0dd78", kvdbx_client_rev(client, 3));
  EXPECT_EQ(string(R"({"items":[{"name":"cat1.jpg","path":"id:1","folder":false,"size":10,)") +
                R"("id":"id:1","path_display":"/P/cat1.jpg"},{"name":"Cats","path":"id:f",)" +
                R"("folder":true,"size":-1,"id":"id:f","path_display":"/P/Cats"},)" +
                R"({"name":"n.jpg","path":"/p/n.jpg","folder":false,"size":1},)" +
                R"({"name":"cat2.jpg","path":"id:2","folder":false,"size":20,"id":"id:2",)" +
                R"("path_display":"/P/cat2.jpg"},{"name":"cat3.png","path":"id:3",)" +
                R"("folder":false,"size":30,"id":"id:3","path_display":"/P/cat3.png"}]})",
            kvdbx_client_result_json(client));
  EXPECT_EQ(0, kvdbx_client_list_next(client));  // nothing left
  EXPECT_EQ(3u, rt.count());
}

TEST_F(SearchTest, PageRulesHold) {
  struct Case {
    const char *what;
    string second;
    int code;
    const char *message;
  };
  const Case cases[] = {
      {"no matches", R"({"entries":[],"has_more":false})", KVDBX_PROTOCOL,
       "search result missing matches[]"},
      {"has_more without a cursor", matches("", nullptr, true), KVDBX_PROTOCOL,
       "list result has_more without a cursor"},
      {"the same cursor", matches("", "c1", true), KVDBX_PROTOCOL, "list cursor did not advance"},
      {"not an object", "[]", KVDBX_PROTOCOL, "list result not an object"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    rt.push(ok(matches(match("a.jpg", "id:1", 1), "c1", true)));
    ASSERT_EQ(0, kvdbx_client_search(client, "a", nullptr, 0, 0));
    rt.push(ok(c.second));
    EXPECT_EQ(-c.code, kvdbx_client_list_next(client));
    EXPECT_STREQ(c.message, kvdbx_client_last_error(client));
    EXPECT_EQ(1, kvdbx_client_count(client));
  }
  // A first page that is not one leaves an empty table.
  rt.push(ok(R"({"entries":[]})"));
  EXPECT_EQ(-KVDBX_PROTOCOL, kvdbx_client_search(client, "a", nullptr, 0, 0));
  EXPECT_EQ(0, kvdbx_client_count(client));
}

TEST_F(SearchTest, CancelStopsItsPages) {
  rt.push(ok(matches(match("a.jpg", "id:1", 1), "c1", true)));
  ASSERT_EQ(0, kvdbx_client_search(client, "a", nullptr, 0, 0));
  kvdbx_client_cancel(client);
  EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_client_list_next(client));
  EXPECT_EQ(1u, rt.count());
}

// A listing after a search pages as a folder's; a search after a listing as a search's.
TEST_F(SearchTest, TheTablesListingDecidesHowItPages) {
  rt.push(ok(matches(match("a.jpg", "id:1", 1), "s1", true)));
  ASSERT_EQ(0, kvdbx_client_search(client, "a", nullptr, 0, 0));
  rt.push(ok(page(file_meta("b.txt", 2), "l1", true)));
  ASSERT_EQ(0, kvdbx_client_list(client, "/f"));
  rt.push(ok(page(file_meta("c.txt", 3), nullptr, false)));
  EXPECT_EQ(0, kvdbx_client_list_next(client));
  EXPECT_EQ(api_url("/2/files/list_folder/continue"), rt.last().url);
  EXPECT_EQ(2, kvdbx_client_count(client));
  // A page of the listing that holds an item a search gave before is not passed over.
  rt.push(ok(page(file_meta("b.txt", 2) + "," + file_meta("b.txt", 2), nullptr, false)));
  ASSERT_EQ(0, kvdbx_client_list(client, "/f"));
  EXPECT_EQ(2, kvdbx_client_count(client));
}

}  // namespace
