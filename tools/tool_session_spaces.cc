// A run's session in the spaces besides the home folder: the team's space, a namespace, a
// shared link, and what others shared; see tool_session.h.
#include <vector>

#include "kvdbx.h"
#include "tool_files.h"
#include "tool_json.h"
#include "tool_options.h"
#include "tool_paths.h"
#include "tool_report.h"
#include "tool_session.h"
#include "tool_settings_file.h"
#include "tool_wipe.h"

namespace kvdbx_cli {

// Points the session's client at the space the options choose, by setting state on the client
// instead of handing the space to later calls. The steps run in a fixed order, team, namespace,
// link, and the first that fails ends the method with what fail() or fail_with() gives. A result
// of -1 means nothing failed and the run goes on.
int session::enter_space(const options &opts) {
  if (opts.team) {
    bool has = false;
    std::string root, home;
    if (int rc = team_space(has, root, home)) return fail(-rc, last_failure());
    if (!has) return fail_with(KVDBX_BAD_CONFIG, "this account has no team space");
  }
  if (opts.namespace_id) {
    json_out doc;
    if (!doc.add_text(doc.root(), ".tag", "namespace_id") ||
        !doc.add_text(doc.root(), "namespace_id", *opts.namespace_id))
      return fail_with(KVDBX_OOM, "out of memory");
    std::optional<std::string> text = doc.text();
    if (!text) return fail_with(KVDBX_OOM, "out of memory");
    if (int rc = kvdbx_client_set_path_root(client_, text->c_str()))
      return fail_with(-rc, "--namespace: " + std::string(kvdbx_client_last_error(client_)));
  }
  if (opts.link) {
    std::optional<std::string> url = shared_link_url(*opts.link);
    if (!url)
      return fail_with(KVDBX_BAD_CONFIG,
                       "--link: not a shared link (www.dropbox.com/s/..., /sh/..., /scl/fi/... "
                       "or /scl/fo/...): '" + show(*opts.link) + "'");
    // The option wins over the environment variable, which is read only when no option was given.
    std::optional<std::string> password =
        opts.link_password ? opts.link_password : env("KVDBX_LINK_PASSWORD");
    if (password) add_secret(*password);
    // An empty password goes to the library as null, the same as none.
    const int rc = kvdbx_client_set_shared_link(
        client_, url->c_str(), password && !password->empty() ? password->c_str() : nullptr);
    // Wiped before rc is looked at, so the failing path drops this copy too.
    if (password) wipe(*password);
    if (rc != 0) return fail(-rc, last_failure());
  }
  return -1;
}

int session::team_space(bool &has, std::string &root, std::string &home) {
  int team = 0;
  // retried() takes 0 as success, but the library answers 1 for a team space, so the answer is
  // kept in `team` and only negative values pass through as errors. An answer of 1 gives rc 0 and
  // has true; 0 gives rc 0 and has false.
  int rc = retried([&] {
    team = kvdbx_client_use_team_space(client_);
    return team < 0 ? team : 0;
  });
  if (rc != 0) return rc;
  has = team == 1;
  root = kvdbx_client_root_namespace_id(client_);
  home = kvdbx_client_home_namespace_id(client_);
  return 0;
}

int session::list_shared(uint32_t what) {
  return retried([&] { return kvdbx_client_list_shared(client_, what); });
}

}  // namespace kvdbx_cli
