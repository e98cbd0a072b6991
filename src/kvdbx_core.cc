// Client core and service calls: the state record, error recording, the transport and the
// authorized POST, the settings loader, status mapping with one token refresh, and the bodies
// and endpoints of the service requests.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvdbx_entry_schema.h"
#include "kvdbx_internal.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"

using kvdbx::MutDoc;
using kvdbx::OwnedText;
using kvdbx::ReadDoc;
using kvdbx::SecretText;
using kvdbx::free_secret;


namespace {
// The default client's backend part: the backend table runs on the default client alone.
kvdbx_backend_part g_default_backend;
}  // namespace

// Constant-initialized: the default client is usable before any constructor of the host runs.
constinit kvdbx_client g_default_client(&g_default_backend);

// ---- Errors and memory ---------------------------------------------------------------------

namespace {

// The class of a recorded code, before a transport says more.
constexpr int32_t failure_class_of(int code) {
  switch (code) {
    case KVDBX_OK: return KVDBX_FAILURE_NONE;
    case KVDBX_RATE_LIMITED:
    case KVDBX_TRANSPORT: return KVDBX_FAILURE_TRANSIENT;
    default: return KVDBX_FAILURE_PERMANENT;
  }
}

}  // namespace

void kvdbx_set_err(kvdbx_client *c, int code, const char *fmt, ...) {
  c->last_code = code;
  c->failure_class = failure_class_of(code);
  c->write_failure = KVDBX_WRITE_NONE;
  // Only the status mapping keeps a service's summary, after recording its error.
  c->last_summary[0] = '\0';
  if (!fmt) {
    c->last_message[0] = '\0';
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(c->last_message, sizeof c->last_message, fmt, ap);
  va_end(ap);
}

// ---- Credentials kept out of messages and summaries ----------------------------------------

namespace {

constexpr char kWithheld[] = "transport failure (its text withheld: it may hold a credential)";

constexpr char fold(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

constexpr int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// One percent-decoding of `in` into `out` (room for in.size() bytes): %XX in either case, '+'
// as a space. The decoded length.
size_t percent_decoded(std::string_view in, char *out) {
  size_t n = 0;
  for (size_t i = 0; i < in.size(); i++) {
    char ch = in[i];
    if (ch == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
        hex_digit(in[i + 2]) >= 0) {
      ch = static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else if (ch == '+') {
      ch = ' ';
    }
    out[n++] = ch;
  }
  return n;
}

// Whether `text` and `secret`, both compared without regard to ASCII case, share a run of `run`
// consecutive characters. Walks every diagonal once: no memory, |text| x |secret| steps.
bool share_run(std::string_view text, std::string_view secret, size_t run) {
  if (run == 0 || text.size() < run || secret.size() < run) return false;
  const auto t = static_cast<std::ptrdiff_t>(text.size());
  const auto s = static_cast<std::ptrdiff_t>(secret.size());
  for (std::ptrdiff_t d = -(s - 1); d < t; d++) {
    size_t same = 0;
    for (std::ptrdiff_t j = d < 0 ? -d : 0; j < s && j + d < t; j++) {
      if (fold(text[static_cast<size_t>(j + d)]) == fold(secret[static_cast<size_t>(j)])) {
        if (++same >= run) return true;
      } else {
        same = 0;
      }
    }
  }
  return false;
}

// The characters of which tokens are made (RFC 3986's unreserved ones).
constexpr bool token_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

// Whether `text` holds `secret` whole, compared without regard to ASCII case, as a word of its
// own: not inside a longer run of token characters.
bool holds_word(std::string_view text, std::string_view secret) {
  for (size_t at = 0; at + secret.size() <= text.size(); at++) {
    if (at > 0 && token_char(text[at - 1])) continue;
    const size_t end = at + secret.size();
    if (end < text.size() && token_char(text[end])) continue;
    if (share_run(std::string_view(text.data() + at, secret.size()), secret, secret.size()))
      return true;
  }
  return false;
}

// Whether one form of a text holds a credential of the client's: a run of kSecretFragment of
// its characters, or, for a credential shorter than that, the whole of it as a word (a
// credential of three letters would otherwise be found inside ordinary words).
bool form_holds_secret(const kvdbx_client *c, std::string_view form) {
  if (form.find(kTokenPrefix) != std::string_view::npos) return true;
  auto holds = [&](const char *secret) {
    if (!secret || !*secret) return false;
    std::string_view s = secret;
    return s.size() < kSecretFragment ? holds_word(form, s) : share_run(form, s, kSecretFragment);
  };
  if (holds(c->access_token) || holds(c->refresh_token) || holds(c->link_password)) return true;
  for (int32_t i = 0; i < c->former_count; i++)
    if (holds(c->former_secrets[i])) return true;
  return false;
}

}  // namespace

bool kvdbx_may_hold_secret(const kvdbx_client *c, std::string_view text) {
  char once[512];
  char twice[512];
  if (text.size() > sizeof once) text = std::string_view(text.data(), sizeof once);
  if (form_holds_secret(c, text)) return true;
  std::string_view decoded(once, percent_decoded(text, once));
  if (decoded != text && form_holds_secret(c, decoded)) return true;
  std::string_view again(twice, percent_decoded(decoded, twice));
  return again != decoded && form_holds_secret(c, again);
}

void kvdbx_set_err_text(kvdbx_client *c, int code, const char *text) {
  kvdbx_set_err(c, code, "%s", text ? text : "");
  if (kvdbx_may_hold_secret(c, c->last_message))
    std::snprintf(c->last_message, sizeof c->last_message, "%s", kWithheld);
}

void kvdbx_forget_former_secrets(kvdbx_client *c) {
  for (int32_t i = 0; i < c->former_count; i++) {
    free_secret(c->former_secrets[i]);
    c->former_secrets[i] = nullptr;
  }
  c->former_count = 0;
}

void kvdbx_retire_secret(kvdbx_client *c, char *old) {
  if (!old || !*old) {
    std::free(old);
    return;
  }
  auto same = [old](const char *held) { return held && std::strcmp(held, old) == 0; };
  bool known = same(c->access_token) || same(c->refresh_token);
  for (int32_t i = 0; i < c->former_count && !known; i++) known = same(c->former_secrets[i]);
  if (known) {
    free_secret(old);
    return;
  }
  if (c->former_count == kMaxFormerSecrets) {
    free_secret(c->former_secrets[0]);
    std::memmove(c->former_secrets, c->former_secrets + 1,
                 sizeof c->former_secrets[0] * (kMaxFormerSecrets - 1));
    c->former_count--;
  }
  c->former_secrets[c->former_count++] = old;
}

char *kvdbx_strdup(const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void kvdbx_free_entry(kvdbx_entry *entry) { kvdbx::free_entry_texts(entry); }

int kvdbx_failure_code(const kvdbx_client *c) {
  return c->last_code != KVDBX_OK ? c->last_code : KVDBX_TRANSPORT;
}

void kvdbx_clear_entries(kvdbx_client *c) {
  // The entries' texts all lie in the arena: released with it, not entry by entry.
  kvdbx_arena_release(&c->entry_texts);
  std::free(c->entries);
  c->entries = nullptr;
  c->entry_count = 0;
  c->entry_capacity = 0;
  std::free(c->cursor);
  c->cursor = nullptr;
  c->has_more = 0;
  c->shared_folders_pending = 0;
  // The cursor handed to the backend host belongs to the listing it continues.
  if (c->backend) {
    std::free(c->backend->cursor);
    c->backend->cursor = nullptr;
    c->backend->rest_pending = 0;
    c->backend->rest_from = 0;
  }
  kvdbx_items_clear(c);
  // A search's items and the thumbnails of its entries belong to the table.
  kvdbx_thumbnails_clear(c);
  std::free(c->search_items);
  c->search_items = nullptr;
  c->search_item_count = 0;
  c->search_item_capacity = 0;
}

void kvdbx_client_clear(kvdbx_client *c) {
  kvdbx_clear_entries(c);
  kvdbx_links_clear(c);
  c->links = kvdbx_link_cache{};
  kvdbx_free_entry(&c->stat_result);
  c->stat_result = kvdbx_entry{};
  c->keep_deleted = 0;
  c->listing_pages = 0;
  c->page_kind = kvdbx_page_kind::kFolder;
  for (char **secret : {&c->access_token, &c->refresh_token, &c->link_password}) {
    free_secret(*secret);
    *secret = nullptr;
  }
  for (char **text : {&c->app_key, &c->start_path, &c->account_id, &c->path_root,
                      &c->root_namespace_id, &c->home_namespace_id, &c->link_url,
                      &c->link_folder}) {
    std::free(*text);
    *text = nullptr;
  }
  c->expires_in = -1;
  c->credentials_serial = 0;
  kvdbx_forget_former_secrets(c);
  kvdbx_cursors_reset(c);
  c->retry_after_given = 0;
  c->failure_class = KVDBX_FAILURE_NONE;
  c->io = kelvaron_io{};
  c->io_installed = 0;
  c->transport = kvdbx_transport{};
  c->transport_installed = 0;
  c->header_retry_after = -1;
  c->cancel_requested.store(0);
  c->last_code = 0;
  c->last_http_status = 0;
  c->retry_after_s = 0;
  std::memset(c->last_message, 0, sizeof c->last_message);
  std::memset(c->last_summary, 0, sizeof c->last_summary);
  if (c->backend) {
    std::memset(c->backend->name_buf, 0, sizeof c->backend->name_buf);
    std::memset(c->backend->locator_buf, 0, sizeof c->backend->locator_buf);
    std::memset(c->backend->id_buf, 0, sizeof c->backend->id_buf);
  }
}

void kvdbx_reset_state() { kvdbx_client_clear(&g_default_client); }

// ---- Transport -----------------------------------------------------------------------------

int kvdbx_ensure_io(kvdbx_client *c) {
  if (c->transport_installed || (c->io_installed && c->io.post)) return 0;
  kvdbx_set_err(c, KVDBX_BAD_CONFIG, "no kelvaron_io installed");
  return -1;
}

// Hands a text back to the transport that produced it, exactly once.
static void give_back(const kelvaron_io &io, char *text) {
  if (!text) return;
  if (io.free)
    io.free(io.ctx, text);
  else
    std::free(text);
}

static constexpr bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t kvdbx_encoded_length(const char *text) {
  size_t n = 0;
  for (const char *p = text; p && *p; p++)
    n += is_unreserved(static_cast<unsigned char>(*p)) ? 1 : 3;
  return n;
}

char *pct_encode(const char *text) {
  if (!text) return nullptr;
  const size_t n = kvdbx_encoded_length(text) + 1;
  char *out = static_cast<char *>(std::malloc(n));
  if (!out) return nullptr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char *w = out;
  for (const char *p = text; *p; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (is_unreserved(c)) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
    }
  }
  *w = '\0';
  return out;
}

char *kvdbx_auth_url(const kvdbx_client *c, const char *path, const char *origin) {
  if (!path || !origin) return nullptr;
  char bearer[8192];
  std::snprintf(bearer, sizeof bearer, "Bearer %s",
                c->access_token ? c->access_token : "");
  // Every copy of the token made here is wiped when it goes; the URL is the caller's to wipe.
  SecretText encoded(pct_encode(bearer));
  kvdbx::wipe(bearer, sizeof bearer);
  if (!encoded) return nullptr;
  // The origin, '?' or '&', "authorization=" and the NUL.
  size_t n = std::strlen(origin) + std::strlen(path) + std::strlen(encoded.get()) + 16;
  char *url = static_cast<char *>(std::malloc(n));
  if (!url) return nullptr;
  std::snprintf(url, n, "%s%s%cauthorization=%s", origin, path,
                std::strchr(path, '?') ? '&' : '?', encoded.get());
  return url;
}

// The common steps of both POSTs once the URL is known. The exchange runs on a copy of the
// transport: a host that installs another one from inside the callback still gets the texts of
// this exchange back through the transport that made them.
static int post_with(kvdbx_client *c, const char *url, const char *body,
                     const char *content_type, char **reply, int64_t *status) {
  const kelvaron_io io = c->io;
  char *resp = nullptr;
  char *err = nullptr;
  int64_t st = 0;
  int rc = io.post(io.ctx, url, body, content_type, &resp, &st, &err);
  c->last_http_status = static_cast<int32_t>(static_cast<uint32_t>(st));
  if (status) *status = st;
  c->header_retry_after = -1;  // the record carries no headers
  if (rc != 0) {
    kvdbx_record_exchange_failure(c, err);
    give_back(io, err);
    give_back(io, resp);
    return -1;
  }
  give_back(io, err);
  char *copy = kvdbx_strdup(resp ? resp : "");
  give_back(io, resp);
  if (!copy) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  *reply = copy;
  return 0;
}

// A text request through the transport with headers and bytes: the body's bytes with their
// content type, the reply's bytes as a text, which a NUL would cut short (no JSON reply of the
// service holds one).
static int exchange_text(kvdbx_client *c, const char *url, bool authorized, const char *body,
                         const char *content_type, char **reply, int64_t *status) {
  kvdbx_outgoing out{url, authorized, content_type, body, std::strlen(body)};
  // The authorized requests are those to the api host; the token endpoint and the notify host
  // take no path root.
  out.to_service = authorized;
  kvdbx_incoming in;
  const int rc = kvdbx_exchange(c, out, &in);
  if (status) *status = in.status;
  if (rc != 0) return -1;
  if (std::memchr(in.text, '\0', in.size)) {
    kvdbx_set_err(c, KVDBX_PROTOCOL, "reply holds a NUL byte");
    return -1;
  }
  *reply = in.text;
  in.text = nullptr;
  return 0;
}

// The URL of a service path on the given origin, without a credential; null when memory runs
// out.
static char *origin_url(const char *origin, const char *path) {
  const size_t n = std::strlen(origin) + std::strlen(path) + 1;
  char *url = static_cast<char *>(std::malloc(n));
  if (url) std::snprintf(url, n, "%s%s", origin, path);
  return url;
}

int kvdbx_http_post_json(kvdbx_client *c, const char *path, const char *body, char **reply,
                         int64_t *status, const char *origin) {
  *reply = nullptr;
  if (status) *status = 0;
  if (kvdbx_ensure_io(c) != 0 || kvdbx_path_root_carried(c) != 0) return -1;
  if (c->transport_installed) {
    OwnedText url(path ? origin_url(origin, path) : nullptr);
    if (!url) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    return exchange_text(c, url.get(), true, body ? body : "null", "application/json", reply,
                         status);
  }
  SecretText url(kvdbx_auth_url(c, path, origin));  // it carries the access token
  if (!url) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  return post_with(c, url.get(), body ? body : "null", "application/json", reply, status);
}

// A POST without authorization to a complete URL.
static int post_unauthorized(kvdbx_client *c, const char *url, const char *body,
                             const char *content_type, char **reply, int64_t *status) {
  *reply = nullptr;
  if (status) *status = 0;
  if (kvdbx_ensure_io(c) != 0) return -1;
  if (c->transport_installed)
    return exchange_text(c, url ? url : "", false, body ? body : "", content_type, reply, status);
  return post_with(c, url ? url : "", body ? body : "", content_type, reply, status);
}

int kvdbx_http_post_form(kvdbx_client *c, const char *url, const char *body, char **reply,
                         int64_t *status) {
  return post_unauthorized(c, url, body, "application/x-www-form-urlencoded", reply, status);
}

int kvdbx_http_post_json_unauthorized(kvdbx_client *c, const char *url, const char *body,
                                      char **reply, int64_t *status) {
  return post_unauthorized(c, url, body, "application/json", reply, status);
}

// ---- Settings ------------------------------------------------------------------------------

namespace {

struct SettingsField {
  const char *key;
  char *kvdbx_client::*slot;
  bool non_empty;
  bool secret;  // a credential: the replaced value is remembered, to be kept out of messages
};

constexpr SettingsField kSettingsFields[] = {
    {"access_token", &kvdbx_client::access_token, true, true},
    {"refresh_token", &kvdbx_client::refresh_token, false, true},
    {"app_key", &kvdbx_client::app_key, false, false},
    {"Path", &kvdbx_client::start_path, false, false},
    {"ID", &kvdbx_client::account_id, false, false},
};

// Why a settings object cannot be taken, or null. A text member holding a NUL would be stored
// cut short (a different token, a different folder), and a token too long for the
// authorization value would be sent cut short.
const char *settings_refusal(yyjson_val *root) {
  for (const SettingsField &f : kSettingsFields)
    if (kvdbx::str_holds_nul(kvdbx::member(root, f.key))) return "settings text holds a NUL";
  const char *token = kvdbx::member_str(root, "access_token");
  if (token && std::strlen(token) > kMaxTokenLength) return "access_token too long";
  return nullptr;
}

}  // namespace

int kvdbx_load_settings(kvdbx_client *c, const char *text, int require_token) {
  if (!text || !*text) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "empty settings");
    return -1;
  }
  ReadDoc doc = ReadDoc::parse(text);
  yyjson_val *root = doc.object_or_record(c, KVDBX_BAD_CONFIG, "settings not a JSON object");
  if (!root) return -1;
  if (const char *why = settings_refusal(root)) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "%s", why);
    return -1;
  }
  for (const SettingsField &f : kSettingsFields) {
    char *old = c->*f.slot;
    c->*f.slot = nullptr;
    if (f.secret)
      kvdbx_retire_secret(c, old);
    else
      std::free(old);
  }
  for (const SettingsField &f : kSettingsFields) {
    const char *value = kvdbx::member_str(root, f.key);
    if (value && (!f.non_empty || *value)) c->*f.slot = kvdbx_strdup(value);
  }
  // The lifetime that a stored document of kvdbx_client_credentials carries back.
  int64_t expires = -1;
  c->expires_in =
      kvdbx::as_int64(kvdbx::member(root, "expires_in"), &expires) && expires >= 0 ? expires : -1;
  if (require_token && (!c->access_token || !*c->access_token)) {
    kvdbx_set_err(c, KVDBX_BAD_CONFIG, "access_token required");
    return -1;
  }
  return 0;
}

const char *kvdbx_start_path(const kvdbx_client *c) { return c->start_path ? c->start_path : ""; }

// ---- Status mapping, refresh and retry -----------------------------------------------------

namespace {

// How a row of the status table words its message: nothing recorded, the row's fixed text,
// "HTTP <status>", "rate limited; retry after <hint>s", or "missing scope <scope>".
enum class Wording { kNone, kFixed, kStatus, kRetryHint, kScope, kPathRoot };

// Whether a renewed access token may turn the row's failure into a success.
enum class Renew : bool { kNo, kYes };

// One row of the status mapping: a status range, the reply texts that select the row (either
// one, searched for anywhere and case-sensitively; none means any reply), what is recorded, and
// whether the request is worth sending again with a renewed token.
struct StatusRow {
  int64_t first, last;
  const char *needle, *other_needle;
  int code;
  Wording wording;
  const char *message;
  Renew renew = Renew::kNo;
};

// Searched top to bottom; the first row whose range holds the status and whose needles (if any)
// occur in the reply decides. The last row catches every status the others leave.
constexpr StatusRow kStatusRows[] = {
    {400, 400, "Invalid authorization", "authorization value", KVDBX_AUTH, Wording::kFixed,
     "invalid authorization (400 text/plain)", Renew::kYes},
    {400, 400, nullptr, nullptr, KVDBX_BAD_REQUEST, Wording::kFixed, "bad request"},
    // A token without a permission the call needs: the app's permissions, not the token's age,
    // so a renewed token lacks it too.
    {401, 401, "missing_scope", nullptr, KVDBX_AUTH, Wording::kScope, nullptr},
    {401, 401, "expired_access_token", nullptr, KVDBX_AUTH_EXPIRED, Wording::kFixed,
     "expired_access_token", Renew::kYes},
    {401, 401, nullptr, nullptr, KVDBX_AUTH, Wording::kFixed,
     "invalid_access_token / unauthorized", Renew::kYes},
    {409, 409, "not_found", nullptr, KVDBX_NOT_FOUND, Wording::kFixed, "path not found"},
    {409, 409, nullptr, nullptr, KVDBX_BAD_REQUEST, Wording::kFixed, "conflict"},
    {429, 429, nullptr, nullptr, KVDBX_RATE_LIMITED, Wording::kRetryHint, nullptr},
    // The path root that the request carried: not the account's (any more), or a namespace the
    // user cannot reach.
    {422, 422, nullptr, nullptr, KVDBX_BAD_REQUEST, Wording::kPathRoot, nullptr},
    {500, INT64_MAX, nullptr, nullptr, KVDBX_TRANSPORT, Wording::kStatus, nullptr},
    {200, 299, nullptr, nullptr, KVDBX_OK, Wording::kNone, nullptr},
    {INT64_MIN, INT64_MAX, nullptr, nullptr, KVDBX_BAD_REQUEST, Wording::kStatus, nullptr},
};

const StatusRow &status_row(int64_t status, std::string_view text) {
  auto has = [&](const char *needle) {
    return needle && text.find(needle) != std::string_view::npos;
  };
  for (const StatusRow &row : kStatusRows) {
    if (status < row.first || status > row.last) continue;
    if (!row.needle || has(row.needle) || has(row.other_needle)) return row;
  }
  return kStatusRows[sizeof kStatusRows / sizeof kStatusRows[0] - 1];
}

// The wait a 429 asks for when its reply names none, or none in the accepted range.
constexpr int kDefaultRetryAfter = 60;
constexpr int64_t kMaxRetryAfter = 86400;

// Keeps the service's "error_summary" as the last summary, cut to the buffer on a UTF-8
// character boundary; a summary that may hold a credential is not kept.
void keep_summary(kvdbx_client *c, const char *summary) {
  c->last_summary[0] = '\0';
  if (!summary) return;
  kvdbx::copy_cut(c->last_summary, sizeof c->last_summary, summary);
  // What would be read is what is checked: the summary as cut.
  if (kvdbx_may_hold_secret(c, c->last_summary)) c->last_summary[0] = '\0';
}

// The wait, in whole seconds, that the "retry_after" member of a 429 reply's "error" object
// asks for, when it is an integer of 0 to 86400; else -1.
int retry_hint(yyjson_val *root) {
  int64_t seconds = -1;
  yyjson_val *error = kvdbx::member(root, "error");
  if (yyjson_is_obj(error) && kvdbx::as_int64(kvdbx::member(error, "retry_after"), &seconds) &&
      seconds >= 0 && seconds <= kMaxRetryAfter)
    return static_cast<int>(seconds);
  return -1;
}

// The "required_scope" that a missing-scope reply names, when it reads as a scope's name (1 to
// 64 of the characters a-z A-Z 0-9 . _ -); else null.
const char *required_scope(yyjson_val *root) {
  yyjson_val *error = kvdbx::member(root, "error");
  const char *scope = yyjson_is_obj(error) ? kvdbx::member_str(error, "required_scope") : nullptr;
  if (!scope) return nullptr;
  size_t n = 0;
  for (; scope[n]; n++) {
    const char ch = scope[n];
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
          ch == '.' || ch == '_' || ch == '-'))
      return nullptr;
  }
  return n >= 1 && n <= 64 ? scope : nullptr;
}

// Records what the row of the status table for this reply says, and gives the row.
const StatusRow &map_status(kvdbx_client *c, int64_t status, const char *reply) {
  c->retry_after_s = 0;
  c->retry_after_given = 0;
  const StatusRow &row = status_row(status, reply ? reply : "");
  if (row.code == KVDBX_OK) return row;
  // An error reply of the service is a JSON object; a reply that is not leaves the defaults.
  ReadDoc doc = ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  switch (row.wording) {
    case Wording::kRetryHint: {
      // The body's wait wins over the header's.
      int hint = root ? retry_hint(root) : -1;
      if (hint < 0) hint = c->header_retry_after;
      c->retry_after_given = hint >= 0 ? 1 : 0;
      c->retry_after_s = hint >= 0 ? hint : kDefaultRetryAfter;
      kvdbx_set_err(c, row.code, "rate limited; retry after %ds", c->retry_after_s);
      break;
    }
    case Wording::kStatus:
      kvdbx_set_err(c, row.code, "HTTP %" PRId64, status);
      // An unavailable service may say when to come back, in its header.
      if (status == 503 && c->header_retry_after >= 0) {
        const int hint = root ? retry_hint(root) : -1;
        c->retry_after_s = hint >= 0 ? hint : c->header_retry_after;
        c->retry_after_given = 1;
      }
      break;
    case Wording::kScope: {
      // The summary names the scope too: the service's own ("missing_scope/..") does not.
      const char *scope = root ? required_scope(root) : nullptr;
      if (!scope) {
        kvdbx_set_err(c, row.code, "missing scope");
        break;
      }
      kvdbx_set_err(c, row.code, "missing scope %s", scope);
      char summary[96];
      std::snprintf(summary, sizeof summary, "missing_scope/%s", scope);
      keep_summary(c, summary);
      return row;
    }
    case Wording::kPathRoot: kvdbx_record_path_root_error(c, row.code, root); break;
    case Wording::kFixed:
    case Wording::kNone: kvdbx_set_err(c, row.code, "%s", row.message); break;
  }
  if (root) keep_summary(c, kvdbx::member_str(root, "error_summary"));
  return row;
}

}  // namespace

void kvdbx_keep_summary(kvdbx_client *c, const char *summary) { keep_summary(c, summary); }

int kvdbx_map_http(kvdbx_client *c, int64_t status, const char *reply) {
  return map_status(c, status, reply).code;
}

int kvdbx_map_reply(kvdbx_client *c, int64_t status, const char *reply, bool *renew) {
  const StatusRow &row = map_status(c, status, reply);
  *renew = row.renew == Renew::kYes;
  return row.code;
}

int kvdbx_try_refresh(kvdbx_client *c) {
  if (!c->refresh_token || !*c->refresh_token || !c->app_key ||
      !*c->app_key)
    return -1;
  SecretText refresh(pct_encode(c->refresh_token));
  OwnedText key(pct_encode(c->app_key));
  if (!refresh || !key) return -1;
  char body[kMaxRefreshForm + 1];
  // Credentials too long for the form are not sent cut short: no refresh is attempted.
  int n = std::snprintf(body, sizeof body, "%s%s%s%s", kRefreshFormStart, refresh.get(),
                        kRefreshFormKey, key.get());
  if (n < 0 || static_cast<size_t>(n) >= sizeof body) return -1;
  refresh.reset();
  key.reset();
  int rc = kvdbx_token_request(c, body, TokenGrant::kRefresh);
  kvdbx::wipe(body, sizeof body);  // it held the refresh token
  return rc;
}

bool kvdbx_refresh_form_fits(const char *refresh_token, const char *app_key) {
  const size_t n = sizeof kRefreshFormStart - 1 + kvdbx_encoded_length(refresh_token) +
                   sizeof kRefreshFormKey - 1 + kvdbx_encoded_length(app_key);
  return n <= kMaxRefreshForm;
}

int rpc_with_refresh(kvdbx_client *c, const char *path, const char *body, char **reply,
                     int64_t *status, const char *origin) {
  if (kvdbx_http_post_json(c, path, body, reply, status, origin) != 0) return -1;
  const StatusRow &row = map_status(c, *status, *reply);
  int code = row.code;
  if (row.renew == Renew::kYes && c->refresh_token && c->app_key) {
    std::free(*reply);
    *reply = nullptr;
    if (kvdbx_try_refresh(c) != 0) return -1;
    if (kvdbx_http_post_json(c, path, body, reply, status, origin) != 0) return -1;
    code = kvdbx_map_http(c, *status, *reply);
  }
  return code == KVDBX_OK ? 0 : -1;
}

// ---- Service requests ----------------------------------------------------------------------

char *kvdbx_write_body(kvdbx_client *c, const kvdbx_body &b) {
  if (b.text && kvdbx::quoted_len(b.text) == kvdbx::kInvalidText) {
    kvdbx_set_err(c, KVDBX_INVALID_ARG, "%s not valid UTF-8", b.text_key);
    return nullptr;
  }
  MutDoc doc;
  yyjson_mut_doc *d = doc.get();
  yyjson_mut_val *obj = doc ? yyjson_mut_obj(d) : nullptr;
  bool ok = obj != nullptr;
  if (ok) {
    yyjson_mut_doc_set_root(d, obj);
    ok = yyjson_mut_obj_add_strcpy(d, obj, b.text_key, b.text ? b.text : "");
  }
  if (ok && b.int_key) ok = yyjson_mut_obj_add_int(d, obj, b.int_key, b.number);
  const bool recursive = (b.flags & KVDBX_LIST_RECURSIVE) != 0;
  const bool deleted = (b.flags & KVDBX_LIST_DELETED) != 0;
  if (ok && (recursive || b.always_flags))
    ok = yyjson_mut_obj_add_bool(d, obj, "recursive", recursive);
  if (ok && (deleted || b.always_flags))
    ok = yyjson_mut_obj_add_bool(d, obj, "include_deleted", deleted);
  char *text = ok ? doc.write() : nullptr;
  if (!text) kvdbx_set_err(c, KVDBX_OOM, "oom");
  return text;
}

static int send_body(kvdbx_client *c, const char *endpoint, char *body, char **reply,
                     int64_t *status) {
  *reply = nullptr;
  *status = 0;
  if (!body) return -1;
  OwnedText owned(body);
  return rpc_with_refresh(c, endpoint, owned.get(), reply, status);
}

int kvdbx_rpc_list_folder(kvdbx_client *c, const char *path, const char *cursor, int limit,
                          char **reply, int64_t *status, uint32_t flags) {
  if (cursor && *cursor)
    return send_body(c, "/2/files/list_folder/continue",
                     kvdbx_write_body(c, {"cursor", cursor}), reply, status);
  const char *limit_key = limit > 0 ? "limit" : nullptr;
  return send_body(c, "/2/files/list_folder",
                   kvdbx_write_body(c, {"path", path, limit_key, limit, flags}), reply, status);
}

int kvdbx_rpc_get_metadata(kvdbx_client *c, const char *path, char **reply, int64_t *status) {
  return send_body(c, "/2/files/get_metadata", kvdbx_write_body(c, {"path", path}), reply,
                   status);
}

int kvdbx_rpc_get_temp_link(kvdbx_client *c, const char *path, char **reply, int64_t *status) {
  return send_body(c, "/2/files/get_temporary_link", kvdbx_write_body(c, {"path", path}),
                   reply, status);
}

int kvdbx_rpc_latest_cursor(kvdbx_client *c, const char *path, uint32_t flags, char **reply,
                            int64_t *status) {
  return send_body(c, "/2/files/list_folder/get_latest_cursor",
                   kvdbx_write_body(c, {"path", path, nullptr, 0, flags, true}), reply, status);
}

int kvdbx_rpc_get_current_account(kvdbx_client *c, char **reply, int64_t *status) {
  *reply = nullptr;
  *status = 0;
  return rpc_with_refresh(c, "/2/users/get_current_account", "null", reply, status);
}
