// Runs the `kvdbx` program and checks what it prints and how it exits: on the built-in demo
// data, and on fixture documents written by the tests for each error class.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_runner.h"

namespace {

using namespace kvdbx_cli_test;

// ---- Fixture documents ---------------------------------------------------------------------------

// A JSON string literal (the texts used here need only these escapes).
std::string q(const std::string &text) {
  // Backslashes are doubled as well as quotation marks, since a body that is itself JSON passes
  // through here a second time: the two characters \" in kPage2 come out as \\\", and the fixture
  // reader gets back \".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // A raw line feed is not allowed inside a JSON string, so it becomes the two characters \n,
    // and continue keeps the raw one from being added after them. Other control characters are not
    // handled: a text that holds one would make the document invalid JSON.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    // Bytes of 0x80 and above pass through unchanged, so UTF-8 names such as 報告書.pdf stay UTF-8 in
    // the document.
    out += c;
  }
  return out + "\"";
}

// Builds one fixture object. The body goes in as a JSON string, even when it is JSON itself, so
// replies that are no JSON ("<html>", plain text, nothing) can be served too. An empty body_match
// leaves that key out, and the fixture then asks nothing of the request's body. Where two fixtures
// fit one request, the tests put the narrower one first, for instance the one that names a token
// before the one that answers 401.
std::string fixture(const std::string &match, int status, const std::string &body,
                    const std::string &body_match = "") {
  std::string f = "{\"match\":" + q(match) + ",\"status\":" + std::to_string(status);
  if (!body_match.empty()) f += ",\"body_match\":" + q(body_match);
  return f + ",\"body\":" + q(body) + "}";
}

// Joins the fixtures into a JSON array in the order given, which matters where two of them fit the
// same request. The separator goes before each element, so there is no trailing comma, which a
// strict reader would refuse. No fixtures give "[\n]\n", a valid empty array; the error table uses
// it for a service that answers nothing.
std::string doc(const std::vector<std::string> &fixtures) {
  std::string d = "[";
  for (std::size_t i = 0; i < fixtures.size(); ++i) d += (i ? ",\n" : "\n") + fixtures[i];
  return d + "\n]\n";
}

// The question mark ends the path: without it this text would also be the beginning of
// "/2/files/list_folder/continue?", and the first page could answer a continuation. It also lets a
// test append a condition on the header, as in kListFirst +
// "authorization=Bearer%20renewed-token".
const std::string kListFirst = "/2/files/list_folder?";
const std::string kListNext = "/2/files/list_folder/continue?";
const std::string kMeta = "/2/files/get_metadata?";
const std::string kLink = "/2/files/get_temporary_link?";
const std::string kAccount = "/2/users/get_current_account?";
// The summary ends in "/..", while the expected messages end in "path/not_found/": the dots after
// the last slash are not shown.
const std::string kNotFound =
    R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})";
// An expired token is a class of its own (auth_expired): given a refresh token and an app key,
// kvdbx renews the access token and repeats the request. An invalid one (auth) is reported as it
// is. Both end with status 3 when nothing helps.
const std::string kExpired =
    R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})";
const std::string kInvalid =
    R"({"error_summary":"invalid_access_token/","error":{".tag":"invalid_access_token"}})";

// A folder /Work of two pages: a file with a wide name and a folder, then a file with a
// quotation mark in its name.
const std::string kPage1 =
    R"({"entries":[{".tag":"file","name":"報告書.pdf","path_lower":"/work/報告書.pdf","path_display":"/Work/報告書.pdf","id":"id:AAAAAAAAAAAAAAAAAAAAAA","client_modified":"2024-01-02T03:04:05Z","server_modified":"2024-01-02T03:04:05Z","rev":"0123456789abcde","size":123456,"is_downloadable":true,"content_hash":"00"},{".tag":"folder","name":"Archive","path_lower":"/work/archive","path_display":"/Work/Archive","id":"id:BBBBBBBBBBBBBBBBBBBBBB"},{".tag":"deleted","name":"gone.txt","path_lower":"/work/gone.txt","path_display":"/Work/gone.txt"}],"cursor":"cursor-one","has_more":true})";
// In a raw string the backslashes are part of the text, so the body holds the JSON escapes \"
// around hi. has_more is false here, which ends the listing although a cursor is given too.
const std::string kPage2 =
    R"({"entries":[{".tag":"file","name":"say \"hi\".txt","path_lower":"/work/say \"hi\".txt","path_display":"/Work/say \"hi\".txt","id":"id:CCCCCCCCCCCCCCCCCCCCCC","size":7}],"cursor":"cursor-two","has_more":false})";

// The body conditions make these two answers check the requests as well: the first page is given
// out for the path /Work with a limit of 2000, the second for the cursor that the first page
// returned. A run that sends another path, limit or cursor finds no fixture and fails.
std::vector<std::string> work_folder() {
  return {fixture(kListNext, 200, kPage2, R"({"cursor":"cursor-one"})"),
          fixture(kListFirst, 200, kPage1, R"({"path":"/Work","limit":2000})")};
}

// The expected tables are compared byte for byte, so the widths count: the size ends at column 21,
// two spaces follow, the id takes 25 columns ("id:" and 22 characters), then two spaces and the
// name. The name comes last, so a wide or long one needs no padding.
const std::string kHeader = "TYPE             SIZE  ID                         NAME\n";
// kHeader must stay defined above this: both are built at program start in the order they stand in
// the file, and the other way round this would read a string not yet made. The deleted entry
// gone.txt of kPage1 has no row, since a listing shows live entries.
const std::string kWorkTable = kHeader +
    "file           123456  id:AAAAAAAAAAAAAAAAAAAAAA  報告書.pdf\n"
    "folder              -  id:BBBBBBBBBBBBBBBBBBBBBB  Archive\n"
    "file                7  id:CCCCCCCCCCCCCCCCCCCCCC  say \"hi\".txt\n";

// "path" is the locator (the id when there is one) and "path_display" is the readable path. A
// folder has size -1 here and "-" in the table. The closing line feed is a separate ordinary
// literal, because inside the raw string \n would be two characters.
const std::string kWorkJson =
    R"({"items":[{"name":"報告書.pdf","path":"id:AAAAAAAAAAAAAAAAAAAAAA","folder":false,"size":123456,"id":"id:AAAAAAAAAAAAAAAAAAAAAA","path_display":"/Work/報告書.pdf"},{"name":"Archive","path":"id:BBBBBBBBBBBBBBBBBBBBBB","folder":true,"size":-1,"id":"id:BBBBBBBBBBBBBBBBBBBBBB","path_display":"/Work/Archive"},{"name":"say \"hi\".txt","path":"id:CCCCCCCCCCCCCCCCCCCCCC","folder":false,"size":7,"id":"id:CCCCCCCCCCCCCCCCCCCCCC","path_display":"/Work/say \"hi\".txt"}]})"
    "\n";

// This goes to standard error, so that the output of a demo run on standard output is the same as
// that of a real one. Tests that compare standard error put it before the message they expect.
const std::string kDemoNote = "(demo data) answering from the demo folder tree built into kvdbx\n";

// The line after an error that says what to do, by the failure's class.
const std::string kHintNotFound =
    "hint: nothing is at that path: check its spelling, or list the folder above it with kvdbx "
    "ls\n";
// Follows failures of class auth. The tests compare all of standard error, so the hints have to
// match the program's wording to the letter, line feed included.
const std::string kHintAuth =
    "hint: the service did not accept the access token: run kvdbx login (or check "
    "KVDBX_ACCESS_TOKEN or the settings file's \"access_token\"; kvdbx check tries it)\n";
// Follows auth_expired, which has the same exit status 3 as auth; the hint is what tells the user
// that a refresh token would help.
const std::string kHintExpired =
    "hint: the access token has expired: run kvdbx login (or give a new token, or the refresh "
    "token and the app key, KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY or \"refresh_token\" and "
    "\"app_key\" in the settings file, so that kvdbx renews it)\n";
const std::string kHintRateLimited =
    "hint: the service asks for fewer requests: wait a while and run the command again "
    "(--retries and --max-wait set how long kvdbx itself waits)\n";
// A reply of 500 or 503 and no reply at all are both class transport with status 6. This hint is
// for the case in which the service did answer.
const std::string kHintServerError =
    "hint: the service failed to answer (a server error): run the command again later\n";
// The other half of status 6: no answer came. The test for it uses an empty fixture document,
// whose error also is of class transport.
const std::string kHintNoConnection =
    "hint: no connection to the service: check the network (and the proxy, if one is set) and "
    "run the command again; --timeout sets how long one request may take\n";

// ---- Help and usage ------------------------------------------------------------------------------

TEST(CliHelp, ToolHelpGoesToStandardOutputWithTheExitTable) {
  result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind with position 0 can match at the very start and nowhere else, so this and the like
  // checks below mean "begins with". On a mismatch it gives npos, not 0.
  EXPECT_EQ(r.out.rfind("Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-l] [-1] [-h] [--json]\n", 0), 0u) << r.out;
  for (const char *line :
       {"  0    success\n", "  2    usage error", "  3    authentication failed (auth, auth_expired)\n",
        "  4    the path does not exist (not_found)\n",
        "  5    rate limited by the service (rate_limited), after the retries\n",
        "(transport), after the retries\n",
        "(bad_request, unsupported, protocol,\n       cancelled)\n",
        "  8    bad configuration or argument (bad_config, invalid_arg)",
        "  9    out of memory (oom)\n", "  130  interrupted (Ctrl-C)\n",
        "  143  terminated (SIGTERM); 129 hung up (SIGHUP)\n", "--retries N",
        "--max-wait SECONDS", "-R, --recursive (ls, watch, put, get)", "-h, --human-readable (ls)", "KVDBX_ACCESS_TOKEN", "--settings FILE", "--fixtures FILE",
        "--ca-file FILE", "--timeout SECONDS", "--stall SECONDS"}) {
    // These lines are looked for anywhere in the help, so text may be added around them without
    // breaking the test, while a changed exit status or option name does.
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
  // The three ways to ask for the tool's help are compared with each other, not with a stored
  // text, so the wording can change in one place.
  EXPECT_EQ(run({"-h"}).out, r.out);
  EXPECT_EQ(run({"help"}).out, r.out);
}

TEST(CliHelp, EachCommandHasItsOwnHelp) {
  // The expected first line ends with its line feed, so an option added to a usage line has to be
  // added here too. For get it covers two lines, one for each form of the command.
  const std::pair<const char *, const char *> commands[] = {
      {"ls", "Usage: kvdbx [OPTIONS] ls [PATH] [-R] [-l] [-1] [-h] [--json]\n"},
      {"stat", "Usage: kvdbx [OPTIONS] stat PATH [--json]\n"},
      {"get", "Usage: kvdbx [OPTIONS] get PATH [-o FILE] [-c]\n"
              "   or: kvdbx [OPTIONS] get -R FOLDER [-o DIR] [--transfers N]\n"},
      {"watch", "Usage: kvdbx [OPTIONS] watch PATH [-R]\n"},
      {"shared", "Usage: kvdbx [OPTIONS] shared [--files|--folders] [--json]\n"},
      {"put", "Usage: kvdbx [OPTIONS] put LOCAL [REMOTE] [--overwrite|--autorename] "
              "[--chunk-size SIZE]\n"},
      {"mkdir", "Usage: kvdbx [OPTIONS] mkdir PATH [-p]\n"},
      {"rm", "Usage: kvdbx [OPTIONS] rm PATH [-r]\n"},
      {"mv", "Usage: kvdbx [OPTIONS] mv FROM TO\n"},
      {"cp", "Usage: kvdbx [OPTIONS] cp FROM TO\n"},
      {"link", "Usage: kvdbx [OPTIONS] link PATH\n"},
      {"check", "Usage: kvdbx [OPTIONS] check\n"},
      {"login", "Usage: kvdbx [OPTIONS] login [--app-key KEY]\n"},
      {"logout", "Usage: kvdbx [OPTIONS] logout\n"},
      {"search", "Usage: kvdbx [OPTIONS] search QUERY [PATH] [--type TYPES] [--max N] [-l] "
                 "[--json]\n"},
      {"thumb", "Usage: kvdbx [OPTIONS] thumb PATH... [--size SIZE] [--format FORMAT] [-o DIR]\n"}};
  for (const auto &[name, first_line] : commands) {
    result r = run({name, "--help"});
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.out.rfind(first_line, 0), 0u) << r.out;
    // Help can be asked for after the command, as a command of its own, or as an option before the
    // command; all must give the same bytes.
    EXPECT_EQ(run({"help", name}).out, r.out) << name;
    EXPECT_EQ(run({"--help", name}).out, r.out) << name;
    // -h is ls's human-readable sizes; for the other commands it is help, and so it is for
    // ls with nothing else, with or without credentials.
    if (std::string(name) != "ls") {
      EXPECT_EQ(run({name, "-h"}).out, r.out) << name;
    }
  }
  // Kept once and compared with the four runs below: two environments times two orders of the
  // arguments.
  const result ls_help = run({"ls", "--help"});
  // With a token in the environment a listing could be attempted. The same help in both
  // environments shows that -h alone is judged by the command line and not by whether a login is
  // there.
  for (const auto &env : {env_list{}, env_list{{"KVDBX_ACCESS_TOKEN", "sl.not-used-here"}}}) {
    for (const auto &args : {std::vector<std::string>{"ls", "-h"}, {"-h", "ls"}}) {
      result r = run(args, env);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, ls_help.out);
    }
  }
}

// The version macro stands between two string literals and is joined to them at compile time, so
// it has to be defined as a string literal itself.
TEST(CliHelp, VersionIsTheLibrarys) {
  result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "kvdbx " KVDBX_PROJECT_VERSION "\n");
}

TEST(CliUsage, BadCommandLinesExitWithTwoAndTheUsageOnStandardError) {
  // Each kind of mistake has a case: no command, an unknown command or option, a missing or
  // surplus argument, an option without its value or with a bad one, an option the command does
  // not take, and options that exclude each other (-l with -1, --demo with --fixtures). The last
  // path ends in the lone byte 0xE9, which is no valid UTF-8. The runs have no credentials, so
  // status 2 instead of 8 shows that the command line is judged first.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"ls", "--frob"},
      {"-x", "ls"},
      {"stat"},
      {"link"},
      {"stat", "/a", "/b"},
      {"ls", "/a", "/b"},
      {"check", "extra"},
      {"--timeout", "soon", "ls"},
      {"--timeout", "0", "ls"},
      {"--stall", "0", "get", "/a"},
      {"--stall", "soon", "get", "/a"},
      {"ls", "--settings"},
      {"ls", "--settings="},
      {"link", "/a", "--json"},
      {"get", "/a", "-l"},
      {"ls", "-1", "--json"},
      {"ls", "-l", "-1"},
      {"stat", "/a", "-1"},
      {"search", "a", "-1"},
      {"--demo", "--fixtures", "f.json", "ls"},
      {"--json=yes", "ls"},
      {"help", "frob"},
      {"help", "ls", "stat"},
      {"ls", "/caf\xe9"},
  };
  for (const auto &args : cases) {
    std::string shown;
    // Brackets keep the arguments apart in a failure message: the third case shows as
    // [ls][--frob], and an argument that holds a space could not be taken for two.
    for (const auto &a : args) shown += "[" + a + "]";
    result r = run(args);
    EXPECT_EQ(r.status, 2) << shown;
    // Standard output stays empty on a usage error, so a script that reads it does not take the
    // usage text for data.
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err.rfind("kvdbx: ", 0), 0u) << shown << r.err;
    // The search text begins with a line feed, so the usage has to start on a line of its own
    // below the message, whatever the message says.
    EXPECT_NE(r.err.find("\nUsage: kvdbx [OPTIONS] ls [PATH] [-R] [-l] [-1] [-h] [--json]\n"), std::string::npos)
        << shown << r.err;
  }
}

TEST(CliUsage, MessagesNameWhatIsWrong) {
  // The lengths are those of the expected texts. Here 31 covers the 29 characters of the message,
  // its line feed and the U of "Usage", so it also shows that the message ends right after the
  // quoted name.
  EXPECT_EQ(run({"frob"}).err.substr(0, 31), "kvdbx: unknown command 'frob'\nU");
  EXPECT_EQ(run({"ls", "--frob"}).err.substr(0, 30), "kvdbx: unknown option '--frob'");
  EXPECT_EQ(run({"stat"}).err.substr(0, 24), "kvdbx: stat needs a PATH");
}

// ---- The demo data -------------------------------------------------------------------------------

const std::string kDemoRootTable = kHeader +
    "folder              -  id:D-PLVK2ouMtZOL5eL6dcTg  Documents\n"
    "folder              -  id:WUC0TMKcEz1ZuIo8hGofgU  Photos\n"
    "folder              -  id:H-EvCB-p5GNEOQu8n-2hHE  Music\n"
    "file             1204  id:nh9pk2S_aTcx0CtjWd6Zx2  Café.txt\n"
    "file             3861  id:C_iUWAgJreO6ACc7umnVUt  日本語メモ.md\n"
    "file               57  id:B9fhwdpw5B82Fpq9qHLxBB  quote\".txt\n"
    "file           248113  id:gacXjylC4mWoUzngKc7Wr6  Résumé 2024.pdf\n"
    "folder              -  id:jjH1j4S1BL9WZLUncp-oe9  Projects\n"
    "file            48920  id:dZYfxJneMFuD1qiQEExRBG  budget-2025.xlsx\n"
    "file                0  id:EEqkZ9M9HcdEvacWe-bCAs  notes.txt\n"
    "file       3221225472  id:OOrggImXwu5LXky5-p8GTR  backup-2024.tar.gz\n"
    "file            18432  id:B70Q-_UtFrEiPxlhhF9-Nl  Straße & Co. (2).docx\n"
    "file           702331  id:E_QbMgxHCNqUTb4v3vSK56  Ünïcödé façade.png\n"
    "file              412  id:B9PnKlAZtLvQClBRijizXM  todo.md\n";

// The program on its demo data.
result demo(std::vector<std::string> args, const env_list &env = {}) {
  // The option goes in front of the command, where the tool takes its general options. args is
  // taken by value, so that the insertion leaves the caller's list alone.
  args.insert(args.begin(), "--demo");
  return run(args, env);
}

TEST(CliDemo, ListsTheRootOfThreePagesAsATable) {
  result r = demo({"ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The comparison is exact: the pages must be joined in order, with one header and no entry lost
  // or repeated at a page's edge.
  EXPECT_EQ(r.out, kDemoRootTable);
  // Progress lines are for a terminal only.
  EXPECT_EQ(r.err, kDemoNote);
  // "/" and "" name the root too.
  EXPECT_EQ(demo({"ls", "/"}).out, kDemoRootTable);
}

// ls -1, for scripts: one name a line (with -R the path below the folder), nothing else on
// standard output, in every way ls lists.
TEST(CliDemo, OneNameALineAndNothingElse) {
  // Each case has the arguments after --demo and the whole of the expected standard output. The
  // type has no name, since nothing outside this test needs it.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"ls", "-1", "/Photos/2024"},
       "beach.jpg\nIMG_0001.HEIC\nsunset.jpg\nharbour.mov\nmap.png\n"},
      {{"ls", "/Photos", "-R", "-1"},
       "2023\n2023/snow.jpg\n2023/cat.heic\n2024\n2024/beach.jpg\n2024/IMG_0001.HEIC\n"
       "2024/sunset.jpg\n2024/harbour.mov\n2024/map.png\ncover.jpg\nΕλληνικά.jpg\n"},
      // Sizes are not shown, so -h changes nothing.
      {{"ls", "-1", "-h", "/Documents/Contracts"}, "lease.pdf\nemployment.pdf\n"},
      // A file: its name.
      {{"ls", "-1", "/café.txt"}, "Café.txt\n"},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += "[" + a + "]";
    result r = demo(c.args);
    EXPECT_EQ(r.status, 0) << shown << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, kDemoNote) << shown;
  }
  // Every entry of the root's three pages, in the table's order.
  std::string names;
  // The expected names are taken from the table instead of being written twice. The header is cut
  // off, and in each row the text after the last two spaces in a row is the name. Single spaces
  // inside a name do no harm: "Résumé 2024.pdf" comes out whole. A name with two spaces side by
  // side would be cut.
  std::istringstream rows(kDemoRootTable.substr(kHeader.size()));
  for (std::string row; std::getline(rows, row);) names += row.substr(row.rfind("  ") + 2) + "\n";
  EXPECT_EQ(demo({"ls", "-1"}).out, names);
}

// The fixture file in the source tree has to agree with the data built into the program: both are
// held to the same table. Standard error is empty here, because the demo note belongs to --demo.
TEST(CliDemo, ShippedFixtureFileGivesTheSameListing) {
  result r = run({"--fixtures", KVDBX_DEMO_FIXTURES_PATH, "ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDemoRootTable);
  EXPECT_EQ(r.err, "");
}

const std::string kPhotosTable = kHeader +
    "folder              -  id:FF9kK4W7KHZes3TL52zIHx  2023\n"
    "folder              -  id:OIGAZLCQsVTX0GufWbjfGE  2024\n"
    "file           812450  id:tpYC3R6Q-L9A_3y-2bw3ER  cover.jpg\n"
    "file          1534087  id:A4VXcdFS51Jny5eW5l58yZ  Ελληνικά.jpg\n";

TEST(CliDemo, ListsNestedFoldersByPathLowerCasePathAndId) {
  // The same folder by its display path, in lower case, without the leading slash and by its id.
  // All must give the same rows, so the path typed does not show in the listing.
  for (const char *path : {"/Photos", "/photos", "Photos", "id:WUC0TMKcEz1ZuIo8hGofgU"}) {
    result r = demo({"ls", path});
    EXPECT_EQ(r.status, 0) << path << r.err;
    EXPECT_EQ(r.out, kPhotosTable) << path;
    EXPECT_EQ(r.err, kDemoNote) << path;
  }
  result docs = demo({"ls", "/Documents"});
  EXPECT_EQ(docs.out, kHeader +
                          "folder              -  id:tnKS6WvTPJBjDwPtMwgpG_  Contracts\n"
                          "file            23552  id:ys_CFB7LpxQQI6I3ZObKWh  letter.docx\n"
                          "file               96  id:oirLzS6lniw5-z6WjzJSE7  emoji 🎉 party.txt\n"
                          "file          1577014  id:ZZy3zG5xsClPVJvG7bYlt6  tax-return-2023.pdf\n");
  // An empty folder is a success: the header is printed with no rows below it and the status is 0.
  result music = demo({"ls", "/Music"});
  EXPECT_EQ(music.status, 0);
  EXPECT_EQ(music.out, kHeader);
}

TEST(CliDemo, TrailingSlashesNameTheFolder) {
  // The slashes after the name are dropped, also two of them and without a leading one. "/" alone
  // still has to mean the root, which the check after the loop holds.
  for (const char *path : {"/Photos/", "photos/", "/Photos//"}) {
    result r = demo({"ls", path});
    EXPECT_EQ(r.status, 0) << path << r.err;
    EXPECT_EQ(r.out, kPhotosTable) << path;
  }
  EXPECT_EQ(demo({"ls", "/"}).out, kDemoRootTable);
  result tree = demo({"ls", "-R", "/Photos/"});
  EXPECT_EQ(tree.status, 0) << tree.err;
  // Only the first row is checked: it reads "2023" and not "/2023" or "Photos/2023", so the slash
  // at the end of the argument did not shift the part cut off each path.
  EXPECT_EQ(tree.out.rfind(kHeader + "folder              -  id:FF9kK4W7KHZes3TL52zIHx  2023\n", 0),
            0u)
      << tree.out;
  result stat = demo({"stat", "/photos/2024/"});
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_NE(stat.out.find("name:    2024\n"), std::string::npos) << stat.out;
}

TEST(CliDemo, HumanSizes) {
  result r = demo({"ls", "-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Units are powers of 1024 with one decimal, and plain bytes have none: 1204 / 1024 = 1.18 gives
  // 1.2 KiB, 57 stays 57 B, and 3221225472 is exactly 3 x 1024 x 1024 x 1024, so 3.0 GiB. A folder
  // still shows "-".
  for (const char *line : {"file          1.2 KiB  id:nh9pk2S_aTcx0CtjWd6Zx2  Café.txt\n",
                           "file             57 B  id:B9fhwdpw5B82Fpq9qHLxBB  quote\".txt\n",
                           "file              0 B  id:EEqkZ9M9HcdEvacWe-bCAs  notes.txt\n",
                           "file          3.0 GiB  id:OOrggImXwu5LXky5-p8GTR  backup-2024.tar.gz\n",
                           "folder              -  id:D-PLVK2ouMtZOL5eL6dcTg  Documents\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  // The unit is the largest one that leaves at least 1: 187654321 / 1048576 = 178.96 gives 179.0
  // MiB, while 655360 is below one MiB and gives 640.0 KiB. The long option has to do the same as
  // -h.
  EXPECT_EQ(demo({"ls", "--human-readable", "/Photos/2024"}).out,
            kHeader +
                "file          4.0 MiB  id:cctdfVcx9B2gdsGhYnEmJh  beach.jpg\n"
                "file          2.1 MiB  id:kg4uRxkM34Fso4nwB8Bh3f  IMG_0001.HEIC\n"
                "file          3.7 MiB  id:VPC-SUnjNMmmLYCfvTnQLC  sunset.jpg\n"
                "file        179.0 MiB  id:OM1fo_cGpknfdOif4PJdw6  harbour.mov\n"
                "file        640.0 KiB  id:71OtY2qDSqp9KWQgJwUfrx  map.png\n");
}

TEST(CliDemo, RecursiveListingIsOneListingWithPathsBelowTheFolder) {
  result r = demo({"ls", "-R", "/Photos"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Names are paths below the folder asked for, without a leading slash: /Photos/2023/snow.jpg
  // shows as 2023/snow.jpg. The table has one header, not one for each folder.
  EXPECT_EQ(r.out, kHeader +
                       "folder              -  id:FF9kK4W7KHZes3TL52zIHx  2023\n"
                       "file          2981733  id:ki8KppUNfdCbfDrjkX9yIE  2023/snow.jpg\n"
                       "file          1826554  id:EEpUY-nabGEa252hil9OjS  2023/cat.heic\n"
                       "folder              -  id:OIGAZLCQsVTX0GufWbjfGE  2024\n"
                       "file          4210331  id:cctdfVcx9B2gdsGhYnEmJh  2024/beach.jpg\n"
                       "file          2237819  id:kg4uRxkM34Fso4nwB8Bh3f  2024/IMG_0001.HEIC\n"
                       "file          3902611  id:VPC-SUnjNMmmLYCfvTnQLC  2024/sunset.jpg\n"
                       "file        187654321  id:OM1fo_cGpknfdOif4PJdw6  2024/harbour.mov\n"
                       "file           655360  id:71OtY2qDSqp9KWQgJwUfrx  2024/map.png\n"
                       "file           812450  id:tpYC3R6Q-L9A_3y-2bw3ER  cover.jpg\n"
                       "file          1534087  id:A4VXcdFS51Jny5eW5l58yZ  Ελληνικά.jpg\n");
  // The whole tree: every folder once, each before what it holds, in the service's order.
  result all = demo({"ls", "--recursive"});
  EXPECT_EQ(all.status, 0) << all.err;
  std::vector<std::string> folders;
  std::istringstream lines(all.out);
  for (std::string line; std::getline(lines, line);) {
    // Rows of type folder start with that word; the name is again what follows the last double
    // space of the row.
    if (line.rfind("folder", 0) == 0) folders.push_back(line.substr(line.rfind("  ") + 2));
  }
  // "Documents/Contracts" right after "Documents" shows a parent before its child, and "Music"
  // after the Photos folders shows that the order is not sorted by name.
  EXPECT_EQ(folders, (std::vector<std::string>{"Documents", "Documents/Contracts", "Photos",
                                               "Photos/2023", "Photos/2024", "Music",
                                               "Projects"}));
}

TEST(CliDemo, RecursiveJsonIsOneObjectAnEntryWithEveryField) {
  // The folder is given in lower case and without a slash, yet the relative paths below must come
  // out right: cutting the parent off a path may not depend on how the user typed it.
  result r = demo({"ls", "-R", "--json", "photos"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> docs;
  for (std::string line; std::getline(lines, line);) docs.push_back(line);
  // ASSERT, because the checks below index docs[0] and docs[1]. The 11 lines are the 11 rows that
  // the table of the same folder has in the test above.
  ASSERT_EQ(docs.size(), 11u) << r.out;
  // "path" is the locator, as in every other mode; the path below the folder has its own key.
  EXPECT_EQ(docs[0].rfind(R"({"name":"2023","path":"id:FF9kK4W7KHZes3TL52zIHx","folder":true,)", 0),
            0u)
      << docs[0];
  // The closing brace is part of the text searched for, so relative_path has to be the last member
  // of the object.
  EXPECT_TRUE(docs[0].ends_with(R"(,"relative_path":"2023"})")) << docs[0];
  EXPECT_EQ(
      docs[1].rfind(R"({"name":"snow.jpg","path":"id:ki8KppUNfdCbfDrjkX9yIE","folder":false,)", 0),
      0u)
      << docs[1];
  EXPECT_TRUE(docs[1].ends_with(R"(,"relative_path":"2023/snow.jpg"})")) << docs[1];
  // The names alone are checked, not their values: a field has to be there even when it has
  // nothing to tell, so that a reader can rely on the same members in each object.
  for (const char *member :
       {"\"rev\":", "\"content_hash\":", "\"client_modified\":", "\"server_modified\":",
        "\"is_downloadable\":", "\"is_deleted\":", "\"preview_url\":", "\"owner\":",
        "\"access_type\":"})
    EXPECT_NE(docs[1].find(member), std::string::npos) << member;
}

TEST(CliDemo, ListingAFileShowsTheOneEntry) {
  // A path that names a file gives a table of one row instead of an error. Below, the path is
  // given in lower case while the item shows the name as the service spells it.
  result r = demo({"ls", "/Café.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHeader + "file             1204  id:nh9pk2S_aTcx0CtjWd6Zx2  Café.txt\n");
  result json = demo({"ls", "--json", "/café.txt"});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string item =
      R"({"name":"Café.txt","path":"id:nh9pk2S_aTcx0CtjWd6Zx2","folder":false,"size":1204,"id":"id:nh9pk2S_aTcx0CtjWd6Zx2","path_display":"/Café.txt"})";
  EXPECT_EQ(json.out, R"({"items":[)" + item + "]}\n");
  // The one entry is written with every field of the item the folder's listing gives for it.
  EXPECT_NE(demo({"ls", "--json", "/"}).out.find(item), std::string::npos);
}

// The items document has fewer fields for an entry than the lines of -R --json: it stops at
// path_display. The note stays on standard error, so standard output is one JSON document and
// nothing else.
TEST(CliDemo, ListsAsTheItemsDocumentWithJson) {
  result r = demo({"ls", "/Photos/2024", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"items":[{"name":"beach.jpg","path":"id:cctdfVcx9B2gdsGhYnEmJh","folder":false,"size":4210331,"id":"id:cctdfVcx9B2gdsGhYnEmJh","path_display":"/Photos/2024/beach.jpg"},{"name":"IMG_0001.HEIC","path":"id:kg4uRxkM34Fso4nwB8Bh3f","folder":false,"size":2237819,"id":"id:kg4uRxkM34Fso4nwB8Bh3f","path_display":"/Photos/2024/IMG_0001.HEIC"},{"name":"sunset.jpg","path":"id:VPC-SUnjNMmmLYCfvTnQLC","folder":false,"size":3902611,"id":"id:VPC-SUnjNMmmLYCfvTnQLC","path_display":"/Photos/2024/sunset.jpg"},{"name":"harbour.mov","path":"id:OM1fo_cGpknfdOif4PJdw6","folder":false,"size":187654321,"id":"id:OM1fo_cGpknfdOif4PJdw6","path_display":"/Photos/2024/harbour.mov"},{"name":"map.png","path":"id:71OtY2qDSqp9KWQgJwUfrx","folder":false,"size":655360,"id":"id:71OtY2qDSqp9KWQgJwUfrx","path_display":"/Photos/2024/map.png"}]})"
      "\n");
  EXPECT_EQ(r.err, kDemoNote);
}

TEST(CliDemo, RootJsonHoldsEveryLiveEntryWithEscapedNames) {
  // The option is given before the command here; the other tests give it after.
  result r = demo({"--json", "ls"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"items\":[{\"name\":\"Documents\",", 0), 0u);
  EXPECT_NE(r.out.find(R"("name":"quote\".txt")"), std::string::npos);
  EXPECT_NE(r.out.find(R"("name":"日本語メモ.md")"), std::string::npos);
  // A name that is no live entry of the root must not appear; the test of missing paths shows that
  // stat does not find it either.
  EXPECT_EQ(r.out.find("old-draft"), std::string::npos);
  std::size_t items = 0;
  // The member "folder" stands once in each item, so counting it counts the items. The search goes
  // on one character after the last hit, or it would find the same one for ever. The 14 are the
  // rows of kDemoRootTable.
  for (std::size_t at = r.out.find("\"folder\":"); at != std::string::npos;
       at = r.out.find("\"folder\":", at + 1)) {
    ++items;
  }
  EXPECT_EQ(items, 14u);
}

TEST(CliDemo, StatShowsOneFileAndOneFolder) {
  // The local time zone of the times shown: the runs inherit it.
  setenv("TZ", "UTC0", 1);
  // The time zone has to be set before this: child copies the environment of this process when it
  // starts the program. In UTC0 the local time equals the service's, so the text holds on any
  // machine. The setting stays for the later tests of this process.
  result file = demo({"stat", "/Café.txt"});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out,
            "name:    Café.txt\n"
            "size:    1204\n"
            "type:    file\n"
            "id:      id:nh9pk2S_aTcx0CtjWd6Zx2\n"
            "locator: id:nh9pk2S_aTcx0CtjWd6Zx2\n"
            "rev:             b96113372762a16\n"
            "content hash:    97b0f3516d75136c300c6727a02ef37d9634df883cb5d2b4fd21a69dabe40ce5\n"
            "client modified: 2024-11-02T08:15:41Z (2024-11-02 08:15:41 local)\n"
            "server modified: 2024-11-02T08:15:41Z (2024-11-02 08:15:41 local)\n"
            "downloadable:    yes\n");
  EXPECT_EQ(file.err, kDemoNote);
  result folder = demo({"stat", "/photos/2024"});
  EXPECT_EQ(folder.status, 0) << folder.err;
  // A folder has no revision, hash, times or download flag, so those lines are left out
  // altogether, and its size is "-". For a file the same lines stay and show "-" when the value is
  // missing.
  EXPECT_EQ(folder.out,
            "name:    2024\n"
            "size:    -\n"
            "type:    folder\n"
            "id:      id:OIGAZLCQsVTX0GufWbjfGE\n"
            "locator: id:OIGAZLCQsVTX0GufWbjfGE\n");
}

// Standard output is the link and one line feed, nothing more, so that a script can take it as it
// is; the note about demo data goes to standard error.
TEST(CliDemo, LinkPrintsTheTemporaryLink) {
  result r = demo({"link", "/Café.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "https://ucf0232143950eacb06e5f4b6c50.dl.dropboxusercontent.com/cd/0/get/"
            "o3gX5cJRbS9AXv6fMYcLQ2BTwmGji7Xr5OETuF2Qhwpvl0JMx4y2fm-hjZCqTNPJYyaAtrefiYIm7WFJUttb9Y"
            "OjP4tMUIMM9DURNzj5LwwPYvqGb1gNWX8D/file\n");
  EXPECT_EQ(r.err, kDemoNote);
}

// The first line is "ok" alone; what is known of the account follows it, one labelled line for
// each value.
TEST(CliDemo, CheckPrintsOkAndTheAccount) {
  result r = demo({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\nname: Demo User\nemail: demo.user@example.com\nteam space: no\n");
  EXPECT_EQ(r.err, kDemoNote);
}

TEST(CliDemo, MissingPathsFolderLinksAndTheRootFailWithTheServicesReason) {
  result ls = demo({"ls", "/nowhere"});
  EXPECT_EQ(ls.status, 4);
  EXPECT_EQ(ls.out, "");
  EXPECT_EQ(ls.err, kDemoNote + "kvdbx: path not found (not_found): path/not_found/\n" +
                        kHintNotFound);
  // The name that the root's listing must not show is answered like a path that never was: status
  // 4 and the same text.
  result stat = demo({"stat", "/old-draft.txt"});
  EXPECT_EQ(stat.status, 4);
  EXPECT_EQ(stat.err, kDemoNote + "kvdbx: path not found (not_found): path/not_found/\n" +
                          kHintNotFound);
  // The root has no metadata to ask for, so this is class unsupported with status 7. No hint
  // follows, since another spelling would not help.
  result root = demo({"stat", "/"});
  EXPECT_EQ(root.status, 7);
  EXPECT_EQ(root.err, kDemoNote + "kvdbx: root metadata unsupported (unsupported)\n");
  // Other reasons of a 409 than not_found fall into bad_request with status 7, also without a
  // hint: the service's own reason, path/not_file, says enough.
  result folder_link = demo({"link", "/Photos"});
  EXPECT_EQ(folder_link.status, 7);
  EXPECT_EQ(folder_link.err, kDemoNote + "kvdbx: conflict (bad_request): path/not_file/\n");
}

// A token in the environment does not turn a demo run into a real one: the table is that of the
// demo data.
TEST(CliDemo, DemoOptionWinsOverCredentials) {
  result r = demo({"ls"}, {{"KVDBX_ACCESS_TOKEN", "sl.not-used-here"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDemoRootTable);
}

// ---- No silent stand-in data ---------------------------------------------------------------------

TEST(CliCredentials, WithoutCredentialsFixturesOrDemoEveryCommandFails) {
  // The runs really have no login, whatever machine they are on: child removes KVDBX_ variables
  // and points XDG_CONFIG_HOME at a folder that does not exist. The message has to name each way
  // out, since it is the first one a new user sees.
  const std::string line =
      "kvdbx: no credentials: run kvdbx login, set KVDBX_ACCESS_TOKEN (with KVDBX_REFRESH_TOKEN "
      "and KVDBX_APP_KEY to renew it) or give --settings FILE; --demo answers from the built-in "
      "demo data instead (bad_config)\n";
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"ls"}, {"ls", "/Photos", "--json"}, {"stat", "/Café.txt"}, {"link", "/a"}, {"check"}}) {
    // No fixtures and no --demo are given. Failing is what is tested: demo data in the place of
    // the user's own would look like a real answer.
    result r = run(args);
    EXPECT_EQ(r.status, 8) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, line) << args[0];
  }
  // Help needs no credentials.
  EXPECT_EQ(run({"ls", "--help"}).status, 0);
}

// ---- Fixture documents ---------------------------------------------------------------------------

TEST(CliFixtures, ListsTwoPagesAsATable) {
  // dir is declared before the runs that use it: its destructor removes the files registered with
  // it when the test ends, so the fixture file is there as long as it is needed.
  scratch_dir dir;
  std::string f = dir.file("f.json", doc(work_folder()));
  result r = run({"--fixtures", f, "ls", "/Work"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kWorkTable);
  // Without --demo there is no note about demo data, so a run that succeeds on fixtures is silent
  // on standard error.
  EXPECT_EQ(r.err, "");
}

TEST(CliFixtures, ListsTwoPagesAsTheItemsDocument) {
  scratch_dir dir;
  std::string f = dir.file("f.json", doc(work_folder()));
  // Options may also stand after the command and its path, and --fixtures=FILE has to do the same
  // as --fixtures FILE.
  result r = run({"ls", "--json", "/Work", "--fixtures=" + f});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kWorkJson);
  EXPECT_EQ(r.err, "");
}

TEST(CliFixtures, NamesArePrintable) {
  scratch_dir dir;
  std::string f = dir.file(
      "f.json",
      doc({fixture(kListFirst, 200,
                   R"({"entries":[{".tag":"file","name":"a\nb\u001b[31m.txt","path_lower":"/a","size":1}],"cursor":"c","has_more":false})")}));
  result r = run({"--fixtures", f, "ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Control characters in a name are shown as '?'; an entry without an id shows '-'.
  EXPECT_EQ(r.out, kHeader + "file                1  -                          a?b?[31m.txt\n");
  EXPECT_EQ(r.err, "");
  // So ls -1 gives one line for each entry.
  EXPECT_EQ(run({"--fixtures", f, "ls", "-1"}).out, "a?b?[31m.txt\n");
  // "path" is the library's locator, as in the items document: without an id, the lower-case
  // path.
  const result json = run({"--fixtures", f, "ls", "-l", "--json"});
  // The entry has no id, so the lower-case path /a is the only thing left to address it by. Both
  // JSON forms, one object a line and the items document, must agree on it.
  EXPECT_NE(json.out.find(R"("path":"/a","folder":false)"), std::string::npos) << json.out;
  EXPECT_NE(run({"--fixtures", f, "ls", "--json"}).out.find(R"("path":"/a","folder":false)"),
            std::string::npos);
}

TEST(CliFixtures, StatLinkAndCheck) {
  scratch_dir dir;
  std::string f = dir.file(
      "f.json",
      doc({fixture(kMeta, 200,
                   R"({".tag":"file","name":"r.pdf","path_lower":"/work/r.pdf","path_display":"/Work/r.pdf","id":"id:xyz","size":99})",
                   R"({"path":"/Work/r.pdf"})"),
           fixture(kLink, 200, R"({"metadata":{},"link":"https://example.com/l?x=1&y=2"})",
                   R"({"path":"/Work/r.pdf"})"),
           fixture(kAccount, 200, R"({"account_id":"dbid:x"})", "null")}));
  // The path is typed without its slash, while the fixture wants "/Work/r.pdf" in the request: the
  // run succeeds only when kvdbx adds the slash before it sends the path.
  result stat = run({"--fixtures", f, "stat", "Work/r.pdf"});
  EXPECT_EQ(stat.status, 0) << stat.err;
  // The reply leaves out the revision, the hash and the times: those lines show "-". A file that
  // says nothing about being downloadable counts as downloadable.
  EXPECT_EQ(stat.out,
            "name:    r.pdf\n"
            "size:    99\n"
            "type:    file\n"
            "id:      id:xyz\n"
            "locator: id:xyz\n"
            "rev:             -\n"
            "content hash:    -\n"
            "client modified: -\n"
            "server modified: -\n"
            "downloadable:    yes\n");
  EXPECT_EQ(stat.err, "");
  result link = run({"--fixtures", f, "link", "/Work/r.pdf"});
  EXPECT_EQ(link.status, 0) << link.err;
  EXPECT_EQ(link.out, "https://example.com/l?x=1&y=2\n");
  result check = run({"--fixtures", f, "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  // The account reply has an id but neither a name nor an e-mail address; their lines are left out
  // instead of being printed empty. The fixture also wants the text null in the request's body.
  EXPECT_EQ(check.out, "ok\n");
  EXPECT_EQ(check.err, "");
}

// A search of two pages, the second giving the first page's match again.
std::string search_match(const std::string &name, const std::string &id, int size) {
  // The name is put between quotation marks as it is, three times over, so it must need no JSON
  // escape. The three braces at the end close the file, the metadata around it and the match.
  return R"({"match_type":{".tag":"filename"},"metadata":{".tag":"metadata","metadata":{".tag":"file","name":")" +
         name + R"(","id":")" + id + R"(","path_lower":"/work/)" + name +
         R"(","path_display":"/Work/)" + name + R"(","size":)" + std::to_string(size) + "}}}";
}

// The first page has one match and a cursor; the continuation gives that match again and then a
// new one, so a tool that prints what it gets would show cat.jpg twice. first_body is the
// condition on the first request, by which a test checks how the options were sent. The
// continuation is answered for cursor s1.
std::vector<std::string> cat_search(const std::string &first_body) {
  return {fixture("/2/files/search/continue_v2?", 200,
                  R"({"matches":[)" + search_match("cat.jpg", "id:AAAAAAAAAAAAAAAAAAAAAA", 5) +
                      "," + search_match("cat 2.png", "id:BBBBBBBBBBBBBBBBBBBBBB", 7) +
                      R"(],"has_more":false})",
                  R"({"cursor":"s1"})"),
          fixture("/2/files/search_v2?", 200,
                  R"({"matches":[)" + search_match("cat.jpg", "id:AAAAAAAAAAAAAAAAAAAAAA", 5) +
                      R"(],"cursor":"s1","has_more":true})",
                  first_body)};
}

TEST(CliFixtures, SearchPrintsEveryMatchOnceByItsPath) {
  scratch_dir dir;
  struct search_case {
    std::vector<std::string> args;
    std::string body;  // the first request's
    std::string out;
  };
  // Matches can come from different folders, so the name column holds the full path here, not the
  // bare name as in ls.
  const std::string table = kHeader +
                            "file                5  id:AAAAAAAAAAAAAAAAAAAAAA  /Work/cat.jpg\n"
                            "file                7  id:BBBBBBBBBBBBBBBBBBBBBB  /Work/cat 2.png\n";
  // The second case shows the options as they are sent: "Work" gets its slash, and "image,video"
  // becomes a JSON list. With --max 1 the limit goes into the request and the output also stops
  // after one match, although the reply says that there are more.
  const search_case cases[] = {
      {{"search", "cat"}, R"({"query":"cat"})", table},
      {{"search", "cat", "Work", "--type", "image,video"},
       R"({"query":"cat","options":{"path":"/Work","file_categories":["image","video"]}})", table},
      {{"search", "cat", "--max", "1"}, R"({"query":"cat","options":{"max_results":1}})",
       kHeader + "file                5  id:AAAAAAAAAAAAAAAAAAAAAA  /Work/cat.jpg\n"},
      {{"search", "cat", "--json"}, R"({"query":"cat"})",
       R"({"name":"cat.jpg","path":"id:AAAAAAAAAAAAAAAAAAAAAA","folder":false,"size":5,"id":"id:AAAAAAAAAAAAAAAAAAAAAA","path_display":"/Work/cat.jpg","rev":null,"content_hash":null,"client_modified":null,"server_modified":null,"is_downloadable":true,"is_deleted":false,"preview_url":null,"owner":null,"access_type":null})"
       "\n"
       R"({"name":"cat 2.png","path":"id:BBBBBBBBBBBBBBBBBBBBBB","folder":false,"size":7,"id":"id:BBBBBBBBBBBBBBBBBBBBBB","path_display":"/Work/cat 2.png","rev":null,"content_hash":null,"client_modified":null,"server_modified":null,"is_downloadable":true,"is_deleted":false,"preview_url":null,"owner":null,"access_type":null})"
       "\n"},
  };
  for (const search_case &c : cases) {
    // Each round writes the same f.json again, with its own condition. The name is then registered
    // more than once; the later unlink calls fail, and the destructor ignores that.
    std::string f = dir.file("f.json", doc(cat_search(c.body)));
    std::vector<std::string> args = {"--fixtures", f};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result r = run(args);
    EXPECT_EQ(r.status, 0) << c.body << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, "") << c.body;
  }
  // These runs have neither fixtures nor a login, so status 2 shows that a bad type, a limit of 0
  // and a third argument are found before credentials are looked for.
  for (const auto &bad : {std::vector<std::string>{"search"}, {"search", "x", "--type", "movie"},
                          {"search", "x", "--max", "0"}, {"search", "x", "/a", "/b"}}) {
    EXPECT_EQ(run(bad).status, 2) << bad.back();
  }
  EXPECT_NE(run({"search"}).err.find("search needs a QUERY"), std::string::npos);
}

// The base64 text of bytes (the standard alphabet, with padding).
std::string base64(const std::string &bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The step over unsigned char matters: where char is signed, a byte such as 0xFF would widen to
  // 0xFFFFFFFF and set the bits of its neighbours in the group.
  auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::string out;
  std::size_t i = 0;
  // Takes whole groups of three and leaves i at the first byte not yet encoded. Written as i + 3
  // <= size, because size - 3 would wrap round for an input shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t g = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    // 24 bits are cut into four numbers of 6 bits, the highest first. The bytes 0, 1, 2 make
    // 0x000102, which gives 0, 0, 4, 2 and so the text AAEC that a later test uses.
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(g >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left: its 8 bits fill two characters, the second padded with zero bits, and "=="
  // completes the four. 0xFF gives 63 and 48, so "/w==".
  if (rest == 1) {
    const uint32_t g = byte(i) << 16;
    out += std::string{kAlphabet[(g >> 18) & 63], kAlphabet[(g >> 12) & 63]} + "==";
  } else if (rest == 2) {
    // Two bytes left: 16 bits fill three characters and one "=" completes them. 0xFF 0xFF gives
    // 63, 63 and 60, so "//8=". With nothing left neither branch runs and no padding is added.
    const uint32_t g = byte(i) << 16 | byte(i + 1) << 8;
    out += std::string{kAlphabet[(g >> 18) & 63], kAlphabet[(g >> 12) & 63],
                       kAlphabet[(g >> 6) & 63]} +
           "=";
  }
  return out;
}

// The texts one after the other, appended in place: GCC 12 at -O3 misreads a literal put in
// front of a temporary (-Wrestrict).
template <class... Parts>
std::string cat(const Parts &...parts) {
  // The fold below expands to ((s += a) += b) and so on: each += returns s, so the parts are added
  // from left to right to this one string. Without parts it leaves s empty.
  std::string s;
  (s += ... += parts);
  return s;
}

// The image of file i: bytes of every value, different for each file.
std::string thumb_bytes(int i) {
  // The length grows by one with each file: 40, 41 and 42 bytes leave 1, 2 and 0 over after groups
  // of three, so the images go through each kind of base64 padding. The mask wraps the value: for
  // file 0, k = 7 gives 259 and so the byte 3. Bytes of 0x80 and above appear from k = 4 on (148),
  // so an image handled as text would show up.
  std::string b;
  for (int k = 0; k < 40 + i; ++k) b += static_cast<char>((k * 37 + i) & 0xff);
  return b;
}

// The thumbnails of /P/f0.jpg ... /P/f25.jpg in two requests (25 and 1), f3.jpg not found.
std::vector<std::string> thumb_fixtures(const std::string &format, const std::string &size) {
  auto entry = [](int i) {
    // A failed entry carries no name or path, only the reason. The tool can name /P/f3.jpg in its
    // message only by counting: the fourth answer belongs to the fourth path sent.
    if (i == 3)
      return std::string(
          R"({".tag":"failure","failure":{".tag":"path","path":{".tag":"not_found"}}})");
    const std::string n = std::to_string(i);
    // The name, the id and the path are all built from the same number, so an image stored under
    // the name of another file fails the comparison of bytes.
    return cat(R"({".tag":"success","metadata":{".tag":"file","name":"f)", n,
               R"(.jpg","id":"id:F)", n, R"(","path_lower":"/p/f)", n,
               R"(.jpg","size":9},"thumbnail":")", base64(thumb_bytes(i)), "\"}");
  };
  // Makes the reply for the files from `from` up to but not including `to`, so batch(0, 25) has 25
  // entries and batch(25, 26) has one.
  auto batch = [&](int from, int to) {
    std::string text = R"({"entries":[)";
    for (int i = from; i < to; ++i) {
      if (i > from) text += ',';
      text += entry(i);
    }
    return text + "]}";
  };
  // Both requests must carry the format and the size in this form; the test gives 256x256 on the
  // command line and expects w256h256 to be sent.
  const std::string asked = cat(R"("format":")", format, R"(","size":")", size, "\"");
  // The two answers share the endpoint and differ in the first path of the request: the one that
  // starts with f25 gets the last image, the one that starts with f0 gets the first 25. Another
  // split of the 26 paths would find no fixture.
  return {fixture("/2/files/get_thumbnail_batch?", 200, batch(25, 26),
                  cat(R"({"entries":[{"path":"/P/f25.jpg",)", asked)),
          fixture("/2/files/get_thumbnail_batch?", 200, batch(0, 25),
                  cat(R"({"entries":[{"path":"/P/f0.jpg",)", asked))};
}

TEST(CliFixtures, ThumbWritesEachImageByteForByteAndNeverReplacesAFile) {
  scratch_dir dir;
  std::string f = dir.file("f.json", doc(thumb_fixtures("png", "w256h256")));
  std::vector<std::string> args = {"--fixtures", f, "thumb", "--format", "png", "--size",
                                   "256x256", "-o", dir.path()};
  // 26 paths are one more than fits in a request of 25, the smallest number that forces a second
  // one.
  for (int i = 0; i < 26; ++i) args.push_back(cat("/P/f", std::to_string(i), ".jpg"));
  std::string written;
  for (int i = 0; i < 26; ++i) {
    if (i == 3) continue;
    // dir.name creates nothing: it gives the path and registers it, so that the files kvdbx makes
    // are removed at the end. The same call builds the expected output, one path a line in the
    // order of the arguments, without f3.
    written += dir.name(cat("f", std::to_string(i), ".thumb.png"));
    written += '\n';
  }
  result r = run(args);
  // One missing image makes the whole run fail with status 7, but the 25 others are written all
  // the same and their paths printed.
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, written);
  EXPECT_EQ(r.err, "kvdbx: no thumbnail of '/P/f3.jpg': path/not_found (not_found)\n");
  for (int i = 0; i < 26; ++i) {
    const std::string path = cat(dir.path(), "/f", std::to_string(i), ".thumb.png");
    if (i == 3) {
      // Nothing is left under the name of the failed one, not even an empty file.
      EXPECT_NE(access(path.c_str(), F_OK), 0);
      continue;
    }
    EXPECT_EQ(slurp(path), thumb_bytes(i)) << path;
  }
  // Again: every name is taken, and nothing is replaced.
  spill(dir.path() + "/f0.thumb.png", "mine");
  result again = run(args);
  EXPECT_EQ(again.status, 7);
  // Standard output lists what was written in this run, and in the second run that is nothing.
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("cannot write '" + dir.path() +
                           "/f0.thumb.png': a file of that name exists; it is never replaced"),
            std::string::npos)
      << again.err;
  // The content that the test put there survives, and so does the image of the first run in f1: an
  // existing file is kept whoever made it.
  EXPECT_EQ(slurp(dir.path() + "/f0.thumb.png"), "mine");
  EXPECT_EQ(slurp(dir.path() + "/f1.thumb.png"), thumb_bytes(1));
}

TEST(CliFixtures, ThumbNamesAndRefusals) {
  scratch_dir dir;
  // The service gives a name that begins with a dash, which other programs could take for an
  // option. The image is the three bytes 0, 1, 2 in base64, so the refusal is about the name and
  // not about bad data.
  const std::string one =
      R"({"entries":[{".tag":"success","metadata":{".tag":"file","name":"-x.jpg","size":1},"thumbnail":"AAEC"}]})";
  std::string f = dir.file("f.json", doc({fixture("/2/files/get_thumbnail_batch?", 200, one)}));
  // A name that is not a plain file name is refused, as get refuses it.
  result r = run({"--fixtures", f, "thumb", "-o", dir.path(), "/P/-x.jpg"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("'-x.thumb.jpg' is not a plain file name"), std::string::npos) << r.err;
  // No fixtures are needed: a missing path, a size that is not offered and an unknown format are
  // usage errors, found before any request.
  for (const auto &bad : {std::vector<std::string>{"thumb"},
                          {"thumb", "/a.jpg", "--size", "100x100"},
                          {"thumb", "/a.jpg", "--format", "gif"}}) {
    EXPECT_EQ(run(bad).status, 2) << bad.back();
  }
  // The output folder is not made when it is missing. Had the fixture been asked, the name would
  // be refused instead, so the message shows that the folder is checked earlier.
  result no_dir = run({"--fixtures", f, "thumb", "-o", dir.path() + "/none", "/P/a.jpg"});
  EXPECT_NE(no_dir.status, 0);
  EXPECT_NE(no_dir.err.find("is not a folder to write thumbnails into"), std::string::npos);
}

// One row of the table below: the label that a failure shows, the fixtures to serve, the arguments
// after --fixtures FILE, the exit status, and the whole of standard error, hint included.
struct error_case {
  const char *what;
  std::vector<std::string> fixtures;
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST(CliFixtures, EachErrorClassHasItsExitStatus) {
  const std::string page1 =
      R"({"entries":[{".tag":"file","name":"a","path_lower":"/a"}],"cursor":"c1","has_more":true})";
  // The rows go by exit status: 4, 3, 5, 6, 7. The class comes from the code together with the
  // body: a 409 is 4 with path/not_found and 7 otherwise, and a 400 is 3 when its text is about
  // the authorization value and 7 otherwise. The 429 rows name no delay, and the message then says
  // 60s. The last rows are replies of 200 whose content cannot be used, class protocol.
  const std::vector<error_case> cases = {
      {"409 path/not_found", {fixture(kListFirst, 409, kNotFound)}, {"ls", "/x"}, 4,
       "kvdbx: path not found (not_found): path/not_found/\n" + kHintNotFound},
      {"409 on stat", {fixture(kMeta, 409, kNotFound)}, {"stat", "/x"}, 4,
       "kvdbx: path not found (not_found): path/not_found/\n" + kHintNotFound},
      {"409 on link", {fixture(kLink, 409, kNotFound)}, {"link", "/x"}, 4,
       "kvdbx: path not found (not_found): path/not_found/\n" + kHintNotFound},
      {"401 invalid token", {fixture(kListFirst, 401, kInvalid)}, {"ls"}, 3,
       "kvdbx: invalid_access_token / unauthorized (auth): invalid_access_token/\n" + kHintAuth},
      {"401 expired token", {fixture(kListFirst, 401, kExpired)}, {"ls"}, 3,
       "kvdbx: expired_access_token (auth_expired): expired_access_token/\n" + kHintExpired},
      {"400 about the authorization value",
       {fixture(kMeta, 400, "Error in call to API function \"files/get_metadata\": Invalid "
                            "authorization value in HTTP header \"Authorization\".")},
       {"stat", "/x"}, 3, "kvdbx: invalid authorization (400 text/plain) (auth)\n" + kHintAuth},
      {"401 on check", {fixture(kAccount, 401, kInvalid)}, {"check"}, 3,
       "kvdbx: invalid_access_token / unauthorized (auth): invalid_access_token/\n" + kHintAuth},
      {"429", {fixture(kListFirst, 429, R"({"error_summary":"too_many_requests/..."})")}, {"ls"},
       5, "kvdbx: rate limited; retry after 60s (rate_limited): too_many_requests/\n" +
              kHintRateLimited},
      {"429 on check", {fixture(kAccount, 429, "")}, {"check"}, 5,
       "kvdbx: rate limited; retry after 60s (rate_limited)\n" + kHintRateLimited},
      {"500", {fixture(kListFirst, 500, "")}, {"ls"}, 6,
       "kvdbx: HTTP 500 (transport)\n" + kHintServerError},
      {"503 on link", {fixture(kLink, 503, "")}, {"link", "/a"}, 6,
       "kvdbx: HTTP 503 (transport)\n" + kHintServerError},
      {"no fixture answers", {}, {"ls"}, 6,
       "kvdbx: fake: no fixture matched (transport)\n" + kHintNoConnection},
      {"400 bad request", {fixture(kListFirst, 400, "Error in call to API function")}, {"ls"}, 7,
       "kvdbx: bad request (bad_request)\n"},
      {"409 other conflict",
       {fixture(kMeta, 409, R"({"error_summary":"path/malformed_path/"})")}, {"stat", "/x"}, 7,
       "kvdbx: conflict (bad_request): path/malformed_path/\n"},
      {"stat of the root", {}, {"stat", "/"}, 7,
       "kvdbx: root metadata unsupported (unsupported)\n"},
      {"listing reply that is not JSON", {fixture(kListFirst, 200, "<html>")}, {"ls"}, 7,
       "kvdbx: list result not an object (protocol)\n"},
      {"more pages without a cursor",
       {fixture(kListFirst, 200, R"({"entries":[{"name":"a"}],"has_more":true})")}, {"ls"}, 7,
       "kvdbx: list result has_more without a cursor (protocol)\n"},
      {"metadata of a deleted entry",
       {fixture(kMeta, 200, R"({".tag":"deleted","name":"x","path_lower":"/x"})")},
       {"stat", "/x"}, 7, "kvdbx: bad metadata (protocol)\n"},
      {"link reply without a link", {fixture(kLink, 200, R"({"metadata":{}})")},
       {"link", "/x"}, 7, "kvdbx: temporary link missing (protocol)\n"},
  };
  for (const auto &c : cases) {
    // A folder for each round, so that no case can see the fixtures of another.
    scratch_dir dir;
    std::string f = dir.file("f.json", doc(c.fixtures));
    std::vector<std::string> args{"--fixtures", f};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result r = run(args);
    EXPECT_EQ(r.status, c.status) << c.what;
    // Not even the table's header may be printed when the first page already fails.
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// A service that answers a continuation with the cursor it was sent would have the listing
// page forever: it ends as a protocol error after the pages before it.
TEST(CliFixtures, ServiceThatStopsAdvancingEndsTheListing) {
  scratch_dir dir;
  // The continuation returns c1, the cursor it was asked with, and says that there is more. That
  // is what the tool has to notice: the next request would be the same as this one.
  std::string f = dir.file(
      "f.json",
      doc({fixture(kListNext, 200,
                   R"({"entries":[{".tag":"file","name":"again","path_lower":"/again"}],"cursor":"c1","has_more":true})"),
           fixture(kListFirst, 200,
                   R"({"entries":[{".tag":"file","name":"a","path_lower":"/a"}],"cursor":"c1","has_more":true})")}));
  result r = run({"--fixtures", f, "ls"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "kvdbx: list cursor did not advance (protocol)\n");
  EXPECT_NE(r.out.find("  a\n"), std::string::npos) << r.out;
  // The page that did not advance is dropped as a whole: its entry is not printed, while the one
  // of the first page is.
  EXPECT_EQ(r.out.find("again"), std::string::npos) << r.out;
}

TEST(CliFixtures, PagesBeforeAFailedOneAreAlreadyPrinted) {
  scratch_dir dir;
  std::string f = dir.file(
      "f.json",
      doc({fixture(kListNext, 500, ""),
           fixture(kListFirst, 200,
                   R"({"entries":[{".tag":"file","name":"a","path_lower":"/a"}],"cursor":"c1","has_more":true})")}));
  result r = run({"--fixtures", f, "ls"});
  EXPECT_EQ(r.status, 6);
  // The first page is printed as it arrives and not held back until the listing is complete; the
  // status still tells that it is not. The entry has neither a size nor an id, so both columns
  // show "-".
  EXPECT_EQ(r.out, kHeader + "file                -  -                          a\n");
  // Answers from fixtures are the same every time: no retry.
  EXPECT_EQ(r.err, "kvdbx: HTTP 500 (transport)\n" + kHintServerError);
}

TEST(CliFixtures, ExpiredTokenIsRenewedAndTheRequestRepeated) {
  scratch_dir dir;
  // Order decides here. For the listing and the account, the fixture that names the renewed token
  // stands before the plain one that answers 401: with the stale token the first does not fit and
  // the second answers, after the renewal the first does. %20 is the space after Bearer. The token
  // fixture also checks the form that is sent, with the refresh token and the app key as
  // client_id.
  std::string f = dir.file(
      "f.json",
      doc({fixture("/oauth2/token", 200,
                   R"({"access_token":"renewed-token","token_type":"bearer","expires_in":14400})",
                   "grant_type=refresh_token&refresh_token=the-refresh-token&client_id=the-app"),
           fixture(kListFirst + "authorization=Bearer%20renewed-token", 200, kPage1),
           fixture(kListNext + "authorization=Bearer%20renewed-token", 200, kPage2),
           fixture(kListFirst, 401, kExpired),
           fixture(kAccount + "authorization=Bearer%20renewed-token", 200, "{}"),
           fixture(kAccount, 401, kExpired)}));
  const env_list env = {{"KVDBX_ACCESS_TOKEN", "stale-token"},
                        {"KVDBX_REFRESH_TOKEN", "the-refresh-token"},
                        {"KVDBX_APP_KEY", "the-app"}};
  // Two pages with a single expiry: the continuation has an answer only for the renewed token, so
  // the new one has to be kept for the rest of the run.
  result ls = run({"--fixtures", f, "ls"}, env);
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, kWorkTable);
  // A new run starts again from the stale token of the environment and has to renew it for itself.
  result check = run({"--fixtures", f, "check"}, env);
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "ok\n");
  // Without the refresh credentials the expiry is reported.
  result plain = run({"--fixtures", f, "ls"}, {{"KVDBX_ACCESS_TOKEN", "stale-token"}});
  // Without a refresh token there is nothing to renew with, so the 401 becomes the result, with
  // the hint that names the missing values.
  EXPECT_EQ(plain.status, 3);
  EXPECT_EQ(plain.err,
            "kvdbx: expired_access_token (auth_expired): expired_access_token/\n" + kHintExpired);
}

// ---- Settings documents --------------------------------------------------------------------------

TEST(CliSettings, TokenOfTheSettingsDocumentIsSent) {
  scratch_dir dir;
  // Any token but the one of the settings file gets the 401 of the second fixture, so "ok" proves
  // which token was sent.
  std::string f = dir.file(
      "f.json", doc({fixture(kAccount + "authorization=Bearer%20settings-token", 200, "{}"),
                     fixture(kAccount, 401, kInvalid)}));
  std::string s = dir.file(
      "s.json", R"({"access_token":"settings-token","refresh_token":"","app_key":"","Path":"","ID":""})");
  result r = run({"--fixtures", f, "--settings", s, "check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  // The settings document wins over the environment.
  result both = run({"--fixtures", f, "--settings", s, "check"},
                    {{"KVDBX_ACCESS_TOKEN", "environment-token"}});
  // Had the environment won, its token would have got the 401 and the status would be 3.
  EXPECT_EQ(both.status, 0) << both.err;
  // It can come on standard input.
  result in = run({"--fixtures", f, "--settings", "-", "check"}, {},
                  R"({"access_token":"settings-token"})");
  EXPECT_EQ(in.status, 0) << in.err;
}

TEST(CliSettings, RejectedSettingsAreBadConfiguration) {
  scratch_dir dir;
  std::string f = dir.file("f.json", doc({fixture(kAccount, 200, "{}")}));
  // Member names are matched with their case, so Access_Token does not count. The document is read
  // as strict JSON, which a comma before the brace breaks, and a valid array is refused as well,
  // since an object is needed.
  const std::pair<const char *, const char *> cases[] = {
      {"{}", "kvdbx: access_token required (bad_config)\n"},
      {R"({"access_token":""})", "kvdbx: access_token required (bad_config)\n"},
      {R"({"Access_Token":"x"})", "kvdbx: access_token required (bad_config)\n"},
      {R"({"access_token":"x",})", "kvdbx: settings not a JSON object (bad_config)\n"},
      {"[1,2]", "kvdbx: settings not a JSON object (bad_config)\n"},
      {"", "kvdbx: empty settings (bad_config)\n"},
  };
  // The account fixture answers any token with 200, so each failure here comes from the settings
  // alone. s.json is written anew for each case.
  for (const auto &[text, err] : cases) {
    std::string s = dir.file("s.json", text);
    result r = run({"--fixtures", f, "--settings", s, "check"});
    EXPECT_EQ(r.status, 8) << text;
    EXPECT_EQ(r.out, "") << text;
    EXPECT_EQ(r.err, err) << text;
  }
}

// A renewal whose credentials cannot be kept leaves the settings file as it was: a refresh
// that brings an empty access token fails, rather than write a file the next run refuses.
TEST(CliSettings, RenewalWithoutAnAccessTokenLeavesTheFileAsItWas) {
  scratch_dir dir;
  const std::string f = dir.file(
      "f.json", doc({fixture("/oauth2/token", 200, R"({"access_token":"","expires_in":14400})"),
                     fixture(kAccount, 401, kExpired)}));
  const std::string before =
      R"({"access_token":"stale-token","refresh_token":"live-refresh","app_key":"k","Path":"/keep"})";
  const std::string s = dir.file("s.json", before);
  result check = run({"--fixtures", f, "--settings", s, "check"});
  // Status 7, class protocol: the service did answer the refresh, but with a reply that cannot be
  // used.
  EXPECT_EQ(check.status, 7);
  EXPECT_EQ(check.err.rfind("kvdbx: refresh response missing access_token (protocol)\n", 0), 0u)
      << check.err;
  // Compared byte for byte, so that even a rewrite with the same content in another order would
  // show. The refresh token in the file is still good, and overwriting it would cost the login.
  EXPECT_EQ(slurp(s), before);
}

// The credentials document of the longest tokens the library takes is longer than the 16 KiB
// that any the service issues fit in: the renewed ones are kept all the same.
TEST(CliSettings, RenewedCredentialsLongerThanUsualAreKept) {
  scratch_dir dir;
  std::string escaped;  // 3000 characters that JSON writes as \u0001: 18,000 bytes
  for (int i = 0; i < 3000; i++) escaped += "\\u0001";
  // The header condition names the first two characters of the new token, percent-encoded as %01;
  // that is enough to tell it from the stale one.
  const std::string f = dir.file(
      "f.json",
      doc({fixture("/oauth2/token", 200, R"({"access_token":")" + escaped + R"("})"),
           fixture(kAccount + "authorization=Bearer%20%01%01", 200, "{}"),
           fixture(kAccount, 401, kExpired)}));
  const std::string s = dir.file(
      "s.json", R"({"access_token":"stale-token","refresh_token":"live-refresh","app_key":"k"})");
  result check = run({"--fixtures", f, "--settings", s, "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(slurp(s).find(R"("access_token":")" + escaped + R"(")"), std::string::npos);
  // The reply to the refresh brought no new refresh token, so the old one has to be carried over.
  // Writing the file without it would make this the last renewal.
  EXPECT_NE(slurp(s).find(R"("refresh_token":"live-refresh")"), std::string::npos);
}

// Logout removes the file only when the service has refused the login itself; a refresh
// refused for another reason (a proxy's 403) says nothing of the refresh token, which may live.
TEST(CliSettings, LogoutKeepsTheFileUnlessTheLoginWasRefused) {
  const std::string kRevoke = "/2/auth/token/revoke?";
  // removed says whether the settings file must be gone at the end. In the second and third case
  // the revocation gets a 401, the refresh is tried, and the answer to that decides.
  const struct {
    const char *what;
    std::vector<std::string> fixtures;
    int status;
    bool removed;
  } cases[] = {
      {"revoked", {fixture(kRevoke, 200, "null")}, 0, true},
      {"refresh token dead",
       {fixture(kRevoke, 401, kExpired),
        fixture("/oauth2/token", 400, R"({"error":"invalid_grant"})")},
       0, true},
      {"refresh refused by a proxy",
       {fixture(kRevoke, 401, kExpired),
        fixture("/oauth2/token", 403, R"({"error":"invalid_request"})")},
       3, false},
  };
  for (const auto &c : cases) {
    // Adds the label of the case to each failure below, also to those that print no text of their
    // own.
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string f = dir.file("f.json", doc(c.fixtures));
    const std::string s = dir.file(
        "s.json", R"({"access_token":"stale-token","refresh_token":"live-refresh","app_key":"k"})");
    result out = run({"--fixtures", f, "--settings", s, "logout"});
    // An invalid_grant means that the login is over anyway, so the logout counts as done with
    // status 0. The 403 leaves that open: the run fails with 3 and the file stays, so that the
    // logout can be tried again.
    EXPECT_EQ(out.status, c.status) << out.err;
    EXPECT_EQ(std::filesystem::exists(s), !c.removed);
  }
}

// ---- The settings file: what a write-back may replace, links, owners and modes -----------------

// A check whose token has expired: the refresh brings a new access token and a new refresh
// token, which the run writes back.
std::vector<std::string> renewing_check() {
  // The fixture for the renewed token has to stand before the 401 for the account. Each run that
  // uses this document starts with a stale token, renews it once and then succeeds.
  return {fixture("/oauth2/token", 200,
                  R"({"access_token":"renewed-token","refresh_token":"rotated-refresh",)"
                  R"("expires_in":14400})"),
          fixture(kAccount + "authorization=Bearer%20renewed-token", 200, "{}"),
          fixture(kAccount, 401, kExpired)};
}

const std::string kStartLogin =
    R"({"access_token":"stale-token","refresh_token":"live-refresh","app_key":"k","Path":"/keep"})";
// This is the file after the renewal, byte for byte: both tokens replaced, the app key kept,
// expires_in added from the reply, and the member Path, which is no credential, carried over and
// put first. The file ends with a line feed.
const std::string kRenewedLogin =
    R"({"Path":"/keep","access_token":"renewed-token","refresh_token":"rotated-refresh",)"
    R"("app_key":"k","expires_in":14400})"
    "\n";

// A folder of a test's own below the scratch directory, removed with what is in it.
class test_folder {
 public:
  // An earlier run that was cut short may have left the same path behind, so it is cleared first.
  // A test declares this object after its scratch_dir: objects are destroyed in reverse order, so
  // this folder is gone when scratch_dir calls rmdir, which removes empty folders only. It also
  // takes away files that kvdbx makes and nobody registered, such as the lock.
  explicit test_folder(const std::string &path) : path_(path) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~test_folder() { std::filesystem::remove_all(path_); }
  // A copy would have a destructor of its own and would remove the folder while the other object
  // is still in use.
  test_folder(const test_folder &) = delete;
  test_folder &operator=(const test_folder &) = delete;
  // Only joins the text; the file is neither made nor checked.
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives the permission bits without the file type, which shares st_mode with them, so the result
// can be compared with 0600. A file that cannot be looked at gives 0, which matches none of the
// expected modes.
mode_t file_mode(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// While the run waits for the settings lock that the test holds, another run changes the file
// (a login of another account, a logout, an edit of a member that is no credential): the run
// writes its renewed credentials only over the login it started from, and says when it leaves
// the file alone.
TEST(CliSettings, WriteBackReplacesOnlyTheLoginTheRunStartedFrom) {
  // All three credentials differ from those the run started with, as after a login to another
  // account.
  const std::string other_login =
      R"({"access_token":"other-token","refresh_token":"other-refresh","app_key":"k2"})";
  // The credentials are those of kStartLogin and only Path differs. This edit must not stop the
  // write, and it must survive it: the expected file has "/x", not the "/keep" that the run read
  // at its start.
  const std::string edited =
      R"({"access_token":"stale-token","refresh_token":"live-refresh","app_key":"k","Path":"/x"})";
  // Two optional texts: without meanwhile the file is removed, and without after there must be no
  // file in the end. The last case puts the same text back as a new file and expects the write, so
  // what counts is the login in the file and not the file itself.
  const struct {
    const char *what;
    std::optional<std::string> meanwhile;  // the file's text after the other run, or removed
    std::optional<std::string> after;      // what the file holds in the end
    bool left_alone;
  } cases[] = {
      {"another login", other_login, other_login, true},
      {"a logout", std::nullopt, std::nullopt, true},
      {"an edit of the start folder", edited,
       R"({"Path":"/x","access_token":"renewed-token","refresh_token":"rotated-refresh",)"
       R"("app_key":"k","expires_in":14400})"
       "\n",
       false},
      {"nothing", kStartLogin, kRenewedLogin, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    test_folder home(dir.path() + "/home");
    const std::string f = dir.file("f.json", doc(renewing_check()));
    const std::string s = home / "s.json";
    spill(s, kStartLogin);
    // Taken before the child is started. The other way round the run could write its credentials
    // before the test has the lock.
    settings_lock_holder lock(s);
    ASSERT_TRUE(lock.held());
    // In this scope the name run means the child and no longer the function of that name.
    child run({"--fixtures", f, "--settings", s, "check"});
    // The second condition ends the wait at once when the child stops early, instead of after the
    // whole time limit. The check that follows then tells the two outcomes apart and shows what
    // the child said.
    ASSERT_TRUE(wait_until([&] {
      return run.err_so_far().find(kWaitingForTheLock) != std::string::npos || run.exited();
    }));
    ASSERT_NE(run.err_so_far().find(kWaitingForTheLock + lock.path() + "'"), std::string::npos)
        << "the run waits for the lock before it writes: " << run.err_so_far();
    if (c.meanwhile) {
      // Written beside the file and renamed over it, so the change happens in one step and the
      // child can never read half a document.
      spill(s + ".new", *c.meanwhile);
      std::filesystem::rename(s + ".new", s);
    } else {
      std::filesystem::remove(s);
    }
    // Released only after the change is complete: the child goes on from here and has to find the
    // new state of the file.
    lock.release();
    result r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    if (c.after) {
      EXPECT_EQ(slurp(s), *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(s)) << "a removed file is not written again";
    }
    const std::string note = "kvdbx: the settings file '" + s +
                             "' no longer holds the login this run started from (another kvdbx "
                             "logged in or out meanwhile): it is left as it is, without this "
                             "run's renewed credentials\n";
    // Both sides are truth values, so this fails in either direction: when the note is missing,
    // and when it appears although the credentials were written.
    EXPECT_EQ(r.err.find(note) != std::string::npos, c.left_alone) << r.err;
    // The new credentials are lost to the file in the first two cases, but they may not be shown
    // in the note instead.
    EXPECT_EQ(r.err.find("renewed-token"), std::string::npos);
    EXPECT_EQ(r.err.find("rotated-refresh"), std::string::npos);
  }
}

// While the logout waits for the settings lock that the test holds, another run logs in: the
// logout revoked its own login but leaves the other one's file alone, and says so.
TEST(CliSettings, LogoutRemovesOnlyTheLoginItStartedFrom) {
  const std::string other_login =
      R"({"access_token":"other-token","refresh_token":"other-refresh","app_key":"k2"})";
  // Without a text the test changes nothing here, while in the test above that meant that the file
  // is removed.
  const struct {
    const char *what;
    std::optional<std::string> meanwhile;  // the file's text after the other run
    bool removed;
  } cases[] = {
      {"another login", other_login, false},
      {"nothing", std::nullopt, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    test_folder home(dir.path() + "/home");
    // The revocation succeeds in both cases. It is the file that differs, so the exit status is 0
    // either way and only the note and the file tell the cases apart.
    const std::string f =
        dir.file("f.json", doc({fixture("/2/auth/token/revoke?", 200, "null")}));
    const std::string s = home / "s.json";
    spill(s, kStartLogin);
    settings_lock_holder lock(s);
    ASSERT_TRUE(lock.held());
    child run({"--fixtures", f, "--settings", s, "logout"});
    ASSERT_TRUE(wait_until([&] {
      return run.err_so_far().find(kWaitingForTheLock) != std::string::npos || run.exited();
    }));
    ASSERT_NE(run.err_so_far().find(kWaitingForTheLock), std::string::npos) << run.err_so_far();
    if (c.meanwhile) {
      spill(s + ".new", *c.meanwhile);
      // From here the file holds a login that this logout has not revoked. Removing it would log
      // the other account out of this machine without ending its session at the service.
      std::filesystem::rename(s + ".new", s);
    }
    lock.release();
    result r = run.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::exists(s), !c.removed);
    if (c.meanwhile) {
      EXPECT_EQ(slurp(s), *c.meanwhile);
    }
    EXPECT_EQ(r.err.find("is left as it is") != std::string::npos, !c.removed) << r.err;
  }
}

// A watch whose first request renewed the login stores the new refresh token at once: while it
// runs, and after it is killed, the file holds a live login.
TEST(CliSettings, RenewedCredentialsAreStoredWhenTheyAreRenewed) {
  scratch_dir dir;
  const std::string kLatest = "/2/files/list_folder/get_latest_cursor?";
  // The first request of the watch gets the 401, which forces the renewal. The long poll then
  // answers that nothing changed and asks for a pause of 60 seconds, so the watch is still running
  // when the test looks at the file.
  const std::string f = dir.file(
      "f.json",
      doc({fixture("/oauth2/token", 200,
                   R"({"access_token":"renewed-token","refresh_token":"rotated-refresh",)"
                   R"("expires_in":14400})"),
           fixture(kLatest + "authorization=Bearer%20renewed-token", 200, R"({"cursor":"c0"})"),
           fixture(kLatest, 401, kExpired),
           fixture("/2/files/list_folder/longpoll", 200, R"({"changes":false,"backoff":60})"),
           fixture(kListFirst, 200, R"({"entries":[],"cursor":"c0","has_more":false})")}));
  const std::string s = dir.file("s.json", kStartLogin);
  child watch({"--fixtures", f, "--settings", s, "watch", "/"});
  // The line that names Ctrl-C is the sign that the watch is set up, so the request that needed
  // the renewal is behind it. As above, a child that ended early stops the wait.
  ASSERT_TRUE(wait_until([&] {
    return watch.err_so_far().find("Ctrl-C stops") != std::string::npos || watch.exited();
  })) << watch.err_so_far();
  ASSERT_FALSE(watch.exited()) << watch.err_so_far();
  // Read while the process is alive: credentials kept in memory until the end of the run would not
  // be here yet.
  EXPECT_EQ(slurp(s), kRenewedLogin) << "stored while the watch runs";
  // SIGKILL cannot be caught, so the program gets no chance to save anything on its way out.
  kill(watch.pid(), SIGKILL);
  // finish reports a death by signal as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(watch.finish().status, 128 + SIGKILL);
  EXPECT_EQ(slurp(s), kRenewedLogin);
}

// A symbolic link in the settings file's place stays a link: the file it names gets the renewed
// credentials, written and renamed in that file's folder, where the lock is too.
TEST(CliSettings, ALinkAsTheSettingsFileStaysALink) {
  scratch_dir dir;
  test_folder home(dir.path() + "/home");
  const std::string f = dir.file("f.json", doc(renewing_check()));
  std::filesystem::create_directories(home / "real");
  std::filesystem::create_directories(home / "links");
  // A relative target counts from the folder of the link and not from the working directory, so
  // "../real/s.json" leads from links to real. The second case has two links in a row, and
  // following just the first would replace the second link by a file.
  const struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names
    std::string given;
  } cases[] = {
      {"relative", {{home / "links/s.json", "../real/s.json"}}, home / "links/s.json"},
      {"absolute, through another link",
       {{home / "links/first.json", home / "links/second.json"},
        {home / "links/second.json", home / "real/s.json"}},
       home / "links/first.json"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the stale login back, since the round before has renewed it.
    spill(home / "real/s.json", kStartLogin);
    for (const auto &[link, target] : c.links) {
      // Making a symbolic link fails where the name is taken. remove takes the link itself and not
      // the file behind it. The first link of the second case is made before its target exists,
      // which is allowed.
      std::filesystem::remove(link);
      std::filesystem::create_symlink(target, link);
    }
    result r = run({"--fixtures", f, "--settings", c.given, "check"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto &[link, target] : c.links) {
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
      // The text of the link must be the same too: a link made anew with the resolved path would
      // still be a link.
      EXPECT_EQ(std::filesystem::read_symlink(link), target);
    }
    EXPECT_EQ(slurp(home / "real/s.json"), kRenewedLogin);
    EXPECT_EQ(file_mode(home / "real/s.json"), 0600u);
    // The lock belongs in the folder of the real file. With one lock beside each link, two runs
    // that reach the file by different links would not exclude each other.
    EXPECT_TRUE(std::filesystem::exists(home / "real/.s.json.lock"));
    // Catches a temporary file or a lock left beside the link. The link of the first round is
    // still there in the second and passes.
    for (const auto &e : std::filesystem::directory_iterator(home / "links"))
      EXPECT_TRUE(std::filesystem::is_symlink(e.path())) << "nothing else in the link's folder";
  }
}

// As ssh judges a private key: a file that others can write, or that another user owns, could
// hold anybody's login and is refused before any request; one that others can read is warned
// about and written back with mode 0600.
TEST(CliSettings, FilesOthersCouldWriteOrOwnAreRefused) {
  scratch_dir dir;
  const std::string f = dir.file("f.json", doc(renewing_check()));
  const std::string s = dir.name("s.json");
  // Both helpers build the whole of the expected standard error for s; the refusal is class
  // bad_config, status 8, and the other text is a warning that does not change the status.
  auto refused = [&](const std::string &why) {
    return "kvdbx: settings file '" + s + "' " + why + " (bad_config)\n";
  };
  auto readable = [&](const std::string &mode) {
    return "kvdbx: warning: settings file '" + s + "' can be read by others (mode " + mode +
           "), who could take the login from it: make it private (chmod 600 '" + s +
           "'); kvdbx writes it back with mode 0600\n";
  };
  // One write bit for the group or for others is enough to refuse the file; one read bit for
  // either brings the warning. 0600 is the case that must stay silent.
  const struct {
    mode_t mode;
    int status;
    std::string err;
  } cases[] = {
      {0620, 8, refused("can be written by others (mode 0620), who could put a login of their "
                        "own in it: make it private (chmod 600 '" + s + "')")},
      {0602, 8, refused("can be written by others (mode 0602), who could put a login of their "
                        "own in it: make it private (chmod 600 '" + s + "')")},
      {0644, 0, readable("0644")},
      {0604, 0, readable("0604")},
      {0600, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    spill(s, kStartLogin);
    // Needed in each round: spill sets a mode only on a file that it creates, and an existing one
    // keeps the mode of the round before. chmod is also not narrowed by the umask, as a mode given
    // at creation is.
    chmod(s.c_str(), c.mode);
    result r = run({"--fixtures", f, "--settings", s, "check"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // A refused file must not be touched: it keeps both its text and, in the next check, its mode.
    // An accepted one shows the renewed login and has become 0600.
    EXPECT_EQ(slurp(s), c.status == 0 ? kRenewedLogin : kStartLogin);
    EXPECT_EQ(file_mode(s), c.status == 0 ? 0600u : c.mode);
  }
  // Another user's file: as root, one given away; else one of the system's.
  std::string foreign = s;
  // Only root can give a file away, so other users need a file that belongs to someone else
  // already. After the loop s has mode 0600, so as root nothing but the owner can be the reason
  // for the refusal.
  if (geteuid() == 0) {
    spill(s, kStartLogin);
    ASSERT_EQ(chown(s.c_str(), 65534, 65534), 0);
  } else {
    foreign = "/etc/passwd";
  }
  struct stat st {};
  ASSERT_EQ(stat(foreign.c_str(), &st), 0);
  // Guards the test itself: if the file belonged to the user who runs the tests, the checks below
  // would say nothing about foreign files.
  ASSERT_NE(st.st_uid, geteuid());
  result other = run({"--fixtures", f, "--settings", foreign, "check"});
  EXPECT_EQ(other.status, 8);
  EXPECT_EQ(other.err, "kvdbx: settings file '" + foreign + "' belongs to another user (uid " +
                           std::to_string(st.st_uid) +
                           "): kvdbx takes a login only from a file of its own user "
                           "(bad_config)\n");
  EXPECT_EQ(other.out, "");
}

TEST(CliSettings, UnreadableFilesAndIncompleteEnvironmentAreBadConfiguration) {
  scratch_dir dir;
  std::string missing = dir.name("missing.json");
  // Both files are missing and the settings file is the one reported, so the settings are looked
  // at first.
  result settings = run({"--settings", missing, "--fixtures", missing, "ls"});
  EXPECT_EQ(settings.status, 8);
  EXPECT_EQ(settings.err, "kvdbx: cannot read settings file '" + missing +
                              "': No such file or directory (bad_config)\n");
  result fixtures = run({"--fixtures", missing, "ls"});
  EXPECT_EQ(fixtures.status, 8);
  EXPECT_EQ(fixtures.err, "kvdbx: cannot read fixtures file '" + missing +
                              "': No such file or directory (bad_config)\n");
  std::string not_array = dir.file("o.json", "{}");
  result bad = run({"--fixtures", not_array, "ls"});
  EXPECT_EQ(bad.status, 8);
  EXPECT_EQ(bad.err, "kvdbx: fixtures file '" + not_array +
                         "' is not a fixture document (a strict JSON array) (bad_config)\n");
  // A refresh token that could never be used, for want of the app key, is refused.
  result no_app_key = run({"--demo", "ls"}, {{"KVDBX_ACCESS_TOKEN", "a"},
                                             {"KVDBX_REFRESH_TOKEN", "RefreshWithoutKey"}});
  // Refused even with --demo, where the token is not needed. Standard error has no demo note: the
  // environment is judged before the note is printed.
  EXPECT_EQ(no_app_key.status, 8);
  EXPECT_EQ(no_app_key.out, "");
  EXPECT_EQ(no_app_key.err,
            "kvdbx: KVDBX_REFRESH_TOKEN is set without KVDBX_APP_KEY, which renewing the access "
            "token needs: set KVDBX_APP_KEY too, or unset KVDBX_REFRESH_TOKEN (bad_config)\n");
  std::string no_key_settings = dir.file(
      "k.json", R"({"access_token":"AccessToken1","refresh_token":"RefreshWithoutKey"})");
  result settings_no_app_key = run({"--demo", "--settings", no_key_settings, "ls"});
  EXPECT_EQ(settings_no_app_key.status, 8);
  EXPECT_EQ(settings_no_app_key.out, "");
  // Here the demo note does come first, other than with the environment, since the settings
  // document is judged later.
  EXPECT_EQ(settings_no_app_key.err,
            kDemoNote +
                "kvdbx: the settings give a \"refresh_token\" without an \"app_key\", which "
                "renewing the access token needs: add the app key, or leave the refresh token out "
                "(bad_config)\n");
  // The refresh token and the app key could fetch an access token, but the access token variable
  // is required all the same, and the message names it.
  result refresh_only = run({"ls"}, {{"KVDBX_REFRESH_TOKEN", "r"}, {"KVDBX_APP_KEY", "k"}});
  EXPECT_EQ(refresh_only.status, 8);
  EXPECT_EQ(refresh_only.err.rfind("kvdbx: KVDBX_ACCESS_TOKEN is not set", 0), 0u)
      << refresh_only.err;
}

// ---- The token is never printed ------------------------------------------------------------------

const std::string kSecret = "sl.u.AFakeShortLivedToken_3kQ9xZ-DoNotPrint";
const std::string kSecretRefresh = "RefreshSecret-7Hq2LmPp0Zx";

// Looks for both secrets in both streams. It finds the exact text only; encoded, lower-case and
// shortened forms have a test of their own below.
void expect_no_secret(const result &r, const std::string &what) {
  for (const std::string &s : {kSecret, kSecretRefresh}) {
    EXPECT_EQ(r.out.find(s), std::string::npos) << what << ": " << r.out;
    EXPECT_EQ(r.err.find(s), std::string::npos) << what << ": " << r.err;
  }
}

TEST(CliSecrets, FailingRunsWithATokenInTheSettingsNeverPrintIt) {
  scratch_dir dir;
  // Each command fails in its own way: refused token, expired token, server error. The refresh is
  // refused as well, so the path on which the refresh token is sent and fails is covered too.
  std::string f = dir.file(
      "f.json", doc({fixture(kListFirst, 401, kInvalid), fixture(kMeta, 401, kExpired),
                     fixture(kLink, 500, ""), fixture(kAccount, 401, kInvalid),
                     fixture("/oauth2/token", 400, R"({"error":"invalid_grant"})")}));
  std::string s = dir.file("s.json", "{\"access_token\":\"" + kSecret +
                                         "\",\"refresh_token\":\"" + kSecretRefresh +
                                         "\",\"app_key\":\"app\"}");
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"ls"}, {"ls", "--json"}, {"stat", "/a"}, {"link", "/a"}, {"check"}, {"stat", "/"}}) {
    std::vector<std::string> full{"--fixtures", f, "--settings", s};
    full.insert(full.end(), args.begin(), args.end());
    result r = run(full);
    // Without a failure and a message there would be no text in which a token could show, and the
    // search for it would prove nothing.
    EXPECT_NE(r.status, 0) << args[0];
    EXPECT_NE(r.err, "") << args[0];
    expect_no_secret(r, args[0]);
  }
  // A settings document that is rejected does not show its content either.
  std::string broken = dir.file("b.json", "{\"access_token\":\"" + kSecret + "\",}");
  // The comma before the brace makes the document invalid, and an error message that quoted the
  // place of the mistake would show the token.
  result r = run({"--fixtures", f, "--settings", broken, "ls"});
  EXPECT_EQ(r.status, 8);
  expect_no_secret(r, "broken settings");
}

TEST(CliSecrets, TokenFromTheEnvironmentIsNeverPrinted) {
  scratch_dir dir;
  // The refresh is answered with a 401 whose body is no JSON. check finds no fixture at all, so a
  // failed connection is covered as well.
  std::string f = dir.file("f.json", doc({fixture(kListFirst, 401, kExpired),
                                          fixture("/oauth2/token", 401, "unauthorized")}));
  const env_list env = {{"KVDBX_ACCESS_TOKEN", kSecret},
                        {"KVDBX_REFRESH_TOKEN", kSecretRefresh},
                        {"KVDBX_APP_KEY", "app"}};
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--fixtures", f, "ls"}, {"--fixtures", f, "check"}, {"--help"}, {"ls", "--help"},
           {"--fixtures", f, "frob"}}) {
    result r = run(args, env);
    expect_no_secret(r, args.back());
  }
}

// Every form of a credential the tool knows is blanked: the settings document's, and the token
// a refresh brought, echoed percent-encoded or in another case by the service, in a reason or
// in the names of a listing.
TEST(CliSecrets, EchoedFormsOfEveryCredentialAreBlanked) {
  // The + and the / are there on purpose: they change when the token is percent-encoded, so the
  // encoded form cannot be found by a search for the plain one. Capital letters do the same for
  // the form in lower case.
  const std::string settings_token = "Settings+Mixed/Case-Token-0123456789";
  const std::string renewed = "Renewed+Mixed/Case-Token-9876543210";
  const std::string renewed_pct = "Renewed%2BMixed%2FCase-Token-9876543210";
  // Here the hexadecimal digits of the escapes are in lower case (%2b), while the renewed token
  // has them in capitals (%2B): both spellings are valid and have to be recognized.
  const std::string settings_pct = "Settings%2bMixed%2fCase-Token-0123456789";
  // A token that a service cuts short is still a secret in part. The first 20 characters have to
  // be enough to blank it, and the x before them shows that it is found inside a word.
  const std::string cut = "xRenewed+Mixed/Case-T";  // x and the renewed token's first 20
  auto lower = [](std::string t) {
    // tolower is defined for the values of unsigned char and EOF only, so the character is
    // converted first.
    for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  auto conflict = [](const std::string &echo) {
    return R"({"error_summary":"path/)" + echo + R"(/..","error":{}})";
  };
  auto named = [](const std::string &name) {
    return R"({".tag":"file","name":")" + name + R"(","path_display":"/x","size":1})";
  };
  scratch_dir dir;
  // The fixtures for the renewed token stand before the plain ones that answer 401. link has no
  // 401: it is refused at once with the settings token, so no renewal happens there and the forms
  // of that token are tested alone, while stat echoes both tokens after a renewal.
  std::string f = dir.file(
      "f.json",
      doc({fixture("/oauth2/token", 200,
                   R"({"access_token":")" + renewed + R"(","token_type":"bearer"})"),
           fixture(kMeta + "authorization=Bearer%20" + renewed_pct, 409,
                   conflict(lower(renewed) + " " + renewed_pct + " " + lower(settings_token))),
           fixture(kListFirst + "authorization=Bearer%20" + renewed_pct, 200,
                   R"({"entries":[)" + named(lower(renewed)) + "," + named(renewed_pct) + "," +
                       named(settings_pct) + "," + named(cut) +
                       R"(],"cursor":"c","has_more":false})"),
           fixture(kAccount + "authorization=Bearer%20" + renewed_pct, 200,
                   R"({"name":{"display_name":"Owner )" + renewed + R"("},"email":")" +
                       lower(settings_token) + R"(@example.com"})"),
           fixture(kMeta, 401, kExpired), fixture(kListFirst, 401, kExpired),
           fixture(kAccount, 401, kExpired),
           fixture(kLink, 409, conflict(settings_pct + " " + lower(settings_token)))}));
  // Each run renews the token and writes it back into the settings file: every run starts from
  // the settings token again.
  auto settings = [&] {
    return dir.file("s.json", R"({"access_token":")" + settings_token +
                                  R"(","refresh_token":"RefreshToken-Abcdefgh12345","app_key":"app"})");
  };
  // Besides the whole forms it looks for the first 20 characters of the renewed token, so a filter
  // that removed just the end of it would be found out.
  auto expect_none = [&](const result &r, const std::string &what) {
    for (const std::string &form : {settings_token, lower(settings_token), settings_pct, renewed,
                                    lower(renewed), renewed_pct, renewed.substr(0, 20)}) {
      EXPECT_EQ(r.err.find(form), std::string::npos) << what << ": " << r.err;
      EXPECT_EQ(r.out.find(form), std::string::npos) << what << ": " << r.out;
    }
  };
  for (const char *command : {"stat", "link"}) {
    result r = run({"--fixtures", f, "--settings", settings(), command, "/a"});
    EXPECT_EQ(r.status, 7) << command << r.err;
    // Only the beginning is compared, since the rest of the line holds the echo with its blanked
    // parts.
    EXPECT_EQ(r.err.rfind("kvdbx: conflict (bad_request)", 0), 0u) << command << ": " << r.err;
    expect_none(r, command);
  }
  result ls = run({"--fixtures", f, "--settings", settings(), "ls"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  // Four names: the renewed token in lower case, percent-encoded, the settings token
  // percent-encoded, and the shortened one. The mark replaces the secret alone, so the x in front
  // of the last one stays.
  EXPECT_EQ(ls.out, kHeader + "file                1  -                          [redacted]\n" +
                        "file                1  -                          [redacted]\n" +
                        "file                1  -                          [redacted]\n" +
                        "file                1  -                          x[redacted]\n");
  expect_none(ls, "ls");
  // The account's name and e-mail address are the service's texts too.
  result check = run({"--fixtures", f, "--settings", settings(), "check"});
  EXPECT_EQ(check.status, 0) << check.err;
  // The text around a secret is kept: "Owner " before it and "@example.com" after it.
  EXPECT_EQ(check.out, "ok\nname: Owner [redacted]\nemail: [redacted]@example.com\n");
  expect_none(check, "check");
}

// What the service names goes through the filter of the table on every path: errors, -R's
// folder lines, stat, and (as escapes) the JSON documents.
TEST(CliFixtures, TerminalControlsFromTheServiceNeverReachTheTerminal) {
  // An OSC 52 sequence, by which a program asks the terminal to set the clipboard, from ESC up to
  // BEL. In a raw string the escapes stay JSON escapes, so the control characters come into being
  // when kvdbx parses the reply.
  const std::string osc = R"(\u001b]52;c;ZXZpbA==\u0007)";
  scratch_dir dir;
  // The narrow answers stand first: metadata of /bad fails with the sequence in its reason, other
  // metadata succeeds with it in the name and the id; the listing of /r has a folder and a file,
  // other listings are empty.
  std::string f = dir.file(
      "f.json",
      doc({fixture(kMeta, 409,
                   R"({"error_summary":"path/)" + osc + R"(\u001b[2J\u200f\u061c/..","error":{}})",
                   R"({"path":"/bad"})"),
           fixture(kMeta, 200,
                   R"({".tag":"file","name":"x)" + osc + R"(\u202e.txt","path_display":"/x)" + osc +
                       R"(\u202e.txt","id":"id:)" + osc + R"(","size":3})"),
           fixture(kListNext, 200, R"({"entries":[],"cursor":"c2","has_more":false})"),
           fixture(kListFirst, 200,
                   R"({"entries":[{".tag":"folder","name":"s)" + osc + R"(","path_display":"/r/s)" + osc +
                       R"(","id":"id:s"},{".tag":"file","name":"n\u200e\udb40\udc01","path_display":"/r/n","size":1}],"cursor":"c1","has_more":false})",
                   R"({"path":"/r","limit":2000)"),
           fixture(kListFirst, 200, R"({"entries":[],"cursor":"c3","has_more":false})")}));
  const std::vector<std::vector<std::string>> runs = {
      {"stat", "/bad"}, {"stat", "/x"}, {"ls", "/x"}, {"ls", "--json", "/x"}, {"get", "id:x"},
      {"ls", "-R", "/r"}, {"ls", "-R", "--json", "/r"}, {"ls", "--json", "/r"},
      {"ls", "-l", "/r"}, {"ls", "-l", "--json", "/r"}, {"stat", "--json", "/x"}};
  for (const auto &args : runs) {
    std::vector<std::string> full{"--fixtures", f};
    full.insert(full.end(), args.begin(), args.end());
    result r = run(full);
    for (const std::string &out : {r.out, r.err}) {
      for (const char *hidden : {"\x1b", "\x07", "\xe2\x80\xae", "\xe2\x80\x8f", "\xe2\x80\x8e",
                                 "\xd8\x9c", "\xf3\xa0\x80\x81"}) {
        EXPECT_EQ(out.find(hidden), std::string::npos) << args[0] << " " << args.back() << out;
      }
    }
  }
  result bad = run({"--fixtures", f, "stat", "/bad"});
  EXPECT_EQ(bad.err, "kvdbx: conflict (bad_request): path/?]52;c;ZXZpbA==?" "?[2J?" "?/\n");
  // The entry is asked for by id, so the file name would have to come from the service. It is
  // refused as no plain name, and the message shows it filtered. Neither a link nor a download has
  // been asked for at that point.
  result get = run({"--fixtures", f, "get", "id:x"});
  EXPECT_EQ(get.status, 8);
  EXPECT_EQ(get.err,
            "kvdbx: 'x?]52;c;ZXZpbA==?" "?.txt' is not a plain file name for a new file here (the "
            "service's name for the entry); give -o FILE (invalid_arg)\n");
  result tree = run({"--fixtures", f, "ls", "-R", "/r"});
  EXPECT_NE(tree.out.find("  id:s                       s?]52;c;ZXZpbA==?\n"), std::string::npos)
      << tree.out;
  result json = run({"--fixtures", f, "ls", "--json", "/r"});
  // JSON keeps the characters, written as escapes: a reader gets the exact name back, and the
  // terminal sees plain ASCII.
  EXPECT_NE(json.out.find(R"("name":"n\u200e\udb40\udc01")"), std::string::npos) << json.out;
}

// A service whose recursive listing holds the folder itself, a parent of it, the root, an entry
// with neither path nor id, a folder whose name only begins the same, the same folder twice, or
// paths below it by their text whose "..", "." or empty segments lead elsewhere: ls -R sends the
// one listing, prints only what lies strictly below the folder asked for, and ends.
TEST(CliFixtures, RecursiveListingPrintsOnlyWhatIsBelowTheFolder) {
  // Each entry has the name "x", so the names expected below can come only from path_display.
  auto folder = [](const std::string &path) {
    return R"({".tag":"folder","name":"x","path_display":")" + path + R"(","id":"id:)" + path + R"("})";
  };
  auto page = [](const std::vector<std::string> &entries) {
    std::string list;
    for (const auto &e : entries) list += (list.empty() ? "" : ",") + e;
    return R"({"entries":[)" + list + R"(],"cursor":"c","has_more":false})";
  };
  // An entry without a path cannot be placed below any folder, so it has to be dropped.
  const std::string nameless = R"({".tag":"folder","name":"nameless"})";
  scratch_dir dir;
  // The listings are answered for requests with "recursive":true alone. A tool that went into the
  // subfolders by requests of its own would find no fixture for them and fail.
  std::string f = dir.file(
      "f.json",
      doc({fixture(kListFirst, 200,
                   page({folder("/loop"), folder("/"), folder("/LOOP/Sub"), nameless,
                         folder("/loop/sub"), folder("/other"), folder("/loopy"),
                         folder("/Loop/sub/deep"), folder("/LOOP/"),
                         folder("/loop/../../etc/passwd"), folder("/loop/./x"),
                         folder("/loop//y")}),
                   R"({"path":"/loop","limit":2000,"recursive":true})"),
           fixture(kListFirst, 200, page({folder("/loop"), folder("/loop/a"), folder("/")}),
                   R"({"path":"id:root","limit":2000,"recursive":true})"),
           fixture(kMeta, 200, folder("/loop"), R"({"path":"id:root"})")}));
  auto names = [](const std::string &out) {
    std::vector<std::string> shown;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("folder", 0) == 0) shown.push_back(line.substr(line.rfind("  ") + 2));
    }
    return shown;
  };
  result r = run({"--fixtures", f, "ls", "-R", "/loop"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Three of the twelve entries stay. The folder is compared without regard to case, so /LOOP/Sub
  // and /Loop/sub/deep lie below /loop, and the rest of the path keeps its own spelling. /loopy
  // has the same beginning but no slash after it; /LOOP/ is the folder itself.
  EXPECT_EQ(names(r.out), (std::vector<std::string>{"Sub", "sub", "sub/deep"})) << r.out;
  result json = run({"--fixtures", f, "ls", "-R", "--json", "/loop"});
  EXPECT_EQ(json.status, 0) << json.err;
  // One object a line, so three line feeds mean three entries: the JSON form applies the same
  // filter as the table.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3) << json.out;
  EXPECT_EQ(json.out.find("nameless"), std::string::npos) << json.out;
  // Asked for by id, the folder's path is its metadata's: /loop, which its listing holds too.
  result by_id = run({"--fixtures", f, "ls", "-R", "id:root"});
  EXPECT_EQ(by_id.status, 0) << by_id.err;
  EXPECT_EQ(names(by_id.out), (std::vector<std::string>{"a"})) << by_id.out;
}

#ifdef KVDBX_CLI_HAS_CURL
// get without -o never lets the service choose a file: the name is the requested one, an id's
// entry must have a plain name, and an existing file is left alone.
TEST(CliFixtures, GetNeverWritesWhereTheServiceChooses) {
  scratch_dir dir;
  // The metadata says .bashrc whatever was asked for, except for id:dash, whose fixture stands
  // before it.
  const std::string hostile =
      R"({".tag":"file","name":".bashrc","path_display":"/.bashrc","id":"id:evil","size":4})";
  std::string f = dir.file(
      "f.json",
      doc({fixture(kMeta, 200, R"({".tag":"file","name":"-","path_display":"/-","id":"id:dash","size":4})",
                   R"({"path":"id:dash"})"),
           fixture(kMeta, 200, hostile),
           fixture(kLink, 200, R"({"metadata":{},"link":"https://127.0.0.1:9/never"})")}));
  // This and notes.txt lie in the folder in which the runs work, so a file written under the
  // service's name would land on one of them.
  const std::string bashrc = dir.file(".bashrc", "mine");
  const std::string notes = dir.file("notes.txt", "keep me");
  // An id gives no file name, so the service's would be used and has to pass the check. A path
  // gives the name itself, and .bashrc is refused there too. In the last case the requested name
  // is good but taken, and only -o allows replacing it.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", "id:evil"},
       "kvdbx: '.bashrc' is not a plain file name for a new file here (the service's name for "
       "the entry); give -o FILE (invalid_arg)\n"},
      {{"get", "id:dash"},
       "kvdbx: '-' is not a plain file name for a new file here (the service's name for the "
       "entry); give -o FILE (invalid_arg)\n"},
      {{"get", "/.bashrc"},
       "kvdbx: '.bashrc' is not a plain file name for a new file here; give -o FILE "
       "(invalid_arg)\n"},
      // Asked for /notes.txt, the service says /.bashrc: notes.txt it is, and it exists.
      {{"get", "/notes.txt"}, "kvdbx: notes.txt exists; give -o notes.txt to replace it (invalid_arg)\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> full{"--fixtures", f};
    full.insert(full.end(), c.args.begin(), c.args.end());
    // The working directory is the point of this run: get without -o writes there.
    result r = run(full, {}, "", dir.path());
    EXPECT_EQ(r.status, 8) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(slurp(bashrc), "mine");
  EXPECT_EQ(slurp(notes), "keep me");
}

// A login checks the place of its settings file before it shows the authorize address: a code
// serves one exchange, and tokens that could not be written would be lost.
TEST(CliService, LoginChecksWhereItWritesBeforeItAsksForTheCode) {
  scratch_dir dir;
  test_folder home(dir.path() + "/home");
  const std::string notes = home / "notes.txt";
  spill(notes, "my notes, not JSON\n");
  const std::string shared = home / "shared.json";
  spill(shared, "{}");
  // spill makes the file with mode 0600, so the write bit for the group has to be set afterwards.
  chmod(shared.c_str(), 0660);
  std::filesystem::create_directories(home / "folder.json");
  // Four places that cannot take the settings: a file with other content, a path that leads
  // through a file, a folder, and a file that others can write. The reasons differ, but each ends
  // with the statement that nothing was sent.
  const struct {
    std::string given;
    std::string why;
  } cases[] = {
      {notes, "'" + notes + "' does not hold a settings document (a JSON object), and a login "
              "does not replace it: give another --settings FILE, or move that file away"},
      {notes + "/settings.json",
       "'" + notes + "' is not a directory, so no settings file can be made below it"},
      {home / "folder.json", "'" + (home / "folder.json") +
                                 "' is not a regular file, so it cannot hold the settings"},
      {shared, "settings file '" + shared + "' can be written by others (mode 0660), who could "
               "put a login of their own in it: make it private (chmod 600 '" + shared + "')"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.given);
    // The service is never reached: its origin is a port nobody listens on.
    result r = run({"--retries", "0", "--settings", c.given, "login", "--app-key", "the-app"},
                   {{"KVDBX_API_ORIGIN", "https://127.0.0.1:9"}}, "a-code\n");
    EXPECT_EQ(r.status, 8);
    // No authorize address on standard output: the user is not sent to the browser for a code that
    // would be wasted. The code given on standard input is there so that a login that did ask
    // would not hang.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvdbx: " + c.why + "; nothing was sent (bad_config)\n");
  }
  // Finding out whether a file can be used must not change it.
  EXPECT_EQ(slurp(notes), "my notes, not JSON\n");
  EXPECT_EQ(slurp(shared), "{}");
}

TEST(CliService, UnreadableCaFileIsBadConfigurationAtOnceWithoutTheToken) {
  // A CA file that does not exist would fail every exchange alike: it is reported before any
  // request is sent, and never retried.
  scratch_dir dir;
  const std::string missing = dir.name("no-such-ca.pem");
  // One command that asks the API and one that also downloads: both must look at the CA file
  // before they begin. get needs a path as well, or it would end as a usage error.
  for (const char *command : {"check", "get"}) {
    std::vector<std::string> args{"--ca-file", missing, "--timeout", "5", "--max-wait", "0",
                                  "--retries", "2", command};
    if (std::string(command) == "get") args.push_back("/a");
    result r = run(args, {{"KVDBX_ACCESS_TOKEN", kSecret}});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvdbx: cannot read CA file '" + missing +
                         "': No such file or directory (bad_config)\n");
    expect_no_secret(r, "https");
  }
}
#else
// In a build without the HTTPS transport a token is of no use. The run says so with status 8
// instead of failing as a lost connection, and does not print the token.
TEST(CliService, WithoutTheHttpsTransportCredentialsAreBadConfiguration) {
  result r = run({"ls"}, {{"KVDBX_ACCESS_TOKEN", kSecret}});
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kvdbx: this kvdbx was built without the HTTPS transport", 0), 0u)
      << r.err;
  expect_no_secret(r, "no https");
}
#endif

// ---- Spaces: the team's, what others shared, shared links --------------------------------

const std::string kTeamAccount =
    R"({"account_id":"dbid:a","name":{"display_name":"T"},"email":"t@example.com",)"
    R"("root_info":{".tag":"team","root_namespace_id":"31","home_namespace_id":"32",)"
    R"("home_path":"/T"}})";

TEST(CliSpaces, TeamRunsCarryTheTeamsRootAndAnAccountWithoutOneExits8) {
  scratch_dir dir;
  // The listing answers only a request that carries the team's path root.
  const std::string team = dir.file(
      "team.json",
      doc({fixture("/2/users/get_current_account", 200, kTeamAccount),
           R"({"match":"/2/files/list_folder","status":200,"match_headers":)"
           R"({"Dropbox-API-Path-Root":"{\".tag\":\"root\",\"root\":\"31\"}"},"body":)" +
               q(R"({"entries":[{".tag":"folder","name":"Team Folder","id":"id:tf"}],)"
                 R"("has_more":false})") +
               "}"}));
  result r = run({"--fixtures", team, "--team", "ls"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Team Folder"), std::string::npos) << r.out;
  result home = run({"--fixtures", team, "ls"});
  // Without --team the header is not sent, so the listing finds no fixture. This shows that the
  // success above depends on the header.
  EXPECT_NE(home.status, 0);
  result check = run({"--fixtures", team, "check"});
  EXPECT_EQ(check.out,
            "ok\nname: T\nemail: t@example.com\n"
            "team space: yes (root namespace 31, home namespace 32)\n");
  // The account's own root: the root and the home namespace are both 7, so there is no team space
  // to go to, and --team is refused instead of listing the user's own files.
  const std::string user = dir.file(
      "user.json",
      doc({fixture("/2/users/get_current_account", 200,
                   R"({"root_info":{".tag":"user","root_namespace_id":"7","home_namespace_id":"7"}})")}));
  result none = run({"--fixtures", user, "--team", "ls"});
  EXPECT_EQ(none.status, 8);
  EXPECT_NE(none.err.find("this account has no team space"), std::string::npos) << none.err;
  result both = run({"--fixtures", user, "--team", "--namespace", "9", "ls"});
  // --team and --namespace both choose the root of the run, so giving both is a usage error, found
  // before the account is asked.
  EXPECT_EQ(both.status, 2);
}

TEST(CliSpaces, SharedListsBothKindsPageByPage) {
  scratch_dir dir;
  // The texts have no question mark at the end, so the one for the first page is also the
  // beginning of the one for the continuation. The longer one therefore has to stand first.
  const std::string f = dir.file(
      "f.json",
      doc({fixture("/2/sharing/list_received_files/continue", 200,
                   R"({"entries":[{"name":"b.txt","id":"id:b","preview_url":"https://p/b"}]})"),
           fixture("/2/sharing/list_received_files", 200,
                   R"({"entries":[{"name":"a.txt","id":"id:a","path_display":"/Docs/a.txt",)"
                   R"("owner_display_names":["Jane Doe"],"access_type":{".tag":"viewer"}}],)"
                   R"("cursor":"c1"})"),
           fixture("/2/sharing/list_folders", 200,
                   R"({"entries":[{"name":"Photos","shared_folder_id":"84",)"
                   R"("owner_display_names":["Bo"],"access_type":{".tag":"editor"}}]})")}));
  result r = run({"--fixtures", f, "shared"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Files come first, over both pages, then folders, all under one header. An entry without a
  // place in the user's own tree, or without a known owner, shows "-".
  EXPECT_EQ(r.out,
            "TYPE    NAME                              MOUNTED                           OWNER\n"
            "file    a.txt                             /Docs/a.txt                       Jane Doe\n"
            "file    b.txt                             -                                 -\n"
            "folder  Photos                            -                                 Bo\n");
  result j = run({"--fixtures", f, "shared", "--folders", "--json"});
  EXPECT_EQ(j.status, 0) << j.err;
  // The shared folder's own number serves as the id, and "path" is null because the folder is not
  // mounted. The members are those of the other JSON lines, so one reader can take them all.
  EXPECT_EQ(j.out,
            R"({"name":"Photos","path":null,"folder":true,"size":-1,"id":"84",)"
            R"("path_display":null,"rev":null,"content_hash":null,"client_modified":null,)"
            R"("server_modified":null,"is_downloadable":true,"is_deleted":false,)"
            R"("preview_url":null,"owner":"Bo","access_type":"editor"})"
            "\n");
}

TEST(CliSpaces, ALinksTreeIsListedFolderByFolderAndItsPasswordIsNeverShown) {
  scratch_dir dir;
  const std::string pw = "Open-Sesame-4711";
  // The fixture for /Album/Sub stands first: a request for that folder carries the password too
  // and would otherwise get the answer for /Album again. The metadata answer repeats the password
  // in its reason, which is what the second run has to hide.
  const std::string f = dir.file(
      "f.json",
      doc({fixture("/2/files/list_folder", 200,
                   R"({"entries":[{".tag":"file","name":"deep.jpg","size":3}],"has_more":false})",
                   R"("path":"/Album/Sub")"),
           fixture("/2/files/list_folder", 200,
                   R"({"entries":[{".tag":"folder","name":"Sub"},)"
                   R"({".tag":"file","name":"a.jpg","size":5}],"has_more":false})",
                   R"("password":")" + pw + R"(")"),
           fixture("/2/sharing/get_shared_link_metadata", 401,
                   R"({"error_summary":"bad )" + pw + R"("})")}));
  result r = run({"--fixtures", f, "--link", "www.dropbox.com/scl/fo/abc/def?rlkey=k&dl=0",
                  "ls", "-R", "/Album"},
                 {{"KVDBX_LINK_PASSWORD", pw}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Sub\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a.jpg\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sub/deep.jpg\n"), std::string::npos) << r.out;
  // This time the password comes by option, after the command, and the link with its scheme. Both
  // ways of giving it have to be blanked in the output.
  result st = run({"--fixtures", f, "--link", "https://www.dropbox.com/s/x/y.jpg", "stat", "/",
                   "--link-password", pw});
  EXPECT_NE(st.status, 0);
  for (const result *each : {&r, &st}) {
    EXPECT_EQ(each->out.find(pw), std::string::npos);
    EXPECT_EQ(each->err.find(pw), std::string::npos) << each->err;
  }
  // Another host, a page of the site that is no shared link, and a link that stops before its
  // identifier. All are refused with status 8 as bad arguments.
  for (const char *bad : {"https://example.com/s/x", "https://www.dropbox.com/home/x",
                          "www.dropbox.com/s/"}) {
    result b = run({"--fixtures", f, "--link", bad, "stat", "/"});
    EXPECT_EQ(b.status, 8) << bad;
  }
}

}  // namespace
