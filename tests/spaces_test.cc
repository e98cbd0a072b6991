// The spaces besides the home folder: the path root and the header that carries it, the team's
// space from the account's root_info, and the service's refusals of a path root (422).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "recording_transport.h"
#include "test_replies.h"

namespace {

using kvdbx_test::http;
using kvdbx_test::RecordingTransport;

// The tests compare the sent header with this text byte for byte, so it has to stay in compact
// form, without spaces. The fixture of the last path root test spells out the same value with
// escapes, so a change here is needed there too.
constexpr char kTeamRoot[] = R"({".tag":"root","root":"3235641"})";

// A client of the test's own; each test installs the transport it needs on it.
class Spaces : public kvdbx_test::LibraryTest {
 protected:
  // The base fixture is set up before the client is made, and TearDown undoes the two in the
  // opposite order.
  void SetUp() override {
    LibraryTest::SetUp();
    c = kvdbx_client_new();
    ASSERT_NE(nullptr, c);
    kvdbx_client_set_token(c, "tok");
  }
  // gtest runs this even when the assertion in SetUp failed, so c can be null here. The client
  // goes before the base is torn down, and rec, being a member, is still alive at that point.
  void TearDown() override {
    kvdbx_client_free(c);
    LibraryTest::TearDown();
  }
  RecordingTransport rec;
  kvdbx_client *c = nullptr;
};

// A download sink for tests that look only at the request: it drops the bytes and returns 0, as
// the collecting sink further down does.
int ignore_bytes(void *, const void *, size_t) { return 0; }

// ---- The header -----------------------------------------------------------------------------

struct HeaderCase {
  const char *name;
  // A plain function pointer, so the lambdas in the table can capture nothing and get the client
  // as their argument.
  void (*run)(kvdbx_client *c);
  bool carries;  // the request goes to the api or content host
};

const HeaderCase kHeaderCases[] = {
    {"list", [](kvdbx_client *c) { kvdbx_client_list(c, "/a"); }, true},
    {"stat", [](kvdbx_client *c) { kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0,
                                                     nullptr, 0); }, true},
    {"link", [](kvdbx_client *c) {
       char buf[64];
       kvdbx_client_locator(c, "/a", buf, sizeof buf);
     }, true},
    {"account", [](kvdbx_client *c) { kvdbx_client_check(c); }, true},
    {"download", [](kvdbx_client *c) { kvdbx_client_download(c, "/a", 0, ignore_bytes, nullptr); },
     true},
    {"revoke", [](kvdbx_client *c) { kvdbx_client_revoke(c); }, true},
    {"longpoll", [](kvdbx_client *c) { kvdbx_client_longpoll(c, "cur", 30, nullptr, nullptr); },
     false},
    {"refresh", [](kvdbx_client *c) {
       // The refresh token stays set on the fixture's client. This is the last row, so the rows
       // before it run with the access token alone.
       kvdbx_client_set_refresh(c, "ref", "key");
       kvdbx_try_refresh(c);
     }, false},
};

// Each case has a transport of its own, so its count starts at 0, and installing it on the shared
// client replaces the one of the case before.
TEST_F(Spaces, EveryRequestToTheServiceHostsCarriesExactlyThePathRoot) {
  for (const HeaderCase &k : kHeaderCases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.set_fallback(http(200, "{}"));
    t.install_transport(c);
    // The spaces are deliberate: the header is compared with kTeamRoot, which has none, so the
    // value must have been rewritten and not passed on as given.
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, "{ \".tag\" : \"root\", \"root\" : \"3235641\" }"));
    k.run(c);
    // With exactly one request, last() below is surely the one that the case sent.
    ASSERT_EQ(1u, t.count());
    // The headers are counted and not just looked up, so that one sent twice (seen is 2) fails as
    // well as one left out.
    int seen = 0;
    for (const auto &[name, value] : t.last().headers) {
      if (name != "Dropbox-API-Path-Root") continue;
      seen++;
      EXPECT_EQ(kTeamRoot, value);  // written compactly
    }
    EXPECT_EQ(k.carries ? 1 : 0, seen);
  }
}

TEST_F(Spaces, WithoutAPathRootNoHeaderGoes) {
  rec.set_fallback(http(200, "{}"));
  rec.install_transport(c);
  // The root is set before each of the two ways to clear it. Without that, the test would pass
  // even if clearing did nothing.
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, ""));
  kvdbx_client_check(c);
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, nullptr));
  kvdbx_client_check(c);
  ASSERT_EQ(2u, rec.count());
  for (const auto &r : rec.requests()) EXPECT_EQ("<none>", r.header("Dropbox-API-Path-Root"));
}

TEST_F(Spaces, ATextRecordWithAPathRootSendsNothing) {
  rec.set_fallback(http(200, "{}"));
  // install() puts the text record on the client, where the other tests use install_transport().
  // The refusal below depends on this difference.
  rec.install(c);
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_list(c, "/a"));
  EXPECT_STREQ("a path root needs a kvdbx_transport", kvdbx_client_last_error(c));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_check(c));
  EXPECT_EQ(-KVDBX_UNSUPPORTED,
            kvdbx_client_stat(c, "/a", nullptr, nullptr, nullptr, 0, nullptr, 0));
  // The three calls were refused before anything reached the record. The fallback would have
  // answered them with 200, so the count is what proves it.
  EXPECT_EQ(0u, rec.count());
  // The home space goes through the text record as ever.
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, nullptr));
  EXPECT_EQ(0, kvdbx_client_check(c));
  EXPECT_EQ(1u, rec.count());
}

TEST_F(Spaces, AnythingButAJsonObjectIsRefusedAndChangesNothing) {
  rec.set_fallback(http(200, "{}"));
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  // In order: an array, a string, an object cut short, text after a complete object, null, and an
  // object with a character outside ASCII. The last one is well-formed JSON and is refused all the
  // same.
  for (const char *bad : {"[1]", "\"root\"", "{\"a\":", "{} x", "null", "{\"a\":\"\xc3\xa9\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_path_root(c, bad));
    // The call returns the code negated, while last_code holds it as a positive number.
    EXPECT_EQ(KVDBX_INVALID_ARG, kvdbx_client_last_code(c));
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_path_root(nullptr, kTeamRoot));
  // Sent only to look at its header: after six refused values the root set at the start must still
  // be the one that goes out.
  kvdbx_client_check(c);
  EXPECT_EQ(kTeamRoot, rec.last().header("Dropbox-API-Path-Root"));
}

// ---- The team's space -----------------------------------------------------------------------

std::string account(const char *root_info) {
  // root_info is pasted in as raw JSON without quoting, so a caller can also pass something that
  // is no object, such as 7, to build a malformed account.
  return std::string(R"({"account_id":"dbid:x","name":{"display_name":"A"},"root_info":)") +
         root_info + "}";
}

TEST_F(Spaces, ATeamAccountGetsItsRootAsPathRoot) {
  // Pushed replies are used up in order before the fallback, so this one answers the account
  // request and the listing later gets the empty object.
  rec.push(http(200, account(R"({".tag":"team","root_namespace_id":"3235641",)"
                             R"("home_namespace_id":"3235642","home_path":"/A"})")));
  rec.set_fallback(http(200, "{}"));
  rec.install_transport(c);
  // Another root is in place beforehand. It shows both that the account request leaves out a root
  // that is set and that the team's root then replaces it.
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, R"({".tag":"namespace_id","namespace_id":"9"})"));
  // 1 means that a team space was found and its root set. The next test gets 0 for an account
  // whose root and home ids are both 77.
  EXPECT_EQ(1, kvdbx_client_use_team_space(c));
  // The account is asked in no space.
  EXPECT_EQ("/2/users/get_current_account", rec.last().url.substr(26));
  EXPECT_EQ("<none>", rec.last().header("Dropbox-API-Path-Root"));
  EXPECT_STREQ("3235641", kvdbx_client_root_namespace_id(c));
  EXPECT_STREQ("3235642", kvdbx_client_home_namespace_id(c));
  kvdbx_client_list(c, "");
  // The id 3235641 from the reply has become the complete path root object, in the same compact
  // form as one set by hand.
  EXPECT_EQ(kTeamRoot, rec.last().header("Dropbox-API-Path-Root"));
}

TEST_F(Spaces, AnAccountWithoutATeamSpaceClearsThePathRoot) {
  rec.push(http(200, account(R"({".tag":"user","root_namespace_id":"77",)"
                             R"("home_namespace_id":"77"})")));
  rec.set_fallback(http(200, "{}"));
  rec.install_transport(c);
  // Set first so that the missing header at the end proves that use_team_space removed it.
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  EXPECT_EQ(0, kvdbx_client_use_team_space(c));
  // The ids are stored even when there is no team space to use.
  EXPECT_STREQ("77", kvdbx_client_root_namespace_id(c));
  kvdbx_client_list(c, "");
  EXPECT_EQ("<none>", rec.last().header("Dropbox-API-Path-Root"));
}

struct BadAccountCase {
  const char *name;
  kvdbx_test::Reply reply;
  int want;
};

TEST_F(Spaces, AFailedAccountRequestKeepsThePathRootAndIds) {
  // Three replies with status 200 whose root_info can't be used, then a refused token. The third
  // has an id that decodes to 1"2, with a quote inside, and it must count as a protocol error and
  // not be taken over.
  const BadAccountCase cases[] = {
      {"no root_info", http(200, R"({"account_id":"x"})"), -KVDBX_PROTOCOL},
      {"root_info not an object", http(200, account("7")), -KVDBX_PROTOCOL},
      {"id of another form",
       http(200, account(R"({"root_namespace_id":"1\"2","home_namespace_id":"3"})")),
       -KVDBX_PROTOCOL},
      {"refused", http(401, R"({"error_summary":"invalid_access_token/"})"), -KVDBX_AUTH},
  };
  for (const BadAccountCase &k : cases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.push(k.reply);
    t.set_fallback(http(200, "{}"));
    t.install_transport(c);
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
    EXPECT_EQ(k.want, kvdbx_client_use_team_space(c));
    // No case has delivered a usable account, so the id is as empty as in a new client. A value
    // here would mean that part of a bad reply had been stored.
    EXPECT_STREQ("", kvdbx_client_root_namespace_id(c));
    // Answered by the fallback, this request shows that the root set before the failure is still
    // in use.
    kvdbx_client_check(c);
    EXPECT_EQ(kTeamRoot, t.last().header("Dropbox-API-Path-Root"));
  }
  // Without a client the action returns an error code, while the accessor returns an empty string
  // that can be compared or printed.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_use_team_space(nullptr));
  EXPECT_STREQ("", kvdbx_client_home_namespace_id(nullptr));
}

// ---- The service's refusals of a path root --------------------------------------------------

struct RefusalCase {
  const char *name;
  const char *body;
  const char *message;
};

TEST_F(Spaces, A422SaysWhatHappenedAndTheNewRoot) {
  // The message follows the error's .tag. For invalid_root the new root, 4000, is read from the
  // object nested under the tag's name, and without it the message is cut to its first part.
  // Another tag, or a body that is no JSON, gets the general text.
  const RefusalCase cases[] = {
      {"invalid root",
       R"({"error_summary":"invalid_root/..","error":{".tag":"invalid_root","invalid_root":)"
       R"({".tag":"team","root_namespace_id":"4000","home_namespace_id":"4001",)"
       R"("home_path":"/A"}}})",
       "path root invalid: the account's root namespace is now 4000"},
      {"invalid root without an id", R"({"error":{".tag":"invalid_root"}})",
       "path root invalid"},
      {"no permission", R"({"error_summary":"no_permission/","error":{".tag":"no_permission"}})",
       "path root refused: no permission for that namespace"},
      {"other", R"({"error":{".tag":"other"}})", "path root refused"},
      {"not JSON", "Unprocessable", "path root refused"},
  };
  for (const RefusalCase &k : cases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    t.push(http(422, k.body));
    t.install_transport(c);
    // The old root, 3235641, differs from the 4000 in the first reply, so the message can't have
    // taken its number from the client's own setting.
    ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
    EXPECT_EQ(-KVDBX_BAD_REQUEST, kvdbx_client_list(c, ""));
    EXPECT_STREQ(k.message, kvdbx_client_last_error(c));
    EXPECT_EQ(1u, t.count());  // no renewal of the token
  }
}

// ---- Through the fixture transport ------------------------------------------------------------

TEST_F(Spaces, AFixtureThatRequiresThePathRootAnswersOnlyTheTeamsRequests) {
  // The fixture names the header in lower case, while the client sends it as
  // Dropbox-API-Path-Root; the two must still match. The value is JSON inside a JSON string inside
  // the fixture's JSON, hence the escaped quotes.
  ASSERT_EQ(0, kvdbx_fake_load(
                   R"([{"match":"/2/files/list_folder","status":200,)"
                   R"("match_headers":{"dropbox-api-path-root":"{\".tag\":\"root\",)"
                   R"(\"root\":\"3235641\"}"},)"
                   R"("body":"{\"entries\":[{\".tag\":\"folder\",\"name\":\"Team\"}],)"
                   R"(\"has_more\":false}"}])"));
  kvdbx_transport t;
  kvdbx_client_set_transport(c, kvdbx_fake_http_transport(nullptr, &t));
  EXPECT_NE(0, kvdbx_client_list(c, ""));  // the home space: no fixture answers
  ASSERT_EQ(0, kvdbx_client_set_path_root(c, kTeamRoot));
  // The same listing as the one that failed above. Only the path root has changed, so the header
  // alone decides whether the fixture answers.
  ASSERT_EQ(0, kvdbx_client_list(c, "")) << kvdbx_client_last_error(c);
  ASSERT_EQ(1, kvdbx_client_count(c));
  EXPECT_STREQ("Team", kvdbx_client_name(c, 0));
}

// ---- What others shared ---------------------------------------------------------------------

std::string shared_file(const char *name, const char *mounted) {
  // A null mounted leaves path_display out, as for a file that isn't in the user's own folders.
  // Two owners are listed so that the tests can tell that the first is the one reported. The name
  // goes in unescaped, so it must contain no quote or backslash.
  std::string e = std::string(R"({"access_type":{".tag":"viewer"},"id":"id:)") + name +
                  R"(","name":")" + name + R"(","owner_display_names":["Jane Doe","B"],)" +
                  R"("policy":{},"preview_url":"https://www.dropbox.com/scl/fi/)" + name + R"(")";
  if (mounted) e += std::string(R"(,"path_display":")") + mounted + R"(")";
  return e + "}";
}

std::string shared_folder(const char *name, const char *mounted) {
  // Unlike a file, a folder has its id in shared_folder_id and lists no owners, so the tests
  // expect an empty owner for it. The id is 8452 followed by the name, for example 8452Photos.
  std::string e = std::string(R"({"access_type":{".tag":"editor"},"is_inside_team_folder":false,)"
                              R"("is_team_folder":false,"name":")") +
                  name + R"(","shared_folder_id":"8452)" + name + R"(","policy":{},)" +
                  R"("preview_url":"https://www.dropbox.com/scl/fo/x","time_invited":"2016")";
  if (mounted)
    e += std::string(R"(,"path_lower":")") + mounted + R"(","path_display":")" + mounted + R"(")";
  return e + "}";
}

std::string shared_page(const std::string &entries, const char *cursor) {
  // A null cursor leaves the field out. There is no has_more in these pages: whether more follow
  // is told by the cursor.
  std::string p = R"({"entries":[)" + entries + "]";
  if (cursor) p += std::string(R"(,"cursor":")") + cursor + R"(")";
  return p + "}";
}

TEST_F(Spaces, BothKindsArePagedFilesFirstAndListNextContinuesThem) {
  rec.push(http(200, shared_page(shared_file("a.txt", "/Shared/a.txt"), "f1")));
  rec.push(http(200, shared_page(shared_file("b.txt", nullptr), nullptr)));
  rec.push(http(200, shared_page(shared_folder("Photos", "/photos"), "d1")));
  rec.push(http(200, shared_page(shared_folder("Work", nullptr), "")));
  rec.install_transport(c);
  // One call covers both kinds but sends only the first request for files. The later pages, and
  // the change to the folders, are left to list_next.
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS));
  EXPECT_EQ(1, kvdbx_client_has_more(c));
  // The reply has no cursor, yet the result is 1, because the folders haven't been asked for. A
  // caller that stopped at the last page of files would miss them.
  EXPECT_EQ(1, kvdbx_client_list_next(c));  // the files' last page; the folders follow
  EXPECT_EQ(1, kvdbx_client_list_next(c));
  EXPECT_EQ(0, kvdbx_client_list_next(c));
  EXPECT_EQ(0, kvdbx_client_has_more(c));
  // Calling again after the end returns 0 and sends nothing, as the count of four requests below
  // confirms.
  EXPECT_EQ(0, kvdbx_client_list_next(c));
  ASSERT_EQ(4u, rec.count());
  const std::pair<const char *, const char *> sent[] = {
      {"/2/sharing/list_received_files", R"({"limit":300})"},
      {"/2/sharing/list_received_files/continue", R"({"cursor":"f1"})"},
      {"/2/sharing/list_folders", R"({"limit":1000})"},
      {"/2/sharing/list_folders/continue", R"({"cursor":"d1"})"},
  };
  // Covers the order as well as the content: each kind has its own limit, 300 for files and 1000
  // for folders, and a continued request has the cursor alone.
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(std::string("https://api.dropboxapi.com") + sent[i].first, rec.requests()[i].url);
    EXPECT_EQ(sent[i].second, rec.requests()[i].body);
  }
  // Entries of all four pages add up in one listing, one from each, with the files at 0 and 1 and
  // the folders at 2 and 3.
  ASSERT_EQ(4, kvdbx_client_count(c));
  struct Want {
    const char *name, *id, *path_display, *access, *owner;
    int folder;
  };
  const Want want[] = {
      {"a.txt", "id:a.txt", "/Shared/a.txt", "viewer", "Jane Doe", 0},
      {"b.txt", "id:b.txt", "", "viewer", "Jane Doe", 0},
      {"Photos", "8452Photos", "/photos", "editor", "", 1},
      {"Work", "8452Work", "", "editor", "", 1},
  };
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(want[i].name, kvdbx_client_name(c, i));
    EXPECT_STREQ(want[i].id, kvdbx_client_id(c, i));
    EXPECT_STREQ(want[i].path_display, kvdbx_client_path_display(c, i));
    EXPECT_STREQ(want[i].access, kvdbx_client_access_type(c, i));
    EXPECT_STREQ(want[i].owner, kvdbx_client_owner(c, i));
    EXPECT_EQ(want[i].folder, kvdbx_client_is_folder(c, i));
    // The replies carry no size, and -1 says that it is unknown, which keeps it apart from an
    // empty file's 0.
    EXPECT_EQ(-1, kvdbx_client_size(c, i));
  }
  EXPECT_STREQ("https://www.dropbox.com/scl/fi/a.txt", kvdbx_client_preview_url(c, 0));
  // Index 4 is one past the last of the four entries: an index out of range gives an empty string.
  EXPECT_STREQ("", kvdbx_client_preview_url(c, 4));
  // An unmounted file is addressed by its id, a mounted item by its path.
  EXPECT_NE(std::string::npos,
            std::string(kvdbx_client_result_json(c)).find(R"("path":"id:b.txt")"));
}

TEST_F(Spaces, OneKindAloneAndTheArgumentsRefused) {
  rec.push(http(200, shared_page(shared_folder("Photos", "/photos"), nullptr)));
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FOLDERS));
  // The end comes after one page and without a request for files, since only the kinds asked for
  // are listed.
  EXPECT_EQ(0, kvdbx_client_list_next(c));
  EXPECT_EQ(1u, rec.count());
  // 0 asks for no kind at all. The bit 4 is refused both alone and together with others, as in 7,
  // so a valid bit beside it doesn't make up for an unknown one.
  for (uint32_t bad : {0u, 4u, 7u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_shared(c, bad));
  }
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_shared(nullptr, KVDBX_SHARED_FILES));
  EXPECT_EQ(1u, rec.count());
  // The refused calls have left the earlier listing's entry in place.
  EXPECT_EQ(1, kvdbx_client_count(c));
}

TEST_F(Spaces, ASharedListingKeepsThePagingRules) {
  struct Case {
    const char *name;
    std::vector<std::string> pages;
    int want;
    const char *message;
  };
  // In the first case the cursors run x, y, x: the repeat isn't of the page just before, so
  // comparing with the previous cursor alone would miss it and the loop would never end. In the
  // second, the cursor 5 isn't a string and is treated as missing, not as the end of the list.
  const Case cases[] = {
      {"cursor repeats", {shared_page("", "x"), shared_page("", "y"), shared_page("", "x")},
       -KVDBX_PROTOCOL, "list cursor repeats an earlier page's"},
      {"cursor not a string", {shared_page("", "x"), R"({"entries":[],"cursor":5})"},
       -KVDBX_PROTOCOL, "list result has_more without a cursor"},
      {"no entries", {shared_page("", "x"), R"({"cursor":"z"})"}, -KVDBX_PROTOCOL,
       "list result missing entries[]"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    RecordingTransport t;
    for (const std::string &p : k.pages) t.push(http(200, p));
    t.install_transport(c);
    ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES));
    // list_next returns 1 while more pages follow. Starting at 1 makes the loop run at least once,
    // and it stops at 0 or at a negative code. With x, y, x the first call returns 1 and the
    // second the error.
    int rc = 1;
    while (rc == 1) rc = kvdbx_client_list_next(c);
    EXPECT_EQ(k.want, rc);
    EXPECT_STREQ(k.message, kvdbx_client_last_error(c));
  }
  // Cancelled between pages.
  RecordingTransport t;
  t.push(http(200, shared_page("", "x")));
  t.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS));
  kvdbx_client_cancel(c);
  EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_client_list_next(c));
  // Still the one request of the first page: the cancelled call returned before it sent another.
  EXPECT_EQ(1u, t.count());
}

TEST_F(Spaces, AFolderListingAfterASharedOneContinuesAsAFolder) {
  rec.push(http(200, shared_page(shared_file("a", nullptr), "f1")));
  rec.push(http(200, kvdbx_test::page(kvdbx_test::file_meta("x", 1), "c1", true)));
  rec.push(http(200, kvdbx_test::page("", nullptr, false)));
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES | KVDBX_SHARED_FOLDERS));
  // The shared listing is left unfinished, with cursor f1 open and the folders still to come. The
  // new listing has to drop both, or the next page would go to a sharing route.
  ASSERT_EQ(0, kvdbx_client_list(c, "/f"));
  EXPECT_EQ(0, kvdbx_client_list_next(c));
  EXPECT_EQ("https://api.dropboxapi.com/2/files/list_folder/continue", rec.last().url);
  // Entry 0 is now the file x of the folder listing. An owner here would be left over from the
  // shared file that had this index before.
  EXPECT_STREQ("", kvdbx_client_owner(c, 0));
  // A listing from a stored cursor after a shared one is a folder's changes.
  rec.push(http(200, shared_page("", "f1")));
  rec.push(http(200, kvdbx_test::page("", nullptr, false)));
  ASSERT_EQ(0, kvdbx_client_list_shared(c, KVDBX_SHARED_FILES));
  // This goes straight to the continue route, because the caller's stored cursor stands in for a
  // first page. The kind therefore has to be set back to a folder here too, and not only in list.
  ASSERT_EQ(0, kvdbx_client_list_changes(c, "stored"));
  EXPECT_EQ("https://api.dropboxapi.com/2/files/list_folder/continue", rec.last().url);
}

// Whatever listed last, a listing of another kind before it included, its next page continues
// it: a folder's, a search's, the received files' or the shared folders'.
TEST_F(Spaces, TheNextPageContinuesTheLastListingsKind) {
  // Every first page uses the same cursor, c1, and holds one entry, so within a pair only the
  // route can show which kind is being continued.
  struct Kind {
    const char *name;
    std::string first;  // a first page that says more follow
    int (*start)(kvdbx_client *c);
    const char *next;  // where its next page is asked for
  };
  const std::string search_match =
      R"({"match_type":{".tag":"filename"},"metadata":{".tag":"metadata","metadata":)"
      R"({".tag":"file","name":"m.jpg","id":"id:m","path_lower":"/m.jpg","size":2}}})";
  const Kind kinds[] = {
      {"folder", kvdbx_test::page(kvdbx_test::file_meta("x", 1), "c1", true),
       [](kvdbx_client *k) { return kvdbx_client_list(k, "/f"); }, "/2/files/list_folder/continue"},
      {"search", R"({"matches":[)" + search_match + R"(],"cursor":"c1","has_more":true})",
       [](kvdbx_client *k) { return kvdbx_client_search(k, "m", nullptr, 0, 0); },
       "/2/files/search/continue_v2"},
      {"shared files", shared_page(shared_file("a.txt", "/Shared/a.txt"), "c1"),
       [](kvdbx_client *k) { return kvdbx_client_list_shared(k, KVDBX_SHARED_FILES); },
       "/2/sharing/list_received_files/continue"},
      {"shared folders", shared_page(shared_folder("Photos", nullptr), "c1"),
       [](kvdbx_client *k) { return kvdbx_client_list_shared(k, KVDBX_SHARED_FOLDERS); },
       "/2/sharing/list_folders/continue"},
  };
  // The last page of every kind.
  constexpr char kLast[] = R"({"entries":[],"matches":[],"has_more":false})";
  // All 16 ordered pairs are run, a kind after itself included. The last page has both entries and
  // matches, each empty, so the same reply can end a search as well as the other kinds.
  for (const Kind &before : kinds) {
    for (const Kind &last : kinds) {
      SCOPED_TRACE(std::string(before.name) + " then " + last.name);
      RecordingTransport t;
      t.push(http(200, before.first));
      t.push(http(200, last.first));
      t.push(http(200, kLast));
      t.install_transport(c);
      ASSERT_EQ(0, before.start(c)) << kvdbx_client_last_error(c);
      ASSERT_EQ(0, last.start(c)) << kvdbx_client_last_error(c);
      // One and not two: starting the second listing has dropped the entry of the first.
      ASSERT_EQ(1, kvdbx_client_count(c));
      EXPECT_EQ(0, kvdbx_client_list_next(c)) << kvdbx_client_last_error(c);
      EXPECT_EQ(std::string("https://api.dropboxapi.com") + last.next, t.last().url);
      EXPECT_EQ(R"({"cursor":"c1"})", t.last().body);
      EXPECT_EQ(1, kvdbx_client_count(c));
    }
  }
}

// ---- Shared links ---------------------------------------------------------------------------

constexpr char kLink[] = "https://www.dropbox.com/scl/fo/abc/xyz?rlkey=k1&dl=0";
constexpr char kPassword[] = "Sesame-Open-9f3c";

TEST_F(Spaces, ALinksListingIsOneLevelWithPathsInsideTheLink) {
  // The entries have no path fields, which leaves the client to build the paths from the folder
  // listed and the names.
  rec.push(http(200, kvdbx_test::page(
                         R"({".tag":"folder","name":"Sub","id":"id:s"},)"
                         R"({".tag":"file","name":"b.jpg","id":"id:b","size":4})",
                         "c1", true)));
  rec.push(http(200, kvdbx_test::page(R"({".tag":"file","name":"c.jpg","size":5})", nullptr,
                                      false)));
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, kLink, kPassword));
  // Given without a leading slash on purpose: the request and the paths of the entries must all
  // have /Album.
  ASSERT_EQ(0, kvdbx_client_list(c, "Album")) << kvdbx_client_last_error(c);
  EXPECT_EQ(0, kvdbx_client_list_next(c));
  EXPECT_EQ("https://api.dropboxapi.com/2/files/list_folder", rec.requests()[0].url);
  EXPECT_EQ(std::string(R"({"path":"/Album","limit":2000,"shared_link":{"url":")") + kLink +
                R"(","password":")" + kPassword + R"("}})",
            rec.requests()[0].body);
  // The link and the password go only with the first request; the cursor stands for them
  // afterwards.
  EXPECT_EQ(R"({"cursor":"c1"})", rec.requests()[1].body);
  ASSERT_EQ(3, kvdbx_client_count(c));
  EXPECT_STREQ("/Album/Sub", kvdbx_client_path_display(c, 0));
  // This entry came with the second page, so the folder's path must be kept between pages to put
  // it in front of c.jpg.
  EXPECT_STREQ("/Album/c.jpg", kvdbx_client_path_display(c, 2));
  EXPECT_NE(std::string::npos,
            std::string(kvdbx_client_result_json(c)).find(R"("path":"/Album/b.jpg")"));
  // A recursive listing is refused before anything is sent, as the unchanged count of 2 shows.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_list_with(c, "", KVDBX_LIST_RECURSIVE));
  EXPECT_EQ(2u, rec.count());
}

TEST_F(Spaces, ALinksStatAndDownloadAddressPathsInsideIt) {
  rec.push(http(200, R"({".tag":"file","url":"u","name":"b.jpg","id":"id:b","size":4})"));
  rec.push(http(200, R"({".tag":"folder","url":"u","name":"Album","id":"id:r"})"));
  // No body is given, since the content comes in pieces; the metadata of a download arrives in the
  // Dropbox-API-Result header.
  kvdbx_test::Reply file = http(200, std::nullopt);
  file.headers = {{"Dropbox-API-Result", R"({".tag":"file","url":"u","name":"one.pdf","size":3})"}};
  file.pieces = {"pdf"};
  rec.push(file);
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, kLink, nullptr));
  int64_t size = 0;
  int folder = -1;
  ASSERT_EQ(0, kvdbx_client_stat(c, "/Album/b.jpg", &size, &folder, nullptr, 0, nullptr, 0));
  EXPECT_EQ(4, size);
  EXPECT_EQ("https://api.dropboxapi.com/2/sharing/get_shared_link_metadata", rec.last().url);
  EXPECT_EQ(std::string(R"({"url":")") + kLink + R"(","path":"/Album/b.jpg"})", rec.last().body);
  ASSERT_EQ(0, kvdbx_client_stat(c, "/", &size, &folder, nullptr, 0, nullptr, 0));
  EXPECT_EQ(1, folder);
  // For the link's own root the path is left out of the request and not sent as "/".
  EXPECT_EQ(std::string(R"({"url":")") + kLink + R"("})", rec.last().body);
  std::string got;
  // Appends, because content may arrive in more than one call. The string comes in through ctx, as
  // the callback is a plain function pointer and can't capture it.
  auto sink = [](void *ctx, const void *data, size_t n) {
    static_cast<std::string *>(ctx)->append(static_cast<const char *>(data), n);
    return 0;
  };
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, kLink, kPassword));
  ASSERT_EQ(0, kvdbx_client_download(c, "/", 0, sink, &got)) << kvdbx_client_last_error(c);
  EXPECT_EQ("pdf", got);
  EXPECT_EQ("https://content.dropboxapi.com/2/sharing/get_shared_link_file", rec.last().url);
  // The password's key is link_password here, while a listing sends it as password inside
  // shared_link. The path is left out again, as the link itself is the file.
  EXPECT_EQ(std::string(R"({"url":")") + kLink + R"(","link_password":")" + kPassword + R"("})",
            rec.last().header("Dropbox-API-Arg"));
  EXPECT_STREQ("one.pdf", c->stat_result.name);  // the stat result's name has no accessor
  // What only the user's own space has is refused, with nothing sent.
  const size_t sent = rec.count();
  // Filled beforehand so that the empty string after the refusal proves that the call cleared the
  // buffer. It is filled again below for the second call, for the same reason.
  char buf[64] = "x";
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_locator(c, "/", buf, sizeof buf));
  EXPECT_STREQ("", buf);
  std::strcpy(buf, "x");
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_latest_cursor(c, "/", 0, buf, sizeof buf));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_list_changes(c, "stored"));
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_search(c, "b", nullptr, 0, 0));
  EXPECT_STREQ("inside a shared link: no search", kvdbx_client_last_error(c));
  const char *const photo[] = {"/Album/b.jpg"};
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_thumbnails(c, photo, 1, nullptr, nullptr, nullptr));
  EXPECT_STREQ("inside a shared link: no thumbnails", kvdbx_client_last_error(c));
  EXPECT_EQ(sent, rec.count());
  // Cleared: the home space again.
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, nullptr, nullptr));
  // The same call succeeded inside the link, where "/" is the shared item itself. The refusal
  // shows that the link is no longer in effect.
  EXPECT_EQ(-KVDBX_UNSUPPORTED,
            kvdbx_client_stat(c, "/", nullptr, nullptr, nullptr, 0, nullptr, 0));
}

TEST_F(Spaces, InsideALinkNoKeptTemporaryLinkIsHandedOut) {
  rec.push(http(200, kvdbx_test::link_reply("https://l/home")));
  rec.install_transport(c);
  char buf[64] = "";
  // Fills the client's store of temporary links for /a.jpg, which the two later calls then meet
  // with and without a shared link set.
  ASSERT_EQ(0, kvdbx_client_locator(c, "/a.jpg", buf, sizeof buf)) << kvdbx_client_last_error(c);
  EXPECT_STREQ("https://l/home", buf);
  // The path inside the link is another item than the home space's of the same path.
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, kLink, nullptr));
  // buf still holds the link from the call above, so this also checks that a refusal leaves no old
  // link in the caller's buffer.
  EXPECT_EQ(-KVDBX_UNSUPPORTED, kvdbx_client_locator(c, "/a.jpg", buf, sizeof buf));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(1u, rec.count());
  // Back in the home space the kept link is handed out again, without a request.
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, nullptr, nullptr));
  ASSERT_EQ(0, kvdbx_client_locator(c, "/a.jpg", buf, sizeof buf));
  EXPECT_STREQ("https://l/home", buf);
  // Only one reply was ever pushed, and the count is still 1, so the link must have come from the
  // store.
  EXPECT_EQ(1u, rec.count());
}

TEST_F(Spaces, ALinksPasswordIsInNoMessage) {
  // The password can come back by two ways: in the transport's own error text, and in an error
  // body in which the service repeats it. One reply is set up for each.
  rec.push(kvdbx_test::broken(std::string("refused for ") + kPassword));
  rec.push(http(400, std::string(R"({"error_summary":"bad password )") + kPassword + R"("})"));
  rec.install_transport(c);
  ASSERT_EQ(0, kvdbx_client_set_shared_link(c, kLink, kPassword));
  EXPECT_EQ(-KVDBX_TRANSPORT, kvdbx_client_list(c, ""));
  EXPECT_EQ(std::string::npos, std::string(kvdbx_client_last_error(c)).find(kPassword));
  kvdbx_client_list(c, "");
  // Searches for the first word only, so that a password cut short or replaced in part is found as
  // well.
  EXPECT_EQ(std::string::npos, std::string(kvdbx_client_last_error_summary(c)).find("Sesame"));
  EXPECT_EQ(std::string::npos, std::string(kvdbx_client_last_error(c)).find("Sesame"));
}

TEST_F(Spaces, ALinkThatIsNoHttpsUrlIsRefused) {
  for (const char *bad : {"http://www.dropbox.com/s/x", "www.dropbox.com/s/x", "",
                          "https://www.dropbox.com/s/\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_shared_link(c, bad, nullptr));
  }
  // The link is valid this time and only the password is bad. The pair is taken or refused as a
  // whole, so the link must not be stored either.
  EXPECT_EQ(-KVDBX_INVALID_ARG, kvdbx_client_set_shared_link(c, kLink, "\xff"));
  EXPECT_EQ(nullptr, c->link_url);  // nor has the link
}

}  // namespace
