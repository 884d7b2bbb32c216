// What one autosave costs in real engines as the lesson grows: the page's own save path (bench/save-page/entry.ts,
// bundled by Vite like the front end) run inside Debian Chromium (Playwright) and inside the desktop program's
// WebKit (driven through WebKitWebDriver with the harness of bench.mjs), with 100, 1,000 and 10,000 strokes.
// Prints medians; nothing is asserted.
//
//   xvfb-run -a node bench/save-cost.mjs --out build-bench [--exe build-bench/learner-desk --cloud-port 18787]
//                                        [--port 18789] [--runs 15] [--points 30] [--only chromium|desk]
//
// --out: build folder; the bundle goes to <out>/bench-save. --port: where the page is served to Chromium.
// --exe/--cloud-port: the program and the cloud address it was built with (the desktop side is skipped
// without them). Stored bytes are read after one save into a fresh profile, once the browser has quit, and given
// over the same save with an empty board. Needs the sqlite3 program to read WebKit's store.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from '@playwright/test';
import { coldStart, execAsync, median, startStandIn, stopProcess } from './bench.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SIZES = [100, 1000, 10_000];
const FRAME_MS = 16;

function parseArgs(argv) {
  const opts = { runs: 15, warmup: 3, points: 30, port: 18789, chromium: '/usr/bin/chromium' };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--out') opts.out = path.resolve(next());
    else if (argv[i] === '--exe') opts.exe = path.resolve(next());
    else if (argv[i] === '--cloud-port') opts.cloudPort = Number(next());
    else if (argv[i] === '--port') opts.port = Number(next());
    else if (argv[i] === '--runs') opts.runs = Number(next());
    else if (argv[i] === '--points') opts.points = Number(next());
    else if (argv[i] === '--only') opts.only = next();
    else if (argv[i] === '--chromium') opts.chromium = next();
  }
  if (!opts.out) throw new Error('usage: save-cost.mjs --out <build dir> [--exe <learner-desk> --cloud-port <port>]');
  return opts;
}

async function bundle(outDir) {
  await build({
    configFile: false,
    root: repoRoot,
    logLevel: 'warn',
    mode: 'production',
    build: {
      outDir,
      emptyOutDir: true,
      lib: {
        entry: path.join(repoRoot, 'bench/save-page/entry.ts'),
        name: 'qzSaveBench',
        formats: ['iife'],
        fileName: () => 'save-bench.js',
      },
    },
  });
  return fs.readFileSync(path.join(outDir, 'save-bench.js'), 'utf8');
}

function folderBytes(dir) {
  if (!fs.existsSync(dir)) return 0;
  let total = 0;
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) total += folderBytes(full);
    else if (entry.isFile()) total += fs.statSync(full).size;
  }
  return total;
}

/** Every folder under `root` whose name holds "indexeddb" (any case), added up: Chromium's LevelDB and blob files. */
function indexedDbBytes(root) {
  let total = 0;
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      const full = path.join(dir, entry.name);
      if (/indexeddb/i.test(entry.name)) total += folderBytes(full);
      else walk(full);
    }
  };
  if (fs.existsSync(root)) walk(root);
  return total;
}

/**
 * The stored records' values in WebKit's SQLite stores under `root`, added up. The folder itself says little:
 * after the program quits the data may still sit in the write-ahead log, in whole pages.
 */
function webkitRecordBytes(root) {
  let total = 0;
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === 'IndexedDB.sqlite3') {
        try {
          const out = execFileSync('sqlite3', [full, 'SELECT coalesce(sum(length(value)), 0) FROM Records;'], {
            encoding: 'utf8',
            stdio: ['ignore', 'pipe', 'pipe'],
          });
          total += Number(out.trim());
        } catch {
          total = NaN; // no sqlite3 program (or an unreadable store): the figure is shown as n/a
        }
      }
    }
  };
  if (fs.existsSync(root)) walk(root);
  return total;
}

// ---- Chromium --------------------------------------------------------------------------------------

function servePage(port, script) {
  const server = http.createServer((req, res) => {
    if (req.url === '/save-bench.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(script);
    } else {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><meta charset="utf-8"><title>save</title><script src="/save-bench.js"></script>');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

async function inChromium(opts, options) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-save-chromium-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: opts.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
    });
    let figures;
    try {
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(`http://127.0.0.1:${opts.port}/`);
      figures = await page.evaluate((o) => globalThis.qzSaveBench.run(o), options);
    } finally {
      await context.close();
    }
    return { figures, diskBytes: indexedDbBytes(profile) };
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

// ---- the desktop program ---------------------------------------------------------------------------

async function inDesk(opts, cloudUrl, script, options) {
  const run = await coldStart('desk', { exe: opts.exe, chromium: opts.chromium }, cloudUrl);
  try {
    let figures;
    try {
      // The largest lesson takes minutes in all on a busy machine.
      figures = await execAsync(run, `${script}\nreturn await qzSaveBench.run(args[0]);`, [options], 600_000);
    } finally {
      try {
        await fetch(`${run.base}/session/${run.sid}`, { method: 'DELETE', signal: AbortSignal.timeout(10000) });
      } catch {
        // the driver is stopped below anyway
      }
      await stopProcess(run.driver);
    }
    return { figures, diskBytes: webkitRecordBytes(path.join(run.scratch, 'data')) };
  } finally {
    fs.rmSync(run.scratch, { recursive: true, force: true });
  }
}

function versionOf(cmd, args, pattern) {
  try {
    const text = execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return text.match(pattern)?.[0] ?? text.trim();
  } catch {
    return 'version unknown';
  }
}

// ---- figures ---------------------------------------------------------------------------------------

function fmt(x) {
  if (!Number.isFinite(x)) return 'n/a';
  return x < 10 ? x.toFixed(2) : x.toFixed(1);
}

const COLUMNS = [
  ['strokes', 7],
  ['checkpoint', 10],
  ['record', 6],
  ['put-call', 8],
  ['to-return', 9],
  ['longest', 7],
  ['to-complete', 11],
  ['clone', 6],
  ['sync-text', 9],
  ['json-bytes', 10],
  ['stored-bytes', 12],
  ['text-bytes', 10],
];

function printTable(title, rows, notes) {
  console.log(`\n${title}`);
  for (const note of notes) console.log(`  ${note}`);
  console.log(COLUMNS.map(([name, w]) => name.padStart(w)).join(' '));
  for (const r of rows) {
    const m = (k) => median(r.figures[k]);
    const cells = [
      r.strokes,
      fmt(m('checkpoint')),
      fmt(m('record')),
      fmt(m('putCall')),
      fmt(m('untilReturn')),
      fmt(m('longestTask')),
      fmt(m('untilComplete')),
      fmt(m('clone')),
      fmt(m('syncText')),
      r.figures.recordJsonBytes,
      Number.isFinite(r.diskBytes) ? r.diskBytes : 'n/a',
      r.figures.syncTextBytes,
    ];
    console.log(cells.map((c, i) => String(c).padStart(COLUMNS[i][1])).join(' '));
  }
  const second = [
    ['strokes', 7, (r) => r.strokes],
    ['sync-longest', 12, (r) => fmt(median(r.figures.cycle.longestTask))],
    ['sync-busy', 9, (r) => fmt(median(r.figures.cycle.busy))],
    ['sync-complete', 13, (r) => fmt(median(r.figures.cycle.untilComplete))],
    ['w-post', 6, (r) => fmt(median(r.figures.worker.post))],
    ['w-longest', 9, (r) => fmt(median(r.figures.worker.longestTask))],
    ['w-complete', 10, (r) => fmt(median(r.figures.worker.untilComplete))],
  ];
  if (rows.every((r) => r.figures.cycle && r.figures.worker)) {
    for (const note of SECOND_LEGEND) console.log(`  ${note}`);
    console.log(second.map(([name, w]) => name.padStart(w)).join(' '));
    for (const r of rows) console.log(second.map(([, w, cell]) => String(cell(r)).padStart(w)).join(' '));
  }
  const largest = rows.at(-1);
  if (largest) {
    const blocking = median(largest.figures.longestTask);
    console.log(
      `  goal: under ${FRAME_MS} ms of the page's thread at ${largest.strokes} strokes: longest task ${fmt(blocking)} ms` +
        ` (${blocking < FRAME_MS ? 'under' : 'over'} one frame); ${fmt(median(largest.figures.syncText))} ms more for the` +
        ' text of a save that syncs',
    );
  }
}

const LEGEND = [
  "ms on the page's thread, medians; checkpoint/record: building them; put-call: the engine's put() (it copies",
  'the record before it returns); to-return: save start until putLocalSession() returns its promise (the put runs a',
  'task later, after the database opens); longest: the longest task the page ran during the save (probe: a',
  'message-channel loop), i.e. what a frame waits for; to-complete: save start until the transaction completed;',
  'clone: structuredClone of the record alone; sync-text: the draft text of a sync (browser form: the JSON body;',
  'desktop form: the command arguments around it); json-bytes: the record as JSON; stored-bytes: what the strokes',
  "add to the stored record over the same save with an empty board (Chromium: growth of the profile's IndexedDB",
  "folder, LevelDB and the blob file a large value is written to; WebKit: the record's value in its SQLite store);",
  'text-bytes: the sync text.',
];

const SECOND_LEGEND = [
  "sync-*: one flush() of the page's autosave engine: put, sync text, put of the sync marks (the cloud answers at",
  "once); busy: the page's tasks of 1 ms or more, added up. w-*: what-if, same stored record: a worker keeps a",
  'mirror of the lists, the page posts it the 5 strokes drawn since the last save, the worker builds the record',
  'and puts it (post: posting both messages).',
];

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const script = await bundle(path.join(opts.out, 'bench-save'));
  const base = { runs: opts.runs, warmup: opts.warmup, points: opts.points, workerScript: script };
  console.log(
    `autosave in real engines: ${opts.runs} measured saves per size after ${opts.warmup} warm-up saves, ` +
      `${opts.points} points per stroke, 200 transcript lines; ${os.cpus().length} CPUs, load average ` +
      `${os.loadavg()[0].toFixed(1)}`,
  );
  for (const line of LEGEND) console.log(`  ${line}`);

  if (!opts.only || opts.only === 'chromium') {
    const server = await servePage(opts.port, script);
    try {
      const options = { ...base, form: 'browser' };
      const empty = await inChromium(opts, { ...options, strokes: 0, once: true });
      const rows = [];
      for (const strokes of SIZES) {
        const timed = await inChromium(opts, { ...options, strokes });
        const once = await inChromium(opts, { ...options, strokes, once: true });
        rows.push({ strokes, figures: timed.figures, diskBytes: once.diskBytes - empty.diskBytes });
        process.stderr.write(`chromium ${strokes} strokes done\n`);
      }
      const f = rows[0].figures;
      printTable(`Debian ${versionOf(opts.chromium, ['--version'], /Chromium [\d.]+/)}, browser form`, rows, [
        `page clock step ${fmt(f.clockStepMs)} ms`,
      ]);
    } finally {
      await new Promise((r) => server.close(r));
    }
  }

  if ((!opts.only || opts.only === 'desk') && opts.exe && opts.cloudPort) {
    if (!process.env.DISPLAY) throw new Error('no X display for the program: run through xvfb-run');
    const webDir = path.join(path.dirname(opts.exe), 'web');
    const cloud = await startStandIn(opts.cloudPort, webDir);
    const cloudUrl = `http://127.0.0.1:${opts.cloudPort}`;
    try {
      const options = { ...base, form: 'desk' };
      const empty = await inDesk(opts, cloudUrl, script, { ...options, strokes: 0, once: true });
      const rows = [];
      for (const strokes of SIZES) {
        const timed = await inDesk(opts, cloudUrl, script, { ...options, strokes });
        const once = await inDesk(opts, cloudUrl, script, { ...options, strokes, once: true });
        rows.push({ strokes, figures: timed.figures, diskBytes: once.diskBytes - empty.diskBytes });
        process.stderr.write(`desk ${strokes} strokes done\n`);
      }
      const f = rows[0].figures;
      const webkit = versionOf('pkg-config', ['--modversion', 'webkit2gtk-4.1'], /[\d.]+/);
      printTable(`learner-desk's WebKitGTK ${webkit}, desktop form`, rows, [
        `page clock step ${fmt(f.clockStepMs)} ms`,
      ]);
    } finally {
      await stopProcess(cloud);
    }
  } else if (!opts.only || opts.only === 'desk') {
    console.log('\nlearner-desk: not measured (give --exe and --cloud-port)');
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
