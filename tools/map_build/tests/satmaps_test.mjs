// The map data generator on hand-made topologies: TopoJSON decoding (quantized arcs, reversed
// arcs, holes), the compact path text, the cut at the antimeridian, the states' codes, and the
// tarballs' checksums. Run by CTest as map_build.Generator: node --test <this file>.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { gzipSync } from 'node:zlib';

import {
  MapDataError, PathWriter, STATES, decodeArcs, geometryRings, readManifest, ringPoints,
  satmapsJson, sharedArcs, statePaths, unwrap, worldLines, worldRings,
} from '../satmaps.mjs';

// A square 10..12 x 20..24 made of three arcs (the last used backwards) around a triangular
// hole, quantized: scale 0.5 x 2, translate 10, 20, each arc's points delta-encoded.
const square = {
  type: 'Topology',
  transform: { scale: [0.5, 2], translate: [10, 20] },
  arcs: [
    [[0, 0], [4, 0], [0, 2]],             // (10,20) (12,20) (12,24)
    [[0, 0], [0, 2]],                     // (10,20) (10,24)
    [[1, 1], [2, 0], [-1, 1], [-1, -1]],  // the hole: (10.5,22) (11.5,22) (11,24) (10.5,22)
    [[4, 2], [-4, 0]],                    // (12,24) (10,24)
  ],
  objects: { shape: { type: 'Polygon', arcs: [[0, 3, ~1], [2]] } },
};

test('arcs are delta-decoded through the transform, ~i runs arc i backwards, holes are rings', () => {
  const arcs = decodeArcs(square);
  assert.deepEqual(arcs[0], [[10, 20], [12, 20], [12, 24]]);
  assert.deepEqual(arcs[2], [[10.5, 22], [11.5, 22], [11, 24], [10.5, 22]]);
  const rings = geometryRings(square.objects.shape);
  assert.equal(rings.length, 2);
  assert.deepEqual(ringPoints(arcs, rings[0]), [[10, 20], [12, 20], [12, 24], [10, 24], [10, 20]]);
  const path = new PathWriter(0.5);
  for (const ring of rings) path.ring(ringPoints(arcs, ring));
  assert.equal(path.text, 'M10 20l2 0 0 4-2 0zM10.5 22l1 0-.5 2z');
  // Without a transform the arcs are absolute already.
  assert.deepEqual(decodeArcs({ arcs: [[[1, 2], [3, 4]]] }), [[[1, 2], [3, 4]]]);
  assert.deepEqual(geometryRings({ type: 'MultiPolygon', arcs: [[[0, 1]], [[2], [~3]]] }), [[0, 1], [2], [~3]]);
});

test('path text: relative steps on the grid, only the separators the grammar needs', () => {
  const path = new PathWriter(0.5);
  // 0.6 rounds to 0.5 (and repeats the point before it); the second line goes on from the first.
  assert.equal(path.line([[0, 0], [0.5, 0.5], [0.6, 0.5], [1, 0.5]]), true);
  assert.equal(path.line([[1, 0.5], [1, -1]]), true);
  assert.equal(path.line([[5, 5], [5.1, 5.1]]), false);  // one point once rounded
  assert.equal(path.ring([[7, 7], [7.1, 7], [7, 7.1]]), false);
  assert.equal(path.text, 'M0 0l.5.5.5 0 0-1.5');
  // The steps add up to the rounded points, not to the sum of rounded steps.
  const drift = new PathWriter(1);
  drift.line([[0, 0], [0.4, 0], [0.8, 0], [1.2, 0]]);
  assert.equal(drift.text, 'M0 0l1 0');
});

test('shapes across the antimeridian are cut into pieces within 0..360', () => {
  // Longitudes 170 .. -170: one island on both edges of the map.
  const island = worldRings(unwrap([[170, 0], [-170, 0], [-170, 10], [170, 10], [170, 0]]));
  assert.equal(island.length, 2);
  const xs = island.map((piece) => piece.map(([x]) => x));
  assert.deepEqual(xs.map((x) => [Math.min(...x), Math.max(...x)]).sort((a, b) => a[0] - b[0]), [[0, 10], [350, 360]]);
  for (const piece of island) for (const [, y] of piece) assert.ok(y >= 80 && y <= 90);
  // A ring around the south pole is closed along the bottom edge.
  const polar = worldRings(unwrap([[-180, -80], [-90, -70], [0, -80], [90, -70], [180, -80], [-180, -80]]));
  assert.equal(polar.length, 1);
  assert.ok(polar[0].every(([x, y]) => x >= 0 && x <= 360 && y >= 0 && y <= 180));
  assert.ok(polar[0].some(([, y]) => y === 180));
  // A border across the antimeridian ends at one edge and goes on from the other.
  const border = worldLines(unwrap([[175, 50], [-175, 60]]));
  assert.deepEqual(border.map((line) => line.map(([x, y]) => [x, Math.round(y * 10) / 10])).sort((a, b) => a[0][0] - b[0][0]),
                   [[[0, 35], [5, 30]], [[355, 40], [360, 35]]]);
});

test('only arcs two members share are borders', () => {
  const countries = { type: 'GeometryCollection', geometries: [
    { type: 'Polygon', arcs: [[0, 1]] },
    { type: 'MultiPolygon', arcs: [[[~1, 2]], [[3]]] },
    { type: null },
  ] };
  assert.deepEqual(sharedArcs(countries), [1]);
});

// A topology of states with one shape each, under these FIPS ids.
function statesTopology(ids) {
  return {
    type: 'Topology',
    arcs: [[[1, 1], [2, 1], [2, 2], [1, 1]]],
    objects: { states: { type: 'GeometryCollection', geometries: ids.map((id) => ({ type: 'Polygon', id, arcs: [[0]] })) } },
  };
}

test('states get their USPS code and name; territories are left out; none may be missing', () => {
  const fips = Object.keys(STATES);
  const states = statePaths(statesTopology([...fips, '72', '78']));
  assert.equal(states.length, 51);
  assert.deepEqual(states.map((s) => s.code), Object.values(STATES).map(([code]) => code).sort());
  assert.deepEqual(states.find((s) => s.code === 'DC'), { code: 'DC', name: 'District of Columbia', d: 'M1 1l1 0 0 1z' });
  assert.throws(() => statePaths(statesTopology(fips.filter((id) => id !== '09'))), /missing from the atlas: CT/);
  assert.throws(() => statePaths(statesTopology([...fips, '09'])), /CT appears twice/);
});

// A gzipped tar holding package/<name> files, as npm packs them.
function tgz(files) {
  const blocks = [];
  for (const [name, text] of Object.entries(files)) {
    const body = Buffer.from(text);
    const header = Buffer.alloc(512);
    header.write(`package/${name}`, 0, 'latin1');
    header.write('0000644\0', 100, 'latin1');
    header.write(`${body.length.toString(8).padStart(11, '0')}\0`, 124, 'latin1');
    header.write('0', 156, 'latin1');
    header.write('ustar\0', 257, 'latin1');
    blocks.push(header, body, Buffer.alloc((512 - (body.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return gzipSync(Buffer.concat(blocks));
}

test('the reply body from checked tarballs; a tarball with another checksum is refused', () => {
  const folder = mkdtempSync(join(tmpdir(), 'satmaps-'));
  try {
    // Two countries side by side (longitude -10..0 and 0..10), their border arc 1 along 0.
    const world = {
      type: 'Topology',
      arcs: [[[-10, 0], [-10, 10], [0, 10]], [[0, 10], [0, 0]], [[0, 10], [10, 10], [10, 0], [0, 0]],
             [[0, 0], [-10, 0]]],
      objects: {
        land: { type: 'GeometryCollection', geometries: [{ type: 'Polygon', arcs: [[0, 2, 3]] }] },
        countries: { type: 'GeometryCollection', geometries: [
          { type: 'Polygon', arcs: [[0, 1, 3]] }, { type: 'Polygon', arcs: [[2, ~1]] }] },
      },
    };
    const worldTgz = tgz({ 'README.md': 'x'.repeat(700), 'countries-50m.json': JSON.stringify(world) });
    const statesTgz = tgz({ 'states-albers-10m.json': JSON.stringify(statesTopology(Object.keys(STATES))) });
    writeFileSync(join(folder, 'world-atlas-2.0.2.tgz'), worldTgz);
    writeFileSync(join(folder, 'us-atlas-3.0.1.tgz'), statesTgz);
    const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
    const manifest = `# comment\nworld-atlas 2.0.2 ${sha(worldTgz)} ISC Natural Earth (public domain)\n` +
                     `us-atlas 3.0.1 ${sha(statesTgz)} ISC US Census\n`;
    const maps = JSON.parse(satmapsJson(readManifest(manifest), folder));
    assert.deepEqual(maps.world, { width: 360, height: 180, d: 'M170 90l0-10 10 0 10 0 0 10-10 0z', borders: 'M180 80l0 10' });
    assert.equal(maps.states.states.length, 51);
    assert.deepEqual(maps.sources, [
      { package: 'world-atlas@2.0.2', licence: 'ISC', data: 'Natural Earth (public domain)' },
      { package: 'us-atlas@3.0.1', licence: 'ISC', data: 'US Census' },
    ]);

    writeFileSync(join(folder, 'us-atlas-3.0.1.tgz'), tgz({ 'states-albers-10m.json': '{}' }));
    assert.throws(() => satmapsJson(readManifest(manifest), folder),
                  (e) => e instanceof MapDataError && /SHA-256 mismatch for .*us-atlas-3\.0\.1\.tgz/.test(e.message));
    rmSync(join(folder, 'us-atlas-3.0.1.tgz'));
    assert.throws(() => satmapsJson(readManifest(manifest), folder), /missing: run scripts\/map_data\.sh/);
    assert.throws(() => readManifest('world-atlas 2.0.2 nothex ISC x\n'), /packages\.txt:1/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
