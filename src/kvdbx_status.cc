// The status mapping: one table of statuses and reply texts to the library's codes, messages
// and whether a renewed token may help; the rate limit's wait, the missing scope, the path
// root's refusal, the service's summary and the reason that its error's tags name.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_status.h"

using kvdbx::ReadDoc;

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

// The reasons that a reply's error names: a tag of the ".tag" chain of its "error", with the
// status that carries it.
struct ReasonTag {
  int64_t status;
  std::string_view tag;
  int32_t reason;
};
constexpr ReasonTag kReasonTags[] = {
    {401, "missing_scope", KVDBX_REASON_MISSING_SCOPE},
    {409, "not_folder", KVDBX_REASON_NOT_FOLDER},
    {409, "not_file", KVDBX_REASON_NOT_FILE},
    {409, "unsupported_file", KVDBX_REASON_UNSUPPORTED_FILE},
    {409, "reset", KVDBX_REASON_RESET},
    {422, "invalid_root", KVDBX_REASON_INVALID_ROOT},
    {422, "no_permission", KVDBX_REASON_ROOT_NO_PERMISSION},
};

// A chain longer than any the service sends is not followed further.
constexpr int kMaxTagChain = 8;

// The reason that the error's chain of tagged unions ({".tag":"path","path":{".tag":
// "not_folder"}}) names, the outermost first, whole tags only: the summary and the messages
// are the service's words for people, and are not read.
int32_t reason_of(int64_t status, yyjson_val *root) {
  yyjson_val *node = root ? kvdbx::member(root, "error") : nullptr;
  for (int depth = 0; yyjson_is_obj(node) && depth < kMaxTagChain; depth++) {
    yyjson_val *tag = kvdbx::member(node, ".tag");
    if (!yyjson_is_str(tag)) break;
    const std::string_view t(yyjson_get_str(tag), yyjson_get_len(tag));
    for (const ReasonTag &r : kReasonTags)
      if (r.status == status && r.tag == t) return r.reason;
    node = yyjson_obj_getn(node, t.data(), t.size());
  }
  return KVDBX_REASON_NONE;
}

// Records the code, message and summary that the row says for this failure.
void record_row(kvdbx_client *c, const StatusRow &row, int64_t status, yyjson_val *root) {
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
      kvdbx_keep_summary(c, summary);
      return;
    }
    case Wording::kPathRoot: kvdbx_record_path_root_error(c, row.code, root); return;
    case Wording::kFixed:
    case Wording::kNone: kvdbx_set_err(c, row.code, "%s", row.message); break;
  }
  if (root) kvdbx_keep_summary(c, kvdbx::member_str(root, "error_summary"));
}

// Records what the row of the status table for this reply says, with the reason its error
// names, and gives the row.
const StatusRow &map_status(kvdbx_client *c, int64_t status, const char *reply) {
  c->retry_after_s = 0;
  c->retry_after_given = 0;
  const StatusRow &row = status_row(status, reply ? reply : "");
  if (row.code == KVDBX_OK) return row;
  // An error reply of the service is a JSON object; a reply that is not leaves the defaults.
  ReadDoc doc = ReadDoc::parse(reply);
  yyjson_val *root = doc.object();
  record_row(c, row, status, root);
  c->failure_reason = reason_of(status, root);
  return row;
}

}  // namespace

int kvdbx_map_http(kvdbx_client *c, int64_t status, const char *reply) {
  return map_status(c, status, reply).code;
}

int kvdbx_map_reply(kvdbx_client *c, int64_t status, const char *reply, bool *renew) {
  const StatusRow &row = map_status(c, status, reply);
  *renew = row.renew == Renew::kYes;
  return row.code;
}

void kvdbx_record_path_root_error(kvdbx_client *c, int code, yyjson_val *root) {
  yyjson_val *error = root ? kvdbx::member(root, "error") : nullptr;
  const char *tag = yyjson_is_obj(error) ? kvdbx::member_str(error, ".tag") : nullptr;
  if (tag && std::strcmp(tag, "invalid_root") == 0) {
    yyjson_val *info = kvdbx::member(error, "invalid_root");
    const char *now =
        yyjson_is_obj(info) ? kvdbx::member_str(info, "root_namespace_id") : nullptr;
    if (kvdbx_namespace_id_form(now))
      kvdbx_set_err(c, code, "path root invalid: the account's root namespace is now %s", now);
    else
      kvdbx_set_err(c, code, "path root invalid");
  } else if (tag && std::strcmp(tag, "no_permission") == 0) {
    kvdbx_set_err(c, code, "path root refused: no permission for that namespace");
  } else {
    kvdbx_set_err(c, code, "path root refused");
  }
  if (root) kvdbx_keep_summary(c, kvdbx::member_str(root, "error_summary"));
}
