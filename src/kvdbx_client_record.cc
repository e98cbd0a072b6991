// The client record's lifetime: the default client, and the release of everything a client
// owns, as a new client has it.
#include <cstdlib>
#include <cstring>

#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"
#include "kvdbx_json.h"
#include "kvdbx_links.h"
#include "kvdbx_redact.h"
#include "kvdbx_table.h"

using kvdbx::free_secret;

namespace {
// The default client's backend part: the backend table runs on the default client alone.
kvdbx_backend_part g_default_backend;
}  // namespace

// Constant-initialized: the default client is usable before any constructor of the host runs.
constinit kvdbx_client g_default_client(&g_default_backend);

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
  c->failure_reason = KVDBX_REASON_NONE;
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
