// Reads an ADIF file with the npm package adif-parser-ts and prints every record as one JSON list
// of objects, field names in upper case. For the export's end-to-end test.
// Usage: node adif_parser_read.mjs PACKAGE_DIR FILE
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [packageDir, file] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const { AdifParser } = require(path.resolve(packageDir));
const parsed = AdifParser.parseAdi(readFileSync(file, 'utf8'));
const upper = (record) => Object.fromEntries(Object.entries(record).map(([name, value]) => [name.toUpperCase(), value]));
console.log(JSON.stringify((parsed.records || []).map(upper)));
