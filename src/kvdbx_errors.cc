// Recording errors: the code, its class and the message in the client, a transport's text kept
// out when it may hold a credential, the service's summary; and the copies and releases every
// unit shares.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kvdbx_entry_schema.h"
#include "kvdbx_errors.h"
#include "kvdbx_json_text.h"
#include "kvdbx_redact.h"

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
  c->failure_reason = KVDBX_REASON_NONE;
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

namespace {

constexpr char kWithheld[] = "transport failure (its text withheld: it may hold a credential)";

}  // namespace

void kvdbx_set_err_text(kvdbx_client *c, int code, const char *text) {
  kvdbx_set_err(c, code, "%s", text ? text : "");
  if (kvdbx_may_hold_secret(c, c->last_message))
    std::snprintf(c->last_message, sizeof c->last_message, "%s", kWithheld);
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

void kvdbx_keep_summary(kvdbx_client *c, const char *summary) {
  c->last_summary[0] = '\0';
  if (!summary) return;
  kvdbx::copy_cut(c->last_summary, sizeof c->last_summary, summary);
  // What would be read is what is checked: the summary as cut.
  if (kvdbx_may_hold_secret(c, c->last_summary)) c->last_summary[0] = '\0';
}
