// What the board snapshot costs the page's thread on a full page: the real classroom page in Debian Chromium,
// its lesson resumed from the browser database with `--strokes` planted on the current page. One short pen
// stroke arms the idle board analysis; when its timer fires, the page snapshots the board (render of the
// crop, ink redrawn over its halo, encoding under the size budget), builds the request and hands it to fetch.
// Measured: the timer's callback on the page's thread (with the drawing and encoding done inside it), the
// longest time the page's thread is blocked from then until the request reaches fetch (long tasks, 50 ms or
// more), and the wall-clock time until then. Prints figures; nothing is asserted.
//
//   node bench/snapshot-cost.mjs --web build-bench/web [--browser-port P] [--strokes 1000] [--points 30] [--runs 8]
//     [--profile]   a profile of the page's thread over the last run
/* global document, location, PointerEvent, window, HTMLCanvasElement, CanvasRenderingContext2D */
import { chromium } from '@playwright/test';
import os from 'node:os';
import path from 'node:path';
import { freePort, openBrowserLesson, plantStrokes, sleep, startStandIn, stopProcess } from './bench.mjs';

const IN_CLASS = 'course-1001';
const IDLE_DELAY_MS = 3500;
const MIN_GAP_MS = 7000;

function parseArgs(argv) {
  const opts = { strokes: 1000, points: 30, runs: 8 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--web') opts.web = path.resolve(next());
    else if (argv[i] === '--browser-port') opts.browserPort = Number(next());
    else if (argv[i] === '--strokes') opts.strokes = Number(next());
    else if (argv[i] === '--points') opts.points = Number(next());
    else if (argv[i] === '--runs') opts.runs = Number(next());
    else if (argv[i] === '--profile') opts.profile = true;
  }
  if (!opts.web) throw new Error('usage: snapshot-cost.mjs --web <web build> [--strokes N] [--runs N]');
  return opts;
}

function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
}

// ---- in the page ----------------------------------------------------------------------------------

/** Times every callback of a timer set for the idle analysis's delay, and the encodings made inside it. */
function watchIdleAnalysis(delay) {
  const w = window;
  w.__qzSnapshotCost = [];
  let encoding = 0;
  let encodes = [];
  let inside = false;
  const toDataURL = HTMLCanvasElement.prototype.toDataURL;
  HTMLCanvasElement.prototype.toDataURL = function (...args) {
    const t0 = performance.now();
    const url = toDataURL.apply(this, args);
    if (inside) {
      const ms = performance.now() - t0;
      encoding += ms;
      encodes.push(
        `${String(args[0]).slice(6)}${args[1] === undefined ? '' : `@${args[1]}`} ${this.width}×${this.height} ${ms.toFixed(0)} ms ${url.length} chars`,
      );
    }
    return url;
  };
  let drawing = 0;
  for (const name of ['drawImage', 'stroke']) {
    const original = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      const t0 = performance.now();
      try {
        return original.apply(this, args);
      } finally {
        if (inside) drawing += performance.now() - t0;
      }
    };
  }
  const fetchOriginal = w.fetch;
  w.fetch = function (input, ...rest) {
    const run = w.__qzSnapshotRun;
    if (run && run.sent === null && String(input?.url ?? input).includes('/student/whiteboard/analyze')) {
      run.sent = performance.now() - run.start;
      w.__qzSnapshotRun = null;
    }
    return fetchOriginal.call(this, input, ...rest);
  };
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const task of list.getEntries()) {
        for (const run of w.__qzSnapshotCost) {
          const end = run.start + (run.sent ?? Infinity);
          // Tasks that overlap the run, counted within it.
          const overlap = Math.min(end, task.startTime + task.duration) - Math.max(run.start, task.startTime);
          if (overlap > 0) run.blocked = Math.max(run.blocked, overlap);
        }
      }
    }).observe({ type: 'longtask' });
  }
  const setTimer = w.setTimeout;
  w.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function' || ms !== delay) return setTimer.call(w, fn, ms, ...rest);
    return setTimer.call(
      w,
      () => {
        encoding = 0;
        drawing = 0;
        encodes = [];
        inside = true;
        const t0 = performance.now();
        // The picture may be finished later, off this callback: the run ends when the request reaches fetch,
        // and the page's thread is blocked for the long tasks (50 ms or more) up to then.
        const run = { total: 0, drawing: 0, encoding: 0, encodes, start: t0, sent: null, blocked: 0 };
        w.__qzSnapshotRun = run;
        w.__qzSnapshotCost.push(run);
        try {
          fn(...rest);
        } finally {
          inside = false;
          Object.assign(run, { total: performance.now() - t0, drawing, encoding, encodes });
        }
      },
      ms,
    );
  };
}

/** One short pen stroke, `n` giving it a place of its own. */
function penStroke(n) {
  const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
  const box = canvas.getBoundingClientRect();
  const send = (type, x, y) =>
    canvas.dispatchEvent(
      new PointerEvent(type, {
        bubbles: true,
        cancelable: true,
        pointerId: 1,
        pointerType: 'mouse',
        isPrimary: true,
        button: type === 'pointermove' ? -1 : 0,
        buttons: type === 'pointerup' ? 0 : 1,
        clientX: box.left + x,
        clientY: box.top + y,
      }),
    );
  const x = 200 + (n % 10) * 40;
  const y = 200 + (n % 7) * 30;
  send('pointerdown', x, y);
  for (let i = 1; i <= 8; i++) send('pointermove', x + i * 4, y + i * 2);
  send('pointerup', x + 32, y + 16);
}

/**
 * The last run's page-thread profile: the functions that took most time themselves, and the time spent in and
 * under the snapshot's own steps (their names read only in a build without minification:
 * `npx vite build --minify false --outDir /tmp/web`).
 */
function printProfile(profile) {
  const sampled = new Map();
  profile.samples.forEach((id, i) => sampled.set(id, (sampled.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0) / 1000));
  const own = new Map();
  for (const node of profile.nodes) {
    const f = node.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    own.set(key, (own.get(key) ?? 0) + (sampled.get(node.id) ?? 0));
  }
  console.log('\nlast run, page thread, most time of their own:');
  for (const [k, v] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 15))
    console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const under = (n) => (sampled.get(n.id) ?? 0) + (n.children ?? []).reduce((a, c) => a + under(byId.get(c)), 0);
  const steps = [
    'idleTimerFired',
    'takeSnapshot',
    'buildAnalysisRequest',
    'renderSnapshotImage',
    'analyzeWhiteboardHttp',
  ];
  const total = new Map();
  const walk = (n, inside) => {
    const name = n.callFrame.functionName;
    if (steps.includes(name) && !inside.has(name)) {
      total.set(name, (total.get(name) ?? 0) + under(n));
      inside = new Set(inside).add(name);
    }
    for (const c of n.children ?? []) walk(byId.get(c), inside);
  };
  walk(profile.nodes[0], new Set());
  console.log('last run, page thread, in and under the snapshot steps:');
  for (const [k, v] of total) console.log(`  ${v.toFixed(0).padStart(6)} ms  ${k}`);
}

// ---- Chromium ---------------------------------------------------------------------------------------

async function runChromium(opts) {
  const port = opts.browserPort ?? (await freePort());
  const cloudUrl = `http://127.0.0.1:${port}`;
  const cloud = await startStandIn(port, opts.web);
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
    });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.addInitScript(watchIdleAnalysis, IDLE_DELAY_MS);
    await openBrowserLesson(page, cloudUrl);
    await page.evaluate(() => (location.hash = '#/preflight'));
    await page.waitForFunction(() => !document.querySelector('[data-testid="whiteboard-canvas"]'));
    await sleep(1500); // the lesson's last save on leaving
    await page.evaluate(plantStrokes, { courseId: IN_CLASS, count: opts.strokes, points: opts.points });
    await page.evaluate((id) => (location.hash = `#/classroom/${id}`), IN_CLASS);
    await page.getByTestId('whiteboard-canvas').waitFor();
    await sleep(2000);
    const cdp = opts.profile ? await page.context().newCDPSession(page) : null;
    for (let n = 0; n < opts.runs; n++) {
      if (cdp && n === opts.runs - 1) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
        await cdp.send('Profiler.start');
      }
      await page.evaluate(penStroke, n);
      await page.waitForFunction((k) => window.__qzSnapshotCost[k]?.sent != null, n, { timeout: 30_000 });
      await sleep(MIN_GAP_MS - IDLE_DELAY_MS + 300);
    }
    if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
    const analyses = (await (await fetch(`${cloudUrl}/__control/requests`)).json()).filter(
      (r) => r.path === '/api/student/whiteboard/analyze',
    );
    const sample = analyses.length ? JSON.parse(analyses.at(-1).body) : null;
    return {
      samples: await page.evaluate(() => window.__qzSnapshotCost),
      analyses: analyses.length,
      picture: sample
        ? `${sample.image_data_url.slice(5, sample.image_data_url.indexOf(';'))}, ${sample.image_data_url.length} characters`
        : 'none',
    };
  } finally {
    await browser?.close();
    await stopProcess(cloud);
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const r = await runChromium(opts);
  const fmt = (x) => (Number.isFinite(x) ? x.toFixed(1) : 'n/a').padStart(7);
  const q = (xs) => `${fmt(quantile(xs, 0.5))} ${fmt(quantile(xs, 0.95))} ${fmt(Math.max(...xs))}`;
  console.log(
    `\nboard snapshot for the idle analysis: ${opts.strokes} strokes of ${opts.points} points on the current page;` +
      ` ms on the page's thread from the idle timer firing to the request handed to fetch; ${r.samples.length} runs,` +
      ` ${r.analyses} analyses sent; picture ${r.picture}; ${os.cpus().length} CPUs,` +
      ` load average ${os.loadavg()[0].toFixed(1)}`,
  );
  console.log('  goal: under 50 ms');
  console.log('                       median     p95     max');
  console.log(`  chromium timer callback            ${q(r.samples.map((s) => s.total))}`);
  console.log(`    of it drawing on the page        ${q(r.samples.map((s) => s.drawing))}`);
  console.log(`    of it encoding on the page       ${q(r.samples.map((s) => s.encoding))}`);
  console.log(`  chromium longest block up to fetch ${q(r.samples.map((s) => Math.max(s.blocked, s.total)))}`);
  console.log(`  chromium timer to request at fetch ${q(r.samples.map((s) => s.sent))}  (wall clock, not blocking)`);
  console.log(`  encodings on the page in the last run: ${r.samples.at(-1)?.encodes.join('; ') || 'none'}`);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
