// The core library's allocation-failure sweep: through the shared driver (sweep_driver.h) it runs
// one operation for k = 1, 2, ... with the k-th allocation refused (once, and from k on) until a
// run meets no refusal, and checks after every run that the outcome is one the library's rules
// allow, that nothing leaked, that the shared state is consistent, and that the operation then
// works with failures off.
#ifndef KVDBX_TORTURE_SWEEP_H
#define KVDBX_TORTURE_SWEEP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "kvdbx.h"
#include "kvdbx_internal.h"
#include "recording_transport.h"
#include "sweep_driver.h"

namespace kvdbx_torture {

// An operation under test. The driver calls, from a reset library state and with the hooks
// disarmed unless said otherwise:
//   setup()   once per run, before it;
//   run()     armed: the operation itself; it must not allocate on the test side (record raw
//             results in members; copy texts in check());
//   check()   the outcome is admissible for this attempt (with no refusal met: the full
//             success);
//   before_leak_check()  releases what the case itself made the library keep outside the
//             shared state (the fixture table);
//   again()   prepares the second run, with failures off, on the state the first one left.
class Case {
 public:
  virtual ~Case() = default;
  virtual const char *name() const = 0;
  virtual void setup() = 0;
  virtual void run() = 0;
  virtual void check(const Attempt &a) = 0;
  virtual void before_leak_check() {}
  virtual void again() {}
};

// Runs the sweep over one case (both modes, through the shared driver) and records its figures.
void sweep(Case &c);

// ---- Helpers shared by the cases -------------------------------------------------------------

// A recording transport whose callbacks run with the hooks suspended: it is scaffolding, and the
// texts it hands out are the transport's, not the library's.
class QuietTransport {
 public:
  QuietTransport();
  kvdbx_test::RecordingTransport rec;
  void install();

 private:
  static int post(void *ctx, const char *url, const char *body, const char *content_type,
                  char **response, int64_t *status, char **error);
  static int get(void *ctx, const char *url, char **response, int64_t *status, char **error);
  static void release(void *ctx, void *text);
  kelvaron_io inner_;
};

// The same for the transport with headers and bytes: the exchange and release run suspended,
// the library's writer of a streamed reply (called from inside the exchange) armed again.
class QuietHeadersTransport {
 public:
  kvdbx_test::RecordingTransport rec;
  void install();

 private:
  static int exchange(void *ctx, const kvdbx_http_request *req, kvdbx_http_response *resp);
  static void release(void *ctx, kvdbx_http_response *resp);
  static int write(void *ctx, const void *data, size_t size);
  const kvdbx_http_request *outer_ = nullptr;
};

// JSON text of a fixture for kvdbx_fake_load; body_match may be null.
std::string fixture(const char *match, const char *body_match, int64_t status, const char *body);
std::string fixture_doc(const std::vector<std::string> &fixtures);

// Installs the fixture transport.
void install_fake();

// A decoded entry as the service's page describes it, and the forms that an allocation failure
// may leave of it under the decoder's rules: no display path, no id (the locator then falls back
// to the lower-case path), or an id without its "id:" locator.
struct WantEntry {
  const char *name;
  const char *locator;
  const char *path_lower;
  const char *path_display;
  const char *id;
  int is_folder;
  int64_t size;
};
// How far `e` is from `want`: 0 exactly it, 1, 2 ... missing pieces the rules allow, -1 a form
// they do not allow. Adds a test failure for -1.
int entry_distance(const kvdbx_entry &e, const WantEntry &want);

// Shared-state consistency: the entry table, the items document against the table, cursor
// texts. Adds test failures.
void check_shared_state();
// Tracked blocks that the shared state holds (credentials, table, cursor texts, document).
size_t tracked_in_state();

// Snapshot of the last error.
struct LastError {
  int code;
  std::string message;
};
LastError last_error();

// Optional text as a string for messages ("<null>" for null).
std::string text_or_null(const char *text);

}  // namespace kvdbx_torture

#endif  // KVDBX_TORTURE_SWEEP_H
