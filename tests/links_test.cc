// Kept temporary links: the lifetime rule on a clock of the test's, the bounded table, forgetting
// a link, a file whose rev changed, switching keeping off, and other credentials.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using namespace kvdbx_test;
using std::string;

int64_t g_now = 0;
int64_t test_clock() { return g_now; }

constexpr char kRev1[] = "a1c10ce0dd78";
constexpr char kRev2[] = "a1c10ce0dd79";

// A link reply with the file's metadata, as the service gives it.
string link_with_meta(const string &link, const string &id, const string &lower,
                      const char *rev = kRev1) {
  return R"({"metadata":{".tag":"file","name":"a.jpg","id":")" + id + R"(","path_lower":")" +
         lower + R"(","path_display":"/P/A.jpg","rev":")" + rev + R"(","size":3},"link":")" +
         link + "\"}";
}

// A client of the test's own; the table's clock and its fill have no public face.
class LinksTest : public ClientRequestsTest {
 protected:
  void SetUp() override {
    ClientRequestsTest::SetUp();
    g_now = 100000;
    client->links.clock = test_clock;
  }
  // The link of path; "" after a failure.
  string link(const char *path) {
    char buf[256];
    if (kvdbx_client_locator(client, path, buf, sizeof buf) != 0) return "";
    return buf;
  }
};

TEST_F(LinksTest, KeptForFourHoursLessTheMargin) {
  struct Case {
    int64_t age;
    bool kept;
  };
  const Case cases[] = {
      {0, true},
      {60, true},
      {kLinkLifetimeS - kLinkMarginS - 1, true},
      {kLinkLifetimeS - kLinkMarginS, false},
      {kLinkLifetimeS, false},
      {-1, false},  // a clock that went back says nothing of the link's age
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.age);
    kvdbx_client_forget_link(client, "/p/a.jpg");
    g_now = 100000;
    rt.push(ok(link_reply("https://l/first")));
    ASSERT_EQ("https://l/first", link("/p/a.jpg"));
    const size_t sent = rt.count();
    g_now += c.age;
    // A link is scripted only where one is to be asked for: a request that should not be sent
    // gets the transport's fallback, a failure.
    if (!c.kept) rt.push(ok(link_reply("https://l/second")));
    EXPECT_EQ(c.kept ? "https://l/first" : "https://l/second", link("p/a.jpg"));
    EXPECT_EQ(sent + (c.kept ? 0 : 1), rt.count());
    EXPECT_EQ(KVDBX_OK, kvdbx_client_last_code(client));
    EXPECT_STREQ("ok", kvdbx_client_last_error(client));
  }
}

TEST_F(LinksTest, OnlySuccessesAreKeptAndEachPathHasItsOwn) {
  rt.push(http(409, R"({"error_summary":"path/not_found/"})"));
  EXPECT_EQ("", link("/a"));
  rt.push(ok(link_reply("https://l/a")));
  EXPECT_EQ("https://l/a", link("/a"));
  rt.push(ok(link_reply("https://l/b")));
  EXPECT_EQ("https://l/b", link("/A"));  // another path to the library
  EXPECT_EQ("https://l/a", link("/a"));
  EXPECT_EQ("https://l/b", link("/A"));
  EXPECT_EQ(3u, rt.count());
}

TEST_F(LinksTest, KeptLinkTooLongForTheBufferSendsNothing) {
  rt.push(ok(link_reply("https://l/0123456789")));
  ASSERT_EQ("https://l/0123456789", link("/a"));
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_locator(client, "/a", buf, sizeof buf));
  EXPECT_STREQ("locator buffer too small", kvdbx_client_last_error(client));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(1u, rt.count());
}

TEST_F(LinksTest, TheTableIsBoundedAndTheLeastRecentlyUsedGoes) {
  for (int i = 0; i < kKeptLinkSlots; i++) {
    const string path = "/f" + std::to_string(i);
    rt.push(ok(link_reply("https://l" + path)));
    ASSERT_EQ("https://l" + path, link(path.c_str()));
  }
  EXPECT_EQ(kKeptLinkSlots, client->links.count);
  // /f0 used again: /f1 is now the least recently used, and goes for one more.
  EXPECT_EQ("https://l/f0", link("/f0"));
  rt.push(ok(link_reply("https://l/new")));
  EXPECT_EQ("https://l/new", link("/new"));
  EXPECT_EQ(kKeptLinkSlots, client->links.count);
  const size_t sent = rt.count();
  EXPECT_EQ("https://l/f0", link("/f0"));
  EXPECT_EQ("https://l/f2", link("/f2"));
  EXPECT_EQ(sent, rt.count());
  rt.push(ok(link_reply("https://l/f1-again")));
  EXPECT_EQ("https://l/f1-again", link("/f1"));
  EXPECT_EQ(sent + 1, rt.count());
}

TEST_F(LinksTest, ForgetDropsByPathIdOrFilePath) {
  struct Case {
    const char *forget;
    int dropped;
  };
  const Case cases[] = {
      {"/p/a.jpg", 1}, {"p/a.jpg", 1}, {"id:abc", 1}, {"/P/A.JPG", 1}, {"/p/b.jpg", 0},
      {"", 0},         {nullptr, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.forget ? c.forget : "<null>");
    kvdbx_client_keep_links(client, 0);
    kvdbx_client_keep_links(client, 1);
    rt.push(ok(link_with_meta("https://l/1", "id:abc", "/p/a.jpg")));
    ASSERT_EQ("https://l/1", link("/p/a.jpg"));
    record_marker(client);
    EXPECT_EQ(c.dropped, kvdbx_client_forget_link(client, c.forget));
    expect_marker(client);  // records nothing
    const size_t sent = rt.count();
    if (c.dropped) rt.push(ok(link_reply("https://l/2")));
    EXPECT_EQ(c.dropped ? "https://l/2" : "https://l/1", link("/p/a.jpg"));
    EXPECT_EQ(sent + (c.dropped ? 1 : 0), rt.count());
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_forget_link(nullptr, "/p/a.jpg"));
}

// What the client learns of the file: a kept link goes when its rev changed or it was deleted,
// also by a write of its own (a delete, a move); a copy leaves the original's link.
TEST_F(LinksTest, NewsOfTheFileDropsItsLink) {
  const string same = R"({".tag":"file","name":"A.jpg","id":"id:abc","path_lower":"/p/a.jpg",)"
                      R"("path_display":"/P/A.jpg","rev":")" + string(kRev1) + R"(","size":3})";
  const string changed = R"({".tag":"file","name":"A.jpg","id":"id:abc","path_lower":"/p/a.jpg",)"
                         R"("path_display":"/P/A.jpg","rev":")" + string(kRev2) + R"(","size":4})";
  const string other = R"({".tag":"file","name":"B.jpg","id":"id:b","path_lower":"/p/b.jpg",)"
                       R"("rev":")" + string(kRev2) + R"(","size":4})";
  const string no_id = R"({".tag":"file","name":"A.jpg","path_lower":"/p/a.jpg",)"
                       R"("rev":")" + string(kRev2) + R"(","size":4})";
  const string deleted = R"({".tag":"deleted","name":"A.jpg","path_lower":"/p/a.jpg",)"
                         R"("path_display":"/P/A.jpg"})";
  const string moved = R"({".tag":"file","name":"A.jpg","id":"id:abc","path_lower":"/q/a.jpg",)"
                       R"("path_display":"/Q/A.jpg","rev":")" + string(kRev1) + R"(","size":3})";
  const string copy = R"({".tag":"file","name":"A.jpg","id":"id:c","path_lower":"/q/a.jpg",)"
                      R"("path_display":"/Q/A.jpg","rev":")" + string(kRev2) + R"(","size":3})";
  struct Case {
    const char *what;
    const char *endpoint;  // how the client learns: a listing page or a stat
    string reply;
    bool dropped;
  };
  const Case cases[] = {
      {"listing, same rev", "list", page(same, nullptr, false), false},
      {"listing, another rev", "list", page(changed, nullptr, false), true},
      {"listing, another file", "list", page(other, nullptr, false), false},
      {"listing, another rev by path", "list", page(no_id, nullptr, false), true},
      {"changes, deleted", "changes", page(deleted, "c2", false), true},
      {"stat, same rev", "stat", same, false},
      {"stat, another rev", "stat", changed, true},
      {"deleted by this client", "delete", R"({"metadata":)" + same + "}", true},
      {"moved by this client", "move", R"({"metadata":)" + moved + "}", true},
      {"copied by this client", "copy", R"({"metadata":)" + copy + "}", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvdbx_client_keep_links(client, 0);
    kvdbx_client_keep_links(client, 1);
    rt.push(ok(link_with_meta("https://l/1", "id:abc", "/p/a.jpg")));
    ASSERT_EQ("https://l/1", link("/p/a.jpg"));
    rt.push(ok(c.reply));
    int rc = -1;
    if (std::strcmp(c.endpoint, "list") == 0) rc = kvdbx_client_list(client, "/p");
    if (std::strcmp(c.endpoint, "changes") == 0) rc = kvdbx_client_list_changes(client, "c1");
    if (std::strcmp(c.endpoint, "stat") == 0)
      rc = kvdbx_client_stat(client, "/p/a.jpg", nullptr, nullptr, nullptr, 0, nullptr, 0);
    if (std::strcmp(c.endpoint, "delete") == 0)
      rc = kvdbx_client_delete(client, "/p/a.jpg", nullptr);
    if (std::strcmp(c.endpoint, "move") == 0)
      rc = kvdbx_client_move(client, "/p/a.jpg", "/q/a.jpg", 0);
    if (std::strcmp(c.endpoint, "copy") == 0)
      rc = kvdbx_client_copy(client, "/p/a.jpg", "/q/a.jpg", 0);
    ASSERT_EQ(0, rc) << kvdbx_client_last_error(client);
    const size_t sent = rt.count();
    if (c.dropped) rt.push(ok(link_reply("https://l/2")));
    EXPECT_EQ(c.dropped ? "https://l/2" : "https://l/1", link("/p/a.jpg"));
    EXPECT_EQ(sent + (c.dropped ? 1 : 0), rt.count());
  }
}

TEST_F(LinksTest, SwitchedOffEveryCallAsks) {
  rt.push(ok(link_reply("https://l/1")));
  ASSERT_EQ("https://l/1", link("/a"));
  EXPECT_EQ(1, kvdbx_client_keep_links(client, 0));  // drops what was kept
  EXPECT_EQ(0, client->links.count);
  for (const char *want : {"https://l/2", "https://l/3"}) {
    rt.push(ok(link_reply(want)));
    EXPECT_EQ(want, link("/a"));
  }
  EXPECT_EQ(0, kvdbx_client_keep_links(client, 7));
  EXPECT_EQ(1, kvdbx_client_keep_links(client, 1));
  rt.push(ok(link_reply("https://l/4")));
  EXPECT_EQ("https://l/4", link("/a"));
  EXPECT_EQ("https://l/4", link("/a"));
  EXPECT_EQ(4u, rt.count());
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_keep_links(nullptr, 1));
}

// Links open the files of the account that got them: other credentials ask anew.
TEST_F(LinksTest, OtherCredentialsAskAnew) {
  rt.push(ok(link_reply("https://l/1")));
  ASSERT_EQ("https://l/1", link("/a"));
  kvdbx_client_set_token(client, "tok");  // the same token again
  EXPECT_EQ("https://l/1", link("/a"));
  kvdbx_client_set_token(client, "another");
  rt.push(ok(link_reply("https://l/2")));
  EXPECT_EQ("https://l/2", link("/a"));
  // A refresh token names the account; a renewed access token does not change it.
  kvdbx_client_set_refresh(client, "refresh", "key");
  rt.push(ok(link_reply("https://l/3")));
  EXPECT_EQ("https://l/3", link("/a"));
  kvdbx_client_set_token(client, "renewed");
  EXPECT_EQ("https://l/3", link("/a"));
  EXPECT_EQ(3u, rt.count());
}

// Each client keeps its own.
TEST_F(LinksTest, ClientsKeepTheirOwn) {
  kvdbx_client *other = kvdbx_client_new();
  ASSERT_NE(nullptr, other);
  kelvaron_io io = rt.io();
  kvdbx_client_set_io(other, &io);
  kvdbx_client_set_token(other, "tok");
  rt.push(ok(link_reply("https://l/default")));
  ASSERT_EQ("https://l/default", link("/a"));
  rt.push(ok(link_reply("https://l/other")));
  char buf[64];
  ASSERT_EQ(0, kvdbx_client_locator(other, "/a", buf, sizeof buf));
  EXPECT_STREQ("https://l/other", buf);
  ASSERT_EQ(0, kvdbx_client_locator(other, "/a", buf, sizeof buf));
  EXPECT_STREQ("https://l/other", buf);
  EXPECT_EQ("https://l/default", link("/a"));
  EXPECT_EQ(2u, rt.count());
  kvdbx_client_free(other);
}

}  // namespace
