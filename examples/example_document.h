/* Fixture documents for the fixture transport (kvdbx_fake.h), put together at run time from
 * the replies as they come over the wire: the document holds each reply as a JSON string, so
 * each is escaped into its fixture here. */
#ifndef KVDBX_EXAMPLE_DOCUMENT_H
#define KVDBX_EXAMPLE_DOCUMENT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvdbx_fake.h"

/* Appends text as the body of a JSON string: quotation marks and backslashes escaped, a line
 * break written as \n (the texts hold no other control character). Returns the new end. */
static inline char *example_put_escaped(char *out, const char *text) {
  for (; *text; text++) {
    if (*text == '\n') {
      *out++ = '\\';
      *out++ = 'n';
      continue;
    }
    if (*text == '"' || *text == '\\') *out++ = '\\';
    *out++ = *text;
  }
  return out;
}

static inline char *example_put(char *out, const char *text) {
  size_t n = strlen(text);
  memcpy(out, text, n);
  return out + n;
}

/* One fixture: requests whose URL holds match and whose body holds body_match are answered with
 * HTTP 200 and reply. */
static inline char *example_put_fixture(char *out, const char *match, const char *body_match,
                                 const char *reply) {
  out = example_put(out, "{\"match\":\"");
  out = example_put_escaped(out, match);
  out = example_put(out, "\",\"body_match\":\"");
  out = example_put_escaped(out, body_match);
  out = example_put(out, "\",\"status\":200,\"body\":\"");
  out = example_put_escaped(out, reply);
  return example_put(out, "\"}");
}

/* One canned reply of a fixture table that an example builds with example_document(). */
typedef struct example_reply {
  const char *match;      /* a text the request's URL holds */
  const char *body_match; /* a text its body holds, or NULL */
  const char *arg;        /* the request's Dropbox-API-Arg header exactly, or NULL */
  int status;             /* the HTTP status of the reply */
  const char *result;     /* the reply's Dropbox-API-Result header, or NULL */
  const char *body;       /* the reply's body */
} example_reply;

static inline size_t example_escaped_size(const char *text) { return text ? 2 * strlen(text) : 0; }

/* The fixture document of count replies, in their order (the first that matches answers): a
 * new text that the caller releases with free(); NULL when memory runs out. */
static inline char *example_document(const example_reply *replies, size_t count) {
  size_t size = 3;
  size_t i;
  char *doc;
  char *w;
  for (i = 0; i < count; i++)
    size += example_escaped_size(replies[i].match) + example_escaped_size(replies[i].body_match) +
            example_escaped_size(replies[i].arg) + example_escaped_size(replies[i].result) +
            example_escaped_size(replies[i].body) + 160;
  doc = malloc(size);
  if (!doc) return NULL;
  w = example_put(doc, "[");
  for (i = 0; i < count; i++) {
    const example_reply *r = &replies[i];
    if (i > 0) w = example_put(w, ",");
    w = example_put(w, "{\"match\":\"");
    w = example_put_escaped(w, r->match);
    if (r->body_match) {
      w = example_put(w, "\",\"body_match\":\"");
      w = example_put_escaped(w, r->body_match);
    }
    if (r->arg) {
      w = example_put(w, "\",\"match_headers\":{\"Dropbox-API-Arg\":\"");
      w = example_put_escaped(w, r->arg);
      w = example_put(w, "\"}");
    } else {
      w = example_put(w, "\"");
    }
    w += sprintf(w, ",\"status\":%d", r->status);
    if (r->result) {
      w = example_put(w, ",\"headers\":{\"Dropbox-API-Result\":\"");
      w = example_put_escaped(w, r->result);
      w = example_put(w, "\"}");
    }
    w = example_put(w, ",\"body\":\"");
    w = example_put_escaped(w, r->body);
    w = example_put(w, "\"}");
  }
  w = example_put(w, "]");
  *w = '\0';
  return doc;
}

/* A fixture instance that answers with the count replies; NULL, after a message on standard
 * error that names the program, when it cannot be made. Released with kvdbx_fake_free(). */
static inline kvdbx_fake *example_service(const char *program, const example_reply *replies,
                                          size_t count) {
  char *doc = example_document(replies, count);
  kvdbx_fake *f = doc ? kvdbx_fake_new() : NULL;
  if (f && kvdbx_fake_set(f, doc) != 0) {
    kvdbx_fake_free(f);
    f = NULL;
  }
  free(doc);
  if (!f) fprintf(stderr, "%s: cannot set up the fixtures\n", program);
  return f;
}

#endif /* KVDBX_EXAMPLE_DOCUMENT_H */
