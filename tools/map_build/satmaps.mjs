// Turns the TopoJSON of the pinned map packages (tools/map_build/packages.txt) into the SVG path
// data the log server serves at GET /satmaps.json, written as a C++ source with the reply body
// as a constant. Run by the build (cmake/map_data.cmake), with Node's own modules only:
//   node satmaps.mjs <packages.txt> <folder of the .tgz files> <out.cpp>
// Each tarball's SHA-256 is checked against packages.txt before a byte of it is read.
import { createHash } from 'node:crypto';
import { readFileSync, renameSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { gunzipSync } from 'node:zlib';

// World: equirectangular, x = longitude + 180, y = 90 - latitude, to 0.05 degree.
// Lines are simplified first (per arc, so neighbours keep their shared edge) to WORLD_TOLERANCE.
export const WORLD_STEP = 0.05;
export const WORLD_TOLERANCE = 0.025;
// States: the atlas's own pixels (975 x 610, Albers with Alaska and Hawaii placed in), to 0.1 px.
export const STATES_STEP = 0.1;
export const STATES_WIDTH = 975;
export const STATES_HEIGHT = 610;

// FIPS state code -> [USPS code, name]: the 50 states and the District of Columbia.
export const STATES = {
  '01': ['AL', 'Alabama'], '02': ['AK', 'Alaska'], '04': ['AZ', 'Arizona'],
  '05': ['AR', 'Arkansas'], '06': ['CA', 'California'], '08': ['CO', 'Colorado'],
  '09': ['CT', 'Connecticut'], '10': ['DE', 'Delaware'], '11': ['DC', 'District of Columbia'],
  '12': ['FL', 'Florida'], '13': ['GA', 'Georgia'], '15': ['HI', 'Hawaii'],
  '16': ['ID', 'Idaho'], '17': ['IL', 'Illinois'], '18': ['IN', 'Indiana'],
  '19': ['IA', 'Iowa'], '20': ['KS', 'Kansas'], '21': ['KY', 'Kentucky'],
  '22': ['LA', 'Louisiana'], '23': ['ME', 'Maine'], '24': ['MD', 'Maryland'],
  '25': ['MA', 'Massachusetts'], '26': ['MI', 'Michigan'], '27': ['MN', 'Minnesota'],
  '28': ['MS', 'Mississippi'], '29': ['MO', 'Missouri'], '30': ['MT', 'Montana'],
  '31': ['NE', 'Nebraska'], '32': ['NV', 'Nevada'], '33': ['NH', 'New Hampshire'],
  '34': ['NJ', 'New Jersey'], '35': ['NM', 'New Mexico'], '36': ['NY', 'New York'],
  '37': ['NC', 'North Carolina'], '38': ['ND', 'North Dakota'], '39': ['OH', 'Ohio'],
  '40': ['OK', 'Oklahoma'], '41': ['OR', 'Oregon'], '42': ['PA', 'Pennsylvania'],
  '44': ['RI', 'Rhode Island'], '45': ['SC', 'South Carolina'], '46': ['SD', 'South Dakota'],
  '47': ['TN', 'Tennessee'], '48': ['TX', 'Texas'], '49': ['UT', 'Utah'],
  '50': ['VT', 'Vermont'], '51': ['VA', 'Virginia'], '53': ['WA', 'Washington'],
  '54': ['WV', 'West Virginia'], '55': ['WI', 'Wisconsin'], '56': ['WY', 'Wyoming'],
};

export class MapDataError extends Error {}

// packages.txt: "name version sha256 licence data..." per line, "#" comments.
export function readManifest(text) {
  const packages = [];
  for (const [index, raw] of text.split('\n').entries()) {
    const line = raw.replace(/#.*$/, '').trim();
    if (line === '') continue;
    const m = /^([a-z0-9-]+) ([0-9]+\.[0-9]+\.[0-9]+) ([0-9a-f]{64}) (\S+) (.+)$/.exec(line);
    if (!m) throw new MapDataError(`packages.txt:${index + 1}: expected "name version sha256 licence data"`);
    packages.push({ name: m[1], version: m[2], sha256: m[3], licence: m[4], data: m[5] });
  }
  return packages;
}

// One file of a tar archive (ustar, as npm packs them), or an error naming it.
export function tarEntry(tar, wanted) {
  let offset = 0;
  while (offset + 512 <= tar.length) {
    const header = tar.subarray(offset, offset + 512);
    if (header.every((b) => b === 0)) break;
    const field = (start, length) => header.subarray(start, start + length).toString('latin1').replace(/\0.*$/s, '');
    const prefix = field(345, 155);
    const name = prefix ? `${prefix}/${field(0, 100)}` : field(0, 100);
    const size = parseInt(field(124, 12).trim() || '0', 8);
    if (!Number.isFinite(size) || size < 0) throw new MapDataError(`bad tar header before ${wanted}`);
    const type = field(156, 1);
    if (name === wanted && (type === '' || type === '0')) return tar.subarray(offset + 512, offset + 512 + size);
    offset += 512 + Math.ceil(size / 512) * 512;
  }
  throw new MapDataError(`no ${wanted} in the package`);
}

// The arcs of a topology as absolute points: quantized arcs are delta-encoded and mapped
// through the transform; arcs of a topology without a transform are absolute already.
export function decodeArcs(topology) {
  const t = topology.transform;
  return topology.arcs.map((arc) => {
    if (!t) return arc.map((p) => [p[0], p[1]]);
    let x = 0;
    let y = 0;
    return arc.map((p) => {
      x += p[0];
      y += p[1];
      return [x * t.scale[0] + t.translate[0], y * t.scale[1] + t.translate[1]];
    });
  });
}

// Arc index i is arc i forwards, ~i (negative) arc i backwards.
function arcPoints(arcs, index) {
  const arc = arcs[index < 0 ? ~index : index];
  if (!arc) throw new MapDataError(`arc ${index} does not exist`);
  return index < 0 ? arc.slice().reverse() : arc;
}

// A ring's points: its arcs joined, each arc after the first without its first point (the
// last point of the arc before it).
export function ringPoints(arcs, ring) {
  const points = [];
  for (const index of ring) {
    const part = arcPoints(arcs, index);
    points.push(...(points.length ? part.slice(1) : part));
  }
  return points;
}

// The rings (lists of arc indices) of a geometry: a polygon's outer ring and holes, every
// polygon of a multipolygon, every member of a collection.
export function geometryRings(geometry) {
  switch (geometry.type) {
    case 'Polygon': return geometry.arcs;
    case 'MultiPolygon': return geometry.arcs.flat();
    case 'GeometryCollection': return geometry.geometries.flatMap(geometryRings);
    case null: case undefined: return [];
    default: throw new MapDataError(`unexpected geometry type ${geometry.type}`);
  }
}

// The arcs two different members of a collection share (the borders between countries), in
// arc order, each once.
export function sharedArcs(collection) {
  const users = new Map();
  collection.geometries.forEach((member, which) => {
    for (const ring of geometryRings(member)) {
      for (const index of ring) {
        const arc = index < 0 ? ~index : index;
        if (!users.has(arc)) users.set(arc, new Set());
        users.get(arc).add(which);
      }
    }
  });
  return [...users].filter(([, members]) => members.size > 1).map(([arc]) => arc).sort((a, b) => a - b);
}

// SVG path text written compactly: the first point of a piece absolute ("M"), the others
// relative ("l", implicit after the first pair), numbers on a grid of `step` with no leading
// zero and only the separators the path grammar needs. Positions are rounded, then differenced,
// so the relative steps add up exactly to the rounded points.
export class PathWriter {
  constructor(step) {
    this.step = step;
    this.decimals = Math.max(0, Math.round(-Math.log10(step) + 0.49));
    this.text = '';
    this.last = null;       // the pen's grid position
    this.lastNumber = null; // the previous number as written (null after a command letter)
  }

  grid(point) { return [Math.round(point[0] / this.step), Math.round(point[1] / this.step)]; }

  number(units) {
    let s = (units * this.step).toFixed(this.decimals);
    if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
    s = s.replace(/^(-?)0\./, '$1.');
    if (s === '-0') s = '0';
    if (this.lastNumber !== null && !s.startsWith('-') && !(s.startsWith('.') && this.lastNumber.includes('.'))) {
      this.text += ' ';
    }
    this.text += s;
    this.lastNumber = s;
  }

  command(letter) {
    this.text += letter;
    this.lastNumber = null;
  }

  // Grid positions of points with consecutive repeats dropped.
  distinct(points) {
    const out = [];
    for (const p of points) {
      const g = this.grid(p);
      const prev = out[out.length - 1];
      if (!prev || prev[0] !== g[0] || prev[1] !== g[1]) out.push(g);
    }
    return out;
  }

  // A closed ring; one that rounds to fewer than three points is left out. Returns whether written.
  ring(points) {
    const g = this.distinct(points);
    if (g.length > 1 && g[0][0] === g[g.length - 1][0] && g[0][1] === g[g.length - 1][1]) g.pop();
    if (g.length < 3) return false;
    this.piece(g);
    this.command('z');
    this.last = null;
    return true;
  }

  // An open line; one that rounds to a single point is left out. It continues the previous
  // line without a new "M" when it starts where that one ended.
  line(points) {
    const g = this.distinct(points);
    if (g.length < 2) return false;
    if (this.last && this.last[0] === g[0][0] && this.last[1] === g[0][1]) {
      this.steps(g);
    } else {
      this.piece(g);
    }
    this.last = g[g.length - 1];
    return true;
  }

  piece(g) {
    this.command('M');
    this.number(g[0][0]);
    this.number(g[0][1]);
    if (g.length > 1) this.command('l');
    this.steps(g);
  }

  steps(g) {
    for (let i = 1; i < g.length; i++) {
      this.number(g[i][0] - g[i - 1][0]);
      this.number(g[i][1] - g[i - 1][1]);
    }
  }
}

// Douglas-Peucker: the points of a line without those closer than tolerance to the line
// through the points kept around them; the first and last stay, so arcs still meet.
export function simplify(points, tolerance) {
  if (points.length < 3) return points;
  const keep = new Uint8Array(points.length);
  keep[0] = keep[points.length - 1] = 1;
  const stack = [[0, points.length - 1]];
  while (stack.length) {
    const [first, last] = stack.pop();
    const [ax, ay] = points[first];
    const [bx, by] = points[last];
    const dx = bx - ax;
    const dy = by - ay;
    const length = Math.hypot(dx, dy);
    let worst = -1;
    let far = 0;
    for (let i = first + 1; i < last; i++) {
      const [px, py] = points[i];
      const distance = length === 0 ? Math.hypot(px - ax, py - ay)
                                    : Math.abs(dx * (ay - py) - dy * (ax - px)) / length;
      if (distance > far) { far = distance; worst = i; }
    }
    if (worst >= 0 && far > tolerance) {
      keep[worst] = 1;
      stack.push([first, worst], [worst, last]);
    }
  }
  return points.filter((_, i) => keep[i]);
}

// Longitudes made continuous along a line: a step of more than 180 degrees crosses the
// antimeridian, so the points after it move by 360 (the line may then run past +-180).
export function unwrap(points) {
  const out = [];
  let shift = 0;
  for (let i = 0; i < points.length; i++) {
    if (i > 0) {
      const step = points[i][0] + shift - out[i - 1][0];
      if (step > 180) shift -= 360;
      else if (step < -180) shift += 360;
    }
    out.push([points[i][0] + shift, points[i][1]]);
  }
  return out;
}

const moved = (points, dx) => points.map(([x, y]) => [x + dx, y]);
const crossing = (p, q, x) => [x, p[1] + ((q[1] - p[1]) * (x - p[0])) / (q[0] - p[0])];

// A closed ring cut to the half-plane x >= edge (keep = 1) or x <= edge (keep = -1)
// (Sutherland-Hodgman: the cut runs along the edge).
export function clipRing(points, edge, keep) {
  const inside = (p) => (p[0] - edge) * keep >= 0;
  const out = [];
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    const q = points[(i + 1) % points.length];
    if (inside(p)) out.push(p);
    if (inside(p) !== inside(q)) out.push(crossing(p, q, edge));
  }
  return out;
}

// The pieces of an open line within low <= x <= high.
export function clipLine(points, low, high) {
  const pieces = [];
  let piece = null;
  for (let i = 0; i + 1 < points.length; i++) {
    let p = points[i];
    let q = points[i + 1];
    if ((p[0] < low && q[0] < low) || (p[0] > high && q[0] > high)) { piece = null; continue; }
    const startsOutside = p[0] < low || p[0] > high;
    if (p[0] < low) p = crossing(p, q, low);
    else if (p[0] > high) p = crossing(p, q, high);
    if (q[0] < low) q = crossing(points[i], q, low);
    else if (q[0] > high) q = crossing(points[i], q, high);
    if (!piece || startsOutside) { piece = [p]; pieces.push(piece); }
    piece.push(q);
    if (q !== points[i + 1]) piece = null;
  }
  return pieces;
}

// The copies of a shape that fall on the map: as it is, and 360 degrees to either side.
const SHIFTS = [0, -360, 360];

// Longitude/latitude (continuous longitudes) to the world map's plane.
export const worldPoint = ([lon, lat]) => [lon + 180, 90 - lat];

// A land ring on the map, cut at the antimeridian into what lies within -180..180. A ring whose
// longitudes run once around the globe (Antarctica) encloses a pole and is closed along it.
export function worldRings(points) {
  const ring = points.slice();
  if (ring.length > 1 && ring[0][0] === ring[ring.length - 1][0] && ring[0][1] === ring[ring.length - 1][1]) ring.pop();
  if (ring.length < 3) return [];
  const turn = ring[ring.length - 1][0] - ring[0][0];
  if (Math.abs(turn) > 180) {
    const pole = ring.reduce((sum, p) => sum + p[1], 0) < 0 ? -90 : 90;
    ring.push([ring[ring.length - 1][0], pole], [ring[0][0], pole]);
  }
  const out = [];
  for (const shift of SHIFTS) {
    const cut = clipRing(clipRing(moved(ring, shift), -180, 1), 180, -1);
    const xs = cut.map((p) => p[0]);
    if (cut.length >= 3 && Math.max(...xs) > Math.min(...xs)) out.push(cut.map(worldPoint));
  }
  return out;
}

// A border line on the map, cut the same way.
export function worldLines(points) {
  return SHIFTS.flatMap((shift) => clipLine(moved(points, shift), -180, 180)).map((line) => line.map(worldPoint));
}

// A ring's points from arcs that were unwrapped each on its own: each arc moved by the 360
// degrees that make it start where the ring so far ends.
function unwrappedRing(arcs, ring) {
  const points = [];
  for (const index of ring) {
    let part = arcPoints(arcs, index);
    if (points.length) {
      const gap = points[points.length - 1][0] - part[0][0];
      part = moved(part, Math.round(gap / 360) * 360).slice(1);
    }
    points.push(...part);
  }
  return points;
}

// The world: land (filled shapes, holes included) and the borders between countries (lines).
export function worldPaths(topology) {
  const arcs = decodeArcs(topology).map((arc) => simplify(unwrap(arc), WORLD_TOLERANCE));
  const land = new PathWriter(WORLD_STEP);
  for (const ring of geometryRings(topology.objects.land)) {
    for (const piece of worldRings(unwrappedRing(arcs, ring))) land.ring(piece);
  }
  const borders = new PathWriter(WORLD_STEP);
  for (const arc of sharedArcs(topology.objects.countries)) {
    for (const line of worldLines(arcs[arc])) borders.line(line);
  }
  return { d: land.text, borders: borders.text };
}

// The states by their USPS code, in code order; every one of STATES exactly once.
export function statePaths(topology) {
  const arcs = decodeArcs(topology);
  const seen = new Map();
  for (const geometry of topology.objects.states.geometries) {
    const known = STATES[String(geometry.id)];
    if (!known) continue;  // territories
    if (seen.has(known[0])) throw new MapDataError(`state ${known[0]} appears twice`);
    const path = new PathWriter(STATES_STEP);
    for (const ring of geometryRings(geometry)) path.ring(ringPoints(arcs, ring));
    if (path.text === '') throw new MapDataError(`state ${known[0]} has no shape`);
    seen.set(known[0], { code: known[0], name: known[1], d: path.text });
  }
  const missing = Object.values(STATES).map(([code]) => code).filter((code) => !seen.has(code));
  if (missing.length) throw new MapDataError(`states missing from the atlas: ${missing.join(' ')}`);
  return [...seen.values()].sort((a, b) => (a.code < b.code ? -1 : 1));
}

// The tarball of a package from the folder, checked against its pinned SHA-256.
function packageTar(folder, pkg) {
  const file = join(folder, `${pkg.name}-${pkg.version}.tgz`);
  if (!existsSync(file)) throw new MapDataError(`${file} is missing: run scripts/map_data.sh`);
  const bytes = readFileSync(file);
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  if (sha256 !== pkg.sha256) {
    throw new MapDataError(`SHA-256 mismatch for ${file}: expected ${pkg.sha256}, got ${sha256}; ` +
                           'delete it and run scripts/map_data.sh');
  }
  return gunzipSync(bytes);
}

function topologyOf(tar, file) { return JSON.parse(tarEntry(tar, `package/${file}`).toString('utf8')); }

// The reply body of GET /satmaps.json.
export function satmapsJson(packages, folder) {
  const byName = new Map(packages.map((p) => [p.name, p]));
  for (const name of ['world-atlas', 'us-atlas']) {
    if (!byName.has(name)) throw new MapDataError(`packages.txt names no ${name}`);
  }
  const world = worldPaths(topologyOf(packageTar(folder, byName.get('world-atlas')), 'countries-50m.json'));
  const states = statePaths(topologyOf(packageTar(folder, byName.get('us-atlas')), 'states-albers-10m.json'));
  return JSON.stringify({
    world: { width: 360, height: 180, d: world.d, borders: world.borders },
    states: { width: STATES_WIDTH, height: STATES_HEIGHT, states },
    sources: packages.map((p) => ({ package: `${p.name}@${p.version}`, licence: p.licence, data: p.data })),
  });
}

// The C++ source: the body as adjacent raw string literals of a few thousand characters.
export function cppSource(json, packages) {
  const delimiter = 'satmaps';
  if (json.includes(`)${delimiter}"`)) throw new MapDataError('the data holds the raw string delimiter');
  const chunks = [];
  for (let i = 0; i < json.length; i += 4000) chunks.push(`    R"${delimiter}(${json.slice(i, i + 4000)})${delimiter}"`);
  return `// Generated by tools/map_build/satmaps.mjs from ${packages.map((p) => `${p.name}@${p.version}`).join(' and ')}: do not edit.
#include "log_server/map_data.h"

namespace kavrel::log_server {

std::string_view satmaps_json() {
  // An array, not a string_view of the literal: its length is known without a scan.
  static constexpr char json[] =
${chunks.join('\n')};
  return std::string_view(json, sizeof json - 1);
}

}  // namespace kavrel::log_server
`;
}

function main(argv) {
  if (argv.length !== 3) {
    process.stderr.write('usage: node satmaps.mjs <packages.txt> <folder of the .tgz files> <out.cpp>\n');
    return 2;
  }
  const [manifest, folder, out] = argv;
  try {
    const packages = readManifest(readFileSync(manifest, 'utf8'));
    const json = satmapsJson(packages, folder);
    const source = cppSource(json, packages);
    if (!existsSync(out) || readFileSync(out, 'utf8') !== source) {
      writeFileSync(`${out}.tmp`, source);
      renameSync(`${out}.tmp`, out);
    }
    const parsed = JSON.parse(json);
    process.stdout.write(`satmaps: ${(json.length / 1024).toFixed(0)} KB (world land ${(parsed.world.d.length / 1024).toFixed(0)} KB, ` +
                         `borders ${(parsed.world.borders.length / 1024).toFixed(0)} KB, ${parsed.states.states.length} states)\n`);
    return 0;
  } catch (error) {
    if (!(error instanceof MapDataError)) throw error;
    process.stderr.write(`satmaps: ${error.message}\n`);
    return 1;
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  process.exitCode = main(process.argv.slice(2));
}
