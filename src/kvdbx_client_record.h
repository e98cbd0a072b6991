// The client's record and the records it holds (entries, kept links, thumbnails, the backend's
// part), the default client, and the record's lifetime. Nothing here is exported.
//
// The rule of the internal functions: 0 (or a pointer) on success; -1 after recording a code and
// a message with kvdbx_set_err. Each declaration says where it departs from that: a null result
// that records nothing, a result such as kOpNoPath that leaves the recording to the caller.
#ifndef KVDBX_CLIENT_RECORD_H
#define KVDBX_CLIENT_RECORD_H

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "kvdbx.h"
#include "kvdbx_arena.h"

// One decoded file or folder; absent texts are null. An entry of the table has its texts in the
// table's arena; any other (a stat's) owns them, each a heap block of its own.
struct kvdbx_entry {
  char *name;          // never null in a decoded entry
  char *locator;       // never null in a decoded entry: "id:..." or a path
  char *path_display;  // may be null
  char *id;            // may be null; exactly as the service sent it
  int32_t is_folder;
  int64_t size;  // -1: a folder, or no integer size in the reply
  int64_t reserved;
  // What tells a host whether an item changed and whether its bytes are what the service holds:
  // the service's texts as it sent them, null when absent or not of the service's documented
  // form. Neither the items document nor the backend record carries them.
  char *rev = nullptr;
  char *content_hash = nullptr;
  char *client_modified = nullptr;
  char *server_modified = nullptr;
  int32_t is_downloadable = 1;  // 0 only when the service says false
  int32_t is_deleted = 0;       // 1: a deleted entry, kept by a listing that asked for them
  // What only the entries of a listing of what others shared carry: the web preview's URL, the
  // first owner's display name and the user's access type (".tag" of "access_type").
  char *preview_url = nullptr;
  char *owner = nullptr;
  char *access_type = nullptr;
};

// What a listing's pages are, which tells the page decoder how to read them and the next page
// where to continue.
enum class kvdbx_page_kind : int32_t {
  kFolder = 0,        // files/list_folder (a shared link's folder too)
  kSearch = 1,        // files/search_v2: the "matches" hold the metadata
  kSharedFiles = 2,   // sharing/list_received_files
  kSharedFolders = 3  // sharing/list_folders
};

// What the storage-backend face keeps between its calls: the cursor it handed to its host and
// the texts of its last stat record. Only the default client has one, since the backend table
// runs on it alone.
struct kvdbx_backend_part {
  // The cursor handed to the backend host with its last successful page. Writes the backend's
  // list; freed by the backend's list and by kvdbx_clear_entries, as the listing it belongs to.
  char *cursor;
  // The texts the last stat record points to; the next stat overwrites them.
  char name_buf[512];
  char locator_buf[1024];
  char id_buf[256];
  // The rest of a page that did not fit the host's records. While rest_pending is 1, entries
  // rest_from and after of the entry table are still to be handed out, to a host that passes
  // `cursor` (then a text of the backend's own making, not the service's) back as its
  // cursor_in. Writes the backend's list; lowered by kvdbx_clear_entries and by every page
  // decode, since the entries it counts belong to the table as that list left it.
  int32_t rest_pending;
  int32_t rest_from;
  // Numbers the texts of rest cursors, so that no two handed out are the same text.
  uint64_t rest_serial;
};

// How many replaced credentials a client remembers. A refresh replaces a short-lived access
// token every few hours; the 16 most recent cover days of refreshes, and the tokens replaced
// before them have long expired.
inline constexpr int kMaxFormerSecrets = 16;

// One temporary link a client keeps: the normalized path or locator it was asked for, the link,
// and what the reply's metadata said of the file (each may be null), so that news of the file
// (another rev, its deletion) drops it. Owned texts; the link is wiped when let go of.
struct kvdbx_kept_link {
  char *key;
  char *link;
  char *id;
  char *path_lower;
  char *rev;
  int64_t got_at;  // the link clock's seconds when the service gave it
  uint64_t used;   // the cache's use counter at its last use: the least recently used goes
};

// How many links a client keeps: a player's queue, a screen of tiles. Small enough that each
// lookup may walk them all.
inline constexpr int kKeptLinkSlots = 32;

// The seconds of a clock that runs while the device sleeps, as a link's lifetime does.
using kvdbx_link_clock = int64_t (*)();

// A client's kept links. Writes and frees kvdbx_op_link, kvdbx_links_* and kvdbx_client_clear.
struct kvdbx_link_cache {
  kvdbx_kept_link slots[kKeptLinkSlots];
  int32_t count;
  int32_t off;         // 1: kvdbx_client_keep_links(c, 0); nothing is kept
  uint64_t use_serial;
  // Digest of the credential that says whose files the links open (the refresh token, else the
  // access token) when the first kept link was taken; other credentials drop them all.
  uint64_t account;
  // Null: the library's clock (kvdbx_links_now). Tests put one of their own here.
  kvdbx_link_clock clock;
};

// One path's outcome of kvdbx_client_thumbnails: the image's bytes, or the failure of that path
// alone; and the photo's or video's media info when the service gave it. Owned blocks.
struct kvdbx_thumbnail {
  uint8_t *data;       // null for a failed path
  uint64_t size;
  int32_t code;        // 0, or the KVDBX_* code of this path's failure
  char *message;       // null for a success: "path/not_found", "unsupported_image", ...
  int64_t width;       // -1 when not given
  int64_t height;
  int64_t duration_ms;
  char *time_taken;    // null when not given in the service's form
};

// A client: everything one caller's requests read and write. The flat API and the two tables
// run on the default client (kvdbx_default_client()); kvdbx_client_new() makes more. A client
// is used by one thread at a time; only cancel_requested may be touched by another thread
// meanwhile.
// "Writes" names who stores a field, "frees" who releases an owned text (each writer frees the
// old value first).
struct kvdbx_client {
  // Transport: writes kvdbx_client_set_io. Requests copy it for their exchange.
  kelvaron_io io = {};
  int32_t io_installed = {};
  // The transport with headers and bytes: writes kvdbx_client_set_transport. At most one of
  // io_installed and transport_installed is set: the last record installed carries requests.
  kvdbx_transport transport = {};
  int32_t transport_installed = {};
  // The whole seconds of the last reply's "Retry-After" header (0 to 86400), -1 when it had
  // none (always with a kelvaron_io). Writes every exchange; read by the status mapping.
  int32_t header_retry_after = -1;
  // Credentials and settings, owned texts or null. Writes the setters and the settings loader
  // (settings); the refresh replaces access_token. Nothing else frees them.
  char *access_token = {};
  char *refresh_token = {};
  char *app_key = {};
  char *start_path = {};  // the settings' "Path": the handler's default folder
  char *account_id = {};  // the settings' "ID": stored, read by nothing
  // The access token's lifetime in seconds as the last token reply (or the settings' document)
  // gave it, "expires_in"; -1 when none did. Writes the token replies (token) and the loader.
  int64_t expires_in = -1;
  // Counts the times the library itself replaced a credential (a refresh, a login's exchange, a
  // revocation), so that a host knows when to store them again. Writes the token replies
  // (token) and the revocation (auth) only.
  uint32_t credentials_serial = {};
  // The entry table. Writes the page decoder (parse); frees kvdbx_clear_entries.
  kvdbx_entry *entries = {};
  int32_t entry_count = {};
  int32_t entry_capacity = {};
  // The texts of the table's entries, all of them: no entry of the table owns a heap block of
  // its own. Writes the page decoder; frees kvdbx_clear_entries, in one call.
  kvdbx_text_arena entry_texts = {};
  // Paging state of the last decoded page. Writes the page decoder; frees kvdbx_clear_entries.
  char *cursor = {};
  int32_t has_more = {};  // 1 only with a non-empty cursor
  // Whether the pages of the current listing keep deleted entries (marked) instead of passing
  // over them. Writes the start of a listing (ops); read by the page decoder.
  int32_t keep_deleted = {};
  // Whether each further page of the current listing replaces the table instead of being
  // appended (KVDBX_LIST_PAGES). Writes the start of a listing (ops, search); read by the page
  // decoder.
  int32_t listing_pages = {};
  // The texts of the last stat (of any face) that no face's outputs carry, and its name.
  // Writes and frees kvdbx_op_stat (ops) and kvdbx_client_clear.
  kvdbx_entry stat_result = {};
  // Raised by kvdbx_client_cancel, from any thread or a signal handler; lowered by a listing's
  // start; read before each continuation of the listing (ops). The one field another thread
  // may touch.
  std::atomic<int32_t> cancel_requested = {};
  // The last recorded error. Writes kvdbx_set_err only; never reset.
  int32_t last_code = {};
  // The low 32 bits of the last exchange's status. Writes the POSTs (http).
  int32_t last_http_status = {};
  // Seconds the service asked to wait. Writes the status mapping, at every mapping.
  int32_t retry_after_s = {};
  char last_message[512] = {};
  // The items document, written when first asked for (items); frees kvdbx_items_clear.
  char *items_json = {};
  // The items document is written lazily: items_ready is 1 after a successful page decode, and
  // the document then lists the first items_count entries of the table. Writes the decoder;
  // reset by kvdbx_items_clear.
  int32_t items_count = {};
  int32_t items_ready = {};
  // The "error_summary" of the service reply whose status was mapped to the last recorded
  // error; emptied by every recorded error, kept only by the status mapping, never a text that
  // may hold a credential.
  char last_summary[256] = {};
  // The path root: a compact JSON object sent as "Dropbox-API-Path-Root" with every request to
  // the api and content hosts, or null (the user's home). Writes kvdbx_client_set_path_root
  // and kvdbx_client_use_team_space (spaces); frees kvdbx_client_clear.
  char *path_root = {};
  // The account's namespace ids as its last root_info gave them, or null. Writes
  // kvdbx_client_use_team_space; frees kvdbx_client_clear.
  char *root_namespace_id = {};
  char *home_namespace_id = {};
  // The kind of the current listing's pages, and whether the shared folders follow the shared
  // files once their pages end. Writes the start of a listing; read by the page decoder and
  // kvdbx_op_list_next.
  kvdbx_page_kind page_kind = kvdbx_page_kind::kFolder;
  int32_t shared_folders_pending = {};
  // The shared link that listings, stats and downloads address paths inside, and its password
  // (a credential: wiped when let go), or null. Writes kvdbx_client_set_shared_link; frees
  // kvdbx_client_clear.
  char *link_url = {};
  char *link_password = {};
  // The folder inside the link that the current listing lists (normalized), from which its
  // entries' locators are made: the service gives them no path; null for every other listing.
  // Writes the start of every listing (kvdbx_start_pages); frees kvdbx_client_clear.
  char *link_folder = {};
  // The backend face's part: set on the default client only, null on every other.
  kvdbx_backend_part *backend = nullptr;
  // The temporary links handed out lately, handed out again while they live (links).
  kvdbx_link_cache links = {};
  // The outcomes of the last kvdbx_client_thumbnails, thumbnail i of entry i of the table.
  // Writes and frees the thumbnails (thumbnails) and kvdbx_client_clear.
  kvdbx_thumbnail *thumbs = {};
  int32_t thumb_count = {};
  int32_t thumb_capacity = {};

  // ---- What a hostile service or a careless host must not get through ----------------------
  // Credentials the client held before its current ones (an access token that a refresh or a
  // setter replaced, a refresh token set over), so that no echo of one passes into a message or
  // summary. Owned texts, oldest first; when full the oldest is dropped. Writes
  // kvdbx_retire_secret; frees kvdbx_client_clear.
  char *former_secrets[kMaxFormerSecrets] = {};
  int32_t former_count = {};
  // The cursors this listing has been given, as digests (kvdbx_cursor_digest) in an
  // open-addressing hash set of seen_capacity slots (a power of two; 0 marks a free slot),
  // at most half full. Reset by the first page of a listing; written by the page decoder and
  // the backend's list; freed by kvdbx_client_clear and the backend's close.
  uint64_t *seen_cursors = {};
  int32_t seen_count = {};
  int32_t seen_capacity = {};
  // The digests of the items the search has listed (ids, else locators), a set as
  // seen_cursors is. Written by the page decoder; freed by kvdbx_clear_entries.
  uint64_t *search_items = {};
  int32_t search_item_count = {};
  int32_t search_item_capacity = {};
  // 1 when retry_after_s is the wait the service's 429 asked for, 0 when it is the library's
  // fallback (or no 429). Writes the status mapping, at every mapping.
  int32_t retry_after_given = {};
  // The class of the last recorded error (KVDBX_FAILURE_*). Writes kvdbx_set_err (the code's
  // class) and the POSTs (the transport's own word on a failed exchange).
  int32_t failure_class = {};
  // The kind of write refusal (KVDBX_WRITE_*) of the last recorded error. Lowered by
  // kvdbx_set_err; raised by kvdbx_map_write_refusal after it records the refusal.
  int32_t write_failure = {};
  // What the service's reply named of the last recorded error (KVDBX_REASON_*), from the
  // ".tag" chain of its "error". Lowered by kvdbx_set_err; raised by the status mapping after it
  // records the failure.
  int32_t failure_reason = {};

  kvdbx_client() = default;
  // The default client, constant-initialized with its backend part.
  explicit constexpr kvdbx_client(kvdbx_backend_part *part) : backend(part) {}
  kvdbx_client(const kvdbx_client &) = delete;
  kvdbx_client &operator=(const kvdbx_client &) = delete;
};

// A cancel may come from a signal handler: the flag's operations must not take a lock.
static_assert(std::atomic<int32_t>::is_always_lock_free);

// The default client's record, on which the flat API and the tables run. The library reaches it only
// through kvdbx_default_client(); tests and fuzz targets name it directly.
extern kvdbx_client g_default_client;

#ifndef KVDBX_BUILDING
// Tests, fuzz targets and benchmarks reach the default client under this short name; the
// library's own units pass the client they work on.
inline kvdbx_client &g_state = g_default_client;
#endif

// ---- Lifetime (client_record) ---------------------------------------------------------------

// Releases everything the client owns and zeroes it, as a new client has it; the default
// client keeps its backend part (emptied).
void kvdbx_client_clear(kvdbx_client *c);
// kvdbx_client_clear of the default client, as a freshly loaded library has it (the fixture
// instances are separate). For the tests and fuzz targets; no operation calls it.
void kvdbx_reset_state();

#endif  // KVDBX_CLIENT_RECORD_H
