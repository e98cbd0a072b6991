// Kept temporary links: a link the service gave is handed out again for the same path while it
// lives, so that a player that reopens or seeks a file asks for no new one. A small table of
// slots per client, walked whole at each lookup; the least recently used goes when it is full.
#include <time.h>

#include <cstring>

#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_links.h"
#include "kvdbx_parse.h"
#include "kvdbx_table.h"

namespace {

constexpr char fold(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Paths compared as the service compares them for its "path_lower": without regard to ASCII
// case.
bool same_path(const char *a, const char *b) {
  if (!a || !b || !*a) return false;
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

bool same_text(const char *a, const char *b) { return a && b && *a && std::strcmp(a, b) == 0; }

void release(kvdbx_kept_link &slot) {
  kvdbx::free_secret(slot.link);  // it opens the file to whoever has it
  for (char *text : {slot.key, slot.id, slot.path_lower, slot.rev}) std::free(text);
  slot = kvdbx_kept_link{};
}

void drop(kvdbx_link_cache &cache, int32_t i) {
  release(cache.slots[i]);
  cache.slots[i] = cache.slots[cache.count - 1];
  cache.slots[cache.count - 1] = kvdbx_kept_link{};
  cache.count--;
}

int64_t now(const kvdbx_link_cache &cache) {
  return cache.clock ? cache.clock() : kvdbx_links_now();
}

// Whose files the client's links open: its refresh token, else its access token.
uint64_t account_of(const kvdbx_client *c) {
  const char *who = c->refresh_token && *c->refresh_token ? c->refresh_token : c->access_token;
  return kvdbx_cursor_digest(who ? who : "");
}

// Drops every link when the client's credentials name another account than those its links
// were got with.
void check_account(kvdbx_client *c) {
  if (c->links.count && c->links.account != account_of(c)) kvdbx_links_clear(c);
}

// Whether a kept link is one of the file an entry describes.
bool describes(const kvdbx_kept_link &slot, const kvdbx_entry &e) {
  if (same_text(slot.id, e.id)) return true;
  // Without an id the entry's locator is its "path_lower".
  const char *lower = e.id ? nullptr : e.locator;
  return same_path(slot.path_lower, lower) || same_path(slot.path_lower, e.path_display) ||
         same_path(slot.key, e.path_display);
}

}  // namespace

int64_t kvdbx_links_now() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

void kvdbx_links_clear(kvdbx_client *c) {
  while (c->links.count) drop(c->links, c->links.count - 1);
}

const char *kvdbx_links_find(kvdbx_client *c, const char *key) {
  kvdbx_link_cache &cache = c->links;
  check_account(c);
  if (cache.off || !cache.count) return nullptr;
  const int64_t t = now(cache);
  for (int32_t i = 0; i < cache.count; i++) {
    kvdbx_kept_link &slot = cache.slots[i];
    if (std::strcmp(slot.key, key) != 0) continue;
    // A clock that went back (another boot's) says nothing of the link's age.
    const int64_t age = t - slot.got_at;
    if (age < 0 || age >= kLinkLifetimeS - kLinkMarginS) {
      drop(cache, i);
      return nullptr;
    }
    slot.used = ++cache.use_serial;
    return slot.link;
  }
  return nullptr;
}

void kvdbx_links_put(kvdbx_client *c, const char *key, const char *link, yyjson_val *metadata) {
  kvdbx_link_cache &cache = c->links;
  if (cache.off) return;
  check_account(c);
  for (int32_t i = 0; i < cache.count; i++) {
    if (std::strcmp(cache.slots[i].key, key) == 0) {
      drop(cache, i);
      break;
    }
  }
  kvdbx_kept_link slot{};
  slot.key = kvdbx_strdup(key);
  slot.link = kvdbx_strdup(link);
  bool ok = slot.key && slot.link;
  if (yyjson_is_obj(metadata)) {
    // A text the reply lacks stays null; one it has but that cannot be copied keeps nothing.
    for (auto [member, text] : {std::pair{"id", &slot.id}, std::pair{"path_lower", &slot.path_lower},
                                std::pair{"rev", &slot.rev}}) {
      yyjson_val *v = kvdbx::member(metadata, member);
      if (!yyjson_is_str(v) || kvdbx::str_holds_nul(v)) continue;
      *text = kvdbx::copy_str(v);
      ok = ok && *text;
    }
  }
  if (!ok) {
    release(slot);
    return;
  }
  if (cache.count == kKeptLinkSlots) {
    int32_t oldest = 0;
    for (int32_t i = 1; i < cache.count; i++)
      if (cache.slots[i].used < cache.slots[oldest].used) oldest = i;
    drop(cache, oldest);
  }
  if (!cache.count) cache.account = account_of(c);
  slot.got_at = now(cache);
  slot.used = ++cache.use_serial;
  cache.slots[cache.count++] = slot;
}

void kvdbx_links_saw(kvdbx_client *c, const kvdbx_entry &entry) {
  kvdbx_link_cache &cache = c->links;
  if (entry.is_folder) return;
  for (int32_t i = cache.count - 1; i >= 0; i--) {
    const kvdbx_kept_link &slot = cache.slots[i];
    if (!describes(slot, entry)) continue;
    // A rev the entry does not name says nothing; a link got without one is taken as stale.
    const bool other_rev = entry.rev && (!slot.rev || std::strcmp(slot.rev, entry.rev) != 0);
    if (entry.is_deleted || other_rev) drop(cache, i);
  }
}

void kvdbx_links_saw_table(kvdbx_client *c, int32_t from) {
  if (!c->links.count) return;
  for (int32_t i = from < 0 ? 0 : from; i < c->entry_count; i++)
    kvdbx_links_saw(c, c->entries[i]);
}

int kvdbx_links_forget(kvdbx_client *c, const char *path) {
  kvdbx::OwnedText key(kvdbx_normalize_api_path(path));
  if (!key) return 0;
  int dropped = 0;
  kvdbx_link_cache &cache = c->links;
  for (int32_t i = cache.count - 1; i >= 0; i--) {
    const kvdbx_kept_link &slot = cache.slots[i];
    if (std::strcmp(slot.key, key.get()) == 0 || same_text(slot.id, key.get()) ||
        same_path(slot.path_lower, key.get())) {
      drop(cache, i);
      dropped++;
    }
  }
  return dropped;
}
