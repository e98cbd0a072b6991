/* A login, and credentials stored again whenever the library renewed them.
 *
 * The host writes the authorize URL, the user allows the app in a browser and is shown a code,
 * the host exchanges the code for credentials and stores them. Later a request meets an expired
 * access token: the library renews it with the refresh token and sends the request again, and
 * kvdbx_client_credentials_serial() tells the host to store the credentials once more. A later
 * run loads what was stored.
 *
 * The service is played by the fixture transport (kvdbx_fake.h). Its fixtures tell the two
 * access tokens apart by the URL's token, which a ::kelvaron_io request carries as
 * "authorization=Bearer%20" and the token percent-encoded. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "example_document.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

static const example_reply replies[] = {
    /* The exchange of the code, and the refresh, at the token endpoint. */
    {"/oauth2/token", "grant_type=authorization_code", NULL, 200, NULL,
     "{\"access_token\":\"sl.first\",\"token_type\":\"bearer\",\"expires_in\":14400,"
     "\"refresh_token\":\"rt.example\","
     "\"account_id\":\"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc\"}"},
    {"/oauth2/token", "grant_type=refresh_token", NULL, 200, NULL,
     "{\"access_token\":\"sl.renewed\",\"token_type\":\"bearer\",\"expires_in\":14400}"},
    /* The first access token has expired by the time of the account request. */
    {"/2/users/get_current_account?authorization=Bearer%20sl.first", NULL, NULL, 401, NULL,
     "{\"error_summary\":\"expired_access_token/\",\"error\":{\".tag\":\"expired_access_token\"}}"},
    {"/2/users/get_current_account?authorization=Bearer%20sl.renewed", NULL, NULL, 200, NULL,
     "{\"account_id\":\"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc\","
     "\"name\":{\"display_name\":\"Ada Host\"},\"email\":\"host@example.com\"}"},
};

/* Clears a copy of the credentials once it is no longer needed; through a volatile pointer, so
 * that the compiler keeps the stores. */
static void wipe(char *text, size_t size) {
  volatile char *p = text;
  while (size--) *p++ = '\0';
}

/* [store] */
/* Where a host keeps the credentials: a file readable by the user alone (mode 0600), or the
 * platform's key store. Here a buffer; the example shows only how long the document is. */
static char stored[16384];
static uint32_t stored_serial;

/* Writes the client's credentials into the store and notes their serial. */
static int store_credentials(kvdbx_client *c) {
  char doc[16384]; /* holds any credentials the service issues */
  int rc = kvdbx_client_credentials(c, doc, sizeof doc);
  if (rc == 0) {
    memcpy(stored, doc, strlen(doc) + 1);
    stored_serial = kvdbx_client_credentials_serial(c);
    printf("stored the credentials: %u bytes, serial %u\n", (unsigned)strlen(doc),
           (unsigned)stored_serial);
  }
  wipe(doc, sizeof doc);
  return rc;
}

/* After requests: the library replaced a credential (a refresh) when the serial moved. */
static int store_if_renewed(kvdbx_client *c) {
  if (kvdbx_client_credentials_serial(c) == stored_serial) return 0;
  return store_credentials(c);
}
/* [store] */

static int fail(kvdbx_client *c, const char *what) {
  fprintf(stderr, "login_store: %s: %s\n", what, kvdbx_client_last_error(c));
  return 1;
}

int main(void) {
  kvdbx_fake *service =
      example_service("login_store", replies, sizeof replies / sizeof replies[0]);
  kvdbx_client *c = kvdbx_client_new();
  kvdbx_client *later = kvdbx_client_new();
  kelvaron_io io;
  int rc = 1;
  if (!service || !c || !later) goto done;
  kvdbx_client_set_io(c, kvdbx_fake_transport(service, &io));
  kvdbx_client_set_io(later, &io);

  {
    /* [login] */
    const char *app_key = "example-app-key";
    /* 43 to 128 characters of A-Z a-z 0-9 - . _ ~ from a secure random source (32 random bytes
     * in base64url). A fixed one here, so that the output can be compared. */
    const char *verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    char url[512];
    const char *code;
    if (kvdbx_client_auth_url(c, app_key, verifier, NULL, url, sizeof url) != 0) {
      rc = fail(c, "authorize URL");
      goto done;
    }
    printf("open in a browser: %s\n", url);
    /* The user allows the app and is shown a code, which the host reads back. */
    code = "code-shown-in-the-browser";
    if (kvdbx_client_auth_exchange(c, app_key, code, verifier, NULL) != 0) {
      rc = fail(c, "login");
      goto done;
    }
    if (store_credentials(c) != 0) {
      rc = fail(c, "store");
      goto done;
    }
    /* [login] */
  }

  {
    /* [renew] */
    char name[256];
    char email[256];
    /* The access token has expired meanwhile: the library renews it and asks again. */
    if (kvdbx_client_account(c, name, sizeof name, email, sizeof email) != 0) {
      rc = fail(c, "account");
      goto done;
    }
    printf("account: %s <%s>\n", name, email);
    if (store_if_renewed(c) != 0) {
      rc = fail(c, "store");
      goto done;
    }
    /* [renew] */
  }

  /* [reload] */
  /* A later run takes the stored document back; its access token is the renewed one. */
  if (kvdbx_client_load_settings(later, stored) != 0 || kvdbx_client_check(later) != 0) {
    rc = fail(later, "stored credentials");
    goto done;
  }
  /* No renewal was needed: the serial of the new client has not moved. */
  printf("a later run: the stored credentials work%s\n",
         kvdbx_client_credentials_serial(later) == 0 ? " as they are" : " once renewed");
  /* [reload] */
  rc = 0;

done:
  wipe(stored, sizeof stored);
  kvdbx_client_free(later);
  kvdbx_client_free(c);
  kvdbx_fake_free(service);
  return rc;
}
