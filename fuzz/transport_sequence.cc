// Fuzz target: a transport whose replies come from the input, across the operations a host runs
// in turn: kvdbx_list, kvdbx_list_next until the listing ends (at most 16 pages), kvdbx_stat,
// kvdbx_locator, the backend's list, continued with the cursor it hands out, and last the
// backend's stat and locator. Refresh credentials are set, so that a rejected token is renewed
// and the request sent again.
//
// Input: pieces separated by NUL bytes. The first piece sets the run: up to three decimal
// numbers, the backend list's capacity (1 to 16; default 4), the size of the link buffer (1 to
// 8192; default 256) and flags (1: no refresh credentials; 2: the host's cancel flag is raised;
// 4: no access token). Each further piece is one reply, used in order:
//   a header line "STATUS[LETTERS]" and, after its newline, the body;
//   letters: x the exchange fails (the callback returns -1), e an error text is handed over too,
//            n no body is handed over, c kvdbx_cancel is called from inside the callback,
//            r every "$C" in the body becomes the cursor of the request (as the request wrote
//              it), so that a reply can answer a continuation with its own cursor: a service
//              that loops, whose relatives the fuzzer looks for.
// When the replies run out, every exchange fails. Whatever the replies, no listing may page on
// a cursor it was given before (one that did not advance, or cursors that go round), or say that
// more pages follow without a cursor; and the backend hands out every entry of a page exactly
// once, the rest of a page that does not fit its records on the next calls, without a request.
#include <algorithm>
#include <set>

#include "fuzz_support.h"
#include "kvdbx_backend.h"

namespace {

struct Reply {
  int64_t status = 0;
  bool fail = false;
  bool error = false;
  bool no_body = false;
  bool cancel = false;
  bool echo_cursor = false;
  std::string body;
};

struct Script {
  std::vector<Reply> replies;
  size_t next = 0;
  std::set<void *> live;  // texts handed out and not yet given back
  int exchanges = 0;
};

Script *g_script;

char *hand_out(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  FUZZ_CHECK(copy != nullptr);
  std::memcpy(copy, text.c_str(), text.size() + 1);
  g_script->live.insert(copy);
  return copy;
}

// The body with every "$C" replaced by the request's cursor, as the request body wrote it.
std::string with_cursor_of(const char *request, std::string body) {
  static constexpr char kKey[] = "{\"cursor\":\"";
  std::string cursor;
  if (std::strncmp(request, kKey, sizeof kKey - 1) == 0) {
    cursor = request + sizeof kKey - 1;
    if (cursor.size() >= 2) cursor.resize(cursor.size() - 2);  // the closing quote and brace
  }
  for (size_t at = body.find("$C"); at != std::string::npos; at = body.find("$C", at)) {
    body.replace(at, 2, cursor);
    at += cursor.size();
  }
  return body;
}

int post_cb(void *ctx, const char *url, const char *body, const char *content_type,
            char **response, int64_t *status, char **error) {
  FUZZ_CHECK(ctx == g_script);
  FUZZ_CHECK(url && body && content_type);
  FUZZ_CHECK(*response == nullptr && *status == 0 && *error == nullptr);
  FUZZ_CHECK(std::strncmp(url, "https://api.dropboxapi.com/", 27) == 0);
  g_script->exchanges++;
  if (g_script->next >= g_script->replies.size()) {
    *error = hand_out("fuzz: no more replies");
    return -1;
  }
  const Reply &r = g_script->replies[g_script->next++];
  if (r.cancel) kvdbx_cancel();
  *status = r.status;
  if (!r.no_body) *response = hand_out(r.echo_cursor ? with_cursor_of(body, r.body) : r.body);
  if (r.error) *error = hand_out("fuzz: exchange failed");
  return r.fail ? -1 : 0;
}

int get_cb(void *, const char *, char **, int64_t *, char **) {
  kvdbx_fuzz::check_failed(__FILE__, __LINE__, "the library never sends a GET");
}

void free_cb(void *ctx, void *text) {
  FUZZ_CHECK(ctx == g_script);
  FUZZ_CHECK(text != nullptr);
  FUZZ_CHECK(g_script->live.erase(text) == 1);  // handed out by us, and given back once
  std::free(text);
}

long number(const std::string &text, size_t &pos, long fallback) {
  while (pos < text.size() && (text[pos] < '0' || text[pos] > '9')) pos++;
  if (pos >= text.size()) return fallback;
  long v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && v < 1000000)
    v = v * 10 + (text[pos++] - '0');
  return v;
}

Reply parse_reply(const std::string &piece) {
  Reply r;
  size_t nl = piece.find('\n');
  std::string header = piece.substr(0, nl);
  if (nl != std::string::npos) r.body = piece.substr(nl + 1);
  r.status = std::strtoll(header.c_str(), nullptr, 10);
  for (char c : header) {
    r.fail = r.fail || c == 'x';
    r.error = r.error || c == 'e';
    r.no_body = r.no_body || c == 'n';
    r.cancel = r.cancel || c == 'c';
    r.echo_cursor = r.echo_cursor || c == 'r';
  }
  return r;
}

void check_backend_records(const kvdbx_backend_list_req &req) {
  for (uint64_t j = 0; j < req.count_out; j++) {
    const kvdbx_backend_entry &e = req.entry_array[j];
    FUZZ_CHECK(e.struct_size == KVDBX_BACKEND_ENTRY_SIZE);
    FUZZ_CHECK(e.flags == (KVDBX_BACKEND_FLAGS | (e.id ? KVDBX_BACKEND_FLAG_HAS_ID : 0u)));
    FUZZ_CHECK(e.name && e.locator && e.locator_copy == e.locator);
    FUZZ_CHECK(e.is_folder == 0 || e.is_folder == 1);
    FUZZ_CHECK(e.reserved_a == -1 && e.reserved_b == 0);
    // The texts lie in the entry table; touching them is what the sanitizers watch.
    FUZZ_CHECK(std::strlen(e.name) + std::strlen(e.locator) < SIZE_MAX);
  }
  if (req.has_more_out) {
    FUZZ_CHECK(req.next_cursor_out && req.next_cursor_out == g_state.backend->cursor);
    FUZZ_CHECK(*req.next_cursor_out != '\0');  // "more" with "" would mean "start over"
  } else {
    FUZZ_CHECK(req.next_cursor_out == nullptr);
  }
}

// The flat listing's paging state: more pages only with a cursor to ask for them.
void check_paging() {
  if (kvdbx_has_more()) FUZZ_CHECK(g_state.cursor && *g_state.cursor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kvdbx_fuzz::reset_client();
  std::vector<std::string> pieces = kvdbx_fuzz::split_at_nul(data, size, 64);
  size_t pos = 0;
  // Values out of range wrap around into it: 0 is 1, 17 is 1 again.
  auto in_range = [](long v, long top) { return v >= 1 ? 1 + (v - 1) % top : 1; };
  long capacity = in_range(number(pieces[0], pos, 4), 16);
  long buf_size = in_range(number(pieces[0], pos, 256), 8192);
  long flags = number(pieces[0], pos, 0);

  Script script;
  for (size_t i = 1; i < pieces.size(); i++) script.replies.push_back(parse_reply(pieces[i]));
  g_script = &script;
  kelvaron_io io{&script, get_cb, post_cb, free_cb};
  kvdbx_set_io(&io);
  if (!(flags & 4)) kvdbx_set_token("sl.u.fuzz-access-token");
  if (!(flags & 1)) kvdbx_set_refresh("fuzz-refresh-token", "fuzz-app-key");

  // A listing, page by page.
  int rc = kvdbx_list("/Music");
  FUZZ_CHECK(kvdbx_fuzz::is_flat_result(rc));
  check_paging();
  // The cursors this listing was given: none may come again while it pages.
  std::set<std::string> given;
  if (rc == 0 && kvdbx_has_more()) given.insert(g_state.cursor);
  for (int page = 0; rc == 0 && page < 16; page++) {
    std::string sent = g_state.cursor ? g_state.cursor : "";
    int next = kvdbx_list_next();
    FUZZ_CHECK(next == 1 || kvdbx_fuzz::is_flat_result(next));
    check_paging();
    // A page that says more follow moved the cursor on, to one it was not given before.
    if (next == 1) {
      FUZZ_CHECK(sent != g_state.cursor);
      FUZZ_CHECK(given.insert(g_state.cursor).second);
    }
    if (next <= 0) break;
  }
  kvdbx_fuzz::check_items_document();
  kvdbx_fuzz::check_accessors();

  // Lookup and link; neither touches the listing.
  int count = kvdbx_count();
  int64_t item_size = -7;
  int is_folder = -7;
  char *id = static_cast<char *>(std::malloc(16));
  char *display = static_cast<char *>(std::malloc(300));
  FUZZ_CHECK(id && display);
  rc = kvdbx_stat("Music/song.mp3", &item_size, &is_folder, id, 16, display, 300);
  FUZZ_CHECK(kvdbx_fuzz::is_flat_result(rc));
  if (rc == 0) {
    FUZZ_CHECK(is_folder == 0 || is_folder == 1);
    FUZZ_CHECK(std::strlen(id) < 16 && std::strlen(display) < 300);
  } else {
    FUZZ_CHECK(item_size == -7 && is_folder == -7);
  }
  std::free(id);
  std::free(display);
  char *link = static_cast<char *>(std::malloc(static_cast<size_t>(buf_size)));
  FUZZ_CHECK(link != nullptr);
  rc = kvdbx_locator("id:a4ayc_80_OEAAAAAAAAAYa", link, static_cast<uint64_t>(buf_size));
  FUZZ_CHECK(kvdbx_fuzz::is_flat_result(rc));
  FUZZ_CHECK(std::strlen(link) < static_cast<size_t>(buf_size));
  if (rc != 0) FUZZ_CHECK(link[0] == '\0');
  std::free(link);
  FUZZ_CHECK(kvdbx_count() == count);

  // The backend's list, continued with the cursor it hands out (the host passes back the very
  // text it was given).
  const kvdbx_backend_table *be = kvdbx_backend();
  std::vector<kvdbx_backend_entry> records(static_cast<size_t>(capacity));
  int32_t cancel = (flags & 2) ? 1 : 0;
  kvdbx_backend_list_req req{};
  req.entry_array = records.data();
  req.capacity = static_cast<uint64_t>(capacity);
  req.cancel_flag = &cancel;
  // The model of the backend's paging: where in the table the next call starts (0 when it
  // asks the service), every cursor handed out (none twice), and the service's cursors given
  // to the listing (none may come again).
  std::set<std::string> handed_out;
  std::set<std::string> service_cursors;
  uint64_t start = 0;
  for (int round = 0; round < 24; round++) {
    const int exchanges_before = script.exchanges;
    const auto before = static_cast<uint64_t>(kvdbx_count());
    // Entries of the last page are left: the call hands them out without asking.
    const bool rest_expected = start > 0 && start < before;
    int32_t st = be->list(nullptr, "/Music", &req);
    FUZZ_CHECK(st == KVDBX_BE_OK || st == KVDBX_BE_NOT_FOUND || st == KVDBX_BE_AUTH ||
               st == KVDBX_BE_FAILED || st == KVDBX_BE_CANCELLED);
    if (st != KVDBX_BE_OK) break;
    // The rest of a page goes out without a request; anything else asks the service.
    const bool asked = script.exchanges != exchanges_before;
    FUZZ_CHECK(asked != rest_expected);
    if (asked) start = 0;
    const auto listed = static_cast<uint64_t>(kvdbx_count());
    FUZZ_CHECK(start <= listed);
    FUZZ_CHECK(req.count_out <= req.capacity);
    FUZZ_CHECK(req.count_out == std::min<uint64_t>(req.capacity, listed - start));
    check_backend_records(req);
    // Each record is the table's next entry: none is skipped, none handed out twice.
    for (uint64_t j = 0; j < req.count_out; j++)
      FUZZ_CHECK(req.entry_array[j].name == g_state.entries[start + j].name);
    start += req.count_out;
    // Entries left on the page are always announced.
    if (start < listed) FUZZ_CHECK(req.has_more_out == 1);
    if (!req.has_more_out) break;
    FUZZ_CHECK(handed_out.insert(req.next_cursor_out).second);
    if (start == listed) {
      FUZZ_CHECK(g_state.cursor && std::strcmp(g_state.cursor, req.next_cursor_out) == 0);
      if (asked) FUZZ_CHECK(service_cursors.insert(req.next_cursor_out).second);
    }
    req.cursor_in = req.next_cursor_out;
  }
  kvdbx_fuzz::check_items_document();

  // The backend's stat writes into its own static buffers.
  kvdbx_backend_entry rec;
  std::memset(&rec, 0x5a, sizeof rec);
  int32_t st = be->stat(nullptr, "Music/song.mp3", &rec);
  FUZZ_CHECK(st == KVDBX_BE_OK || st == KVDBX_BE_NOT_FOUND || st == KVDBX_BE_FAILED);
  if (st == KVDBX_BE_OK) {
    FUZZ_CHECK(rec.struct_size == KVDBX_BACKEND_ENTRY_SIZE);
    FUZZ_CHECK(rec.name && rec.locator && rec.locator_copy == rec.locator);
    FUZZ_CHECK(rec.reserved_a == -1 && rec.reserved_b == 0);
    FUZZ_CHECK(std::strlen(rec.name) < 512 && std::strlen(rec.locator) < 1024);
    if (rec.id) {
      FUZZ_CHECK(rec.flags == (KVDBX_BACKEND_FLAGS | KVDBX_BACKEND_FLAG_HAS_ID));
      FUZZ_CHECK(std::strncmp(rec.locator, "id:", 3) == 0 && std::strlen(rec.id) < 256);
    } else {
      FUZZ_CHECK(rec.flags == KVDBX_BACKEND_FLAGS);
      FUZZ_CHECK(std::strcmp(rec.locator, "Music/song.mp3") == 0);
    }
  }
  char small_link[24];
  st = be->locator(nullptr, "/Music/song.mp3", small_link, sizeof small_link);
  FUZZ_CHECK(st == KVDBX_BE_OK || st == KVDBX_BE_NOT_FOUND || st == KVDBX_BE_AUTH ||
             st == KVDBX_BE_FAILED);
  FUZZ_CHECK(std::strlen(small_link) < sizeof small_link);

  be->close(nullptr);
  FUZZ_CHECK(kvdbx_count() == 0);
  kvdbx_set_io(nullptr);
  FUZZ_CHECK(script.live.empty());
  g_script = nullptr;
  kvdbx_fuzz::reset_client();
  return 0;
}
