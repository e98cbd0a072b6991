// Credentials kept out of messages and summaries: a text is checked raw and percent-decoded
// against every credential the client holds or held, and the credentials it replaced are kept
// (a few) for that check.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kvdbx_json.h"
#include "kvdbx_redact.h"
#include "kvdbx_percent.h"
#include "kvdbx_secret_match.h"

using kvdbx::free_secret;
using kvdbx_shared::holds_word;
using kvdbx_shared::percent_decode;
using kvdbx_shared::share_run;

namespace {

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
  std::string_view decoded(once, percent_decode(text, once));
  if (decoded != text && form_holds_secret(c, decoded)) return true;
  std::string_view again(twice, percent_decode(decoded, twice));
  return again != decoded && form_holds_secret(c, again);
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
