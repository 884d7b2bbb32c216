// What the lesson video costs. Prints figures; nothing is asserted.
//
// 1. Chromium with its fake camera, the pupil drawing all along: the longest main-thread stall around each 30 s
//    segment the recorder stores in the lesson database, next to the longest stall elsewhere.
// 2. Chromium, loopback: a 40 MB video sent as the media protocol's parts (register, SHA-256 through WebCrypto,
//    PUT, confirm; 8 parts of 5 MB) next to the same bytes in one raw PUT.
// 3. The desktop window with WebKit's mock camera: the longest main-thread stall around each 1 s chunk written
//    to the course folder, and the process tree's memory (PSS) every 30 s over minutes of recording.
//
// A stall is measured by a 5 ms interval timer on the page: how late it fires is how long the thread was busy.
//
//   node bench/video-cost.mjs --exe build-bench/learner-desk --web build-bench/web --cloud-port 18787 \
//     [--port 18789] [--segments 2] [--desk-minutes 5] [--no-desktop] [--no-browser]
/* global window, indexedDB, location, MediaRecorder, IDBObjectStore -- the functions sent into the page */
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import {
  execAsync,
  openBrowserLesson,
  openDeskLesson,
  sleep,
  startStandIn,
  stopProcess,
  treePssMiB,
} from './bench.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const has = (name) => process.argv.includes(`--${name}`);
const EXE = path.resolve(repoRoot, arg('exe', 'build-bench/learner-desk'));
const WEB = path.resolve(repoRoot, arg('web', 'build-bench/web'));
const CLOUD_PORT = Number(arg('cloud-port', process.env.BENCH_CLOUD_PORT || 18787));
const PORT = Number(arg('port', process.env.BENCH_SAVE_PORT || 18789));
const SEGMENTS = Number(arg('segments', 2));
const DESK_MINUTES = Number(arg('desk-minutes', 5));
const VIDEO_BYTES = 40 * 1024 * 1024;
const PART_BYTES = 5 * 1024 * 1024;

const ms = (x) => `${x.toFixed(1)} ms`;

// Installed in the page: the lateness of a 5 ms timer, kept with its time, so a stall can be matched to an event.
const STALL_PROBE = `
  if (!window.__qzStalls) {
    window.__qzStalls = [];
    let last = performance.now();
    setInterval(() => {
      const at = performance.now();
      const late = at - last - 5;
      if (late > 4) window.__qzStalls.push([at, late]);
      last = at;
    }, 5);
  }`;

/**
 * The longest stall within `halfMs` of each event, and as a control the longest in a window of the same length
 * `shiftMs` later, where no event is: the page's thread is busy all along (the camera preview is painted on it
 * without a GPU), so what an event costs is the difference between the two.
 */
function stallsAround(stalls, events, halfMs, shiftMs) {
  const longestIn = (from, to) => Math.max(0, ...stalls.filter(([at]) => at >= from && at <= to).map((s) => s[1]));
  return {
    near: events.map((t) => longestIn(t - halfMs, t + halfMs)),
    control: events.map((t) => longestIn(t + shiftMs - halfMs, t + shiftMs + halfMs)),
  };
}

const quantiles = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return `median ${ms(at(0.5))}, 90 % ${ms(at(0.9))}, max ${ms(at(1))}`;
};

async function drawFor(page, millis) {
  const box = await page.getByTestId('whiteboard-canvas').boundingBox();
  const end = Date.now() + millis;
  let i = 0;
  while (Date.now() < end) {
    const y = box.y + 250 + (i % 8) * 30;
    await page.mouse.move(box.x + 300, y);
    await page.mouse.down();
    for (let x = 300; x < 700; x += 20) await page.mouse.move(box.x + x, y + ((x / 20) % 5) * 4);
    await page.mouse.up();
    i += 1;
  }
}

async function browserRecording(browser, cloudUrl) {
  const page = await browser.newPage();
  // The page's own work at each store, timed where it runs: its handler of the recorder's data (the segment's
  // record and the start of its database write) and the database write's synchronous part.
  await page.addInitScript(() => {
    const w = window;
    w.__qzStoreWork = { handlers: [], puts: [] };
    const add = MediaRecorder.prototype.addEventListener;
    MediaRecorder.prototype.addEventListener = function (type, listener, options) {
      if (type !== 'dataavailable') return add.call(this, type, listener, options);
      return add.call(
        this,
        type,
        (event) => {
          const t = performance.now();
          listener(event);
          w.__qzStoreWork.handlers.push(performance.now() - t);
        },
        options,
      );
    };
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      const t = performance.now();
      const request = put.apply(this, args);
      if (this.name === 'segments') w.__qzStoreWork.puts.push(performance.now() - t);
      return request;
    };
  });
  await openBrowserLesson(page, cloudUrl);
  await page.getByTestId('camera-status').getByText('录制中').waitFor({ timeout: 30_000 });
  await page.evaluate(STALL_PROBE);
  // The times at which the segment count grew, read from the page's own clock.
  await page.evaluate(() => {
    const w = window;
    w.__qzSegmentsAt = [];
    let count = 0;
    setInterval(() => {
      const open = indexedDB.open('qz-student-pwa-classroom', 2);
      open.onsuccess = () => {
        const db = open.result;
        const req = db.transaction('segments').objectStore('segments').count();
        req.onsuccess = () => {
          if (req.result > count) w.__qzSegmentsAt.push(performance.now());
          count = req.result;
          db.close();
        };
      };
    }, 250);
  });
  // On past the last store, through its control window halfway to the next.
  await drawFor(page, SEGMENTS * 30_000 + 20_000);
  const { stalls, segmentsAt, work } = await page.evaluate(() => ({
    stalls: window.__qzStalls,
    segmentsAt: window.__qzSegmentsAt,
    work: window.__qzStoreWork,
  }));
  // Segments are 30 s apart: the control window is halfway between two stores.
  const { near, control } = stallsAround(stalls, segmentsAt, 1000, 15_000);
  console.log(
    `Chromium, drawing while recording: ${segmentsAt.length} segments of 30 s stored; longest main-thread stall ` +
      `within 1 s of each store: ${near.map(ms).join(', ')}; in 2 s halfway to the next store: ` +
      `${control.map(ms).join(', ')}`,
  );
  console.log(
    `  the page's own work per store: data handler ${work.handlers.map(ms).join(', ')}; ` +
      `database write (synchronous part) ${work.puts.map(ms).join(', ')}`,
  );
  await page.close();
}

async function browserUpload(browser, cloudUrl) {
  const page = await browser.newPage();
  await page.goto(cloudUrl + '/');
  const figures = await page.evaluate(
    async ({ total, partBytes }) => {
      const json = async (res) => {
        const body = await res.json();
        if (!body.ok) throw new Error(JSON.stringify(body));
        return body.data;
      };
      const login = await json(
        await fetch('/api/auth/login', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ phone: 'demo', password: '123456' }),
        }),
      );
      const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${login.token}` };
      const post = (url, body) => fetch(url, { method: 'POST', headers, body: JSON.stringify(body) }).then(json);
      const bytes = new Uint8Array(total);
      for (let i = 0; i < total; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(total, i + 65536)));
      const video = new Blob([bytes], { type: 'video/webm' });
      const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');

      const draft = await post('/api/student/records/drafts', {
        course_id: 'course-1001',
        idempotency_key: `bench-${Date.now()}`,
        started_at: new Date().toISOString(),
      });
      const recordId = draft.record_id;
      const put = (credential, blob) =>
        fetch(new URL(credential.upload_url, location.origin), {
          method: credential.method || 'PUT',
          body: blob,
          credentials: 'omit',
        }).then((res) => {
          if (!res.ok) throw new Error(`PUT ${res.status}`);
        });

      // One raw PUT of the whole video to a part address, without checksum or confirmation.
      const raw = await post('/api/student/media/sessions', {
        record_id: recordId,
        kind: 'video',
        mime_type: 'video/webm',
        duration_ms: 0,
        idempotency_key: `bench-raw-${Date.now()}`,
      });
      const whole = await post(`/api/student/media/sessions/${raw.session.id}/parts`, { sequence: 0, size: total });
      let t0 = performance.now();
      await put(whole.upload_credential, video);
      const rawMs = performance.now() - t0;

      // The protocol: each part registered, its SHA-256 taken, put and confirmed, one after another.
      const session = await post('/api/student/media/sessions', {
        record_id: recordId,
        kind: 'video',
        mime_type: 'video/webm',
        duration_ms: 0,
        idempotency_key: `bench-parts-${Date.now()}`,
      });
      const sid = session.session.id;
      let shaMs = 0;
      let confirmMs = 0;
      t0 = performance.now();
      for (let sequence = 0, at = 0; at < total; sequence++, at += partBytes) {
        const part = video.slice(at, Math.min(total, at + partBytes));
        const registered = await post(`/api/student/media/sessions/${sid}/parts`, { sequence, size: part.size });
        // As the page does: the checksum is taken while the part goes up.
        const s0 = performance.now();
        const digest = part
          .arrayBuffer()
          .then((buffer) => crypto.subtle.digest('SHA-256', buffer))
          .then((sum) => {
            shaMs += performance.now() - s0;
            return hex(sum);
          });
        const [sha] = await Promise.all([digest, put(registered.upload_credential, part)]);
        const c0 = performance.now();
        await post(`/api/student/media/sessions/${sid}/parts/${sequence}/complete`, { size: part.size, sha256: sha });
        confirmMs += performance.now() - c0;
      }
      const c0 = performance.now();
      await post(`/api/student/media/sessions/${sid}/complete`, {});
      confirmMs += performance.now() - c0;
      const partsMs = performance.now() - t0;
      return { rawMs, partsMs, shaMs, confirmMs };
    },
    { total: VIDEO_BYTES, partBytes: PART_BYTES },
  );
  const mbps = (millis) => (VIDEO_BYTES / 1024 / 1024 / (millis / 1000)).toFixed(0);
  console.log(
    `Chromium, 40 MB on loopback: raw PUT ${ms(figures.rawMs)} (${mbps(figures.rawMs)} MB/s); ` +
      `${VIDEO_BYTES / PART_BYTES} parts with SHA-256 and confirmation ${ms(figures.partsMs)} ` +
      `(${mbps(figures.partsMs)} MB/s, ${((100 * figures.rawMs) / figures.partsMs).toFixed(0)} % of the raw PUT's ` +
      `rate; SHA-256 ${ms(figures.shaMs)} in all, taken while the parts went up)`,
  );
  // The confirmations wait for the stand-in's own work (it hashes every part again and assembles the video).
  console.log(
    `  of which the confirmations ${ms(figures.confirmMs)}; without them the parts go at ` +
      `${((100 * figures.rawMs) / (figures.partsMs - figures.confirmMs)).toFixed(0)} % of the raw PUT's rate`,
  );
  await page.close();
}

async function desktopRecording() {
  const run = await openDeskLesson(EXE, { prefix: 'qz-bench-video-' });
  try {
    const courseDir = path.join(run.dataDir, 'courses', 'course-1001');
    const status = () =>
      execAsync(run, `return document.querySelector('[data-testid="camera-status"]')?.textContent ?? null;`);
    for (let i = 0; i < 300 && (await status()) !== '录制中'; i++) await sleep(100);
    await execAsync(run, STALL_PROBE);
    // The page's own work per chunk that runs on its thread: the chunk's bytes to Base64 for the append command.
    await execAsync(
      run,
      `const w = window, encode = w.btoa.bind(w);
       w.__qzBase64Ms = [];
       w.btoa = (text) => { const t = performance.now(); const out = encode(text);
         w.__qzBase64Ms.push(performance.now() - t); return out; };`,
    );
    const videoFile = () => {
      const name = fs.existsSync(courseDir) && fs.readdirSync(courseDir).find((n) => n.startsWith('video-'));
      return name ? path.join(courseDir, name) : null;
    };
    // The page's clock and ours, lined up once, to place the chunk writes on the page's time line.
    const pageNow = await execAsync(run, 'return performance.now();');
    const offset = pageNow - performance.now();
    const writes = [];
    const memory = [];
    let size = 0;
    const end = performance.now() + DESK_MINUTES * 60_000;
    let nextMemory = performance.now();
    while (performance.now() < end) {
      const file = videoFile();
      const now = file ? fs.statSync(file).size : 0;
      if (now > size) writes.push(performance.now() + offset);
      size = now;
      if (performance.now() >= nextMemory) {
        memory.push([(performance.now() - (end - DESK_MINUTES * 60_000)) / 1000, treePssMiB(run.driverPid).mib, size]);
        nextMemory += 30_000;
      }
      await sleep(50);
    }
    const stalls = await execAsync(run, 'return window.__qzStalls;');
    const base64Ms = await execAsync(run, 'return window.__qzBase64Ms;');
    // Chunks are 1 s apart: the control window is halfway between two writes.
    const { near, control } = stallsAround(stalls, writes, 150, 500);
    console.log(
      `Desktop window, recording ${DESK_MINUTES} min: ${writes.length} chunk writes seen; longest main-thread stall ` +
        `within 150 ms of a write: ${quantiles(near)}; in 300 ms halfway to the next write: ${quantiles(control)}`,
    );
    console.log(`  the page's own Base64 of each chunk: ${quantiles(base64Ms)}`);
    console.log('Desktop process tree memory while recording (s, PSS MiB, video file MB):');
    for (const [s, mib, bytes] of memory)
      console.log(`  ${s.toFixed(0).padStart(4)} s  ${mib.toFixed(0).padStart(5)} MiB  ${(bytes / 1e6).toFixed(1)} MB`);
  } finally {
    await run.close();
  }
}

async function main() {
  if (!has('no-browser')) {
    const cloud = await startStandIn(PORT, WEB);
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
    });
    try {
      await browserRecording(browser, `http://127.0.0.1:${PORT}`);
      await browserUpload(browser, `http://127.0.0.1:${PORT}`);
    } finally {
      await browser.close();
      await stopProcess(cloud);
    }
  }
  if (!has('no-desktop')) {
    const cloud = await startStandIn(CLOUD_PORT, WEB);
    try {
      await desktopRecording();
    } finally {
      await stopProcess(cloud);
    }
  }
}

await main();
