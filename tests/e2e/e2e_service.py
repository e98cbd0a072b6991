#!/usr/bin/env python3
"""A local HTTPS stand-in for version 2 of the Dropbox HTTP API, for the end-to-end tests.

  e2e_service.py start --dir DIR [--openssl PATH]   make certificates, start the service in the
                                                   background, return once it listens
  e2e_service.py stop --dir DIR                     stop the service that start started
  e2e_service.py serve --dir DIR                    run the service in the foreground
  e2e_service.py selftest --dir DIR                 check, against the running service, the
                                                   refusals that the tests rely on

Everything lives in DIR:
  server.pem, server-key.pem   self-signed certificate of the service (IP:127.0.0.1, localhost);
                               it is also the CA file the tests trust
  other-ca.pem                 an unrelated self-signed certificate: a CA that signs nothing here
  wrong-name.pem, -key.pem     self-signed certificate for another host name only, served on the
                               second port
  ports                        "port=N" and "wrong_name_port=M", written once both listen
  requests.log                 one line per request, written before the reply is sent:
                               seq, client port, method, target, Authorization, Content-Type,
                               Accept-Encoding, body; tab-separated, with \\ \t \n \r escaped
                               and "-" for an absent header
  holds.log                    one line per event of a request that the service holds (see
                               HOLDS below): seq, event, the request's seq in requests.log,
                               target, Authorization; escaped as in requests.log. The event is
                               "held" once the service holds the request, then "client-left"
                               when the client closed the connection first, or "released" when
                               the service ended the hold itself
  service.pid, service.out     the background process and its output

Tokens: "expired-..." is answered with 401 expired_access_token, "invalid-..." with 401
invalid_access_token, anything else of the form "Bearer TOKEN" is accepted. A missing or malformed
Authorization header gets the service's 400 text/plain reply; so does a URL that still carries an
authorization parameter. The token endpoint answers a refresh_token grant with the access token
"fresh-" + the refresh token, and refuses refresh tokens that begin with "revoked" (invalid_grant).

Special paths, for every endpoint that takes a "path":
  /rate-limited   429 too_many_requests          /server-error    500
  /never          held, no reply (see HOLDS)      /redirect        302 to /redirected-here
  /large          1 MiB reply with its length     /large-chunked   1 MiB reply, chunked
  /gzip           metadata, gzip-compressed       /gzip-bomb       4 MiB once decompressed
Plain endpoints, no authorization checked: /echo (describes the request it got) and
/sized?n=N[&chunked=1] (N bytes of "x").
Content for temporary links: GET /content/NAME serves the bytes of /downloads/NAME, whose
temporary link points there (see CONTENT).

Generated folders, for listing at scale: /generated/N holds N files (pages of the request's
limit), /nested a small tree of folders (/nested/a, /nested/a/b, /nested/c). A file's path given
to list_folder gets 409 path/not_folder.

Scripted faults: a token "NAME~PLAN" carries a plan for the requests made with it, counted from 1
in arrival order. PLAN is a comma-separated list of items:
  K:429       the K-th request gets 429 too_many_requests with "retry_after" in its body
  K:500       the K-th request gets 500
  K:drop      the K-th request gets no reply: the connection is closed
  retry=S     the "retry_after" of those 429 replies (default 0; "none" leaves it out)
  delay=MS    every request of the token is answered after MS milliseconds

HOLDS: a request to /never, and GET /content/stall.bin once its first bytes are sent, is held
until the client closes the connection, or for at most HOLD_SECONDS (then /never gets its reply
and stall.bin's connection is closed). holds.log tells the tests when a request is held, so that
they interrupt it then rather than after a guessed delay, and whether the client or the service
ended the hold, so that they see that an interruption or a client's time-out ended it without
timing anything. The query of a content URL is ignored, so a test can put a marker of its own in
it (/content/stall.bin?test=NAME) to find its request in the log.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HOLD_SECONDS = 20  # the longest a request is held (see HOLDS); the tests end theirs long before
IDLE_EXIT_SECONDS = 900  # a service left behind by an interrupted run ends by itself
ONE_MIB = 1 << 20

# ---- The folder tree ------------------------------------------------------------------------------


def _file(path, ident, size, rev):
    return {
        ".tag": "file",
        "name": path.rsplit("/", 1)[1],
        "path_lower": path.lower(),
        "path_display": path,
        "id": ident,
        "client_modified": "2024-05-01T10:00:00Z",
        "server_modified": "2024-05-01T10:00:05Z",
        "rev": rev,
        "size": size,
        "is_downloadable": True,
        "content_hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
    }


def _folder(path, ident):
    return {
        ".tag": "folder",
        "name": path.rsplit("/", 1)[1],
        "path_lower": path.lower(),
        "path_display": path,
        "id": ident,
    }


def _deleted(path):
    return {".tag": "deleted", "name": path.rsplit("/", 1)[1], "path_lower": path.lower(),
            "path_display": path}


REPORT = _file("/Documents/report.pdf", "id:rEp0rtAAAAAAAAAAAAAAAw", 48213, "015f2a3b4c5d6e7f80001")
DOCUMENTS = _folder("/Documents", "id:d0cUm3ntsAAAAAAAAAAAAg")
THREE_PAGES = _folder("/three-pages", "id:thr33PagesAAAAAAAAAAAg")
GZIPPED = _file("/gzip", "id:gz1pAAAAAAAAAAAAAAAAAg", 777, "015f2a3b4c5d6e7f80002")

# Seven live entries and one deleted one, in three pages.
PAGES = [
    [
        _file("/three-pages/alpha.txt", "id:a1phaAAAAAAAAAAAAAAAAg", 11, "015f2a3b4c5d6e7f80011"),
        _folder("/three-pages/Beta", "id:b3taAAAAAAAAAAAAAAAAAg"),
        _file("/three-pages/\u00e7edilla \u2013 notes.md", "id:c3d1llaAAAAAAAAAAAAAAg", 2048,
              "015f2a3b4c5d6e7f80012"),
    ],
    [
        _file("/three-pages/delta.bin", "id:d3ltaAAAAAAAAAAAAAAAAg", ONE_MIB,
              "015f2a3b4c5d6e7f80013"),
        _deleted("/three-pages/old.txt"),
        _folder("/three-pages/Epsilon", "id:3ps1lonAAAAAAAAAAAAAAg"),
    ],
    [
        _file("/three-pages/zeta.jpg", "id:z3taAAAAAAAAAAAAAAAAAg", 314159, "015f2a3b4c5d6e7f80014"),
        _file("/three-pages/\u00c9ta.pdf", "id:3taAAAAAAAAAAAAAAAAAAg", 0, "015f2a3b4c5d6e7f80015"),
    ],
]

ROOT_PAGE = [DOCUMENTS, THREE_PAGES]

METADATA = {}
for _entry in [REPORT, DOCUMENTS, THREE_PAGES, GZIPPED] + [e for p in PAGES for e in p]:
    if _entry[".tag"] != "deleted":
        METADATA[_entry["path_lower"]] = _entry
        METADATA[_entry["id"]] = _entry

# ---- Content for temporary links ------------------------------------------------------------------
# GET /content/NAME serves the bytes of the file /downloads/NAME, whose temporary link points
# there (https://127.0.0.1:PORT/content/NAME); an unknown NAME gets a 404. Every file holds the
# same deterministic bytes, content_bytes(size). How each one is served:
#   whole.bin   300001 bytes, all of them            empty.bin   0 bytes
#   drop.bin    300000 announced, the connection closes after 100000
#   short.bin   size 300000, 299000 served chunked (no Content-Length)
#   long.bin    size 1000, 5000 served chunked
#   slow.bin    1 MiB, 4096 bytes every 50 ms        stall.bin   300000, 65536, then held (see
#                                                                HOLDS) and closed
#   gone.bin    size 10, its link answers 404 (an expired link)
#   moved.bin   size 300001, its link answers 302 to /content/whole.bin (the service's links
#               never redirect)
CONTENT = {
    "whole.bin": {"size": 300001},
    "empty.bin": {"size": 0},
    "drop.bin": {"size": 300000, "drop_after": 100000},
    "short.bin": {"size": 300000, "serve": 299000, "chunked": True},
    "long.bin": {"size": 1000, "serve": 5000, "chunked": True},
    "slow.bin": {"size": ONE_MIB, "trickle": 4096},
    "stall.bin": {"size": 300000, "stall_after": 65536},
    "moved.bin": {"size": 300001, "redirect": "whole.bin"},
}
CONTENT_ONLY_METADATA = {"gone.bin": 10}


def content_bytes(n):
    """Byte i is (i * 167 + (i >> 8) * 13 + (i >> 16)) & 0xFF."""
    return bytes((i * 167 + (i >> 8) * 13 + (i >> 16)) & 0xFF for i in range(n))


for _name, _size in [(n, c["size"]) for n, c in CONTENT.items()] + list(CONTENT_ONLY_METADATA.items()):
    _entry = _file("/downloads/" + _name, "id:dl" + _name.replace(".", "").ljust(20, "A"), _size,
                   "015f2a3b4c5d6e7f80100")
    METADATA[_entry["path_lower"]] = _entry
    METADATA[_entry["id"]] = _entry


def temporary_link(port, entry):
    """The link for a file: the local content route for /downloads/..., else a made-up one."""
    if entry["path_lower"].startswith("/downloads/"):
        return "https://127.0.0.1:%d/content/%s" % (port, entry["name"])
    return "https://uc0e2e.dl.dropboxusercontent.com/cd/0/get/" + entry["id"][3:] + "/file"


ACCOUNT = {
    "account_id": "dbid:AAD2tQz7Gs8e2eTestAccountAAAAAAAAAA",
    "name": {"given_name": "Kelda", "surname": "Varon", "familiar_name": "Kelda",
             "display_name": "Kelda Varon", "abbreviated_name": "KV"},
    "email": "kelda@example.com",
    "email_verified": True,
    "disabled": False,
    "country": "DE",
    "locale": "en",
    "referral_link": "https://www.dropbox.com/referrals/AAAe2eTest",
    "is_paired": False,
    "account_type": {".tag": "basic"},
    "root_info": {".tag": "user", "root_namespace_id": "3235641", "home_namespace_id": "3235641"},
}


def cursor_for(page):
    return "AAE" + base64.urlsafe_b64encode(("three-pages:%d" % page).encode()).decode().rstrip("=")


CURSORS = {cursor_for(i): i for i in range(1, len(PAGES))}


def page_reply(entries, cursor, has_more):
    return {"entries": entries, "cursor": cursor, "has_more": has_more}


def error_reply(summary, error):
    return {"error_summary": summary, "error": error}


def not_found():
    return error_reply("path/not_found/..", {".tag": "path", "path": {".tag": "not_found"}})


# ---- Generated folders and scripted faults ---------------------------------------------------------

def generated_entry(count, i):
    path = "/generated/%d/file-%06d.txt" % (count, i)
    return _file(path, "id:g%021d" % i, i * 37 % 100000, "%015x" % (0x015f2a3b4c5d6e7 + i))


_generated_pages = {}


def generated_page(count, offset, limit):
    """The page of /generated/COUNT from OFFSET, as the reply's text (kept: the benchmark lists the
    same folder again and again)."""
    key = (count, offset, limit)
    page = _generated_pages.get(key)
    if page is None:
        end = min(count, offset + limit)
        more = end < count
        cursor = "AAGgen-%d-%d-%d" % (count, end, limit)
        page = json.dumps(page_reply([generated_entry(count, i) for i in range(offset, end)],
                                     cursor, more), ensure_ascii=False).encode("utf-8")
        if len(_generated_pages) > 512:
            _generated_pages.clear()
        _generated_pages[key] = page
    return page


def generated_request(route, request):
    """The reply text for a listing of a generated folder, or None when it is not one."""
    if route == "/2/files/list_folder/continue":
        cursor = request.get("cursor")
        if not isinstance(cursor, str) or not cursor.startswith("AAGgen-"):
            return None
        count, offset, limit = (int(x) for x in cursor[len("AAGgen-"):].split("-"))
        return generated_page(count, offset, limit)
    path = request.get("path")
    if route != "/2/files/list_folder" or not isinstance(path, str):
        return None
    if path.startswith("/generated/") and path[len("/generated/"):].isdigit():
        return generated_page(int(path[len("/generated/"):]), 0, request.get("limit", 2000))
    return None


NESTED = {
    "/nested": [_folder("/nested/a", "id:n3stAAAAAAAAAAAAAAAAAg"),
                _file("/nested/top.txt", "id:n3stT0pAAAAAAAAAAAAAAg", 5, "015f2a3b4c5d6e7f80101"),
                _folder("/nested/c", "id:n3stCAAAAAAAAAAAAAAAAg")],
    "/nested/a": [_folder("/nested/a/b", "id:n3stBAAAAAAAAAAAAAAAAg"),
                  _file("/nested/a/a1.txt", "id:n3stA1AAAAAAAAAAAAAAAg", 1024, "015f2a3b4c5d6e7f80102")],
    "/nested/a/b": [_file("/nested/a/b/b1.txt", "id:n3stB1AAAAAAAAAAAAAAAg", 0, "015f2a3b4c5d6e7f80103"),
                    _file("/nested/a/b/b2.txt", "id:n3stB2AAAAAAAAAAAAAAAg", 3 * ONE_MIB,
                          "015f2a3b4c5d6e7f80104")],
    "/nested/c": [],
}

for _entries in NESTED.values():
    for _entry in _entries:
        METADATA[_entry["path_lower"]] = _entry
        METADATA[_entry["id"]] = _entry


class Plans:
    """Counts the requests of each token that carries a plan, and says what the next one gets."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def next(self, token):
        """(fault or None, retry_after or None, delay in seconds) for this request."""
        if "~" not in token:
            return None, None, 0
        faults, retry_after, delay = {}, 0, 0
        for item in token.split("~", 1)[1].split(","):
            key, _, value = item.partition(":") if ":" in item else item.partition("=")
            if key == "retry":
                retry_after = None if value == "none" else int(value)
            elif key == "delay":
                delay = int(value) / 1000.0
            elif key.isdigit():
                faults[int(key)] = value
        with self.lock:
            n = self.counts.get(token, 0) + 1
            self.counts[token] = n
        return faults.get(n), retry_after, delay


PLANS = Plans()


# ---- The log ----------------------------------------------------------------------------------------


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.seq = 0
        self.file = open(path, "a", encoding="utf-8", newline="\n")
        self.last_activity = time.monotonic()

    @staticmethod
    def field(value):
        if value is None:
            return "-"
        return (value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
                .replace("\r", "\\r"))

    def write(self, *fields):
        """Appends one line; gives its seq."""
        with self.lock:
            self.seq += 1
            self.last_activity = time.monotonic()
            self.file.write("\t".join([str(self.seq)] + [self.field(f) for f in fields]) + "\n")
            self.file.flush()
            return self.seq


# ---- The handler --------------------------------------------------------------------------------------


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: the pages of a listing share a connection
    server_version = "kvdbx-e2e"
    sys_version = ""
    timeout = 30

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    # -- replies

    def reply(self, status, body, content_type="application/json", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False)
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def reply_chunked(self, total, chunk=16384):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        left = total
        while left > 0:
            n = min(chunk, left)
            self.wfile.write(b"%x\r\n" % n + b" " * n + b"\r\n")
            left -= n
        self.wfile.write(b"0\r\n\r\n")

    def reply_gzip(self, document):
        body = gzip.compress(json.dumps(document).encode("utf-8"))
        self.reply(200, body, headers=[("Content-Encoding", "gzip")])

    def bad_input(self, function, detail):
        self.reply(400, 'Error in call to API function "%s": %s' % (function, detail),
                   "text/plain; charset=utf-8")

    # -- dispatch

    def dispatch(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        body = raw.decode("utf-8", errors="replace")
        self.request_seq = self.server.log.write(
            str(self.client_address[1]), self.command, self.path,
            self.headers.get("Authorization"), self.headers.get("Content-Type"),
            self.headers.get("Accept-Encoding"), body)
        target = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(target.query, keep_blank_values=True)
        route = target.path
        function = route[3:] if route.startswith("/2/") else route.lstrip("/")

        # The token has no business in a request line.
        if any(name.lower() == "authorization" for name, _ in query):
            self.bad_input(function, 'this service refuses the access token in the URL; send it '
                           'in the "Authorization" header')
            return

        if route == "/echo":
            self.reply(200, {"method": self.command, "target": self.path,
                             "authorization": self.headers.get("Authorization"),
                             "content_type": self.headers.get("Content-Type"),
                             "accept_encoding": self.headers.get("Accept-Encoding"),
                             "expect": self.headers.get("Expect"),
                             "peer_port": self.client_address[1], "body": body})
            return
        if route == "/sized":
            params = dict(query)
            n = int(params.get("n", "0"))
            if params.get("chunked") == "1":
                self.reply_chunked(n, chunk=97)
            else:
                self.reply(200, "x" * n, "text/plain")
            return
        if route.startswith("/content/"):
            self.content(route[len("/content/"):])
            return
        if route == "/oauth2/token":
            self.token(body)
            return
        if route.startswith("/2/"):
            self.rpc(route, function, body)
            return
        self.reply(404, "Unknown API function: %s" % json.dumps(route.lstrip("/")), "text/plain")

    def token(self, body):
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return
        if (self.headers.get("Content-Type") or "").split(";")[0] != "application/x-www-form-urlencoded":
            self.reply(400, {"error": "invalid_request", "error_description": "bad content type"})
            return
        form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        if form.get("grant_type") != "refresh_token" or not form.get("refresh_token") \
                or not form.get("client_id"):
            self.reply(400, {"error": "invalid_request",
                             "error_description": "refresh_token grant with client_id expected"})
            return
        if form["refresh_token"].startswith("revoked"):
            self.reply(400, {"error": "invalid_grant", "error_description": "refresh token is invalid or revoked"})
            return
        self.reply(200, {"access_token": "fresh-" + form["refresh_token"], "token_type": "bearer",
                         "expires_in": 14400})

    def rpc(self, route, function, body):
        if self.command != "POST":
            self.reply(405, "method not allowed", "text/plain")
            return
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip()
        if content_type != "application/json":
            self.bad_input(function, 'Bad HTTP "Content-Type" header: %s.  Expecting one of '
                           '"application/json", "application/json; charset=utf-8", '
                           '"text/plain; charset=dropbox-cors-hack".'
                           % json.dumps(self.headers.get("Content-Type") or ""))
            return
        authorization = self.headers.get("Authorization") or ""
        parts = authorization.split(" ")
        if len(parts) != 2 or parts[0] != "Bearer" or not parts[1]:
            self.bad_input(function, 'Invalid authorization value in HTTP header "Authorization": '
                           'expecting "Bearer <oauth2-access-token>".')
            return
        token = parts[1]
        if token.startswith("expired-"):
            self.reply(401, error_reply("expired_access_token/..", {".tag": "expired_access_token"}))
            return
        if token.startswith("invalid-"):
            self.reply(401, error_reply("invalid_access_token/..", {".tag": "invalid_access_token"}))
            return
        if self.scripted(token):
            return
        try:
            request = json.loads(body)
        except ValueError:
            self.bad_input(function, "request body: could not decode input as JSON")
            return

        if isinstance(request, dict):
            generated = generated_request(route, request)
            if generated is not None:
                self.reply(200, generated)
                return
        if route == "/2/users/get_current_account":
            if request is not None:
                self.bad_input(function, "request body: expected null, got value")
                return
            self.reply(200, ACCOUNT)
            return
        if not isinstance(request, dict):
            self.bad_input(function, "request body: expected an object")
            return
        if route == "/2/files/list_folder/continue":
            page = CURSORS.get(request.get("cursor"))
            if page is None:
                self.reply(409, error_reply("reset/..", {".tag": "reset"}))
                return
            more = page + 1 < len(PAGES)
            self.reply(200, page_reply(PAGES[page], cursor_for(page + 1) if more else cursor_for(page), more))
            return

        path = request.get("path")
        if not isinstance(path, str):
            self.bad_input(function, 'request body: missing required field "path"')
            return
        if self.special(path):
            return
        if route == "/2/files/list_folder":
            limit = request.get("limit", 2000)
            if not isinstance(limit, int) or not 1 <= limit <= 2000:
                self.bad_input(function, "request body: limit: value out of range")
                return
            key = path.lower()
            if key in ("", ):
                self.reply(200, page_reply(ROOT_PAGE, "AAErootdone", False))
            elif key in ("/three-pages", THREE_PAGES["id"].lower()):
                self.reply(200, page_reply(PAGES[0], cursor_for(1), True))
            elif key == "/documents":
                self.reply(200, page_reply([REPORT], "AAEdocsdone", False))
            elif key in NESTED:
                self.reply(200, page_reply(NESTED[key], "AAEnesteddone", False))
            elif METADATA.get(key, {}).get(".tag") == "file":
                self.reply(409, error_reply("path/not_folder/..",
                                            {".tag": "path", "path": {".tag": "not_folder"}}))
            else:
                self.reply(409, not_found())
            return
        entry = METADATA.get(path if path.startswith("id:") else path.lower())
        if route == "/2/files/get_metadata":
            if entry is None:
                self.reply(409, not_found())
            else:
                self.reply(200, entry)
            return
        if route == "/2/files/get_temporary_link":
            if entry is None:
                self.reply(409, not_found())
            elif entry[".tag"] != "file":
                self.reply(409, error_reply("path/not_file/..", {".tag": "path", "path": {".tag": "not_file"}}))
            else:
                self.reply(200, {"metadata": entry,
                                 "link": temporary_link(self.server.server_address[1], entry)})
            return
        self.reply(400, "Unknown API function: %s" % json.dumps(function), "text/plain")

    def content(self, name):
        """GET /content/NAME: the bytes of /downloads/NAME, served as CONTENT says."""
        how = CONTENT.get(name)
        if self.command != "GET":
            self.reply(405, "method not allowed", "text/plain")
            return
        if how is None:
            self.reply(404, "not found", "text/plain")
            return
        if "redirect" in how:
            port = self.server.server_address[1]
            target = "https://127.0.0.1:%d/content/%s" % (port, how["redirect"])
            self.reply(302, "", "text/plain", headers=[("Location", target)])
            return
        data = content_bytes(how.get("serve", how["size"]))
        if how.get("chunked"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(data), 1000):
                piece = data[at:at + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if "drop_after" in how:
            self.wfile.write(data[:how["drop_after"]])
            self.close_connection = True
        elif "stall_after" in how:
            self.wfile.write(data[:how["stall_after"]])
            self.hold()
            self.close_connection = True
        elif "trickle" in how:
            step = how["trickle"]
            for at in range(0, len(data), step):
                self.wfile.write(data[at:at + step])
                time.sleep(0.05)
        else:
            self.wfile.write(data)

    def hold(self):
        """Holds the request until the client closes the connection or HOLD_SECONDS pass, and
        logs both ends of the hold in holds.log; True when the client left first."""
        fields = (str(self.request_seq), self.path, self.headers.get("Authorization"))
        self.server.holds.write("held", *fields)
        deadline = time.monotonic() + HOLD_SECONDS
        left = False
        while not left:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            # The client sends nothing more while it waits for the reply: the socket turns
            # readable when it closes the connection (or its TLS close alert arrives).
            readable, _, _ = select.select([self.connection], [], [], min(remaining, 1.0))
            left = bool(readable)
        self.server.holds.write("client-left" if left else "released", *fields)
        return left

    def scripted(self, token):
        """Answers the request as the token's plan says, if it says anything; True when done."""
        fault, retry_after, delay = PLANS.next(token)
        if delay:
            time.sleep(delay)
        if fault == "429":
            error = {"reason": {".tag": "too_many_requests"}}
            if retry_after is not None:
                error["retry_after"] = retry_after
            self.reply(429, error_reply("too_many_requests/..", error))
        elif fault == "500":
            self.reply(500, "Internal Server Error", "text/plain")
        elif fault == "drop":
            self.close_connection = True
        else:
            return False
        return True

    def special(self, path):
        if path == "/rate-limited":
            self.reply(429, error_reply("too_many_requests/..",
                                        {"reason": {".tag": "too_many_requests"}, "retry_after": 60}),
                       headers=[("Retry-After", "60")])
        elif path == "/server-error":
            self.reply(500, "Internal Server Error", "text/plain")
        elif path == "/never":
            self.close_connection = True
            if not self.hold():
                self.reply(200, REPORT)
        elif path == "/redirect":
            port = self.server.server_address[1]
            self.reply(302, "", "text/plain",
                       headers=[("Location", "https://127.0.0.1:%d/redirected-here" % port)])
        elif path == "/large":
            self.reply(200, json.dumps({"padding": "x" * ONE_MIB}))
        elif path == "/nul-byte":
            self.reply(200, b'{"link":"https://dl.example/a"}\x00{"link":"https://evil.example/"}')
        elif path == "/large-chunked":
            self.reply_chunked(ONE_MIB)
        elif path == "/gzip":
            self.reply_gzip(GZIPPED)
        elif path == "/gzip-bomb":
            self.reply_gzip({"padding": "0" * (4 * ONE_MIB)})
        else:
            return False
        return True


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, cert, key, log, holds):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.log = log
        self.holds = holds

    # The TLS handshake runs in the connection's thread, so that a slow or failing client holds
    # up no one else.
    def finish_request(self, request, client_address):
        request.settimeout(Handler.timeout)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # a client that refused the certificate, as some tests make it do
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out, a reply cut short) is part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, socket.timeout)):
            super().handle_error(request, client_address)


# ---- Commands --------------------------------------------------------------------------------------------


def serve(directory):
    log = Log(os.path.join(directory, "requests.log"))
    holds = Log(os.path.join(directory, "holds.log"))
    main = TlsServer(os.path.join(directory, "server.pem"),
                     os.path.join(directory, "server-key.pem"), log, holds)
    wrong = TlsServer(os.path.join(directory, "wrong-name.pem"),
                      os.path.join(directory, "wrong-name-key.pem"), log, holds)
    for server in (main, wrong):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ports = os.path.join(directory, "ports")
    with open(ports + ".tmp", "w") as f:
        f.write("port=%d\nwrong_name_port=%d\n" % (main.server_address[1], wrong.server_address[1]))
    os.replace(ports + ".tmp", ports)
    print("listening on 127.0.0.1:%d and 127.0.0.1:%d" % (main.server_address[1],
                                                           wrong.server_address[1]), flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(5):
        if time.monotonic() - log.last_activity > IDLE_EXIT_SECONDS:
            print("idle for %d s, stopping" % IDLE_EXIT_SECONDS, flush=True)
            break
    for server in (main, wrong):
        server.shutdown()
        server.server_close()
    print("stopped after %d requests" % log.seq, flush=True)


OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
x509_extensions = ext
prompt = no
[dn]
CN = {cn}
[ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = {san}
"""


def make_certificate(openssl, directory, name, cn, san):
    config = os.path.join(directory, name + ".cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG.format(cn=cn, san=san))
    command = [openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-days", "2", "-config", config,
               "-keyout", os.path.join(directory, name + "-key.pem"),
               "-out", os.path.join(directory, name + ".pem")]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("e2e service: openssl could not make the %s certificate:\n%s" % (name, result.stdout))


def running_pid(directory):
    """The pid of a service started in this directory that still runs, or None."""
    try:
        with open(os.path.join(directory, "service.pid")) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read().split(b"\0")
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, ValueError, IndexError):
        return None
    if state == "Z":
        return None
    if os.path.basename(__file__).encode() not in b" ".join(cmdline) or b"serve" not in cmdline:
        return None  # the pid now belongs to another process
    return pid


def stop(directory):
    pid = running_pid(directory)
    if pid is None:
        print("e2e service: not running")
        return 0
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    while running_pid(directory) is not None and time.monotonic() < deadline:
        time.sleep(0.05)
    if running_pid(directory) is not None:
        os.kill(pid, signal.SIGKILL)
    try:
        os.remove(os.path.join(directory, "service.pid"))
    except OSError:
        pass
    try:
        with open(os.path.join(directory, "service.out")) as f:
            print(f.read().strip())
    except OSError:
        pass
    return 0


def start(directory, openssl):
    os.makedirs(directory, exist_ok=True)
    stop(directory)  # one left behind by an interrupted run
    for name in ("ports", "requests.log", "holds.log", "service.out"):
        try:
            os.remove(os.path.join(directory, name))
        except OSError:
            pass
    make_certificate(openssl, directory, "server", "kvdbx e2e service", "IP:127.0.0.1,DNS:localhost")
    make_certificate(openssl, directory, "other-ca", "kvdbx e2e unrelated CA", "DNS:other-ca.invalid")
    make_certificate(openssl, directory, "wrong-name", "wrong-name.invalid", "DNS:wrong-name.invalid")

    with open(os.path.join(directory, "service.out"), "w") as out:
        process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--dir", directory],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True, close_fds=True)
    with open(os.path.join(directory, "service.pid"), "w") as f:
        f.write("%d\n" % process.pid)
    deadline = time.monotonic() + 15
    ports = os.path.join(directory, "ports")
    while not os.path.exists(ports):
        if process.poll() is not None or time.monotonic() > deadline:
            with open(os.path.join(directory, "service.out")) as f:
                output = f.read()
            if process.poll() is None:
                process.kill()
            sys.exit("e2e service: did not start:\n" + output)
        time.sleep(0.02)
    with open(ports) as f:
        print("e2e service (pid %d) in %s: %s" % (process.pid, directory, " ".join(f.read().split())))
    return 0


def selftest(directory):
    """The refusals that make the end-to-end tests meaningful: a token in the URL, a missing or
    malformed Authorization header, a wrong content type; and that a proper request passes."""
    import urllib.error
    import urllib.request

    with open(os.path.join(directory, "ports")) as f:
        port = int(dict(line.split("=", 1) for line in f.read().split())["port"])
    context = ssl.create_default_context(cafile=os.path.join(directory, "server.pem"))
    base = "https://127.0.0.1:%d" % port

    def call(path, headers, body=b'{"path":"/Documents/report.pdf"}'):
        request = urllib.request.Request(base + path, data=body, headers=headers, method="POST")
        try:
            with urllib.request.urlopen(request, context=context, timeout=10) as r:
                return r.status, r.headers.get("Content-Type"), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.headers.get("Content-Type"), e.read().decode()

    json_type = {"Content-Type": "application/json"}
    good = dict(json_type, Authorization="Bearer selftest-token")
    checks = [
        ("a proper request", call("/2/files/get_metadata", good), 200, "report.pdf"),
        ("token in the URL", call("/2/files/get_metadata?authorization=Bearer%20selftest-token",
                                  json_type), 400, "refuses the access token in the URL"),
        ("token in the URL and a header",
         call("/2/files/get_metadata?x=1&Authorization=Bearer%20selftest-token", good), 400,
         "refuses the access token in the URL"),
        ("no Authorization header", call("/2/files/list_folder", json_type), 400,
         'Error in call to API function "files/list_folder": Invalid authorization value'),
        ("a malformed Authorization header",
         call("/2/files/list_folder", dict(json_type, Authorization="Bearer two words")), 400,
         "Invalid authorization value"),
        ("a wrong content type",
         call("/2/files/list_folder", {"Content-Type": "text/plain", "Authorization": "Bearer t"}),
         400, 'Bad HTTP "Content-Type" header'),
        ("an expired token",
         call("/2/files/list_folder", dict(json_type, Authorization="Bearer expired-selftest")),
         401, '"expired_access_token"'),
    ]
    failed = 0
    for name, (status, content_type, text), want_status, want_text in checks:
        ok = status == want_status and want_text in text
        if want_status == 400:
            ok = ok and (content_type or "").startswith("text/plain")
        print("%s: %s -> %d %s" % ("ok" if ok else "FAILED", name, status, text[:100]))
        failed += not ok
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["start", "stop", "serve", "selftest"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    directory = os.path.abspath(args.dir)
    if args.command == "start":
        return start(directory, args.openssl)
    if args.command == "stop":
        return stop(directory)
    if args.command == "selftest":
        return selftest(directory)
    serve(directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
