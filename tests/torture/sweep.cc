/*
 * Runs an operation of the core library with chosen allocations refused, then checks that the
 * client state is still consistent and that no block leaked. CoreSweep adapts a Case to the steps
 * that drive() calls: reset and set up, run armed, verify, count the blocks left, run again,
 * reset. The middle part supplies what the cases run on: transports that forward to a recorder
 * with allocation counting suspended, and builders for fixture documents. The rest is the shared
 * checks, which read g_state, so they describe only the most recent run. main prints the collected
 * figures once the tests are done.
 */
#include "sweep.h"

#include "figures.h"

#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvdbx_entry_schema.h"
#include "kvdbx_fake.h"

namespace kvdbx_torture {

namespace {

// No operation of the sweep comes near this many allocations; reaching it means a run that
// keeps meeting the refusal, which is a fault of its own.
constexpr uint64_t kMaxPoints = 5000;

// A case of the core library's sweep as the driver runs it: each run from a reset library state,
// with a recognisable error recorded before it; after each run the shared state's consistency,
// after the first the blocks it left, after both that nothing leaked.
class CoreSweep : public Sweep {
 public:
  explicit CoreSweep(Case &c) : c_(c) {}
  const char *name() const override { return c_.name(); }
  // The reset comes before the count, so a block still live here is one that no state holds any
  // more. The tracking is cleared before setup, which keeps such leftovers out of this run's
  // figures.
  void begin() override {
    kvdbx_test::reset_library_state();
    EXPECT_EQ(0u, live_blocks()) << "blocks of an earlier run are still live";
    forget_tracked();
    c_.setup();
  }
  ArmedRun run_armed(uint64_t k, FailMode mode) override {
    // Recorded before arming, so that this call uses up none of the k allocation points. A check
    // that finds the text "before" knows that the operation recorded no outcome of its own.
    kvdbx_set_err(&g_state, KVDBX_OK, "before");
    arm(k, mode);
    c_.run();
    // Disarming comes before any check, so the allocations made by the checks are not refused.
    return disarm();
  }
  void verify(const Attempt &a) override {
    // A fatal assertion in the case's check leaves only that check, so the shared state is
    // examined even then.
    c_.check(a);
    check_shared_state();
  }
  void after_first(const Attempt &) override {
    c_.before_leak_check();
    // Equality works both ways: a larger live count is a block that nobody owns, a larger state
    // count is a pointer kept to a block already released.
    EXPECT_EQ(tracked_in_state(), live_blocks())
        << "blocks allocated by the operation are neither released nor held by the state";
  }
  void again() override { c_.again(); }
  void end() override {
    kvdbx_test::reset_library_state();
    EXPECT_EQ(0u, live_blocks()) << "leaked blocks";
    forget_tracked();
  }

 private:
  Case &c_;
};

}  // namespace

// Keeps null and empty apart in failure messages: null gives <null> without quotes, an empty text
// gives a pair of quotes.
std::string text_or_null(const char *text) {
  if (!text) return "<null>";
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

LastError last_error() { return {g_state.last_code, g_state.last_message}; }

void sweep(Case &c) {
  CoreSweep s(c);
  drive(s, kMaxPoints);
}

// ---- Transport -------------------------------------------------------------------------------

QuietTransport::QuietTransport() : inner_(rec.io(true)) {}

void QuietTransport::install() {
  kelvaron_io io{};
  // The callbacks get this object back through ctx, so it must outlive every call made through the
  // installed table.
  io.ctx = this;
  io.get = get;
  io.post = post;
  io.free = release;
  kvdbx_set_io(&io);
}

int QuietTransport::post(void *ctx, const char *url, const char *body, const char *content_type,
                         char **response, int64_t *status, char **error) {
  auto *self = static_cast<QuietTransport *>(ctx);
  // Held until the inner call returns, which sets the recorder's own allocations apart from those
  // of the operation under test.
  Suspend quiet;
  return self->inner_.post(self->inner_.ctx, url, body, content_type, response, status, error);
}

int QuietTransport::get(void *ctx, const char *url, char **response, int64_t *status,
                        char **error) {
  auto *self = static_cast<QuietTransport *>(ctx);
  Suspend quiet;
  return self->inner_.get(self->inner_.ctx, url, response, status, error);
}

void QuietTransport::release(void *ctx, void *text) {
  auto *self = static_cast<QuietTransport *>(ctx);
  Suspend quiet;
  // The text came from the inner table, so it goes back to that table's free with that table's
  // ctx.
  self->inner_.free(self->inner_.ctx, text);
}

void QuietHeadersTransport::install() {
  // Starts from the recorder's own transport, so members not replaced below keep the recorder's
  // values.
  kvdbx_transport t = rec.transport();
  t.ctx = this;
  t.exchange = exchange;
  t.release = release;
  kvdbx_set_transport(&t);
}

int QuietHeadersTransport::exchange(void *ctx, const kvdbx_http_request *req,
                                    kvdbx_http_response *resp) {
  auto *self = static_cast<QuietHeadersTransport *>(ctx);
  Suspend quiet;
  // The request is const, so a copy carries the changed sink. A request without a write callback
  // is passed on with none, and the recorder sees that difference.
  kvdbx_http_request inner = *req;
  if (req->write) {
    // One slot is enough for one exchange at a time; the pointer is good only until this exchange
    // returns, and write() reads it.
    self->outer_ = req;
    inner.write = write;
    inner.write_ctx = self;
  }
  kvdbx_transport t = self->rec.transport();
  return t.exchange(t.ctx, &inner, resp);
}

int QuietHeadersTransport::write(void *ctx, const void *data, size_t size) {
  auto *self = static_cast<QuietHeadersTransport *>(ctx);
  // The sink belongs to the caller of exchange, not to the recorder. Counting is resumed inside
  // the suspended exchange so that allocations made while taking in the body can be refused too.
  Resume loud;
  return self->outer_->write(self->outer_->write_ctx, data, size);
}

void QuietHeadersTransport::release(void *ctx, kvdbx_http_response *resp) {
  auto *self = static_cast<QuietHeadersTransport *>(ctx);
  Suspend quiet;
  kvdbx_transport t = self->rec.transport();
  t.release(t.ctx, resp);
}

void install_fake() {
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
}

// ---- Fixture documents -----------------------------------------------------------------------

namespace {

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') {
      // Quotes and backslashes get a backslash in front, since fixture() embeds whole JSON replies
      // as string values.
      out += '\\';
      // The character itself follows its backslash unchanged.
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(ch));
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

std::string fixture(const char *match, const char *body_match, int64_t status, const char *body) {
  // The body is stored as a string, not as nested JSON: a reply of null with status 200 ends as
  // "status":200,"body":"null". A null body_match leaves its member out altogether.
  std::string f = "{\"match\":" + quote(match);
  if (body_match) f += ",\"body_match\":" + quote(body_match);
  f += ",\"status\":" + std::to_string(status) + ",\"body\":" + quote(body) + "}";
  return f;
}

std::string fixture_doc(const std::vector<std::string> &fixtures) {
  std::string doc = "[";
  // The comma goes before each fixture but the first, so an empty list gives [].
  for (size_t i = 0; i < fixtures.size(); i++) doc += (i ? "," : "") + fixtures[i];
  return doc + "]";
}

// ---- Entries ---------------------------------------------------------------------------------

int entry_distance(const kvdbx_entry &e, const WantEntry &want) {
  // Null equals nothing here, not even another null.
  auto same = [](const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; };
  int d = 0;
  bool ok = true;
  std::string derived = want.path_display ? want.path_display : "";
  // The name left when its own copy failed: "/Docs/a.txt" has its last slash at 5, so the text
  // from 6 on is "a.txt". Without a slash, npos + 1 wraps to 0 and keeps the whole text.
  derived = derived.substr(derived.find_last_of('/') + 1);
  if (!same(e.name, want.name)) {
    if (same(e.name, derived.c_str()))
      d++;
    else
      ok = false;
  }
  ok = ok && e.is_folder == want.is_folder && e.size == want.size;
  if (!same(e.path_display, want.path_display)) {
    if (e.path_display)
      ok = false;
    else
      d++;
  }
  // A lost id costs one point although the locator changes with it, because the locator then falls
  // back to the lower-case path.
  if (want.id) {
    if (same(e.id, want.id)) {
      // The locator buffer may have failed after the id was copied.
      if (!same(e.locator, want.locator)) {
        if (same(e.locator, want.path_lower))
          d++;
        else
          ok = false;
      }
    } else if (!e.id && same(e.locator, want.path_lower)) {
      d++;
    } else {
      ok = false;
    }
  } else {
    ok = ok && !e.id && same(e.locator, want.locator);
  }
  if (!ok) {
    ADD_FAILURE() << "entry {" << text_or_null(e.name) << ", " << text_or_null(e.locator) << ", "
                  << text_or_null(e.path_display) << ", " << text_or_null(e.id) << ", "
                  << e.is_folder << ", " << e.size << "} is no admissible form of " << want.name;
    // Distances are 0 or more, so -1 cannot be mistaken for one.
    return -1;
  }
  return d;
}

// ---- Shared state ----------------------------------------------------------------------------

size_t tracked_in_state() {
  const kvdbx_client &s = g_state;
  size_t n = 0;
  // Only pointers that is_tracked knows are counted. Each block the client owns has to be added
  // exactly once: one left out, or added twice, upsets the comparison in after_first.
  auto add = [&n](const void *p) { n += is_tracked(p) ? 1 : 0; };
  for (const char *text : {s.access_token, s.refresh_token, s.app_key, s.start_path, s.account_id,
                           s.cursor, s.items_json, s.backend->cursor, s.path_root,
                           s.root_namespace_id, s.home_namespace_id, s.link_url,
                           s.link_password, s.link_folder})
    add(text);
  add(s.entries);
  // The digests of the listing's cursors, and the credentials it replaced.
  add(s.seen_cursors);
  add(s.search_items);
  for (int32_t i = 0; i < s.former_count; i++) add(s.former_secrets[i]);
  // The blocks of the table's texts.
  for (const kvdbx_arena_block *b = s.entry_texts.last; b; b = b->prev) add(b);
  // The last stat's texts, which the client keeps for its accessors, each a block of its own.
  for (const kvdbx::EntryField &f : kvdbx::kEntryFields)
    if (f.kind == kvdbx::FieldKind::kText) add(s.stat_result.*f.text);
  // The thumbnails of the entry table.
  add(s.thumbs);
  // Each thumbnail can own three blocks besides the array itself, counted above.
  for (int32_t i = 0; i < s.thumb_count; i++)
    for (const void *block : {static_cast<const void *>(s.thumbs[i].data),
                              static_cast<const void *>(s.thumbs[i].message),
                              static_cast<const void *>(s.thumbs[i].time_taken)})
      add(block);
  // The temporary links it keeps.
  for (int32_t i = 0; i < s.links.count; i++) {
    const kvdbx_kept_link &k = s.links.slots[i];
    for (const char *text : {k.key, k.link, k.id, k.path_lower, k.rev}) add(text);
  }
  return n;
}

namespace {

// The items-document object of one entry matches it member by member, in order.
void check_item(yyjson_val *obj, const kvdbx_entry &e, int32_t index) {
  SCOPED_TRACE("items document, item " + std::to_string(index));
  ASSERT_TRUE(yyjson_is_obj(obj));
  struct Member {
    const char *key;
    const char *text;  // for string members
    int kind;          // 0 string, 1 bool, 2 integer
  };
  // Built in the document's member order. Absent texts are left out rather than expected as null,
  // while folder and size are expected for every entry.
  std::vector<Member> want;
  if (e.name) want.push_back({"name", e.name, 0});
  if (e.locator) want.push_back({"path", e.locator, 0});
  want.push_back({"folder", nullptr, 1});
  want.push_back({"size", nullptr, 2});
  if (e.id) want.push_back({"id", e.id, 0});
  if (e.path_display) want.push_back({"path_display", e.path_display, 0});
  // Fatal, so the loop below does not step past the object's last member.
  ASSERT_EQ(want.size(), yyjson_obj_size(obj));
  yyjson_obj_iter it = yyjson_obj_iter_with(obj);
  for (const Member &m : want) {
    yyjson_val *key = yyjson_obj_iter_next(&it);
    yyjson_val *val = yyjson_obj_iter_get_val(key);
    ASSERT_STREQ(m.key, yyjson_get_str(key));
    if (m.kind == 0) {
      EXPECT_STREQ(m.text, yyjson_get_str(val)) << m.key;
    } else if (m.kind == 1) {
      EXPECT_TRUE(yyjson_is_bool(val));
      EXPECT_EQ(e.is_folder != 0, yyjson_get_bool(val));
    } else {
      EXPECT_TRUE(yyjson_is_int(val));
      // Any negative size is expected as -1.
      EXPECT_EQ(e.size >= 0 ? e.size : -1, yyjson_get_sint(val));
    }
  }
}

}  // namespace

void check_shared_state() {
  const kvdbx_client &s = g_state;
  EXPECT_GE(s.entry_count, 0);
  EXPECT_LE(s.entry_count, s.entry_capacity);
  if (s.entry_capacity == 0) {
    EXPECT_EQ(nullptr, s.entries);
  } else {
    EXPECT_NE(nullptr, s.entries);
  }
  // The second condition keeps the loop off a null table, which the check above has already
  // reported.
  for (int32_t i = 0; i < s.entry_count && s.entries; i++) {
    EXPECT_NE(nullptr, s.entries[i].name) << "entry " << i;
    EXPECT_NE(nullptr, s.entries[i].locator) << "entry " << i;
  }
  EXPECT_TRUE(s.has_more == 0 || s.has_more == 1);
  EXPECT_TRUE(s.items_ready == 0 || s.items_ready == 1);
  if (!s.items_ready) {
    EXPECT_EQ(nullptr, s.items_json);
    EXPECT_EQ(0, s.items_count);
  } else {
    // May be smaller than entry_count: a page that failed halfway can leave entries that the
    // document does not list.
    EXPECT_LE(s.items_count, s.entry_count);
    EXPECT_GE(s.items_count, 0);
  }
  if (s.backend->cursor) {
    // The backend's copy is the cursor of a page that had more to come: a non-empty text,
    // which outlives a failed backend call so that its host can retry.
    EXPECT_NE('\0', s.backend->cursor[0]);
  }
  if (s.has_more) {
    EXPECT_TRUE(s.cursor && *s.cursor);
  }
  EXPECT_TRUE(s.last_code >= KVDBX_OK && s.last_code <= KVDBX_CONFLICT) << s.last_code;
  // The terminator must lie inside the array, or reading the message as a string would run past
  // it.
  EXPECT_NE(nullptr, std::memchr(s.last_message, '\0', sizeof s.last_message));

  // The items document lists exactly the entries that its pages brought.
  const char *doc_text = kvdbx_result_json();
  ASSERT_NE(nullptr, doc_text);
  yyjson_doc *doc = yyjson_read(doc_text, std::strlen(doc_text), 0);
  ASSERT_NE(nullptr, doc) << doc_text;
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *items = yyjson_obj_get(root, "items");
  EXPECT_EQ(1u, yyjson_obj_size(root));
  EXPECT_TRUE(yyjson_is_arr(items));
  size_t want = s.items_ready ? static_cast<size_t>(s.items_count) : 0;
  EXPECT_EQ(want, yyjson_arr_size(items)) << doc_text;
  // The entries are indexed only when the sizes agree. A fatal assertion in check_item ends that
  // item alone, so the document is still freed below.
  if (yyjson_arr_size(items) == want) {
    for (size_t i = 0; i < want; i++)
      check_item(yyjson_arr_get(items, i), s.entries[i], static_cast<int32_t>(i));
  }
  yyjson_doc_free(doc);
}

}  // namespace kvdbx_torture

// ---- Entry point -----------------------------------------------------------------------------

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The result is kept so that the tests decide the exit code, whatever is printed after them.
  int rc = RUN_ALL_TESTS();
  kvdbx_torture::print_figures("Allocation points failed, per operation", 34, "");
  return rc;
}
