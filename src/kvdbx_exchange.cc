// One exchange through the transport with headers and bytes: the request's headers (the access
// token as "Authorization: Bearer"), the response zeroed before and released exactly once after,
// the reply's body copied (or streamed to a writer, or collected when it is an error reply), its
// Retry-After header and the one header a route keeps.
#include <cstdio>
#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_json.h"

using kvdbx::SecretText;

namespace {

constexpr char ascii_lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool same_name(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  return *a == *b;
}

// An error reply that comes piece by piece is kept up to this many bytes: enough for any error
// object of the service, and no way for a broken one to fill the memory.
constexpr size_t kMaxCollected = 64 * 1024;

// The state of one streamed exchange, the write callback's context.
struct Stream {
  const kvdbx_outgoing *out;
  kvdbx_http_response *resp;
  kvdbx_incoming *in;
  char *collected = nullptr;
  size_t collected_size = 0;
  bool oom = false;
};

// The header value that the route keeps, copied; false when memory runs out.
bool keep_header(const kvdbx_outgoing &out, const kvdbx_http_response &resp, kvdbx_incoming *in) {
  if (!out.keep_header || in->kept) return true;
  const char *value = kvdbx_find_header(resp.headers, resp.header_count, out.keep_header);
  if (!value) return true;
  in->kept = kvdbx_strdup(value);
  return in->kept != nullptr;
}

int stream_write(void *ctx, const void *data, size_t size) {
  auto *s = static_cast<Stream *>(ctx);
  kvdbx_incoming *in = s->in;
  if (!in->decided) {
    if (!keep_header(*s->out, *s->resp, in)) {
      s->oom = true;
      return 1;
    }
    in->decided = true;
    in->verdict = s->out->decide(s->out->write_ctx, s->resp->status, in->kept);
  }
  if (size == 0) return 0;
  switch (in->verdict) {
    case kDeliver:
      // A writer that refused a piece hears nothing more, even from a transport that goes on.
      if (in->write_refused) return 1;
      if (s->out->write(s->out->write_ctx, data, size) == 0) return 0;
      in->write_refused = true;
      return 1;
    case kCollect: {
      const size_t room = kMaxCollected - s->collected_size;
      const size_t take = size < room ? size : room;
      if (take == 0) return 0;
      auto *grown = static_cast<char *>(std::realloc(s->collected, s->collected_size + take + 1));
      if (!grown) {
        s->oom = true;
        return 1;
      }
      std::memcpy(grown + s->collected_size, data, take);
      s->collected = grown;
      s->collected_size += take;
      grown[s->collected_size] = '\0';
      return 0;
    }
    default: return 1;
  }
}

// The class tags a transport may put in front of its error text, and what each means.
struct FailureTag {
  std::string_view tag;
  int32_t failure_class;
};
constexpr FailureTag kFailureTags[] = {
    {KVDBX_FAILURE_TAG_TRANSIENT, KVDBX_FAILURE_TRANSIENT},
    {KVDBX_FAILURE_TAG_TIMEOUT, KVDBX_FAILURE_TIMEOUT},
    {KVDBX_FAILURE_TAG_PERMANENT, KVDBX_FAILURE_PERMANENT},
};

// A copy of body_size bytes with a NUL after them; "" for none. Null when memory runs out.
char *copy_body(const void *body, size_t size) {
  auto *copy = static_cast<char *>(std::malloc(size + 1));
  if (!copy) return nullptr;
  if (size) std::memcpy(copy, body, size);
  copy[size] = '\0';
  return copy;
}

}  // namespace

void kvdbx_record_exchange_failure(kvdbx_client *c, const char *err) {
  std::string_view text = err ? err : "transport failure";
  int32_t failure_class = KVDBX_FAILURE_UNCLASSIFIED;
  for (const FailureTag &t : kFailureTags) {
    // starts_with, not substr: nothing here may throw.
    if (text.starts_with(t.tag)) {
      text.remove_prefix(t.tag.size());
      failure_class = t.failure_class;
      break;
    }
  }
  // The text after a tag ends where the transport's text ends.
  kvdbx_set_err_text(c, KVDBX_TRANSPORT, text.data());
  c->failure_class = failure_class;
}

int kvdbx_ensure_io(kvdbx_client *c) {
  if (c->transport_installed || (c->io_installed && c->io.post)) return 0;
  kvdbx_set_err(c, KVDBX_BAD_CONFIG, "no kelvaron_io installed");
  return -1;
}

int kvdbx_need_transport(kvdbx_client *c, const char *message) {
  if (c->transport_installed) return 0;
  if (c->io_installed && c->io.post) {
    kvdbx_set_err(c, KVDBX_UNSUPPORTED, "%s", message);
    return -KVDBX_UNSUPPORTED;
  }
  kvdbx_ensure_io(c);
  return -KVDBX_BAD_CONFIG;
}

const char *kvdbx_find_header(const kvdbx_header *headers, size_t count, const char *name) {
  if (!headers) return nullptr;
  for (size_t i = 0; i < count; i++)
    if (headers[i].name && headers[i].value && same_name(headers[i].name, name))
      return headers[i].value;
  return nullptr;
}

int32_t kvdbx_retry_after_value(const char *value) {
  if (!value) return -1;
  while (*value == ' ' || *value == '\t') value++;
  int64_t seconds = 0;
  const char *p = value;
  for (; *p >= '0' && *p <= '9'; p++) {
    seconds = seconds * 10 + (*p - '0');
    if (seconds > 86400) return -1;
  }
  if (p == value) return -1;  // an HTTP date, or nothing: no wait in seconds
  while (*p == ' ' || *p == '\t') p++;
  return *p ? -1 : static_cast<int32_t>(seconds);
}

int kvdbx_exchange(kvdbx_client *c, const kvdbx_outgoing &out, kvdbx_incoming *in) {
  constexpr size_t kMaxExtra = 4;
  kvdbx_header headers[3 + kMaxExtra];
  size_t count = 0;
  SecretText bearer;
  if (out.authorized) {
    const char *token = c->access_token ? c->access_token : "";
    // A line break in a header would end it and begin another: such a token is not sent.
    for (const char *p = token; *p; p++) {
      const auto ch = static_cast<unsigned char>(*p);
      if (ch < 0x20 || ch == 0x7F) {
        kvdbx_set_err(c, KVDBX_INVALID_ARG, "access_token holds a control character, which a "
                                            "header cannot carry");
        return -1;
      }
    }
    const size_t n = sizeof "Bearer " + std::strlen(token);
    bearer.reset(static_cast<char *>(std::malloc(n)));
    if (!bearer) {
      kvdbx_set_err(c, KVDBX_OOM, "oom");
      return -1;
    }
    std::snprintf(bearer.get(), n, "Bearer %s", token);
    headers[count++] = {"Authorization", bearer.get()};
  }
  if (out.content_type) headers[count++] = {"Content-Type", out.content_type};
  if (out.to_service && c->path_root) headers[count++] = {"Dropbox-API-Path-Root", c->path_root};
  for (size_t i = 0; i < out.extra_count && i < kMaxExtra; i++) headers[count++] = out.extra[i];

  kvdbx_http_request req{};
  req.struct_size = sizeof req;
  req.method = "POST";
  req.url = out.url;
  req.headers = headers;
  req.header_count = count;
  req.body = out.body_size ? out.body : nullptr;
  req.body_size = out.body_size;
  kvdbx_http_response resp{};
  resp.struct_size = sizeof resp;
  Stream stream{&out, &resp, in};
  if (out.write) {
    req.write = stream_write;
    req.write_ctx = &stream;
  }
  // The exchange runs on a copy of the record: a host that installs another one from inside the
  // callback still gets this response released by the transport that made it.
  const kvdbx_transport t = c->transport;
  const int rc = t.exchange(t.ctx, &req, &resp);
  c->last_http_status = resp.status;
  in->status = resp.status;
  c->header_retry_after =
      kvdbx_retry_after_value(kvdbx_find_header(resp.headers, resp.header_count, "Retry-After"));
  bool oom = stream.oom || !keep_header(out, resp, in);
  if (rc != 0) {
    if (!in->write_refused && !(in->decided && in->verdict == kStop) && !oom)
      kvdbx_record_exchange_failure(c, resp.error);
  } else if (!oom) {
    // A body in the response (a reply that was not streamed, or an error reply beside the
    // stream) comes before what was collected from the stream.
    if (in->decided && in->verdict == kDeliver && !resp.body) {
      // The bytes went to the writer: there is no text to keep.
    } else if (stream.collected && !resp.body) {
      in->text = stream.collected;
      in->size = stream.collected_size;
      stream.collected = nullptr;
    } else {
      in->text = copy_body(resp.body, resp.body ? resp.body_size : 0);
      in->size = resp.body ? resp.body_size : 0;
      oom = in->text == nullptr;
    }
  }
  if (t.release) t.release(t.ctx, &resp);
  std::free(stream.collected);
  if (oom) {
    kvdbx_set_err(c, KVDBX_OOM, "oom");
    return -1;
  }
  return rc == 0 ? 0 : -1;
}
