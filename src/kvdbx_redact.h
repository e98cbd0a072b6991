// Credentials kept out of what the library hands out: whether a text may hold one the client
// holds or held, and the credentials it no longer uses but still keeps out of messages.
#ifndef KVDBX_REDACT_H
#define KVDBX_REDACT_H

#include <cstddef>
#include <string_view>

#include "kvdbx_client_record.h"
#include "kvdbx_secret_match.h"

// Short-lived access tokens begin with these characters: a text holding them may hold a token,
// and is never passed on (error replies, the service's error summary).
inline constexpr std::string_view kTokenPrefix = "sl.";

// Whether a text (its first kvdbx_shared::kFormRoom bytes are read) may hold a credential that
// the client holds or held, by the rule the tool's output filter follows too
// (kvdbx_shared::holds_secret()), or the prefix of short-lived access tokens in any of its forms.
bool kvdbx_may_hold_secret(const kvdbx_client *c, std::string_view text);
// A run this long of a credential's characters counts as the credential.
inline constexpr size_t kSecretFragment = kvdbx_shared::kSecretFragment;
// Takes over a credential text that the client no longer uses, to be kept out of messages
// and summaries; null and "" are ignored, and a text the client holds or remembers is freed.
void kvdbx_retire_secret(kvdbx_client *c, char *old);
// Releases the remembered credentials of the client.
void kvdbx_forget_former_secrets(kvdbx_client *c);

#endif  // KVDBX_REDACT_H
