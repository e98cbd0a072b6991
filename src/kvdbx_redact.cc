// Credentials kept out of messages and summaries: a text is checked by the shared rule
// (kvdbx_secret_match.h) against every credential the client holds or held, and the credentials
// it replaced are kept (a few) for that check.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kvdbx_json.h"
#include "kvdbx_redact.h"
#include "kvdbx_secret_match.h"

using kvdbx::free_secret;

bool kvdbx_may_hold_secret(const kvdbx_client *c, std::string_view text) {
  if (text.size() > kvdbx_shared::kFormRoom) text = text.substr(0, kvdbx_shared::kFormRoom);
  // The prefix of short-lived access tokens, as it is or undone once or twice.
  char once[kvdbx_shared::kFormRoom], twice[kvdbx_shared::kFormRoom];
  const std::string_view text_once(once, kvdbx_shared::unescape(text, once));
  const std::string_view text_twice(twice, kvdbx_shared::unescape(text_once, twice));
  for (std::string_view form : {text, text_once, text_twice})
    if (form.find(kTokenPrefix) != std::string_view::npos) return true;
  auto holds = [&](const char *secret) {
    return secret && *secret && kvdbx_shared::holds_secret(text, secret);
  };
  if (holds(c->access_token) || holds(c->refresh_token) || holds(c->link_password)) return true;
  for (int32_t i = 0; i < c->former_count; i++)
    if (holds(c->former_secrets[i])) return true;
  return false;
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
