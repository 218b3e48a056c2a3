#!/usr/bin/env python3
"""Loopback HTTPS endpoint for the upload tests: replies in the styles of the eQSL and Club Log
upload services, answers as QRZ.com's Logbook API (/qrz/api) and appends every request (method, path, headers, body) as one JSON line to the
capture file. Usage: https_endpoint.py CERT KEY PORT_FILE CAPTURE_FILE"""
import base64
import itertools
import json
import re
import ssl
import urllib.parse
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, PORT_FILE, CAPTURE = sys.argv[1:5]

QSO = b"From: ja1ab To: w1aw\r\nDate: 20250131 Time: 1405 Band: 2m Mode: FM RST: 59\r\n"
# As LoTW's ADIF output writes a report: free text and "//" comments in the header,
# APP_LoTW_NUMREC, CRLF line ends, the end mark <APP_LoTW_EOF>.
LOTW_REPORT = (b"ARRL Logbook of the World Status Report\r\nGenerated at 2025-02-03 00:00:00\r\n"
               b"\r\n<PROGRAMID:4>LoTW\r\n<APP_LoTW_LASTQSORX:19>2025-02-01 10:00:00 // QSO RX\r\n"
               b"<APP_LoTW_NUMREC:1>1\r\n\r\n<eoh>\r\n<CALL:4>W1AW\r\n<BAND:2>2M\r\n<MODE:2>FM\r\n"
               b"<QSO_DATE:8>20250131\r\n<TIME_ON:6>140509\r\n<PROP_MODE:3>SAT\r\n<SAT_NAME:5>SO-50\r\n"
               b"<eor>\r\n\r\n<APP_LoTW_EOF>\r\n")
REPLIES = {
    "/eqsl/ok": (200, "text/html", b"<HTML>Result: 1 out of 1 records added<BR>\r\n"
                 b"Warning: Y=2025 M=01 D=31 Bad date\r\n" + QSO + b"</HTML>"),
    "/eqsl/notime": (200, "text/html", b"Result: 1 out of 1 records added\nFrom: ja1ab To: w1aw "
                     b"Date: 20250131 Time: 140 Band: 2m Mode: FM RST: 59\n"),
    "/eqsl/warn_empty": (200, "text/html", b"Warning: \nResult: 0 out of 1 records added\n"),
    "/eqsl/badutf8": (200, "text/html", b"Result: \xff\xfe 1 out of 1\n" + QSO),
    "/eqsl/latin1": (200, "text/plain; charset=ISO-8859-1", b"caf\xe9 " + QSO),
    "/status/500": (500, "text/html", b"Internal error\n" + QSO),
    "/clublog/ok": (200, "text/plain", b"OK"),
    "/clublog/403": (403, "text/plain", b"Invalid callsign or password"),
}


# QRZ.com's Logbook API as its developer guide describes it: a POST of the form fields KEY,
# ACTION and, for ACTION=INSERT, ADIF (one record); the answer is NAME=VALUE pairs joined by "&",
# RESULT=OK with the new record's LOGID, RESULT=FAIL with a REASON, RESULT=AUTH for a key that
# does not open a logbook. Each key's logbook keeps the QSOs inserted (call, date, time, band,
# mode), so the same QSO again is refused as a duplicate. Keys look like QRZ's: four groups of
# four hexadecimal digits.
QRZ_KEY = re.compile(r"[0-9A-F]{4}(-[0-9A-F]{4}){3}")
QRZ_BOOKS = {}
QRZ_LOGIDS = itertools.count(130877825)


def qrz_field(record, name):
    m = re.search(r"<%s:(\d+)(:[^>]*)?>" % name, record, re.IGNORECASE)
    return record[m.end():m.end() + int(m.group(1))].upper() if m else ""


def qrz_answer(body):
    form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
    key = form.get("KEY", [""])[0]
    if not QRZ_KEY.fullmatch(key):
        return b"RESULT=AUTH"
    if form.get("ACTION", [""])[0] != "INSERT":
        return b"RESULT=FAIL&REASON=invalid action"
    record = form.get("ADIF", [""])[0]
    qso = tuple(qrz_field(record, f) for f in ("CALL", "QSO_DATE", "TIME_ON", "BAND", "MODE"))
    if not qso[0] or not qso[1]:
        return b"RESULT=FAIL&REASON=missing call or qso_date in ADIF"
    book = QRZ_BOOKS.setdefault(key, set())
    if qso in book:
        return b"RESULT=FAIL&REASON=Unable to add QSO to database: duplicate&EXTENDED="
    book.add(qso)
    return b"RESULT=OK&LOGID=%d&COUNT=1" % next(QRZ_LOGIDS)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _capture(self, body):
        with open(CAPTURE, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": [[k, v] for k, v in self.headers.items()],
                                "body": base64.b64encode(body).decode()}) + "\n")

    def _reply(self, status, ctype, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def _lotw(self, path, port):
        """LoTW's report query: a report, a body that stalls, redirects."""
        if path == "/lotw/report":
            return self._reply(200, "application/x-arrl-adif", LOTW_REPORT)
        if path == "/lotw/stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-arrl-adif")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(LOTW_REPORT[:40])
            self.wfile.flush()
            time.sleep(30)
            return None
        if path == "/lotw/cut":
            # The connection closed cleanly mid-body, no Content-Length: the reply looks whole
            # to HTTP and TLS alike.
            self.send_response(200)
            self.send_header("Content-Type", "application/x-arrl-adif")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(LOTW_REPORT[:LOTW_REPORT.index(b"<eor>")])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass
            return None
        if path == "/lotw/redirect_same_host":
            return self._reply(302, "text/plain", b"", [("Location", "/lotw/report")])
        if path == "/lotw/redirect_other_host":
            return self._reply(307, "text/plain", b"",
                               [("Location", "https://localhost:%d/lotw/report" % port)])
        return self._reply(404, "text/plain", b"not found")

    def _handle(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self._capture(body)
        if self.path.startswith("/lotw/"):
            return self._lotw(self.path.split("?")[0], self.server.server_address[1])
        if self.path == "/qrz/api":
            return self._reply(200, "text/plain", qrz_answer(body))
        if self.path == "/qrz/500":
            return self._reply(500, "text/html", b"<html><body>Internal Server Error</body></html>\n")
        if self.path == "/qrz/redirect_other_host":
            return self._reply(307, "text/plain", b"",
                               [("Location", "https://localhost:%d/qrz/api" % self.server.server_address[1])])
        if self.path == "/loop":
            return self._reply(302, "text/plain", b"", [("Location", "/loop")])
        if self.path == "/redirect":
            return self._reply(302, "text/plain", b"", [("Location", "/eqsl/ok")])
        port = self.server.server_address[1]
        targets = {
            "/redirect307": "/eqsl/ok",
            "/redirect308": "https://127.0.0.1:%d/eqsl/ok" % port,
            "/redirect307_other_host": "https://localhost:%d/eqsl/ok" % port,
            "/redirect_http": "http://127.0.0.1:%d/eqsl/ok" % port,
        }
        if self.path in targets:
            status = 308 if self.path == "/redirect308" else 307
            if self.path == "/redirect_http":
                status = 302
            return self._reply(status, "text/plain", b"", [("Location", targets[self.path])])
        if self.path == "/echo":
            # The form back, as a careless endpoint or proxy might: in a warning, in the sender
            # of the QSO summary and as it came.
            flat = body.replace(b"\r", b" ").replace(b"\n", b" ")
            return self._reply(200, "text/plain", b"Warning: " + flat + b"\r\nFrom: " + flat +
                               b" To: w1aw Date: 20250131 Time: 1405 Band: 2m Mode: FM RST: 59\r\n"
                               + body)
        if self.path == "/big":
            return self._reply(200, "text/plain", b"x" * (5 * 1024 * 1024))
        status, ctype, data = REPLIES.get(self.path, (404, "text/plain", b"not found"))
        self._reply(status, ctype, data)

    do_GET = _handle
    do_POST = _handle


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.replace(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
