// Clients: the client interface gives what the flat API gives, clients keep apart, a NULL client
// is refused, cancels are not lost, fixture instances answer from their own tables; and a table
// of clients working at once on threads of their own, each result what the same work gives on
// one thread (this file runs under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "library_test.h"
#include "test_replies.h"

namespace {

using kvdbx_test::LibraryTest;

// The two deleters hand each handle back to the library's own free function, so an early return or
// a failed ASSERT still releases it. unique_ptr skips its deleter for a null pointer, so a failed
// kvdbx_client_new or kvdbx_fake_new leads to no free call.
struct ClientFree {
  void operator()(kvdbx_client *c) const { kvdbx_client_free(c); }
};
struct FakeFree {
  void operator()(kvdbx_fake *f) const { kvdbx_fake_free(f); }
};
using Client = std::unique_ptr<kvdbx_client, ClientFree>;
using Fake = std::unique_ptr<kvdbx_fake, FakeFree>;

Client new_client() { return Client(kvdbx_client_new()); }
Fake new_fake() { return Fake(kvdbx_fake_new()); }

// JSON string escaping for the fixture documents built here (the texts hold no control bytes).
std::string quoted(const std::string &text) {
  // Reply bodies are themselves JSON carried as a string inside the fixture JSON, so each inner
  // quote and backslash needs one more backslash: a"b comes out as "a\"b".
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

std::string fixture(const std::string &match, int status, const std::string &body,
                    const std::string &body_match = "") {
  std::string f = "{\"match\":" + quoted(match) + ",\"status\":" + std::to_string(status) +
                  ",\"body\":" + quoted(body);
  // The body_match key is left out when there is no condition on the request body, which makes a
  // fixture that matches by URL alone.
  if (!body_match.empty()) f += ",\"body_match\":" + quoted(body_match);
  return f + "}";
}

// ---- The work of one client, and what it gives --------------------------------------------

// One account with one folder of several pages, served only to requests with its token.
struct Account {
  // Token, folder, cursors, entry names and sizes are all derived from n, so two accounts in one
  // table must not share it; a repeated n would hide a mix-up between clients.
  int n;
  int pages;
  int per_page;
  bool cancel_mid_listing;  // cancelled while its second page is requested

  std::string token() const { return "tok-" + std::to_string(n); }
  std::string folder() const { return "/f" + std::to_string(n); }
  std::string url(const std::string &endpoint) const {
    // The transport callback receives a URL, a body and a content type but no headers, so the
    // token is matched in the query string. The question mark straight after the endpoint also
    // keeps the list_folder fixture from matching a list_folder/continue URL.
    return endpoint + "?authorization=Bearer%20" + token();
  }
  std::string cursor(int page) const {
    return "c" + std::to_string(n) + "-" + std::to_string(page);
  }
  std::string entry_name(int page, int k) const {
    return "a" + std::to_string(n) + "p" + std::to_string(page) + "e" + std::to_string(k);
  }

  std::string fixtures() const {
    std::vector<std::string> fx;
    // Builds the pages as a chain. The reply for page p hands out cursor(p + 1), and the fixture
    // for a later page answers a request whose body carries its own cursor(p). For account 1, page
    // 0 gives "c1-1", which the request for page 1 has to send back. A client that sent another
    // client's cursor, or an old one, would get the wrong page or no match.
    for (int p = 0; p < pages; p++) {
      std::string entries;
      for (int k = 0; k < per_page; k++) {
        std::string name = entry_name(p, k);
        if (k) entries += ",";
        // The size encodes where an entry comes from: account 2, page 1, entry 3 gives 2013. With
        // more than ten entries to a page the sizes repeat (page 0 entry 10 and page 1 entry 0 are
        // both 2010 there), so names and ids are what identify an entry.
        entries += "{\".tag\":\"file\",\"name\":\"" + name + "\",\"id\":\"id:" + name +
                   "\",\"path_lower\":\"" + folder() + "/" + name + "\",\"path_display\":\"" +
                   folder() + "/" + name + "\",\"size\":" + std::to_string(n * 1000 + p * 10 + k) +
                   "}";
      }
      const bool more = p + 1 < pages;
      std::string body = "{\"entries\":[" + entries + "],\"cursor\":\"" + cursor(p + 1) +
                         "\",\"has_more\":" + (more ? "true" : "false") + "}";
      // The first page is asked for by path and the later ones by cursor, at a different endpoint,
      // so the two kinds need different URL and body conditions.
      if (p == 0)
        fx.push_back(fixture(url("/2/files/list_folder"), 200, body,
                             "\"path\":\"" + folder() + "\""));
      else
        fx.push_back(fixture(url("/2/files/list_folder/continue"), 200, body,
                             "\"cursor\":\"" + cursor(p) + "\""));
    }
    fx.push_back(fixture(url("/2/files/get_metadata"), 200,
                         "{\".tag\":\"file\",\"name\":\"x.txt\",\"id\":\"id:x" +
                             std::to_string(n) + "\",\"path_display\":\"" + folder() +
                             "/x.txt\",\"size\":" + std::to_string(n) + "}",
                         "\"path\":\"" + folder() + "/x.txt\""));
    // Same URL as the fixture above but with no body condition, so it covers the paths other than
    // x.txt. It stands after the x.txt fixture so that a search in table order meets the specific
    // one first. The account number in the summary shows whose error a client is holding.
    fx.push_back(fixture(url("/2/files/get_metadata"), 409,
                         "{\"error_summary\":\"path/not_found/" + std::to_string(n) +
                             "\",\"error\":{\".tag\":\"path\"}}"));
    fx.push_back(fixture(url("/2/files/get_temporary_link"), 200,
                         "{\"link\":\"https://dl.example/" + token() + "\"}"));
    fx.push_back(fixture(url("/2/users/get_current_account"), 200, "{}"));
    std::string doc = "[";
    for (size_t i = 0; i < fx.size(); i++) doc += (i ? "," : "") + fx[i];
    return doc + "]";
  }
};

// Stops the listing of one client while its second page is requested, from inside the transport
// callback; with a canceller, that thread raises the flag while the request waits for it.
struct CancellingTransport {
  kelvaron_io inner{};
  kvdbx_client *client = nullptr;
  std::function<void(kvdbx_client *)> cancel;  // set: runs in place of raising the flag here
  int continuations = 0;

  static int post(void *ctx, const char *url, const char *body, const char *type, char **reply,
                  int64_t *status, char **error) {
    auto *self = static_cast<CancellingTransport *>(ctx);
    // The counter moves only on continuation requests, because the && stops at a URL that is not
    // one. The first continuation is the request for the second page, so the cancel fires once, at
    // that point; stats and links made between pages do not disturb it.
    if (std::strstr(url, "/list_folder/continue") && ++self->continuations == 1) {
      if (self->cancel)
        self->cancel(self->client);
      else
        kvdbx_client_cancel(self->client);
    }
    // The request is still forwarded after the cancel, so the page in flight is answered normally
    // and the flag takes effect on what follows.
    return self->inner.post(self->inner.ctx, url, body, type, reply, status, error);
  }
  static void release(void *ctx, void *text) {
    auto *self = static_cast<CancellingTransport *>(ctx);
    // Reply and error texts come from the inner transport, so they have to go back to its free
    // function with its own ctx, not with this object.
    self->inner.free(self->inner.ctx, text);
  }
  kelvaron_io io() {
    kelvaron_io r{};
    // The record points at this object, so the object must stay alive and in place for as long as
    // a client may call through the record.
    r.ctx = this;
    r.post = post;
    r.free = release;
    return r;
  }
};

// What a client's calls gave, one line each, with the client's last error after each.
std::string after(kvdbx_client *c, const std::string &step, int rc) {
  // The result code is an argument, so the call has finished before the body reads the last error.
  // A refused listing with code 8 would read "next 100 -> -8 [8 cancelled | ...]": the returned
  // value is negative, the stored code positive.
  return step + " -> " + std::to_string(rc) + " [" + std::to_string(kvdbx_client_last_code(c)) +
         " " + kvdbx_client_last_error(c) + " | " + kvdbx_client_last_error_summary(c) + "]\n";
}

// The work of one account on its own client and fixture instance: a listing page by page with
// a stat and a link between the pages, a stat of a missing path, and the listing read back.
std::string run_account(const Account &a, std::function<void(kvdbx_client *)> cancel) {
  // The whole outcome is flattened into one string so that a threaded run and a single-threaded
  // run can be compared with one equality. Nothing that varies between runs, such as a pointer or
  // a time, may go into it.
  Client c = new_client();
  Fake f = new_fake();
  if (!c || !f || kvdbx_fake_set(f.get(), a.fixtures().c_str()) != 0) return "set-up failed";
  CancellingTransport t;
  kvdbx_fake_transport(f.get(), &t.inner);
  t.client = c.get();
  // The callback is dropped for an account that does not cancel. For the one that does, a null
  // callback, as in the one-thread run, makes post raise the flag directly.
  t.cancel = a.cancel_mid_listing ? std::move(cancel) : nullptr;
  kelvaron_io io = a.cancel_mid_listing ? t.io() : t.inner;
  kvdbx_client_set_io(c.get(), &io);
  kvdbx_client_set_token(c.get(), a.token().c_str());

  std::string out;
  out += after(c.get(), "list", kvdbx_client_list(c.get(), a.folder().c_str()));
  int rc = 1;
  // Starting rc at 1 makes the body run at least once. kvdbx_client_list_next gives 1 while pages
  // remain, so the loop ends on 0, when the listing is complete, or on a negative error. Account 0
  // with three pages goes round twice: the count reaches 80 with result 1, then 120 with result 0.
  for (int step = 0; rc == 1; step++) {
    int64_t size = 0;
    int folder = -1;
    char id[64] = "";
    char display[128] = "";
    std::string x = a.folder() + "/x.txt";
    // The result is stored first and formatted in a later statement. Written as one call, the step
    // text could be built before the stat had filled in size, folder, id and display, because the
    // evaluation order of function arguments is not fixed.
    int st = kvdbx_client_stat(c.get(), x.c_str(), &size, &folder, id, sizeof id, display,
                               sizeof display);
    out += after(c.get(), "stat " + std::to_string(size) + " " + std::to_string(folder) + " " +
                              id + " " + display, st);
    char link[128] = "";
    // Uses the id of entry number step, so each round reads the table between two page requests
    // and an entry leaking in from another client would show.
    int lk = kvdbx_client_locator(c.get(), kvdbx_client_id(c.get(), step), link, sizeof link);
    out += after(c.get(), std::string("link ") + link, lk);
    rc = kvdbx_client_list_next(c.get());
    out += after(c.get(), "next " + std::to_string(kvdbx_client_count(c.get())), rc);
  }
  out += after(c.get(), "stat missing",
               kvdbx_client_stat(c.get(), "/missing", nullptr, nullptr, nullptr, 0, nullptr, 0));
  out += after(c.get(), "check", kvdbx_client_check(c.get()));
  for (int i = 0; i < kvdbx_client_count(c.get()); i++) {
    out += std::string(kvdbx_client_name(c.get(), i)) + " " + kvdbx_client_id(c.get(), i) + " " +
           std::to_string(kvdbx_client_size(c.get(), i)) + " " +
           kvdbx_client_path_display(c.get(), i) + "\n";
  }
  out += kvdbx_client_result_json(c.get());
  out += "\nhas_more " + std::to_string(kvdbx_client_has_more(c.get())) + " http " +
         std::to_string(kvdbx_client_last_http_code(c.get()));
  // The transport is taken off while it still exists: t, io and the fake are declared after the
  // client and so are destroyed before it.
  kvdbx_client_set_io(c.get(), nullptr);
  return out;
}

// Exactly one account may have cancel_mid_listing set. The threaded test has a single canceller
// thread that serves one request: with no such account it would wait forever, and a second one
// would find cancelled already true and go on without its own flag raised. The page counts and
// sizes differ so that the threads do not move in step.
constexpr Account kAccounts[] = {
    {0, 3, 40, false}, {1, 4, 25, false}, {2, 5, 30, false}, {3, 3, 50, true},
    {4, 6, 20, false}, {5, 2, 60, false}, {6, 4, 35, false}, {7, 3, 45, false},
};

// Each account's work on one thread, one after the other.
std::vector<std::string> run_on_one_thread() {
  std::vector<std::string> out;
  for (const Account &a : kAccounts) out.push_back(run_account(a, nullptr));
  return out;
}

class Clients : public LibraryTest {};

// ---- The thread table ---------------------------------------------------------------------

TEST_F(Clients, EightClientsOnEightThreadsGiveWhatOneThreadGives) {
  const std::vector<std::string> want = run_on_one_thread();
  // The one-thread run is what each client must see: its own folder, its own errors.
  for (size_t i = 0; i < want.size(); i++) {
    const Account &a = kAccounts[i];
    SCOPED_TRACE("account " + std::to_string(a.n));
    for (const Account &other : kAccounts) {
      if (other.n != a.n) {
        EXPECT_EQ(std::string::npos, want[i].find(other.token() + "\""));
        // The slash ends the folder name, so the search is for a whole folder as it appears in the
        // display paths read back from the listing.
        EXPECT_EQ(std::string::npos, want[i].find(other.folder() + "/"));
      }
    }
    EXPECT_NE(std::string::npos, want[i].find("path/not_found/" + std::to_string(a.n)));
    // A cancel raised while the second page is requested keeps that page and stops the next.
    if (a.cancel_mid_listing) {
      // For account 3, with 50 entries to a page, this looks for "next 100 -> -8 [8 cancelled":
      // both fetched pages are still counted, and the stop is reported as an error instead of as
      // the end of the listing.
      EXPECT_NE(std::string::npos,
                want[i].find("next " + std::to_string(2 * a.per_page) + " -> -8 [8 cancelled"))
          << want[i].substr(0, 4000);
    } else {
      // For account 0 the text is "next 120 -> 0 ", that is 3 pages of 40. The count proves that
      // no page was lost or fetched twice.
      EXPECT_NE(std::string::npos,
                want[i].find("next " + std::to_string(a.pages * a.per_page) + " -> 0 "))
          << want[i].substr(0, 4000);
    }
  }

  // The cancelling account is cancelled from a thread of its own: its transport waits, inside
  // its second page's request, until that thread has raised the flag.
  std::mutex m;
  // One condition variable carries both directions of the handshake: the worker announces
  // to_cancel and the canceller announces cancelled. Both sides wait with a predicate under m, so
  // a notification sent before the other side starts waiting is not lost.
  std::condition_variable cv;
  kvdbx_client *to_cancel = nullptr;
  bool cancelled = false;
  // This only waits for the flag to have been raised; the cancel itself is made by the canceller
  // thread below. It runs inside the transport's post, so the second page's request is held back
  // until then, which makes the outcome the same as in the one-thread run.
  auto cancel_from_another_thread = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return cancelled; });
  };
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return to_cancel != nullptr; });
    // Called while m is held, and cancelled is set only afterwards, so the waiting worker cannot
    // go on before the flag is up.
    kvdbx_client_cancel(to_cancel);
    cancelled = true;
    cv.notify_all();
  });

  // Sized before the threads start, so each thread writes to its own element without a lock.
  // Growing the vector with push_back from the threads would be a data race.
  std::vector<std::string> got(std::size(kAccounts));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(kAccounts); i++) {
    // i is captured by value because the loop changes it while the threads run. The other captures
    // are references to locals that live until the joins below.
    threads.emplace_back([&, i] {
      const Account &a = kAccounts[i];
      got[i] = run_account(a, [&](kvdbx_client *waiting) {
        {
          // The inner scope releases m before the wait, which locks m again; std::mutex is not
          // recursive, and the canceller needs it too in order to see to_cancel.
          std::lock_guard<std::mutex> lock(m);
          to_cancel = waiting;
        }
        cv.notify_all();
        cancel_from_another_thread();
      });
    });
  }
  // The results are read only after the joins, which both end the writing and make the writes
  // visible to this thread.
  for (std::thread &t : threads) t.join();
  canceller.join();
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE("account " + std::to_string(kAccounts[i].n));
    EXPECT_EQ(want[i], got[i]);
  }
}


// ---- One client at a time -----------------------------------------------------------------

// An account's fixture instance installed on a client with its token.
struct Served {
  // Owns the fixture instance and the transport record, so it has to outlive the calls made
  // through them.
  Fake fake = new_fake();
  kelvaron_io io{};
  void serve(kvdbx_client *c, const Account &a, bool with_token = true) {
    // A failed ASSERT returns from this function only and not from the test, which is why callers
    // wrap serve in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(0, kvdbx_fake_set(fake.get(), a.fixtures().c_str()));
    kvdbx_fake_transport(fake.get(), &io);
    kvdbx_client_set_io(c, &io);
    kvdbx_client_set_token(c, with_token ? a.token().c_str() : nullptr);
  }
};

// A call made the same way through the flat API (on the default client) and through the client
// interface (on a new client): its result and what it leaves readable.
struct TwinRow {
  const char *name;
  bool with_token;
  std::function<std::string()> flat;
  std::function<std::string(kvdbx_client *)> client;
};

std::string state_of(kvdbx_client *c) {
  // Reads a different index through each accessor, and also runs on clients with an empty or short
  // table. The accessors must therefore return a real string for an index out of range, since a
  // null pointer could not be appended here.
  return std::to_string(kvdbx_client_count(c)) + " " + std::to_string(kvdbx_client_has_more(c)) +
         " " + kvdbx_client_name(c, 0) + " " + kvdbx_client_id(c, 1) + " " +
         std::to_string(kvdbx_client_size(c, 2)) + " " +
         std::to_string(kvdbx_client_is_folder(c, 0)) + " " + kvdbx_client_path_display(c, 3) +
         " " + kvdbx_client_result_json(c) + " | " + std::to_string(kvdbx_client_last_code(c)) +
         " " + kvdbx_client_last_error(c) + " " + kvdbx_client_last_error_summary(c) + " " +
         std::to_string(kvdbx_client_last_http_code(c)) + " " +
         std::to_string(kvdbx_client_retry_after_s(c));
}

std::string stat_text(int rc, int64_t size, int folder, const char *id, const char *display) {
  return std::to_string(rc) + " " + std::to_string(size) + " " + std::to_string(folder) + " " +
         id + " " + display;
}

TEST_F(Clients, EveryTwinGivesWhatItsFlatFunctionGives) {
  // Three pages of four entries. The rows state no expected values: each is run through both
  // interfaces and the two texts must be equal, so a new function pair needs just one more row.
  const Account a{1, 3, 4, false};
  const TwinRow rows[] = {
      {"list", true, [] { return std::to_string(kvdbx_list("/f1")); },
       [](kvdbx_client *c) { return std::to_string(kvdbx_client_list(c, "/f1")); }},
      {"list without a token", false, [] { return std::to_string(kvdbx_list("/f1")); },
       [](kvdbx_client *c) { return std::to_string(kvdbx_client_list(c, "/f1")); }},
      {"list of a folder without fixtures", true, [] { return std::to_string(kvdbx_list("/g")); },
       [](kvdbx_client *c) { return std::to_string(kvdbx_client_list(c, "/g")); }},
      {"list and every next page", true,
       [] {
         std::string r = std::to_string(kvdbx_list("/f1"));
         // Four calls for two remaining pages: the last two compare what the interfaces do when
         // asked to go on past the end.
         for (int i = 0; i < 4; i++) r += " " + std::to_string(kvdbx_list_next());
         return r;
       },
       [](kvdbx_client *c) {
         std::string r = std::to_string(kvdbx_client_list(c, "/f1"));
         for (int i = 0; i < 4; i++) r += " " + std::to_string(kvdbx_client_list_next(c));
         return r;
       }},
      {"cancelled listing", true,
       [] {
         std::string r = std::to_string(kvdbx_list("/f1"));
         kvdbx_cancel();
         return r + " " + std::to_string(kvdbx_list_next());
       },
       [](kvdbx_client *c) {
         std::string r = std::to_string(kvdbx_client_list(c, "/f1"));
         kvdbx_client_cancel(c);
         return r + " " + std::to_string(kvdbx_client_list_next(c));
       }},
      {"stat", true,
       [] {
         int64_t size = 0;
         // An output that the call leaves alone shows up in the text as -1, and likewise as the
         // initial value of the others.
         int folder = -1;
         char id[32] = "", display[64] = "";
         int rc = kvdbx_stat("/f1/x.txt", &size, &folder, id, sizeof id, display, sizeof display);
         return stat_text(rc, size, folder, id, display);
       },
       [](kvdbx_client *c) {
         int64_t size = 0;
         int folder = -1;
         char id[32] = "", display[64] = "";
         int rc = kvdbx_client_stat(c, "/f1/x.txt", &size, &folder, id, sizeof id, display,
                                    sizeof display);
         return stat_text(rc, size, folder, id, display);
       }},
      {"stat of a missing path", true,
       [] { return std::to_string(kvdbx_stat("/nope", nullptr, nullptr, nullptr, 0, nullptr, 0)); },
       [](kvdbx_client *c) {
         return std::to_string(
             kvdbx_client_stat(c, "/nope", nullptr, nullptr, nullptr, 0, nullptr, 0));
       }},
      {"stat of the root", true,
       [] { return std::to_string(kvdbx_stat("/", nullptr, nullptr, nullptr, 0, nullptr, 0)); },
       [](kvdbx_client *c) {
         return std::to_string(kvdbx_client_stat(c, "/", nullptr, nullptr, nullptr, 0, nullptr, 0));
       }},
      {"locator", true,
       [] {
         char buf[64] = "x";
         return std::to_string(kvdbx_locator("id:a", buf, sizeof buf)) + " " + buf;
       },
       [](kvdbx_client *c) {
         char buf[64] = "x";
         return std::to_string(kvdbx_client_locator(c, "id:a", buf, sizeof buf)) + " " + buf;
       }},
      {"locator into a small buffer", true,
       [] {
         char buf[8] = "x";
         return std::to_string(kvdbx_locator("id:a", buf, sizeof buf)) + " " + buf;
       },
       [](kvdbx_client *c) {
         char buf[8] = "x";
         return std::to_string(kvdbx_client_locator(c, "id:a", buf, sizeof buf)) + " " + buf;
       }},
  };
  for (const TwinRow &row : rows) {
    SCOPED_TRACE(row.name);
    // The default client is one object shared by all rows, so it is reset each time; otherwise a
    // row would be compared against leftovers while its twin starts on a new client.
    kvdbx_test::reset_library_state();
    Served flat_served;
    ASSERT_NO_FATAL_FAILURE(flat_served.serve(kvdbx_default_client(), a, row.with_token));
    std::string flat = row.flat() + " => " + state_of(kvdbx_default_client());
    Client c = new_client();
    Served served;
    ASSERT_NO_FATAL_FAILURE(served.serve(c.get(), a, row.with_token));
    std::string twin = row.client(c.get()) + " => " + state_of(c.get());
    EXPECT_EQ(flat, twin);
    // The default client outlives flat_served, so the record is removed before the fixture
    // instance behind it is destroyed.
    kvdbx_client_set_io(kvdbx_default_client(), nullptr);
  }
}

TEST_F(Clients, AClientsWorkLeavesEveryOtherClientAsItWas) {
  const Account a{2, 2, 3, false};
  const Account b{5, 3, 2, false};
  Client one = new_client();
  Client two = new_client();
  Served sa, sb;
  ASSERT_NO_FATAL_FAILURE(sa.serve(one.get(), a));
  ASSERT_NO_FATAL_FAILURE(sb.serve(two.get(), b));
  // Stops after the first of three pages, so that the second client has a cursor and unread pages
  // that interference could damage.
  ASSERT_EQ(0, kvdbx_client_list(two.get(), "/f5"));
  const std::string two_before = state_of(two.get());
  const std::string default_before = state_of(kvdbx_default_client());

  // A listing, a failed stat and new credentials on one client ...
  ASSERT_EQ(0, kvdbx_client_list(one.get(), "/f2"));
  EXPECT_EQ(-KVDBX_NOT_FOUND,
            kvdbx_client_stat(one.get(), "/gone", nullptr, nullptr, nullptr, 0, nullptr, 0));
  kvdbx_client_set_token(one.get(), "other");
  kvdbx_client_set_refresh(one.get(), "r", "k");
  kvdbx_client_cancel(one.get());
  // ... leave the other client's table, paging state, error and credentials alone.
  EXPECT_EQ(two_before, state_of(two.get()));
  EXPECT_EQ(default_before, state_of(kvdbx_default_client()));
  EXPECT_EQ(R"({"access_token":"tok-5"})", kvdbx_test::credentials_of(two.get()));
  // The cancel flag has no accessor.
  EXPECT_EQ(0, two->cancel_requested.load());
  // Comes after the comparisons because it changes the client. Going from 2 entries to 4 with
  // result 1 shows that the listing goes on from its own cursor, with the third page still to
  // come.
  EXPECT_EQ(1, kvdbx_client_list_next(two.get()));
  EXPECT_EQ(4, kvdbx_client_count(two.get()));
  EXPECT_EQ("{}", kvdbx_test::credentials_of(kvdbx_default_client()));
}

TEST_F(Clients, ANullClientIsRefusedWithoutEffect) {
  kvdbx_client *none = nullptr;
  kelvaron_io io{};
  char buf[8] = "x";
  // The 7 here and the "x" in buf are markers: finding them unchanged further down shows that a
  // refused call does not write to its outputs.
  int64_t size = 7;
  const int refused = -KVDBX_INVALID_ARG;
  EXPECT_EQ(0, kvdbx_client_set_io(none, &io));
  kvdbx_client_set_token(none, "t");
  kvdbx_client_set_refresh(none, "r", "k");
  kvdbx_client_cancel(none);
  kvdbx_client_free(none);
  EXPECT_EQ(refused, kvdbx_client_load_settings(none, "{\"access_token\":\"t\"}"));
  EXPECT_EQ(refused, kvdbx_client_list(none, "/"));
  EXPECT_EQ(refused, kvdbx_client_list_next(none));
  EXPECT_EQ(refused, kvdbx_client_list_all(none, "/"));
  EXPECT_EQ(refused, kvdbx_client_stat(none, "/a", &size, nullptr, buf, sizeof buf, nullptr, 0));
  EXPECT_EQ(refused, kvdbx_client_locator(none, "/a", buf, sizeof buf));
  EXPECT_EQ(refused, kvdbx_client_check(none));
  EXPECT_EQ(7, size);
  EXPECT_STREQ("x", buf);
  EXPECT_EQ(0, kvdbx_client_has_more(none));
  EXPECT_EQ(0, kvdbx_client_count(none));
  EXPECT_STREQ("", kvdbx_client_name(none, 0));
  EXPECT_STREQ("", kvdbx_client_id(none, 0));
  EXPECT_STREQ("", kvdbx_client_path_display(none, 0));
  EXPECT_EQ(0, kvdbx_client_is_folder(none, 0));
  // The size of an entry that cannot be read is -1, which keeps it apart from a real size of 0;
  // the count and the folder flag fall back to 0.
  EXPECT_EQ(-1, kvdbx_client_size(none, 0));
  EXPECT_STREQ("{\"items\":[]}", kvdbx_client_result_json(none));
  EXPECT_STREQ("", kvdbx_client_last_error(none));
  EXPECT_STREQ("", kvdbx_client_last_error_summary(none));
  EXPECT_EQ(0, kvdbx_client_last_code(none));
  EXPECT_EQ(0, kvdbx_client_last_http_code(none));
  EXPECT_EQ(0, kvdbx_client_retry_after_s(none));
  // Nothing reached the default client.
  EXPECT_STREQ("", kvdbx_last_error());
  EXPECT_EQ("{}", kvdbx_test::credentials_of(kvdbx_default_client()));
  // The cancel flag has no accessor.
  EXPECT_EQ(0, g_state.cancel_requested.load());
}

TEST_F(Clients, TheDefaultClientIsTheFlatApisAndIsNeverFreed) {
  kvdbx_client *d = kvdbx_default_client();
  EXPECT_EQ(d, kvdbx_default_client());
  EXPECT_EQ(&g_state, d);
  kvdbx_client_set_token(d, "tok");
  // Freeing the default client must leave it working: the token set just before is still there,
  // and the next flat call reports its error on the same object.
  kvdbx_client_free(d);
  EXPECT_EQ("tok", kvdbx_test::credential_of(d, "access_token"));
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_list("/"));
  EXPECT_STREQ("no kelvaron_io installed", kvdbx_client_last_error(d));
  // A new client has its own record, and no backend part.
  Client c = new_client();
  ASSERT_NE(nullptr, c);
  EXPECT_NE(d, c.get());
  EXPECT_EQ(nullptr, c->backend);
  EXPECT_NE(nullptr, d->backend);
}

TEST_F(Clients, SettingsAndTheAccountCheckOnAClient) {
  struct Row {
    const char *settings;
    int want;
    const char *message;
  };
  const Row rows[] = {
      {nullptr, -KVDBX_BAD_CONFIG, "empty settings"},
      {"", -KVDBX_BAD_CONFIG, "empty settings"},
      {"[1]", -KVDBX_BAD_CONFIG, "settings not a JSON object"},
      {"{}", -KVDBX_BAD_CONFIG, "access_token required"},
      {R"({"access_token":""})", -KVDBX_BAD_CONFIG, "access_token required"},
      {R"({"access_token":"tok-4","Path":"/f4"})", 0, ""},
  };
  const Account a{4, 2, 2, false};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.settings ? row.settings : "NULL");
    Client c = new_client();
    Served served;
    // Served without a token, so a credential can only come from the settings of the row.
    ASSERT_NO_FATAL_FAILURE(served.serve(c.get(), a, false));
    EXPECT_EQ(row.want, kvdbx_client_load_settings(c.get(), row.settings));
    // Read straight after loading, before the check and the listing below can put their own
    // message in its place.
    EXPECT_STREQ(row.message, kvdbx_client_last_error(c.get()));
    // The check and a listing of the start folder work only with the token loaded.
    EXPECT_EQ(row.want == 0 ? 0 : -KVDBX_TRANSPORT, kvdbx_client_check(c.get()));
    EXPECT_EQ(row.want == 0 ? 0 : -KVDBX_AUTH, kvdbx_client_list_all(c.get(), c->start_path));
    EXPECT_EQ(row.want == 0 ? 4 : 0, kvdbx_client_count(c.get()));
  }
  EXPECT_EQ("{}", kvdbx_test::credentials_of(kvdbx_default_client()));
}

TEST_F(Clients, TheAccountCheckMapsTheServicesRefusal) {
  Client c = new_client();
  // No transport is installed yet, so this is a configuration error and not a refusal by the
  // service.
  EXPECT_EQ(-KVDBX_BAD_CONFIG, kvdbx_client_check(c.get()));
  Fake f = new_fake();
  ASSERT_EQ(0, kvdbx_fake_set(f.get(), R"([{"match":"get_current_account","status":401,"body":"{}"}])"));
  kelvaron_io io{};
  // kvdbx_fake_transport returns the record it has filled, so the result can be passed straight
  // on. The client has no token, yet the check still reaches the fixture and gets its 401.
  kvdbx_client_set_io(c.get(), kvdbx_fake_transport(f.get(), &io));
  EXPECT_EQ(-KVDBX_AUTH, kvdbx_client_check(c.get()));
  EXPECT_STREQ("invalid_access_token / unauthorized", kvdbx_client_last_error(c.get()));
  EXPECT_EQ(401, kvdbx_client_last_http_code(c.get()));
}

// ---- Cancellation -------------------------------------------------------------------------

TEST_F(Clients, ACancelIsLoweredOnlyByTheStartOfAListing) {
  const Account a{6, 3, 2, true};
  struct Row {
    const char *name;
    bool cancel_before;       // raised before the listing starts
    bool cancel_during_first; // raised while the first page is requested
    bool token;
    int list;        // kvdbx_client_list's result
    int flag_after;  // the flag after it
    int next;        // then kvdbx_client_list_next's
  };
  // Three pages stand behind these rows. In the first, the next call gives 1 because the third
  // page remains. In the second, the listing itself succeeds and the call after it is stopped. In
  // the third, the refusal comes before the flag is lowered, and with nothing listed the next call
  // gives 0.
  const Row rows[] = {
      {"raised before the start: lowered by it", true, false, true, 0, 0, 1},
      {"raised during the first page: kept", false, true, true, 0, 1, -KVDBX_CANCELLED},
      {"raised before a start refused for want of a token: kept", true, false, false,
       -KVDBX_AUTH, 1, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Client c = new_client();
    Served served;
    ASSERT_NO_FATAL_FAILURE(served.serve(c.get(), a, row.token));
    CancellingTransport t;
    t.inner = served.io;
    t.client = c.get();
    // Raises the flag at the first page's request (and not at the continuations).
    kelvaron_io first_page_cancels{};
    first_page_cancels.ctx = &t;
    // A lambda without captures converts to the plain function pointer the record needs, so its
    // state travels through ctx. Here t lends its client, its inner transport and release, but not
    // its own post.
    first_page_cancels.post = [](void *ctx, const char *url, const char *body, const char *type,
                                 char **reply, int64_t *status, char **error) {
      auto *self = static_cast<CancellingTransport *>(ctx);
      if (!std::strstr(url, "/continue")) kvdbx_client_cancel(self->client);
      return self->inner.post(self->inner.ctx, url, body, type, reply, status, error);
    };
    first_page_cancels.free = CancellingTransport::release;
    kvdbx_client_set_io(c.get(), row.cancel_during_first ? &first_page_cancels : &served.io);
    if (row.cancel_before) kvdbx_client_cancel(c.get());
    EXPECT_EQ(row.list, kvdbx_client_list(c.get(), "/f6"));
    EXPECT_EQ(row.flag_after, c->cancel_requested.load());
    EXPECT_EQ(row.next, kvdbx_client_list_next(c.get()));
  }
}

TEST_F(Clients, ListingEveryPageStopsAtACancel) {
  const Account a{7, 4, 3, true};
  Client c = new_client();
  Served served;
  ASSERT_NO_FATAL_FAILURE(served.serve(c.get(), a));
  CancellingTransport t;
  t.inner = served.io;
  t.client = c.get();
  kelvaron_io io = t.io();
  kvdbx_client_set_io(c.get(), &io);
  EXPECT_EQ(-KVDBX_CANCELLED, kvdbx_client_list_all(c.get(), "/f7"));
  // The flag goes up during the request for page two, so pages one and two are kept (3 + 3 = 6)
  // and the third is not fetched.
  EXPECT_EQ(6, kvdbx_client_count(c.get()));
  EXPECT_STREQ("cancelled", kvdbx_client_last_error(c.get()));
  // Started again, it lowers the flag and lists the whole folder.
  kvdbx_client_set_io(c.get(), &served.io);
  EXPECT_EQ(0, kvdbx_client_list_all(c.get(), "/f7"));
  // Four pages of three. A count of 12 and not 18 shows that the new listing replaces the entries
  // left by the cancelled one.
  EXPECT_EQ(12, kvdbx_client_count(c.get()));
  EXPECT_STREQ("ok", kvdbx_client_last_error(c.get()));
}

// ---- Fixture instances --------------------------------------------------------------------

TEST_F(Clients, EachFixtureInstanceAnswersFromItsOwnTable) {
  Fake one = new_fake();
  Fake two = new_fake();
  ASSERT_NE(nullptr, one);
  ASSERT_EQ(0, kvdbx_fake_set(one.get(), R"([{"match":"/2/","status":200,"body":"one"}])"));
  ASSERT_EQ(0, kvdbx_fake_set(two.get(), R"([{"match":"/2/","status":201,"body":"two"}])"));
  ASSERT_EQ(0, kvdbx_fake_load(R"([{"match":"/2/","status":202,"body":"default"}])"));
  struct Row {
    kvdbx_fake *instance;
    int64_t status;
    const char *body;
  };
  // Each instance has its own status and body, so an answer from the wrong table cannot pass. The
  // null instance stands for the default one, filled by kvdbx_fake_load, and its record carries a
  // null ctx.
  const Row rows[] = {{one.get(), 200, "one"}, {two.get(), 201, "two"}, {nullptr, 202, "default"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.body);
    kelvaron_io io{};
    ASSERT_EQ(&io, kvdbx_fake_transport(row.instance, &io));
    EXPECT_EQ(row.instance, io.ctx);
    char *reply = nullptr;
    char *error = nullptr;
    int64_t status = 0;
    ASSERT_EQ(0, io.post(io.ctx, "https://x/2/a", "{}", "application/json", &reply, &status,
                         &error));
    EXPECT_EQ(row.status, status);
    EXPECT_STREQ(row.body, reply);
    io.free(io.ctx, reply);
  }
  // kvdbx_io_fake is the default instance's record.
  kelvaron_io flat{};
  kvdbx_io_fake(&flat);
  EXPECT_EQ(nullptr, flat.ctx);
  // Loading or resetting one instance leaves the others.
  kvdbx_fake_reset();
  // One table is emptied and the default one reset; the remaining instance must still give its
  // first answer.
  ASSERT_EQ(0, kvdbx_fake_set(one.get(), "[]"));
  kelvaron_io io{};
  kvdbx_fake_transport(two.get(), &io);
  char *reply = nullptr;
  int64_t status = 0;
  ASSERT_EQ(0, io.post(io.ctx, "https://x/2/a", "{}", "t", &reply, &status, nullptr));
  EXPECT_STREQ("two", reply);
  io.free(io.ctx, reply);
}

TEST_F(Clients, FixtureInstanceArgumentsThatAreRefused) {
  EXPECT_EQ(-1, kvdbx_fake_set(nullptr, "[]"));
  EXPECT_EQ(nullptr, kvdbx_fake_transport(nullptr, nullptr));
  kvdbx_fake_free(nullptr);
  Fake f = new_fake();
  // A table is loaded first so that the failing call after it has something to drop; the unmatched
  // post below then shows that it is gone.
  ASSERT_EQ(0, kvdbx_fake_set(f.get(), R"([{"match":"","status":200,"body":"x"}])"));
  EXPECT_EQ(-1, kvdbx_fake_set(f.get(), nullptr));  // and the table is empty
  kelvaron_io io{};
  kvdbx_fake_transport(f.get(), &io);
  char *reply = nullptr;
  char *error = nullptr;
  int64_t status = 0;
  EXPECT_EQ(-1, io.post(io.ctx, "https://x/2/a", "{}", "t", &reply, &status, &error));
  EXPECT_STREQ("fake: no fixture matched", error);
  // The error text belongs to the transport just as a reply does, and is given back through the
  // same free function.
  io.free(io.ctx, error);
}

}  // namespace
