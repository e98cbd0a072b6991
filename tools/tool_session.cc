// A run's session with the service; see tool_session.h.
#include "tool_session.h"

#include <cstdio>
#include <random>
#include <vector>

#include "kvdbx.h"
#include "kvdbx_fake.h"
#ifdef KVDBX_HAVE_CURL
#include "kvdbx_io_curl.h"
#endif
#include "tool_files.h"
#include "tool_interrupt.h"
#include "tool_options.h"
#include "tool_reroute.h"
#include "tool_settings_file.h"
#include "tool_settings_trust.h"
#include "tool_wipe.h"

// The demo fixture document (tools/demo/demo_fixtures.json), embedded at build time.
extern const unsigned char kvdbx_demo_fixtures[];
extern const std::size_t kvdbx_demo_fixtures_size;

namespace kvdbx_cli {

namespace {

constexpr const char *kNoCredentials =
    "no credentials: run kvdbx login, set KVDBX_ACCESS_TOKEN (with KVDBX_REFRESH_TOKEN and "
    "KVDBX_APP_KEY to renew it) or give --settings FILE; --demo answers from the built-in demo "
    "data instead";

// The retry loop's world in a real run: the system's randomness and clock, Ctrl-C, the client's
// record of the failure, standard error.
retry_world system_world(const kvdbx_client *client) {
  auto jitter = std::make_shared<std::mt19937>(std::random_device{}());
  retry_world w;
  w.unit_random = [jitter] { return std::uniform_real_distribution<double>(0.0, 1.0)(*jitter); };
  w.sleep = sleep_unless_interrupted;
  w.interrupted = interrupted;
  w.describe = [client](int code) {
    attempt_failure f{code, static_cast<double>(kvdbx_client_retry_after_s(client)),
                      kvdbx_client_last_error(client)};
    f.hint_given = kvdbx_client_retry_after_given(client) != 0;
    switch (kvdbx_client_failure_class(client)) {
      case KVDBX_FAILURE_PERMANENT: f.exchange = exchange_failure::permanent; break;
      case KVDBX_FAILURE_TIMEOUT: f.exchange = exchange_failure::timeout; break;
      // A transport that does not say is taken at its code's word: a failed exchange may pass.
      default: f.exchange = exchange_failure::transient; break;
    }
    return f;
  };
  w.announce = [](const std::string &line) {
    std::fprintf(stderr, "%s\n", show(line).c_str());
    std::fflush(stderr);
  };
  return w;
}

}  // namespace

session::session() : client_(kvdbx_client_new()), world_(system_world(client_)) {}

session::~session() {
  // The client first: it must not outlive the transport it was given.
  kvdbx_client_free(client_);
#ifdef KVDBX_HAVE_CURL
  kvdbx_io_curl_destroy(curl_);
#endif
  kvdbx_fake_free(fake_);
  wipe(settings_);
}

// ---- Set-up, step by step ------------------------------------------------------------------------

int session::open(const options &opts, bool credentials_needed) {
  if (!client_) return fail_with(KVDBX_OOM, "out of memory");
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
  // A CA file that cannot be read fails every exchange the same way: said once, before any.
  if (opts.ca_file) {
    std::string pem, error;
    if (!read_file(*opts.ca_file, pem, error)) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "cannot read CA file '" + *opts.ca_file + "': " + error);
    }
  }
  int status = opts.demo || opts.fixtures_file ? install_fixtures(opts) : install_https(opts);
  if (status >= 0) return status;
  if (status = load_credentials(opts); status >= 0) return status;
  return enter_space(opts);
}

// Reads what the settings document holds, once; its tokens are blanked wherever they appear,
// as the environment's are.
void session::take_settings() {
  settings_held_ = read_settings_credentials(settings_);
  add_secret(settings_held_.access_token);
  add_secret(settings_held_.refresh_token);
}

// Reads the settings file at path ("-": standard input), refused when others could have put a
// login in it, with a warning when others can read it. Gives -1 when done, else the exit status.
int session::read_settings(const std::string &path) {
  std::string error, warning;
  if (!read_settings_file(path, settings_, error, warning))
    return fail_with(KVDBX_BAD_CONFIG, error);
  if (!warning.empty()) std::fprintf(stderr, "kvdbx: warning: %s\n", show(warning).c_str());
  take_settings();
  return -1;
}

// Reads the credentials: a settings document, else the environment. Gives -1 when done, else
// the exit status.
int session::read_credentials(const options &opts, bool &have) {
  have = false;
  if (opts.settings_file) {
    if (int status = read_settings(*opts.settings_file); status >= 0) return status;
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
    if (int status = read_settings(*own); status >= 0) return status;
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
  fake_ = kvdbx_fake_new();
  if (!fake_) return fail_with(KVDBX_OOM, "out of memory");
  if (kvdbx_fake_set(fake_, fixtures.c_str()) != 0) {
    return fail_with(KVDBX_BAD_CONFIG,
                     opts.demo ? std::string("the built-in demo data does not load")
                               : "fixtures file '" + *opts.fixtures_file +
                                     "' is not a fixture document (a strict JSON array)");
  }
  // The text record: fixture documents are written for the URLs it sends (the token's query
  // after the path, "/2/files/list_folder?"). A run in a team's space or a namespace needs the
  // record with headers, which carries the path root.
  if (opts.team || opts.namespace_id) {
    kvdbx_transport fake{};
    kvdbx_fake_http_transport(fake_, &fake);
    install(fake, "", "", "");
  } else {
    kelvaron_io fake{};
    kvdbx_fake_transport(fake_, &fake);
    install(fake, "", "", "");
  }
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
  std::optional<std::string> content = env("KVDBX_CONTENT_ORIGIN");
  for (auto [name, value] : {std::pair{"KVDBX_API_ORIGIN", &origin},
                             {"KVDBX_NOTIFY_ORIGIN", &notify},
                             {"KVDBX_CONTENT_ORIGIN", &content}}) {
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
  // The record with headers: the token in a header, the service's Retry-After, downloads.
  kvdbx_transport with_headers{};
  kvdbx_io_curl_transport(curl_, &with_headers);
  install(with_headers, origin.value_or(""), notify.value_or(""), content.value_or(""));
  return -1;
#else
  (void)opts;
  return fail_with(KVDBX_BAD_CONFIG,
                   "this kvdbx was built without the HTTPS transport (libcurl was not found); "
                   "use --fixtures FILE, or --demo for the built-in demo data");
#endif
}

// Gives the client the transport, behind the relay that learns the credentials it carries.
void session::install(const kelvaron_io &io, std::string origin, std::string notify_origin,
                      std::string content_origin) {
  relay_ = std::make_unique<relay>(io, std::move(origin), std::move(notify_origin),
                                   std::move(content_origin));
  kelvaron_io record = relay_->record();
  kvdbx_client_set_io(client_, &record);
}

void session::install(const kvdbx_transport &t, std::string origin, std::string notify_origin,
                      std::string content_origin) {
  relay_ = std::make_unique<relay>(t, std::move(origin), std::move(notify_origin),
                                   std::move(content_origin));
  kvdbx_transport record = relay_->transport_record();
  kvdbx_client_set_transport(client_, &record);
}

// Loads the credentials into the client: through the library's own settings loader where there
// is a document, so that its rules decide what is accepted; else through the setters.
int session::load_credentials(const options &opts) {
  if (opts.settings_file || settings_path_) {
    if (int rc = kvdbx_client_load_settings(client_, settings_.c_str()); rc != 0) {
      return fail(-rc, last_failure());
    }
    if (settings_held_.refresh_without_app_key()) {
      return fail_with(KVDBX_BAD_CONFIG,
                       "the settings give a \"refresh_token\" without an \"app_key\", which "
                       "renewing the access token needs: add the app key, or leave the refresh "
                       "token out");
    }
    stored_serial_ = kvdbx_client_credentials_serial(client_);
    return -1;
  }
  kvdbx_client_set_token(client_, access_ ? access_->c_str() : "kvdbx-placeholder-token");
  kvdbx_client_set_refresh(client_, refresh_ ? refresh_->c_str() : nullptr,
                           app_key_ ? app_key_->c_str() : nullptr);
  return -1;
}

// ---- Requests ------------------------------------------------------------------------------------

int session::retried(const std::function<int()> &request) {
  own_failure_.reset();
  std::string error;
  // Renewed credentials are stored after each attempt that succeeded; after a failed one, once
  // the failure is taken from the library's record, which storing may overwrite.
  const int rc = with_retries(rules_, world_, [&] {
    const int attempt = request();
    if (attempt == 0) keep_renewed_now(error);
    return attempt;
  });
  if (rc != 0) {
    own_failure_ = last_failure();
    keep_renewed_now(error);
  }
  return rc;
}

int session::list_with(const std::string &path, uint32_t flags) {
  return retried([&] { return kvdbx_client_list_with(client_, path.c_str(), flags); });
}

int session::search(const std::string &query, const std::string &path, uint32_t categories,
                    int max_results) {
  return retried([&] {
    return kvdbx_client_search(client_, query.c_str(), path.empty() ? nullptr : path.c_str(),
                               categories, max_results);
  });
}

int session::thumbnails(const std::vector<std::string> &paths, const char *format,
                        const char *size) {
  std::vector<const char *> texts;
  for (const std::string &p : paths) texts.push_back(p.c_str());
  return retried([&] {
    return kvdbx_client_thumbnails(client_, texts.data(), static_cast<int>(texts.size()), format,
                                   size, nullptr);
  });
}

session::thumbnail_outcome session::thumbnail(int i) const {
  thumbnail_outcome t;
  t.code = kvdbx_client_thumbnail_code(client_, i);
  t.message = kvdbx_client_thumbnail_error(client_, i);
  uint64_t n = 0;
  if (const void *data = kvdbx_client_thumbnail_data(client_, i, &n))
    t.bytes.assign(static_cast<const char *>(data), static_cast<std::size_t>(n));
  return t;
}

int session::list_next() {
  return retried([&] {
    int r = kvdbx_client_list_next(client_);
    return r < 0 ? r : 0;
  });
}

int session::stat(const std::string &path, entry_info &out) {
  int rc = retried([&] {
    return kvdbx_client_stat(client_, path.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0);
  });
  if (rc != 0) return rc;
  // The whole item in one record, named by the library as the caller may name it again: by its
  // id when it has one, else by the path as given.
  kvdbx_entry_record item{};
  item.struct_size = sizeof item;
  if (kvdbx_client_stat_record(client_, &item) != 0) {
    own_failure_ = failure_info{KVDBX_PROTOCOL, "stat gave no item", "", 0, 0};
    return -KVDBX_PROTOCOL;
  }
  out = entry_of(item);
  return 0;
}

int session::link(const std::string &locator, std::string &out) {
  std::vector<char> link(65536, '\0');
  int rc = retried(
      [&] { return kvdbx_client_locator(client_, locator.c_str(), link.data(), link.size()); });
  if (rc == 0) out.assign(link.data());
  wipe(link.data(), link.size());  // the link opens the file to whoever holds it
  return rc;
}

int session::download(const std::string &path, const std::function<int64_t()> &offset,
                      int (*write)(void *ctx, const void *data, size_t size), void *ctx,
                      entry_info &result, int resumes) {
  // Positive results end the retry rules' tries: the transfer was cut after it brought bytes,
  // and goes on from them at once; or a try that went on brought nothing, and the transfer is
  // cut for good (waiting would not mend a server that stops at the same byte).
  constexpr int kGoOn = 1, kCut = 2;
  const int64_t started = offset();
  int rc = 0;
  do {
    rc = retried([&] {
      const int64_t from = offset();
      const int r = kvdbx_client_download(client_, path.c_str(), from, write, ctx);
      if (r != -KVDBX_TRANSPORT || interrupted()) return r;
      if (offset() > from) return resumes > 0 ? kGoOn : kCut;
      return from > started ? kCut : r;
    });
  } while (rc == kGoOn && resumes-- > 0);
  if (rc > 0) return -KVDBX_TRANSPORT;
  if (rc == 0) stat_changes(result);
  return rc;
}

bool session::has_more() const { return kvdbx_client_has_more(client_) != 0; }

int session::count() const { return kvdbx_client_count(client_); }

entry_info session::entry(int i, bool changes) const {
  entry_info e;
  entry(i, e, changes);
  return e;
}

void session::entry(int i, entry_info &out, bool changes) const {
  // The whole entry in one record, its name, locator and every field.
  kvdbx_entry_record record{};
  record.struct_size = sizeof record;
  if (kvdbx_client_entry_record(client_, i, &record) != 0) {
    out = entry_info{};
    return;
  }
  fill_entry(out, record, changes);
}

std::string session::items_json() const { return kvdbx_client_result_json(client_); }

bool session::append_item_json(int i, std::string &out) const {
  const std::size_t at = out.size();
  // Room for most entries' objects; a longer one is measured first.
  out.resize(at + 512);
  int64_t n = kvdbx_client_item_json(client_, i, out.data() + at, 512);
  if (n >= 512) {
    out.resize(at + static_cast<std::size_t>(n) + 1);
    n = kvdbx_client_item_json(client_, i, out.data() + at, static_cast<uint64_t>(n) + 1);
  }
  out.resize(n < 0 ? at : at + static_cast<std::size_t>(n));
  return n >= 0;
}

failure_info session::last_failure() const {
  if (own_failure_) return *own_failure_;
  kvdbx_failure_record r{};
  r.struct_size = sizeof r;
  failure_info f;
  if (kvdbx_client_failure_record(client_, &r) == 0) {
    f.code = r.code;
    f.message = r.message;
    f.summary = r.summary;
    f.http_status = r.http_status;
    f.retry_after_s = static_cast<double>(r.retry_after_s);
    f.failure_class = r.failure_class;
    f.reason = r.reason;
  }
  f.token_unsendable = (relay_ && relay_->last_token_unsendable()) || token_unsendable();
  return f;
}

}  // namespace kvdbx_cli
