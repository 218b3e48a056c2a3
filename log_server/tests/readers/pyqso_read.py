#!/usr/bin/python3
# Reads an ADIF file with PyQSO's ADIF reader (Debian package pyqso) and prints every record it
# kept as one JSON list of objects, field names in upper case. For the export's end-to-end test.
# Usage: /usr/bin/python3 pyqso_read.py FILE
import json
import sys

from pyqso.adif import ADIF

records = ADIF().read(sys.argv[1])
if records is None:
    sys.exit("PyQSO could not read " + sys.argv[1])
print(json.dumps([{name.upper(): value for name, value in record.items()} for record in records]))
