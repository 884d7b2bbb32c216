// What reference documents cost a lesson. The files are kept whole as data URLs in the board's asset list, and so
// in every autosave and every cloud draft; this measures one autosave on the page's thread (checkpoint, session
// record, the structured clone IndexedDB makes, the put through fake-indexeddb) and the draft body's JSON text
// with a 15 MB PDF reference and 10 rendered pages on the board, next to the same lesson without them. Then, in
// Chromium against the stand-in cloud, a PDF page rendered on its first visit and switched to on a repeat visit.
// Prints figures; nothing is asserted.
//
//   node --expose-gc bench/reference-cost.mjs [--runs 7] [--web build-test/web] [--port 18790] [--no-browser]
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';
import { IDBFactory } from 'fake-indexeddb';
import { makePdf, makePdfOfSize, pageColor } from '../tools/stand-in-cloud/pdf.mjs';
import { openBrowserLesson, startStandIn, stopProcess } from './bench.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const RUNS = Number(arg('runs', 7));
const WEB = path.resolve(repoRoot, arg('web', 'build-test/web'));
const PORT = Number(arg('port', process.env.BENCH_SAVE_PORT || 18790));
const PDF_BYTES = 15 * 1024 * 1024;
const PAGES = 10;
// A rendered page: 1190 × 1684 JPEG at quality 0.9 of a text page is some 250–400 kB.
const PAGE_JPEG_BYTES = 320 * 1024;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

async function time(fn) {
  globalThis.gc?.();
  const start = performance.now();
  const value = await fn();
  return [performance.now() - start, value];
}

function noise(bytes, seed) {
  const out = Buffer.alloc(bytes);
  let x = seed | 1;
  for (let i = 0; i < bytes; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

function referenceAssets() {
  const pdf = makePdfOfSize(PDF_BYTES, { pages: PAGES });
  const reference = {
    id: 'pdf-1-a',
    kind: 'reference',
    name: 'book.pdf',
    mime_type: 'application/pdf',
    data_url: `data:application/pdf;base64,${pdf.toString('base64')}`,
    size: pdf.length,
    page_count: PAGES,
  };
  const pages = Array.from({ length: PAGES }, (_, i) => {
    const dataUrl = `data:image/jpeg;base64,${noise(PAGE_JPEG_BYTES, i + 7).toString('base64')}`;
    return {
      id: `pdf-page-${i}`,
      kind: 'background',
      name: `book.pdf · 第 ${i + 1} 页`,
      mime_type: 'image/jpeg',
      data_url: dataUrl,
      size: dataUrl.length,
      active: i === PAGES - 1,
      source_id: reference.id,
      page: i + 1,
      page_count: PAGES,
    };
  });
  return [reference, ...pages];
}

function strokes(count) {
  return Array.from({ length: count }, (_, i) => ({
    tool: 'pen',
    color: '#F57C00',
    width: 3,
    points: Array.from({ length: 30 }, (_, p) => ({ x: 100 + p * 3, y: 200 + (i % 40), t: i * 700 + p * 16 })),
    started_at: i * 700,
    ended_at: i * 700 + 480,
    page_key: `pdf-1-a:${(i % PAGES) + 1}`,
  }));
}

async function autosaveFigures() {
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
    const lessonStrokes = strokes(500);

    console.log(`one autosave, median of ${RUNS} (ms on the page's thread), 500 strokes`);
    console.log(
      'board                          checkpoint  record  clone   db-put  save-total  draft-json  draft-bytes',
    );
    for (const [label, assets] of [
      ['no files', []],
      [`PDF ${mb(PDF_BYTES)} + ${PAGES} pages`, referenceAssets()],
    ]) {
      let session = newLocalSession({ course, now: Date.now() });
      const f = { checkpoint: [], record: [], clone: [], put: [], json: [] };
      let draftBytes = 0;
      for (let run = 0; run < RUNS + 1; run++) {
        const [tCheckpoint, checkpoint] = await time(() =>
          buildCheckpoint({
            startedAt: '2025-03-01T08:00:00.000Z',
            elapsedMs: 20 * 60_000,
            strokes: lessonStrokes,
            assets,
            savedItems: [],
            pendingAnswer: null,
            transcript: [],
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
        draftBytes = Buffer.byteLength(text);
        if (run === 0) continue; // warm-up
        f.checkpoint.push(tCheckpoint);
        f.record.push(tRecord);
        f.clone.push(tClone);
        f.put.push(tPut);
        f.json.push(tJson);
      }
      const m = Object.fromEntries(Object.entries(f).map(([k, v]) => [k, median(v)]));
      const total = m.checkpoint + m.record + m.put;
      console.log(
        `${label.padEnd(30)} ${m.checkpoint.toFixed(2).padStart(10)} ${m.record.toFixed(2).padStart(7)} ` +
          `${m.clone.toFixed(1).padStart(6)} ${m.put.toFixed(1).padStart(8)} ${total.toFixed(1).padStart(11)} ` +
          `${m.json.toFixed(1).padStart(11)} ${mb(draftBytes).padStart(12)}`,
      );
    }
    console.log(
      'a draft is sent 2 s after writing stops, at each AI turn and with the autosave: every one carries the whole list',
    );
  } finally {
    await server.close();
  }
}

async function renderFigures() {
  const { chromium } = await import('@playwright/test');
  const cloudUrl = `http://127.0.0.1:${PORT}`;
  const cloud = await startStandIn(PORT, WEB);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ baseURL: cloudUrl, viewport: { width: 1280, height: 800 } });
    await openBrowserLesson(page, cloudUrl);

    // Times in the page from a click until the board shows the page's band.
    const showPage = (label, n) =>
      page.evaluate(
        ([label, color]) =>
          new Promise((resolve) => {
            const canvas = globalThis.document.querySelector('[data-testid="whiteboard-canvas"]');
            const near = () => {
              const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
              let n = 0;
              for (let i = 0; i < data.length; i += 4 * 97) {
                if (
                  Math.abs(data[i] - color[0]) + Math.abs(data[i + 1] - color[1]) + Math.abs(data[i + 2] - color[2]) <
                  60
                )
                  n++;
              }
              return n > 50;
            };
            const start = performance.now();
            if (label) globalThis.document.querySelector(`button[aria-label="${label}"]`).click();
            const poll = () => (near() ? resolve(performance.now() - start) : setTimeout(poll, 5));
            poll();
          }),
        [label, pageColor(n).map((c) => Math.round(c * 255))],
      );

    const pages = RUNS + 1;
    const importStart = performance.now();
    await page
      .getByTestId('reference-file-input')
      .setInputFiles({ name: 'book.pdf', mimeType: 'application/pdf', buffer: makePdf({ pages }) });
    await showPage(null, 1);
    console.log(
      `PDF import to page 1 shown in Chromium (renderer and worker loaded on first use): ` +
        `${(performance.now() - importStart).toFixed(0)} ms`,
    );
    const idle = () =>
      page.waitForFunction(() => !globalThis.document.querySelector('button[aria-label="导入文件"]')?.disabled);
    const first = [];
    const repeat = [];
    for (let k = 1; k < pages; k++) {
      await idle();
      first.push(await showPage('下一页', k + 1));
      await idle();
      repeat.push(await showPage('上一页', k));
      await idle();
      repeat.push(await showPage('下一页', k + 1));
    }
    console.log(
      `PDF page in Chromium, median of ${first.length}: first visit (render, JPEG, replace step) ` +
        `${median(first).toFixed(0)} ms; repeat visit (switch only) ${median(repeat).toFixed(0)} ms`,
    );
  } finally {
    await browser.close();
    await stopProcess(cloud);
  }
}

await autosaveFigures();
if (!process.argv.includes('--no-browser')) await renderFigures();
