// What one autosave costs on the page's thread as the lesson grows: building the checkpoint, the session
// record, the structured clone that IndexedDB makes of it (the part of a put that blocks the page), the
// whole put through fake-indexeddb (connection, transaction, commit), and the JSON text of the cloud draft
// body when a sync is due. Prints figures; nothing is asserted and it is not part of the test run.
//
//   node --expose-gc bench/autosave-cost.mjs [--runs 15] [--points 30]
//
// With --expose-gc the heap is collected before every measured step, so one step's garbage does not bill
// the next; without it the figures include collection pauses as a page would see them.
//
// The lesson modules are TypeScript; Vite's server loads them the way the tests do.
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import { createServer } from 'vite';
import { IDBFactory } from 'fake-indexeddb';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const RUNS = option('runs', 15);
const POINTS = option('points', 30);
const SIZES = [100, 1000, 10_000];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function strokesOf(count) {
  const strokes = [];
  for (let i = 0; i < count; i++) {
    const t0 = i * 700;
    const points = [];
    for (let p = 0; p < POINTS; p++) {
      points.push({ x: 100 + p * 3.5 + (i % 40), y: 200 + Math.sin(p / 3) * 20, t: t0 + p * 16 });
    }
    strokes.push({
      tool: 'pen',
      color: '#F57C00',
      width: 3,
      points,
      started_at: t0,
      ended_at: t0 + POINTS * 16,
      page_key: `blank:${i % 5}`,
    });
  }
  return strokes;
}

async function time(fn) {
  globalThis.gc?.();
  const start = performance.now();
  const value = await fn();
  return [performance.now() - start, value];
}

const server = await createServer({
  configFile: false,
  root: repoRoot,
  logLevel: 'error',
  server: { middlewareMode: true, hmr: false, ws: false },
  appType: 'custom',
});
try {
  globalThis.indexedDB = new IDBFactory();
  const { buildCheckpoint } = await server.ssrLoadModule('/web/lesson/checkpoint/build.ts');
  const { newLocalSession, withCheckpoint } = await server.ssrLoadModule('/web/lesson/db/sessions.ts');
  const { putLocalSession } = await server.ssrLoadModule('/web/lesson/db/operations.ts');
  const { buildRecordDraftBody } = await server.ssrLoadModule('/web/lesson/drafts/body.ts');

  const course = { course_id: 'bench', chapter: 'bench' };
  console.log(`autosave cost, median of ${RUNS} saves, ${POINTS} points per stroke (ms on the page's thread)`);
  console.log(
    'strokes  points    checkpoint  record  clone   clone-bytes  db-put  draft-json  json-bytes  save-total  with-sync',
  );
  for (const count of SIZES) {
    const strokes = strokesOf(count);
    const transcript = Array.from({ length: 200 }, (_, i) => ({
      t: i * 9000,
      text: '我觉得三角形的内角和是一百八十度',
      speaker: i % 2 ? 'ai' : 'student',
    }));
    let session = newLocalSession({ course, now: Date.now() });
    const figures = { checkpoint: [], record: [], clone: [], put: [], json: [] };
    let cloneBytes = 0;
    let jsonBytes = 0;
    for (let run = 0; run < RUNS + 2; run++) {
      const [tCheckpoint, checkpoint] = await time(() =>
        buildCheckpoint({
          startedAt: '2025-03-01T08:00:00.000Z',
          elapsedMs: 45 * 60_000,
          strokes,
          assets: [],
          savedItems: [],
          pendingAnswer: null,
          transcript,
          hints: [],
          speakingMs: 0,
          longSilenceCount: 0,
        }),
      );
      const [tRecord, next] = await time(() => withCheckpoint(session, checkpoint, { course, status: 'draft' }));
      const [tClone] = await time(() => structuredClone(next));
      const [tPut] = await time(() => putLocalSession(next));
      const [tJson, text] = await time(() => JSON.stringify(buildRecordDraftBody('bench', checkpoint, 3)));
      session = next;
      cloneBytes = v8.serialize(next).byteLength;
      jsonBytes = Buffer.byteLength(text);
      if (run < 2) continue; // warm-up
      figures.checkpoint.push(tCheckpoint);
      figures.record.push(tRecord);
      figures.clone.push(tClone);
      figures.put.push(tPut);
      figures.json.push(tJson);
    }
    const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
    // A local save blocks the page for the checkpoint, the record and the clone (the rest of a real put runs
    // off the page's thread); a save that syncs adds the JSON text of the draft body.
    const save = m.checkpoint + m.record + m.clone;
    const row = [
      String(count).padStart(7),
      String(count * POINTS).padStart(7),
      m.checkpoint.toFixed(3).padStart(12),
      m.record.toFixed(3).padStart(7),
      m.clone.toFixed(2).padStart(6),
      String(cloneBytes).padStart(12),
      m.put.toFixed(2).padStart(7),
      m.json.toFixed(2).padStart(11),
      String(jsonBytes).padStart(11),
      save.toFixed(2).padStart(11),
      (save + m.json).toFixed(2).padStart(10),
    ];
    console.log(row.join(' '));
  }
  const largest = SIZES[SIZES.length - 1];
  console.log(`goal: a save under 16 ms on the page's thread at ${largest} strokes (save-total column)`);
} finally {
  await server.close();
}
