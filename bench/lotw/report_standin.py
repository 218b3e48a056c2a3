# A loopback stand-in of LoTW's report query for the benchmarks: GET answers a report of N minimal
# records (LoTW's header, APP_LoTW_NUMREC, the records, <APP_LoTW_EOF>; the confirmed report
# for a query with qso_qsl=yes), generated as it is sent, the body ending where the connection
# closes (HTTP/1.0); POST (an eQSL or Club Log upload pointed here) is held unanswered for an
# hour: a service that never answers quickly. Prints the port it listens on.
# Usage: python3 report_standin.py <records>
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
RECORDS = int(sys.argv[1])
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"

def call(n):  # Q and three base-36 digits: a distinct call per 1,440 QSOs
    return "Q" + DIGITS[n // 1296 % 36] + DIGITS[n // 36 % 36] + DIGITS[n % 36]

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_POST(self):
        time.sleep(3600)
    def do_GET(self):
        confirmed = "qso_qsl=yes" in self.path
        self.send_response(200)
        self.send_header("Content-Type", "application/x-arrl-adif")
        self.end_headers()
        since = "<APP_LoTW_LASTQSL:10>2025-02-01" if confirmed else "<APP_LoTW_LASTQSORX:10>2025-02-01"
        self.wfile.write(("ARRL Logbook of the World Status Report\r\nGenerated at 2025-02-02 00:00:00\r\n\r\n"
                          "<PROGRAMID:4>LoTW\r\n%s // since-value\r\n<APP_LoTW_NUMREC:%d>%d\r\n\r\n<eoh>\r\n"
                          % (since, len(str(RECORDS)), RECORDS)).encode())
        qsl = "<QSL_RCVD:1>Y" if confirmed else ""
        batch = []
        for i in range(RECORDS):
            minute = i % 1440
            batch.append("<CALL:4>%s<BAND:2>2m<MODE:2>FM<QSO_DATE:8>20250131<TIME_ON:4>%02d%02d%s<eor>\n"
                         % (call(i // 1440), minute // 60, minute % 60, qsl))
            if len(batch) == 20000:
                self.wfile.write("".join(batch).encode())
                batch = []
        batch.append("<APP_LoTW_EOF>\r\n")
        self.wfile.write("".join(batch).encode())

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
