// Internal declarations shared by the library's source units. Nothing here is exported.
//
// The rule of the internal functions: 0 (or a pointer) on success; -1 after recording a code and
// a message with kvdbx_set_err. Each declaration says where it departs from that: a null result
// that records nothing, a result such as kOpNoPath that leaves the recording to the caller.
#ifndef KVDBX_INTERNAL_H
#define KVDBX_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  // (core); the refresh replaces access_token. Nothing else frees them.
  char *access_token = {};
  char *refresh_token = {};
  char *app_key = {};
  char *start_path = {};  // the settings' "Path": the handler's default folder
  char *account_id = {};  // the settings' "ID": stored, read by nothing
  // The access token's lifetime in seconds as the last token reply (or the settings' document)
  // gave it, "expires_in"; -1 when none did. Writes the token replies (auth) and the loader.
  int64_t expires_in = -1;
  // Counts the times the library itself replaced a credential (a refresh, a login's exchange, a
  // revocation), so that a host knows when to store them again. Writes auth only.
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
  // The low 32 bits of the last exchange's status. Writes the POSTs (core).
  int32_t last_http_status = {};
  // Seconds the service asked to wait. Writes the status mapping, at every mapping.
  int32_t retry_after_s = {};
  char last_message[512] = {};
  // The items document, written when first asked for (parse); frees kvdbx_items_clear.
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

// ---- Errors and memory (core) ---------------------------------------------------------------

// Records a code and a printf-style message (cut to 511 bytes) in the client; a null format
// records "".
void kvdbx_set_err(kvdbx_client *c, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Records a code with a text from outside the library (a transport's error text), which is
// withheld (a fixed text recorded instead) when it may hold a credential of the client's.
void kvdbx_set_err_text(kvdbx_client *c, int code, const char *text);
// Whether a text (at most 511 bytes are read) may hold a form of a credential that the client
// holds or held: the text raw, percent-decoded ('+' as space) once or twice, compared without
// regard to ASCII case, holding kSecretFragment consecutive characters of one (the whole of one
// that is shorter, as a word of its own), or the prefix of short-lived access tokens.
bool kvdbx_may_hold_secret(const kvdbx_client *c, std::string_view text);
// A run this long of a credential's characters counts as the credential.
inline constexpr size_t kSecretFragment = 16;
// Takes over a credential text that the client no longer uses, to be kept out of messages
// and summaries; null and "" are ignored, and a text the client holds or remembers is freed.
void kvdbx_retire_secret(kvdbx_client *c, char *old);
// Releases the remembered credentials of the client.
void kvdbx_forget_former_secrets(kvdbx_client *c);
// The recorded code after a failure, KVDBX_TRANSPORT when the failure recorded none.
int kvdbx_failure_code(const kvdbx_client *c);
// A heap copy; null for null or when memory runs out (nothing recorded).
char *kvdbx_strdup(const char *text);
// Empties the entry table, the paging state, the items document and the backend's cursor.
void kvdbx_clear_entries(kvdbx_client *c);
// Releases the texts of an entry whose texts are heap blocks of their own (not one of the
// table's, whose texts lie in its arena) and nulls them.
void kvdbx_free_entry(kvdbx_entry *entry);
// Keeps the texts of a stat's entry that no face's outputs carry, for the stat accessors; the
// entry gives them up. False when memory runs out (nothing recorded).
bool kvdbx_keep_stat_result(kvdbx_client *c, kvdbx_entry *entry);
// Releases everything the client owns and zeroes it, as a new client has it; the default
// client keeps its backend part (emptied).
void kvdbx_client_clear(kvdbx_client *c);
// kvdbx_client_clear of the default client, as a freshly loaded library has it (the fixture
// instances are separate). For the tests and fuzz targets; no operation calls it.
void kvdbx_reset_state();

// ---- Transport and authorized requests (core) -----------------------------------------------

// The service's origin; the token endpoint is on the same origin.
inline constexpr const char kApiOrigin[] = "https://api.dropboxapi.com";
// The content host, of the requests whose replies carry files' bytes (thumbnails).
inline constexpr const char kContentOrigin[] = "https://content.dropboxapi.com";

// The longest access token that fits the request's authorization value ("Bearer " + token).
inline constexpr size_t kMaxTokenLength = 8192 - sizeof("Bearer ");

// 0 when a transport with a post callback is installed; else -1 with "no kelvaron_io installed".
int kvdbx_ensure_io(kvdbx_client *c);
// Percent-encoded copy; null for null or when memory runs out (nothing recorded).
char *pct_encode(const char *text);
// The length of the percent-encoded text, without its NUL; 0 for null.
size_t kvdbx_encoded_length(const char *text);
// The full URL of an authorized request with the client's token; null for null or when memory
// runs out (nothing recorded).
// origin: the host the path is on, kApiOrigin unless said (kContentOrigin).
char *kvdbx_auth_url(const kvdbx_client *c, const char *path, const char *origin = kApiOrigin);
// Authorized JSON POST; on 0 *reply holds a heap text the caller frees; on -1 it is null.
int kvdbx_http_post_json(kvdbx_client *c, const char *path, const char *body, char **reply,
                         int64_t *status, const char *origin = kApiOrigin);
// Form POST without authorization to a complete URL; as kvdbx_http_post_json.
int kvdbx_http_post_form(kvdbx_client *c, const char *url, const char *body, char **reply,
                         int64_t *status);
// JSON POST without authorization to a complete URL (the notify host takes none); as
// kvdbx_http_post_json.
int kvdbx_http_post_json_unauthorized(kvdbx_client *c, const char *url, const char *body,
                                      char **reply, int64_t *status);

// ---- The transport with headers and bytes (exchange) ----------------------------------------

// One request as the library sends it through a kvdbx_transport.
struct kvdbx_outgoing {
  const char *url;           // complete, without a credential
  bool authorized = false;   // "Authorization: Bearer <token>" added
  const char *content_type = nullptr;  // sent as Content-Type when set
  const void *body = nullptr;
  size_t body_size = 0;
  const kvdbx_header *extra = nullptr;  // a route's own headers
  size_t extra_count = 0;
  // Streaming: when write is set, decide(write_ctx, status, kept header value or null) is called
  // once with the reply's status before its first piece (or after the exchange when none came):
  // kDeliver sends the pieces to write, kCollect keeps them as the reply's text (an error
  // reply), kStop ends the exchange (a reply that must not be written).
  int (*write)(void *ctx, const void *data, size_t size) = nullptr;
  void *write_ctx = nullptr;
  int (*decide)(void *ctx, int32_t status, const char *kept) = nullptr;
  const char *keep_header = nullptr;  // a reply header whose value is kept
  // To the api or content host: the client's path root goes with it as a header.
  bool to_service = false;
};
inline constexpr int kDeliver = 1, kCollect = 0, kStop = -1;

// What the library keeps of a reply.
struct kvdbx_incoming {
  int64_t status = 0;
  char *text = nullptr;   // the body (or the collected pieces) with a NUL after it; owned
  size_t size = 0;
  char *kept = nullptr;   // the value of keep_header, or null; owned
  bool decided = false;   // decide was called
  int verdict = kCollect; // what it answered
  bool write_refused = false;  // the host's write returned non-zero
  ~kvdbx_incoming() {
    std::free(text);
    std::free(kept);
  }
};

// One exchange through the client's kvdbx_transport (installed: the caller checked). Stores the
// status (also of a failed exchange) and the Retry-After header, releases the response once.
// 0 with *in filled; -1 with the failure recorded: the transport's text, "oom", or nothing when
// decide stopped the exchange or the host's write refused a piece (the caller records those).
int kvdbx_exchange(kvdbx_client *c, const kvdbx_outgoing &out, kvdbx_incoming *in);
// Records a failed exchange: the transport's text without its class tag (or "transport
// failure"), and the class.
void kvdbx_record_exchange_failure(kvdbx_client *c, const char *err);
// The Dropbox-API-Arg of a download, {"path":"..."} in printable ASCII with every other
// character as a \uXXXX escape; null for a path that is not UTF-8 (*invalid set) or when
// memory runs out.
char *kvdbx_download_arg(const char *path, bool *invalid);
// A header's JSON object of `count` text members (keys as they are, values escaped), in
// printable ASCII; null for a value that is not UTF-8 (*invalid set) or when memory runs out.
char *kvdbx_ascii_json_object(const char *const *keys, const char *const *values, size_t count,
                              bool *invalid);
// 0 when a kvdbx_transport is installed; else -KVDBX_UNSUPPORTED with `message` recorded when
// only a kelvaron_io is (it cannot carry bytes), or -KVDBX_BAD_CONFIG when none is.
int kvdbx_need_transport(kvdbx_client *c, const char *message);
// The value of a header, its name compared without regard to ASCII case; null when absent.
const char *kvdbx_find_header(const kvdbx_header *headers, size_t count, const char *name);
// The whole seconds of a Retry-After value (digits only, 0 to 86400), or -1.
int32_t kvdbx_retry_after_value(const char *value);

// ---- Spaces: path roots, what others shared, shared links (spaces) ---------------------------

// 0 when a request to the api or content host may go: refused with KVDBX_UNSUPPORTED ("a path
// root needs a kvdbx_transport") when a path root is set and only a kelvaron_io is installed,
// which cannot carry its header.
int kvdbx_path_root_carried(kvdbx_client *c);
struct yyjson_val;
// Records the service's path-root refusal (a 422) with the code given: what happened and, for
// an invalid root, the root namespace id the account has now. root is the reply's object or null.
void kvdbx_record_path_root_error(kvdbx_client *c, int code, yyjson_val *root);
// Decodes one entry of a shared listing's page, each text a heap block of its own (the page
// decoder moves the entry into the table's arena): 0, or -1 when memory ran out.
int kvdbx_fill_shared(yyjson_val *value, kvdbx_entry *entry, bool folder);
// A link listing's entry gets its locator (and display path, when it has none) inside the link:
// the listed folder and its name. The entry's texts are heap blocks of its own, which this
// replaces (never texts of the arena). False when memory runs out.
bool kvdbx_link_locate(const kvdbx_client *c, kvdbx_entry *entry);
// What the pages of a listing that starts now are: its kind, and the link's folder (owned, or
// null) whose entries they list.
void kvdbx_start_pages(kvdbx_client *c, kvdbx_page_kind kind, char *link_folder);
// The first page of what others shared of one kind, into a fresh table (append 0) or appended.
int kvdbx_op_shared_first(kvdbx_client *c, kvdbx_page_kind kind, int append);
// The continuation of a sharing listing after a non-empty cursor.
int kvdbx_rpc_shared_continue(kvdbx_client *c, kvdbx_page_kind kind, const char *cursor, char **reply,
                              int64_t *status);
// Starts a listing of what others shared (KVDBX_SHARED_* flags; both: the files, then the
// folders), as kvdbx_op_listing_begin starts a folder's. Records "ok" on success.
int kvdbx_op_shared_begin(kvdbx_client *c, uint32_t what);
// The listing of the shared link's folder: the first page, into a fresh table.
int kvdbx_op_link_list_first(kvdbx_client *c, const char *norm_path, int limit, uint32_t flags);
// The metadata of a path inside the shared link ("/" or "" its root).
int kvdbx_rpc_link_metadata(kvdbx_client *c, const char *norm_path, char **reply,
                            int64_t *status);
// The Dropbox-API-Arg of a shared link's file: {"url":..,"path":..,"link_password":..} in
// printable ASCII; null for text that is not UTF-8 (*invalid set) or when memory runs out. It
// holds the password: the caller wipes it.
char *kvdbx_link_file_arg(const kvdbx_client *c, const char *norm_path, bool *invalid);

// ---- Writing (write, upload) ----------------------------------------------------------------

// After a failed request was mapped: a 409 (or 429) reply whose error names a write refusal is
// recorded again as that refusal (KVDBX_CONFLICT, KVDBX_RATE_LIMITED with its wait, or
// KVDBX_BAD_REQUEST), with its kind and the service's summary. Any other failure stays as it was.
void kvdbx_map_write_refusal(kvdbx_client *c, int64_t status, const char *reply);
// Takes a write's result metadata into the stat result (folder: the metadata carries no ".tag"
// and is a folder's), and tells the kept links of it (gone: the item is no longer where it was,
// deleted or moved, so that a link kept for it goes whatever its rev). -1 with KVDBX_PROTOCOL or
// KVDBX_OOM recorded.
int kvdbx_keep_write_result(kvdbx_client *c, struct yyjson_val *meta, bool folder,
                            bool gone = false);
// Empties the stat result.
void kvdbx_stat_result_clear(kvdbx_client *c);
// A Dropbox-API-Arg value: the JSON text with every byte outside printable ASCII written as a
// \uXXXX escape; takes the text (freed). Null when memory runs out.
char *kvdbx_ascii_arg(char *json);

// ---- Credentials and settings (core) --------------------------------------------------------

// Loads a settings document; 0, or -1 with code 12 recorded.
int kvdbx_load_settings(kvdbx_client *c, const char *text, int require_token);
// The settings' "Path", or "" when it has none.
const char *kvdbx_start_path(const kvdbx_client *c);

// ---- Status mapping, refresh and retry (core) -----------------------------------------------

// The code of an HTTP status and reply (0 to 6); records every non-zero code, nothing for 0.
int kvdbx_map_http(kvdbx_client *c, int64_t status, const char *reply);
// kvdbx_map_http, telling also whether a renewed access token may turn the failure into a
// success.
int kvdbx_map_reply(kvdbx_client *c, int64_t status, const char *reply, bool *renew);
// 0 when a new access token is stored; -1 otherwise, recording nothing when no refresh could be
// attempted (absent or empty credentials, or a form body that would not fit).
int kvdbx_try_refresh(kvdbx_client *c);
// The refresh form: kRefreshFormStart, the percent-encoded refresh token, kRefreshFormKey and
// the percent-encoded app key, of at most kMaxRefreshForm bytes.
inline constexpr char kRefreshFormStart[] = "grant_type=refresh_token&refresh_token=";
inline constexpr char kRefreshFormKey[] = "&client_id=";
inline constexpr size_t kMaxRefreshForm = 4095;
// Whether a refresh form of this refresh token and app key fits kMaxRefreshForm.
bool kvdbx_refresh_form_fits(const char *refresh_token, const char *app_key);
// Posts, maps, and on a rejected token refreshes once and posts again. On -1 *reply is null or
// the last reply's text; the caller frees it either way.
int rpc_with_refresh(kvdbx_client *c, const char *path, const char *body, char **reply,
                     int64_t *status, const char *origin = kApiOrigin);

// Keeps a service's text as the last summary (after the error it explains was recorded), cut to
// the summary's buffer on a UTF-8 boundary; a text that may hold a credential is not kept.
void kvdbx_keep_summary(kvdbx_client *c, const char *summary);

// ---- Logins (auth) --------------------------------------------------------------------------

// The request a token-endpoint reply answers, which words its errors.
enum class TokenGrant { kRefresh, kLogin };
// Posts a form to the token endpoint and takes its reply: 0 with the new access token stored
// (and the refresh token and lifetime the reply gives; for a login also the app key); -1 with
// the service's failure recorded: 429 and 5xx as the service's (rate limited with its hint, or
// transport), "invalid_grant" as KVDBX_AUTH_EXPIRED, any other refusal as KVDBX_AUTH, with the
// reply's "error_description" as the summary. Nothing is stored on -1.
int kvdbx_token_request(kvdbx_client *c, const char *form, TokenGrant grant,
                        const char *app_key = nullptr);

// ---- Service requests (core) ----------------------------------------------------------------
// As rpc_with_refresh; a body that cannot be written records "oom", or "invalid_arg" for a text
// that is not valid UTF-8, and sends nothing.

// A request body: one text member (a null text is written as ""), then an optional integer,
// then the listing flags as the service's booleans, each only when set unless always_flags.
struct kvdbx_body {
  const char *text_key;
  const char *text;
  const char *int_key = nullptr;
  int64_t number = 0;
  uint32_t flags = 0;
  bool always_flags = false;
};
// The body's malloc'd text, or null with "invalid_arg" (a text that is not UTF-8, which JSON
// cannot carry) or "oom" recorded.
char *kvdbx_write_body(kvdbx_client *c, const kvdbx_body &b);

// The first page of a listing (flags 0: neither "recursive" nor "include_deleted" is sent), or
// the continuation after a non-empty cursor.
int kvdbx_rpc_list_folder(kvdbx_client *c, const char *path, const char *cursor, int limit,
                          char **reply, int64_t *status, uint32_t flags = 0);
int kvdbx_rpc_get_metadata(kvdbx_client *c, const char *path, char **reply, int64_t *status);
int kvdbx_rpc_get_temp_link(kvdbx_client *c, const char *path, char **reply, int64_t *status);
// The cursor a listing of the folder with these flags would end on; both flags always sent.
int kvdbx_rpc_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char **reply,
                            int64_t *status);
int kvdbx_rpc_get_current_account(kvdbx_client *c, char **reply, int64_t *status);

// ---- The client interface's own rules (client, changes, auth) -------------------------------

// What a function of the client interface gives for a null client.
inline constexpr int kNoClient = -KVDBX_INVALID_ARG;
// Its result for an operation's outcome: 0, or the negated code of the recorded failure.
inline int kvdbx_result(const kvdbx_client *c, int op_rc) {
  return op_rc == 0 ? 0 : -kvdbx_failure_code(c);
}
// Entry index of the client's table, or null for a null client or an index out of range.
inline const kvdbx_entry *kvdbx_entry_at(const kvdbx_client *c, int index) {
  if (!c || index < 0 || index >= c->entry_count) return nullptr;
  return &c->entries[index];
}

// ---- Decoding (parse) -----------------------------------------------------------------------

struct yyjson_val;
// The path as the service takes it; null when memory runs out (nothing recorded).
char *kvdbx_normalize_api_path(const char *path);
// Where the last segment of a display path begins (inside path), or "Dropbox" (a constant) for
// null, "" and a path of slashes only. Allocates nothing.
const char *kvdbx_last_segment_of(const char *path);
// A heap copy of kvdbx_last_segment_of; null when memory runs out (nothing recorded).
char *kvdbx_last_segment(const char *path);
// Decodes one metadata object: 0, 1 for a deleted item (nothing allocated), -1 when memory ran
// out (nothing recorded; texts made so far stay in the entry). With keep_deleted a deleted item
// is decoded too (0): its name, locator and display path, is_deleted 1, not downloadable.
// Without an arena each text is a heap block of its own, which the entry's holder frees
// (kvdbx_free_entry); with one the texts lie in it and are released with it, never one by one.
int fill_from_meta(yyjson_val *value, kvdbx_entry *entry, bool keep_deleted = false,
                   kvdbx_text_arena *arena = nullptr);
// Decodes a metadata reply into an entry that owns nothing; -1 records code 9 (null arguments
// record nothing). The caller releases the entry's texts either way.
int kvdbx_parse_metadata(kvdbx_client *c, const char *text, kvdbx_entry *entry);
// Decodes one listing page into the entry table, fresh (append 0) or appended; in a listing
// whose pages replace each other (listing_pages) an appended page takes the table's place once
// it is decoded whole, and one that fails leaves the previous page as it was. sent_cursor is
// the cursor the page answers (it may be the table's own cursor), or null for a first page
// (which starts a new listing: the cursors it was given are forgotten). new_listing: the page,
// continued from sent_cursor, starts a listing of its own, which has been given that cursor
// alone. A page that says more follow must carry a usable cursor
// that this listing has not been given before, which is then added to the listing's cursors;
// "has_more" must be a boolean when present. -1 records code 9 or 10.
// The page is of the kind that c->page_kind names (kvdbx_start_pages): a search's "matches"
// hold the metadata, and an item that an earlier page of the search listed is passed over; a
// sharing listing's page says that more follow by its cursor alone.
int kvdbx_parse_list_result(kvdbx_client *c, const char *text, int append,
                            const char *sent_cursor = nullptr, bool new_listing = false);
// Moves a decoded entry whose texts are heap blocks of its own (fill_from_meta without an arena)
// into the table's next slot: its texts are copied into the table's arena and their blocks
// freed, so that the entry owns nothing after. -1 with "oom" recorded when the table cannot
// grow or the arena has no room (the entry keeps its texts). The page decoder decodes straight
// into the arena instead, which spares the copies.
int kvdbx_table_append(kvdbx_client *c, kvdbx_entry *entry);
// The items document describes the whole table from now on (it is written when first asked
// for).
void kvdbx_items_cover_table(kvdbx_client *c);
// A cursor's digest: 64-bit FNV-1a of its bytes, with its length mixed in; never 0.
uint64_t kvdbx_cursor_digest(std::string_view cursor);
// Forgets the cursors the client's listing has been given: a new listing starts.
void kvdbx_cursors_reset(kvdbx_client *c);
// Adds a cursor to those of the listing; -1 with "oom" recorded when the set cannot grow.
int kvdbx_cursors_add(kvdbx_client *c, const char *cursor);
// The items document of the table, or null when it cannot be written for want of memory
// (nothing recorded).
const char *kvdbx_items_document(kvdbx_client *c);
// The items document, or `{"items":[]}` when it cannot be written; never null.
const char *kvdbx_items_text(kvdbx_client *c);
// The object of entry e in the items document, written with its NUL into buf when it fits
// (else buf holds "" when it has room); its length, or -1 when a text is not valid UTF-8.
int64_t kvdbx_item_text(const kvdbx_entry &e, char *buf, uint64_t buf_size);
// Forgets the items document.
void kvdbx_items_clear(kvdbx_client *c);

// ---- Operations: what every face does (ops) -------------------------------------------------
// Each normalizes the caller's path, sends one request and decodes its reply. 0 on success;
// -1 with the error recorded where it happened, running out of memory included.

// The first page of a folder, into a fresh entry table. limit 0 or less sends none.
// kOpNoPath when the path could not be normalized for want of memory, with nothing recorded:
// the backend reports that case as a status of its own that records nothing.
inline constexpr int kOpNoPath = -2;
// flags: KVDBX_LIST_RECURSIVE, KVDBX_LIST_DELETED and KVDBX_LIST_PAGES; the listing's further
// pages keep deleted entries when it has the second, and replace the table with the third.
int kvdbx_op_list_first(kvdbx_client *c, const char *path, int limit, uint32_t flags = 0);
// The page after `cursor` (not empty), into a fresh table (append 0) or appended to it; an
// appended page keeps deleted entries as its listing does. changes (fresh only): the page
// starts the listing of the changes since a stored cursor, which keeps deleted entries and has
// been given that cursor alone (see kvdbx_parse_list_result).
int kvdbx_op_list_continue(kvdbx_client *c, const char *cursor, int append,
                           bool changes = false);
// Starts a listing (the flat one, which the handler's list also is): refuses a missing or empty
// access token with "no access_token" before anything else is done, lowers the cancel flag, and
// lists the first page of 2000 entries. Records "ok" on success.
int kvdbx_op_listing_begin(kvdbx_client *c, const char *path, uint32_t flags = 0);
// What kvdbx_op_listing_begin does around its first page, for any first step: lowers the cancel
// flag, refuses a missing access token, runs first() (0, kOpNoPath or -1 recorded) and records
// "ok" when it gives 0.
int kvdbx_op_listing_start_fn(kvdbx_client *c, int (*first)(void *), void *ctx);
template <class First>
int kvdbx_op_listing_start(kvdbx_client *c, First first) {
  return kvdbx_op_listing_start_fn(
      c, [](void *f) { return (*static_cast<First *>(f))(); }, &first);
}
// Starts a listing of the changes since a stored cursor (not empty: else "no cursor" recorded
// with code 11, nothing sent), deleted entries kept, as kvdbx_op_listing_begin starts a folder's.
int kvdbx_op_changes_begin(kvdbx_client *c, const char *cursor);
// Search (search). The first page of a search into a fresh table: the arguments checked first
// ("invalid_arg" recorded, nothing sent), then as kvdbx_op_list_first (kOpNoPath included). A
// search's further pages are kvdbx_op_list_next's.
int kvdbx_op_search_first(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results);
// Starts a search as kvdbx_op_listing_begin starts a listing. Records "ok" on success.
int kvdbx_op_search_begin(kvdbx_client *c, const char *query, const char *path,
                          uint32_t categories, int max_results);
// The search's page after the table's cursor, appended.
int kvdbx_op_search_next(kvdbx_client *c);
// The listing's next page, appended: 1 when there is nothing to continue (nothing sent,
// nothing recorded); 0 with a page appended; -1 recorded, "cancelled" included.
int kvdbx_op_list_next(kvdbx_client *c);
// Every page of a folder: kvdbx_op_listing_begin, then kvdbx_op_list_next until nothing is
// left. 0 with the whole folder in the table, or -1 recorded.
int kvdbx_op_list_all(kvdbx_client *c, const char *path);
// The metadata of one path into an entry that owns nothing (the caller releases it either way).
// The root is refused with "root metadata unsupported". The entry's name is the last segment of
// its display path (of the path as passed when it has none), its locator the "id:" reference
// when it has an id, else the path as passed. Records "ok" on success.
int kvdbx_op_stat(kvdbx_client *c, const char *path, kvdbx_entry *entry);
// The temporary link of a file, copied into buf with its NUL. buf holds "" after any failure
// but a refused buffer ("bad buffer"). Records "ok" on success.
int kvdbx_op_link(kvdbx_client *c, const char *path, char *buf, uint64_t buf_size);
// ---- Kept temporary links (links) -----------------------------------------------------------
// A link is handed out again for this long after the service gave it: its lifetime of four
// hours less a margin, so that a host streaming from it does not meet its end halfway.
inline constexpr int64_t kLinkLifetimeS = 4 * 3600;
inline constexpr int64_t kLinkMarginS = 10 * 60;
// The library's clock: CLOCK_BOOTTIME seconds (it runs on while the device sleeps).
int64_t kvdbx_links_now();
// The kept link for a normalized key that still lives, or null (expired ones are dropped).
const char *kvdbx_links_find(kvdbx_client *c, const char *key);
// Keeps a link the service gave for key, with what its reply's "metadata" object (may be null)
// says of the file. Memory that runs out keeps nothing and records nothing.
void kvdbx_links_put(kvdbx_client *c, const char *key, const char *link, yyjson_val *metadata);
// News of a file: a kept link to it goes when the entry is deleted or names another rev.
void kvdbx_links_saw(kvdbx_client *c, const kvdbx_entry &entry);
// kvdbx_links_saw for entries [from, entry_count) of the table.
void kvdbx_links_saw_table(kvdbx_client *c, int32_t from);
// Drops the kept links of a path or locator (normalized here); the number dropped.
int kvdbx_links_forget(kvdbx_client *c, const char *path);
// Drops every kept link.
void kvdbx_links_clear(kvdbx_client *c);

// ---- Thumbnails (thumbnails) ----------------------------------------------------------------
// The service takes this many paths a request.
inline constexpr int kThumbnailBatch = KVDBX_THUMBNAIL_BATCH;
// Thumbnails of paths into a fresh entry table and thumbnail table, index for index, in
// requests of kThumbnailBatch paths on the content host; the arguments checked before any
// request ("invalid_arg"). Started as a listing is (kvdbx_op_listing_begin). Records "ok".
int kvdbx_op_thumbnails(kvdbx_client *c, const char *const *paths, int count, const char *format,
                        const char *size, const char *mode);
// Releases the thumbnail table.
void kvdbx_thumbnails_clear(kvdbx_client *c);

// The cursor that a listing of the folder with these flags would end on, copied into buf with
// its NUL: an empty cursor, or one holding a NUL, is "latest cursor missing". buf holds "" after
// any failure but a refused buffer ("bad buffer"). Records "ok" on success.
int kvdbx_op_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char *buf,
                           uint64_t buf_size);
// The current-account request, its reply released unread.
int kvdbx_op_check(kvdbx_client *c);

// Short-lived access tokens begin with these characters: a text holding them may hold a token,
// and is never passed on (error replies, the service's error summary).
inline constexpr std::string_view kTokenPrefix = "sl.";

// The content host's download, which serves files' bytes.
inline constexpr const char kDownloadUrl[] = "https://content.dropboxapi.com/2/files/download";
inline constexpr const char kLinkFileUrl[] =
    "https://content.dropboxapi.com/2/sharing/get_shared_link_file";
inline constexpr const char kTokenUrl[] = "https://api.dropboxapi.com/oauth2/token";
// The notify host's long-poll, which takes no authorization.
inline constexpr const char kLongpollUrl[] =
    "https://notify.dropboxapi.com/2/files/list_folder/longpoll";

#endif  // KVDBX_INTERNAL_H
