// A run's session with the service; see tool_session.h.
#include "tool_session.h"

#include <yyjson.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvrch.h"
#ifdef KVDBX_HAVE_CURL
#include "kvdbx_io_curl.h"
#endif
#include "tool_files.h"
#include "tool_interrupt.h"
#include "tool_json.h"
#include "tool_options.h"
#include "tool_reroute.h"
#include "tool_settings_file.h"

// The demo fixture document (tools/demo/demo_fixtures.json), embedded at build time.
extern const unsigned char kvdbx_demo_fixtures[];
extern const std::size_t kvdbx_demo_fixtures_size;

namespace kvdbx_cli {

namespace {

constexpr const char *kNoCredentials =
    "no credentials: run kvdbx login, set KVDBX_ACCESS_TOKEN (with KVDBX_REFRESH_TOKEN and "
    "KVDBX_APP_KEY to renew it) or give --settings FILE; --demo answers from the built-in demo "
    "data instead";

// A text member's value, "" when it is absent or not a text (only its first occurrence counts,
// as for the library's settings loader).
std::string_view member_text(yyjson_val *obj, const char *key) {
  yyjson_val *v = yyjson_obj_get(obj, key);
  return yyjson_is_str(v) ? std::string_view(yyjson_get_str(v), yyjson_get_len(v))
                          : std::string_view();
}

// The retry loop's world in a real run: the system's randomness and clock, Ctrl-C, the library's
// record of the failure, standard error.
retry_world system_world() {
  auto jitter = std::make_shared<std::mt19937>(std::random_device{}());
  retry_world w;
  w.unit_random = [jitter] { return std::uniform_real_distribution<double>(0.0, 1.0)(*jitter); };
  w.sleep = sleep_unless_interrupted;
  w.interrupted = interrupted;
  w.describe = [](int code) {
    return attempt_failure{code, static_cast<double>(kvdbx_retry_after_s()), kvdbx_last_error()};
  };
  w.announce = [](const std::string &line) {
    std::fprintf(stderr, "%s\n", redact(line).c_str());
    std::fflush(stderr);
  };
  return w;
}

}  // namespace

bool refresh_without_app_key(std::string_view settings) {
  yyjson_doc *doc = yyjson_read(settings.data(), settings.size(), 0);
  yyjson_val *root = yyjson_doc_get_root(doc);
  const bool lacking = yyjson_is_obj(root) && !member_text(root, "refresh_token").empty() &&
                       member_text(root, "app_key").empty();
  yyjson_doc_free(doc);
  return lacking;
}

session::session() : world_(system_world()) {}

session::~session() {
  kvdbx_set_io(nullptr);
#ifdef KVDBX_HAVE_CURL
  kvdbx_io_curl_destroy(curl_);
#endif
  kvdbx_backend()->close(nullptr);
  kvdbx_set_token(nullptr);
  kvdbx_set_refresh(nullptr, nullptr);
  kvdbx_fake_reset();
  std::fill(settings_.begin(), settings_.end(), '\0');
}

// ---- Set-up, step by step ------------------------------------------------------------------------

int session::open(const options &opts, bool credentials_needed) {
  rules_.retries = opts.retries;
  rules_.max_wait_s = opts.max_wait_s;
  if (!credentials_needed) {
    if (opts.demo || opts.fixtures_file)
      return fail_with(KVDBX_BAD_CONFIG, "a login talks to the service: --demo and --fixtures "
                                         "do not apply");
    return install_https(opts);
  }
  bool have_credentials = false;
  if (int status = read_credentials(opts, have_credentials); status >= 0) return status;
  if (!have_credentials && !opts.demo && !opts.fixtures_file) {
    return fail_with(KVDBX_BAD_CONFIG, kNoCredentials);
  }
  int status = opts.demo || opts.fixtures_file ? install_fixtures(opts) : install_https(opts);
  if (status >= 0) return status;
  return load_credentials(opts);
}

// Reads the credentials: a settings document, else the environment. Gives -1 when done, else
// the exit status.
int session::read_credentials(const options &opts, bool &have) {
  have = false;
  if (opts.settings_file) {
    std::string error;
    if (!read_file(*opts.settings_file, settings_, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read settings file '" + *opts.settings_file + "': " + error);
    }
    have = true;
    if (*opts.settings_file != "-") settings_path_ = *opts.settings_file;
    return -1;
  }
  access_ = env("KVDBX_ACCESS_TOKEN");
  refresh_ = env("KVDBX_REFRESH_TOKEN");
  app_key_ = env("KVDBX_APP_KEY");
  if (access_) add_secret(*access_);
  if (refresh_) add_secret(*refresh_);
  // Without tokens in the environment, the file that kvdbx login wrote.
  if (std::optional<std::string> own = default_settings_path();
      !access_ && !refresh_ && own && settings_file_exists(*own)) {
    std::string error;
    if (!read_file(*own, settings_, error))
      return fail_with(KVDBX_BAD_CONFIG, "cannot read settings file '" + *own + "': " + error);
    settings_path_ = *own;
    have = true;
    return -1;
  }
  have = access_ || refresh_ || app_key_;
  if (have && !access_) {
    return fail_with(KVDBX_BAD_CONFIG,
                     "KVDBX_ACCESS_TOKEN is not set (KVDBX_REFRESH_TOKEN and KVDBX_APP_KEY "
                     "renew a token, they do not replace it)");
  }
  // Without the app key the library would never use the refresh token: say so rather than
  // fail later with an expired token.
  if (refresh_ && !app_key_) {
    return fail_with(KVDBX_BAD_CONFIG,
                     "KVDBX_REFRESH_TOKEN is set without KVDBX_APP_KEY, which renewing the "
                     "access token needs: set KVDBX_APP_KEY too, or unset KVDBX_REFRESH_TOKEN");
  }
  return -1;
}

// Installs the fixture transport on the demo document or the given one.
int session::install_fixtures(const options &opts) {
  std::string fixtures;
  if (opts.demo) {
    fixtures.assign(reinterpret_cast<const char *>(kvdbx_demo_fixtures), kvdbx_demo_fixtures_size);
  } else {
    std::string error;
    if (!read_file(*opts.fixtures_file, fixtures, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read fixtures file '" + *opts.fixtures_file + "': " + error);
    }
  }
  if (kvdbx_fake_load(fixtures.c_str()) != 0) {
    return fail_with(KVDBX_BAD_CONFIG,
                     opts.demo ? std::string("the built-in demo data does not load")
                               : "fixtures file '" + *opts.fixtures_file +
                                     "' is not a fixture document (a strict JSON array)");
  }
  kelvaron_io fake{};
  kvdbx_io_fake(&fake);
  kvdbx_set_io(&fake);
  // Answers from fixtures are the same every time: they are not retried.
  rules_.enabled = false;
  if (opts.demo) {
    std::fputs("(demo data) answering from the demo folder tree built into kvdbx\n", stderr);
  }
  return -1;
}

// Installs the HTTPS transport, interruptible by Ctrl-C.
int session::install_https(const options &opts) {
#ifdef KVDBX_HAVE_CURL
  std::optional<std::string> origin = env("KVDBX_API_ORIGIN");
  std::optional<std::string> notify = env("KVDBX_NOTIFY_ORIGIN");
  for (auto [name, value] : {std::pair{"KVDBX_API_ORIGIN", &origin},
                             {"KVDBX_NOTIFY_ORIGIN", &notify}}) {
    if (*value && !loopback_origin(**value)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       std::string(name) +
                           " must be an https:// origin on this machine (127.0.0.1, "
                           "localhost or [::1], with an optional port)");
    }
  }
  kvdbx_curl_options curl_opts{};
  if (opts.ca_file) curl_opts.ca_file = opts.ca_file->c_str();
  if (opts.timeout_ms > 0) {
    curl_opts.total_timeout_ms = opts.timeout_ms;
    // The connection must not outlast the whole request.
    if (opts.timeout_ms < 10000) curl_opts.connect_timeout_ms = opts.timeout_ms;
  }
  kelvaron_io https{};
  curl_ = kvdbx_io_curl_create(&curl_opts, &https);
  if (curl_ == nullptr || kvdbx_io_curl_set_abort_flag(curl_, interrupt_flag()) != 0) {
    return fail_with(KVDBX_TRANSPORT, "cannot start the HTTPS transport (libcurl)");
  }
  if (origin || notify) {
    route_ = std::make_unique<origin_route>(https, origin.value_or(""), notify.value_or(""));
    https = route_->record();
  }
  kvdbx_set_io(&https);
  return -1;
#else
  (void)opts;
  return fail_with(KVDBX_BAD_CONFIG,
                   "this kvdbx was built without the HTTPS transport (libcurl was not found); "
                   "use --fixtures FILE, or --demo for the built-in demo data");
#endif
}

// Loads the credentials into the library: through its own settings loader where there is a
// document, so that its rules decide what is accepted; else through the setters, and as a
// settings document for the handler table's validate operation.
int session::load_credentials(const options &opts) {
  if (opts.settings_file || settings_path_) {
    if (yyjson_doc *doc = yyjson_read(settings_.data(), settings_.size(), 0)) {
      for (const char *key : {"access_token", "refresh_token"})
        add_secret(std::string(member_text(yyjson_doc_get_root(doc), key)));
      yyjson_doc_free(doc);
    }
    if (kvdbx_backend()->open(nullptr, settings_.c_str()) != KVDBX_BE_OK) {
      return fail(kvdbx_last_code() == KVDBX_OK ? KVDBX_BAD_CONFIG : kvdbx_last_code(),
                  last_failure());
    }
    if (refresh_without_app_key(settings_)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "the settings give a \"refresh_token\" without an \"app_key\", which "
                       "renewing the access token needs: add the app key, or leave the refresh "
                       "token out");
    }
    stored_serial_ = kvdbx_client_credentials_serial(kvdbx_default_client());
    return -1;
  }
  std::string access = access_.value_or("kvdbx-placeholder-token");
  kvdbx_set_token(access.c_str());
  kvdbx_set_refresh(refresh_ ? refresh_->c_str() : nullptr,
                    app_key_ ? app_key_->c_str() : nullptr);
  json_out doc;
  bool ok = doc.add_text(doc.root(), "access_token", access);
  if (ok && refresh_) ok = doc.add_text(doc.root(), "refresh_token", *refresh_);
  if (ok && app_key_) ok = doc.add_text(doc.root(), "app_key", *app_key_);
  std::optional<std::string> text = ok ? doc.text() : std::nullopt;
  if (!text) return fail_with(KVDBX_OOM, "out of memory");
  settings_ = std::move(*text);
  return -1;
}

// ---- Requests ------------------------------------------------------------------------------------

int session::retried(const std::function<int()> &request) {
  return with_retries(rules_, world_, request);
}

int session::list(const std::string &path) {
  return retried([&] { return kvdbx_list(path.c_str()); });
}

int session::list_with(const std::string &path, uint32_t flags) {
  return retried([&] { return kvdbx_client_list_with(kvdbx_default_client(), path.c_str(), flags); });
}

int session::list_next() {
  return retried([] {
    int r = kvdbx_list_next();
    return r < 0 ? r : 0;
  });
}

int session::stat(const std::string &path, entry_info &out) {
  kvdbx_backend_entry entry{};
  int rc = retried([&] {
    return kvdbx_backend()->stat(nullptr, path.c_str(), &entry) == KVDBX_BE_OK
               ? 0
               : -(kvdbx_last_code() == KVDBX_OK ? KVDBX_PROTOCOL : kvdbx_last_code());
  });
  if (rc != 0) return rc;
  // The record's texts live until the next stat: copies.
  out = entry_info{};
  out.name = entry.name ? entry.name : "";
  out.locator = entry.locator ? entry.locator : "";
  out.id = entry.id ? entry.id : "";
  out.folder = entry.is_folder != 0;
  out.size = entry.size;
  // The record has no place for the texts that say whether the item changed: the stat
  // accessors give them, of the same stat.
  stat_changes(out);
  return 0;
}

int session::link(const std::string &locator, std::string &out) {
  std::vector<char> link(65536, '\0');
  int rc = retried([&] { return kvdbx_locator(locator.c_str(), link.data(), link.size()); });
  if (rc == 0) out.assign(link.data());
  std::fill(link.begin(), link.end(), '\0');  // the link opens the file to whoever holds it
  return rc;
}

int session::check() {
  return retried([&] {
    char reply[512];
    if (kvrch_get()->validate(nullptr, settings_.c_str(), reply, sizeof reply) == KVRCH_OK)
      return 0;
    // The handler counts a failure with nothing recorded as an authentication failure.
    int code = kvdbx_last_code();
    return -(code == KVDBX_OK ? KVDBX_AUTH : code);
  });
}

bool session::has_more() const { return kvdbx_has_more() != 0; }

int session::count() const { return kvdbx_count(); }

entry_info session::entry(int i) const {
  entry_info e;
  e.name = kvdbx_name(i);
  e.id = kvdbx_id(i);
  e.path_display = kvdbx_path_display(i);
  e.folder = kvdbx_is_folder(i) != 0;
  e.size = kvdbx_size(i);
  entry_changes(i, e);
  return e;
}

std::string session::items_json() const { return kvdbx_result_json(); }

failure_info session::last_failure() const {
  failure_info f;
  f.code = kvdbx_last_code();
  f.message = kvdbx_last_error();
  f.summary = kvdbx_last_error_summary();
  f.http_status = kvdbx_last_http_code();
  f.retry_after_s = static_cast<double>(kvdbx_retry_after_s());
  return f;
}

}  // namespace kvdbx_cli
