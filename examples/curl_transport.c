/* The libcurl transport (kvdbx_io_curl.h): real HTTPS exchanges with the service.
 *
 * Usage: curl_transport [SETTINGS_FILE]
 *
 * With a settings file (the credentials document that kvdbx_client_credentials() writes, as
 * login_store.c stores it: a file readable by the user alone), the program asks the service for
 * the account and lists the first page of the root folder. Ctrl-C raises the transport's abort
 * flag, which ends the exchange in flight.
 *
 * Without one it sends nothing: the abort flag is raised before the request, which then fails
 * at once as an interrupted exchange (a permanent failure: the host's own wish). This is the
 * run that the test suite makes, offline. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "kvdbx.h"
#include "kvdbx_io_curl.h"

static volatile sig_atomic_t interrupted;

static void on_interrupt(int sig) {
  (void)sig;
  interrupted = 1;
}

/* Reads the settings file into buf: 0, or -1 when it cannot be read or does not fit. */
static int read_settings(const char *file, char *buf, size_t size) {
  FILE *f = fopen(file, "rb");
  size_t n;
  if (!f) return -1;
  n = fread(buf, 1, size - 1, f);
  fclose(f);
  if (n == size - 1) return -1;
  buf[n] = '\0';
  return 0;
}

static const char *class_name(int failure_class) {
  switch (failure_class) {
    case KVDBX_FAILURE_PERMANENT: return "permanent";
    case KVDBX_FAILURE_TRANSIENT: return "transient";
    case KVDBX_FAILURE_TIMEOUT: return "timeout";
    case KVDBX_FAILURE_UNCLASSIFIED: return "unclassified";
    default: return "none";
  }
}

int main(int argc, char **argv) {
  static char settings[16384];
  kvdbx_client *c = kvdbx_client_new();
  kvdbx_curl *curl = NULL;
  kvdbx_transport t;
  kelvaron_io io;
  char name[256];
  char email[256];
  int rc = 1;
  if (!c) return 1;

  /* [setup] */
  {
    /* A zeroed record gives the defaults: the system's CA store, 10 s to connect, 60 s for an
     * exchange (a long-poll gets its time-out and 90 s), replies up to 64 MiB. */
    kvdbx_curl_options options;
    memset(&options, 0, sizeof options);
    curl = kvdbx_io_curl_create(&options, &io);
  }
  if (!curl) {
    fprintf(stderr, "curl_transport: cannot create the transport\n");
    goto done;
  }
  /* The record with headers and bytes, on the same handle: the token travels in an
   * Authorization header, and downloads work. One transport per client. */
  kvdbx_client_set_transport(c, kvdbx_io_curl_transport(curl, &t));
  kvdbx_io_curl_set_abort_flag(curl, &interrupted);
  signal(SIGINT, on_interrupt);
  /* [setup] */

  if (argc > 1) {
    if (read_settings(argv[1], settings, sizeof settings) != 0 ||
        kvdbx_client_load_settings(c, settings) != 0) {
      fprintf(stderr, "curl_transport: %s: no usable settings\n", argv[1]);
      goto done;
    }
  } else {
    kvdbx_client_set_token(c, "offline");
    interrupted = 1; /* nothing leaves the machine */
  }

  /* [request] */
  if (kvdbx_client_account(c, name, sizeof name, email, sizeof email) != 0) {
    printf("account: %s: %s (%s)\n", kvdbx_strerror(kvdbx_client_last_code(c)),
           kvdbx_client_last_error(c), class_name(kvdbx_client_failure_class(c)));
    rc = argc > 1;
    goto done;
  }
  printf("account: %s <%s>\n", name, email);
  if (kvdbx_client_list(c, "") != 0) {
    printf("list: %s\n", kvdbx_client_last_error(c));
    goto done;
  }
  printf("the root's first page holds %d entries%s\n", kvdbx_client_count(c),
         kvdbx_client_has_more(c) ? ", and more follow" : "");
  /* [request] */
  rc = 0;

done:
  /* The client first, then its transport. */
  kvdbx_client_free(c);
  kvdbx_io_curl_destroy(curl);
  memset(settings, 0, sizeof settings);
  return rc;
}
