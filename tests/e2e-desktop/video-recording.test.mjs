// Video recording in the desktop window. WebKitGTK records MP4 through GStreamer; on GStreamer before 1.24 the
// program brings the "autovideoflip" element the recorder's encoder needs (without it a recorder with a video
// track delivers one empty chunk). The mock camera and microphone are recorded in 1 s chunks, as a lesson writes
// them to its file one after another: the whole and the first chunks alone (what a crash leaves) must each be an
// MP4 that ffprobe reads with a video stream and about the recorded length. The process tree's
// processor use while recording is printed next to its use signed in and with the camera open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { useDesktopProgram } from './fixture.mjs';
import { probeVideo } from './video-probe.mjs';
import { PUPIL } from './page.mjs';

const RECORD_MS = 5000;
const SLICE_MS = 1000;

const app = useDesktopProgram('qz-desk-video-');

// Processor time (user + system, in clock ticks) of `pid` and every process below it.
function treeTicks(pid) {
  const children = new Map();
  const ticks = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name is in parentheses and may hold spaces: the fields after it are counted from its end.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(fields[1]);
    ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    total += ticks.get(p) ?? 0;
    stack.push(...(children.get(p) ?? []));
  }
  return total;
}

// Processor use of the program's process tree (the driver's children) while `work` runs, in % of one core.
async function cpuPercent(work) {
  const tick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  const pid = app.wd.proc.pid;
  const t0 = treeTicks(pid);
  const start = process.hrtime.bigint();
  const result = await work();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { result, percent: ((treeTicks(pid) - t0) / tick / seconds) * 100 };
}

test('the window records camera and microphone as MP4 chunks that play whole and cut short', async () => {
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  await app.page.waitForHash('#/classroom');
  // The lesson page settles first (its first loads and saves), then the figures are taken.
  await new Promise((r) => setTimeout(r, 3000));
  const still = await cpuPercent(() => new Promise((r) => setTimeout(r, RECORD_MS)));

  const opened = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 }, audio: true }).then(
       (stream) => { window.__qzTestStream = stream; done({ ok: true }); },
       (e) => done({ failed: String(e) }));`,
  );
  assert.equal(opened.failed, undefined, opened.failed);
  const idle = await cpuPercent(() => new Promise((r) => setTimeout(r, RECORD_MS)));

  const recording = await cpuPercent(() =>
    app.wd.executeAsync(
      `const [ms, slice, done] = arguments;
       const recorder = new MediaRecorder(window.__qzTestStream, { mimeType: 'video/mp4' });
       const chunks = [];
       recorder.ondataavailable = (e) => chunks.push(e.data);
       recorder.onerror = (e) => done({ failed: String(e.error ?? e) });
       recorder.onstop = async () => {
         window.__qzTestStream.getTracks().forEach((t) => t.stop());
         const read = (blob) => new Promise((resolve) => {
           const reader = new FileReader();
           reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(';base64,') + 8));
           reader.readAsDataURL(blob);
         });
         done({ mimeType: recorder.mimeType, chunks: await Promise.all(chunks.map(read)) });
       };
       recorder.start(slice);
       setTimeout(() => recorder.stop(), ms);`,
      [RECORD_MS, SLICE_MS],
      RECORD_MS + 30_000,
    ),
  );
  const result = recording.result;
  console.log(
    `# processor use of the program's process tree, in % of one core: ${still.percent.toFixed(0)} signed in, ` +
      `${idle.percent.toFixed(0)} with the camera and microphone open, ${recording.percent.toFixed(0)} while ` +
      `recording them (${RECORD_MS / 1000} s in 1 s chunks)`,
  );
  assert.equal(result.failed, undefined, result.failed);
  assert.match(result.mimeType, /^video\/mp4/);

  const chunks = result.chunks.map((b64) => Buffer.from(b64, 'base64'));
  console.log(`# ${chunks.length} chunks: ${chunks.map((c) => c.length).join(', ')} bytes`);
  // One chunk a second, give or take the last; every one carries data (an engine that cannot encode video
  // delivers one empty chunk).
  assert.ok(chunks.length >= RECORD_MS / SLICE_MS - 1, `only ${chunks.length} chunks`);
  assert.ok(
    chunks.every((c) => c.length > 0),
    'an empty chunk',
  );
  const whole = Buffer.concat(chunks);
  assert.equal(whole.subarray(4, 8).toString('latin1'), 'ftyp', 'not an MP4 file');

  const file = (name, bytes) => {
    const p = path.join(app.home, name);
    fs.writeFileSync(p, bytes);
    return p;
  };
  const full = probeVideo(file('whole.mp4', whole));
  assert.ok(full.kinds.includes('video'), `no video stream:\n${full.out}`);
  assert.ok(full.kinds.includes('audio'), `no audio stream:\n${full.out}`);
  assert.ok(Math.abs(full.seconds - RECORD_MS / 1000) <= 1.5, `the whole file lasts ${full.seconds} s:\n${full.out}`);

  // What a crash leaves: the chunks written so far, one after another. The muxer closes a fragment a second,
  // so the last second or so may be missing, never more.
  const cut = 4;
  const part = probeVideo(file('cut.mp4', Buffer.concat(chunks.slice(0, cut))));
  assert.ok(part.kinds.includes('video'), `no video stream in the first ${cut} chunks:\n${part.out}`);
  assert.ok(
    part.seconds >= cut - 1.5 && part.seconds <= cut + 0.5,
    `the first ${cut} chunks last ${part.seconds} s:\n${part.out}`,
  );
});
