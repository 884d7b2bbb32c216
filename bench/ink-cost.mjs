// What one pointer move costs the page's thread while the pupil draws a long stroke on a board that already
// holds many strokes: the real classroom page, its lesson resumed from the browser database with the strokes
// planted on the current page, in Debian Chromium (Playwright) and in the desktop program's web view
// (WebKitWebDriver, the harness of bench/bench.mjs). Prints figures; nothing is asserted.
//
//   node bench/ink-cost.mjs --web build-bench/web [--exe build-bench/learner-desk --cloud-port 18787]
//                           [--browser-port P] [--moves 500] [--points 30] [--sizes 0,1000,5000]
//                           [--only chromium|desk] [--style CSS]
//
// The desktop program is measured only when --exe is given; it needs an X display (bench/run.sh ink gives one
// through xvfb-run) and the stand-in cloud on the port it was built with (--cloud-port). Chromium runs headless
// against a stand-in cloud of its own (--browser-port, else a free port). --style adds a style sheet to the page
// in Chromium, to weigh a styling change without a new build (e.g. --style '.glass{backdrop-filter:none}').
//
// Per move, three figures:
//   handler  performance.now() around dispatching the pointermove: React's dispatch, the stroke update and the
//            synchronous redraw of the board;
//   +raster  the same with a one-pixel read of the visible canvas after it, which makes the browser finish the
//            canvas drawing it would otherwise leave to the next frame (a second stroke, measured alike);
//   frame    the interval between animation frames while one move is sent per frame (60 Hz is 16.7 ms).
/* global document, location, PointerEvent, requestAnimationFrame -- the functions sent into the page */
import { chromium } from '@playwright/test';
import os from 'node:os';
import path from 'node:path';
import {
  execAsync,
  freePort,
  openBrowserLesson,
  openDeskLesson,
  startStandIn,
  stopProcess,
  waitForPage,
  wd,
  plantStrokes,
} from './bench.mjs';

const IN_CLASS = 'course-1001';

function parseArgs(argv) {
  const opts = { moves: 500, points: 30, sizes: [0, 1000, 5000], cloudPort: 18787 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--web') opts.web = path.resolve(next());
    else if (argv[i] === '--exe') opts.exe = path.resolve(next());
    else if (argv[i] === '--cloud-port') opts.cloudPort = Number(next());
    else if (argv[i] === '--browser-port') opts.browserPort = Number(next());
    else if (argv[i] === '--moves') opts.moves = Number(next());
    else if (argv[i] === '--points') opts.points = Number(next());
    else if (argv[i] === '--sizes') opts.sizes = next().split(',').map(Number);
    else if (argv[i] === '--only') opts.only = next();
    else if (argv[i] === '--style') opts.style = next();
  }
  if (!opts.web) throw new Error('usage: ink-cost.mjs --web <web build> [--exe <learner-desk> --cloud-port <port>]');
  return opts;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function quantile(xs, q) {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
}

// ---- in the page ----------------------------------------------------------------------------------
// These run inside the browser (serialised with toString), so they use nothing from this module.

/** Draws a warm-up stroke, then two long pen strokes of `moves` moves, one move per animation frame. */
async function strokeCost({ moves }) {
  const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
  if (!canvas) throw new Error('no board on the page');
  const view = canvas.getContext('2d');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const box = canvas.getBoundingClientRect();
  const span = Math.max(200, Math.min(box.width, 1000) - 120);
  // A wave across the board, row under row, inside the part of the board that is in view.
  const at = (i) => {
    const run = i * 2.5;
    const row = Math.floor(run / span);
    return { x: 60 + (row % 2 ? span - (run % span) : run % span), y: 120 + row * 60 + Math.sin(i / 12) * 25 };
  };
  const send = (type, i) => {
    const { x, y } = at(i);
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
  };
  const stroke = async (count, raster) => {
    const handler = [];
    const frames = [];
    send('pointerdown', 0);
    let last = await frame();
    for (let i = 1; i <= count; i++) {
      const t0 = performance.now();
      send('pointermove', i);
      if (raster) view.getImageData(0, 0, 1, 1);
      handler.push(performance.now() - t0);
      const t = await frame();
      frames.push(t - last);
      last = t;
    }
    send('pointerup', count);
    // The commit's own redraw and the autosave it starts are not pointer moves: let them pass.
    await pause(1500);
    return { handler, frames };
  };
  await stroke(40, false);
  const plain = await stroke(moves, false);
  const rastered = await stroke(moves, true);
  return { handler: plain.handler, frames: plain.frames, raster: rastered.handler };
}

// ---- Chromium (Playwright) ------------------------------------------------------------------------

async function runChromium(opts) {
  const port = opts.browserPort ?? (await freePort());
  const cloudUrl = `http://127.0.0.1:${port}`;
  const cloud = await startStandIn(port, opts.web);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await openBrowserLesson(page, cloudUrl);
    // The app moves between pages by hash, so a sheet added to this document stays for every board measured.
    if (opts.style) await page.addStyleTag({ content: opts.style });
    const rows = {};
    for (const count of opts.sizes) {
      await page.evaluate(() => (location.hash = '#/preflight'));
      await page.waitForFunction(() => !document.querySelector('[data-testid="whiteboard-canvas"]'));
      await sleep(1500); // the lesson's last save on leaving
      await page.evaluate(plantStrokes, { courseId: IN_CLASS, count, points: opts.points });
      await page.evaluate((id) => (location.hash = `#/classroom/${id}`), IN_CLASS);
      await page.getByTestId('whiteboard-canvas').waitFor();
      await sleep(2000);
      rows[count] = await page.evaluate(strokeCost, { moves: opts.moves });
      report('chromium', count, rows[count]);
    }
    return rows;
  } finally {
    await browser.close();
    await stopProcess(cloud);
  }
}

// ---- the desktop program (WebKitWebDriver) --------------------------------------------------------

async function runDesk(opts) {
  if (!process.env.DISPLAY) throw new Error('no X display for the desktop program: run it under xvfb-run');
  const cloud = await startStandIn(opts.cloudPort, opts.web);
  let run;
  try {
    // A copy of the program with a data folder of its own and fresh per-user folders: it starts signed out.
    run = await openDeskLesson(opts.exe, { prefix: 'qz-ink-desk-' });
    const { base, sid } = run;
    const inPage = (fn, arg) => execAsync(run, `return (${fn.toString()})(args[0]);`, [arg]);
    // A measured stroke on a full board can outlast a script's time limit: it runs on its own in the page, which
    // is asked now and then whether it has finished.
    const inPageLong = async (fn, arg) => {
      await exec(`window.__qzInkCost = null;
        (${fn.toString()})(${JSON.stringify(arg)}).then(
          (value) => { window.__qzInkCost = { value }; },
          (e) => { window.__qzInkCost = { error: String((e && e.message) || e) }; });`);
      for (;;) {
        await sleep(1000);
        const state = await exec('return window.__qzInkCost;');
        if (state?.error) throw new Error(state.error);
        if (state) return state.value;
      }
    };
    const exec = (script) => wd(base, 'POST', `/session/${sid}/execute/sync`, { script, args: [] });
    const rows = {};
    for (const count of opts.sizes) {
      await exec("location.hash = '#/preflight';");
      await waitForPage(
        run,
        'the device check',
        'return !document.querySelector(\'[data-testid="whiteboard-canvas"]\');',
      );
      await sleep(1500);
      await inPage(plantStrokes, { courseId: IN_CLASS, count, points: opts.points });
      await exec(`location.hash = '#/classroom/${IN_CLASS}';`);
      await waitForPage(run, 'the board', 'return !!document.querySelector(\'[data-testid="whiteboard-canvas"]\');');
      await sleep(2000);
      rows[count] = await inPageLong(strokeCost, { moves: opts.moves });
      report('desk', count, rows[count]);
    }
    return rows;
  } catch (e) {
    throw new Error(`${e.message}${run ? `\n${run.output()}` : ''}`, { cause: e });
  } finally {
    await run?.close();
    await stopProcess(cloud);
  }
}

// ---- shared ---------------------------------------------------------------------------------------

const fmt = (x) => (Number.isFinite(x) ? x.toFixed(2) : 'n/a').padStart(7);

function row(name, count, r) {
  const q = (xs) => `${fmt(quantile(xs, 0.5))} ${fmt(quantile(xs, 0.95))}`;
  return `  ${name.padEnd(14)} ${String(count).padStart(7)}   ${q(r.handler)}   ${q(r.raster)}   ${q(r.frames)}`;
}

// Each size's figures as soon as they are in, so a run that fails later still leaves them.
function report(name, count, r) {
  process.stderr.write(`${row(name, count, r).trim()}\n`);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const results = {};
  let failed = false;
  const measure = async (name, run) => {
    try {
      results[name] = await run(opts);
    } catch (e) {
      failed = true;
      console.error(`${name}: ${e.stack || e}`);
    }
  };
  if (opts.only !== 'desk') await measure('Chromium', runChromium);
  if (opts.only !== 'chromium' && opts.exe) await measure('learner-desk', runDesk);

  console.log(
    `\npointer move to ink: ${opts.moves} moves per stroke, one per frame, on the classroom page's board;` +
      ` ${opts.points} points per planted stroke; ms on the page's thread; ${os.cpus().length} CPUs,` +
      ` load average ${os.loadavg()[0].toFixed(1)}`,
  );
  console.log('  goals at 5,000 strokes: handler median under 4 ms; frame median <= 17 ms and p95 <= 34 ms');
  console.log('                          handler         +raster         frame');
  console.log('  browser        strokes   median    p95   median    p95   median    p95');
  for (const [name, rows] of Object.entries(results)) {
    for (const [count, r] of Object.entries(rows)) console.log(row(name, count, r));
  }
  if (failed) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
