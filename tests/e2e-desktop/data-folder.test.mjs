// The data folder end to end: the real program creates it at start, and course files written from the
// page land in it and are read back by the native side. The program runs from a folder of its own, so
// the "data" folder beside it belongs to this test alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useDesktopProgram } from './fixture.mjs';

const app = useDesktopProgram('qz-desk-data-', { launch: true });
const { invoke } = app;

test('the data folder and its courses folder exist after start, beside the program', async () => {
  assert.ok(fs.statSync(path.join(app.dataDir, 'courses')).isDirectory());
  assert.deepEqual(await invoke('app_data_dir'), { value: app.dataDir });
  assert.equal(fs.existsSync(path.join(app.home, 'data', '澄穗')), false);
});

test('course files written by the page are read back by the native side', async () => {
  const courseDir = path.join(app.dataDir, 'courses', '数学-7年级_A_B');
  const meta = JSON.stringify({ subject: '数学', chapter: '分数', started_at: '2024-05-02T08:00:00Z' }, null, 2);
  assert.deepEqual(
    await invoke('save_course_json', { courseId: '数学-7年级 A/B', filename: 'meta.json', content: meta }),
    { value: path.join(courseDir, 'meta.json') },
  );
  assert.equal(fs.readFileSync(path.join(courseDir, 'meta.json'), 'utf8'), meta);

  // A binary file in two Base64 slices, encoded in the page from a Blob as the lesson code does.
  const written = await app.wd.executeAsync(
    `const done = arguments[0];
     (async () => {
       const bytes = new Uint8Array(300000).map((_, i) => (i * 7 + 3) & 255);
       const blob = new Blob([bytes]);
       let last;
       for (let pos = 0; pos < blob.size; pos += 200000) {
         const buf = new Uint8Array(await blob.slice(pos, pos + 200000).arrayBuffer());
         let bin = '';
         for (let i = 0; i < buf.length; i += 32768) bin += String.fromCharCode.apply(null, buf.subarray(i, i + 32768));
         last = await window.__qzBridge.invoke('append_course_file_b64',
           { courseId: '数学-7年级 A/B', filename: 'video.webm', b64: btoa(bin), truncate: pos === 0 });
       }
       return last;
     })().then((value) => done({ value }), (error) => done({ error }));`,
  );
  assert.deepEqual(written, { value: path.join(courseDir, 'video.webm') });
  const onDisk = fs.readFileSync(path.join(courseDir, 'video.webm'));
  assert.equal(onDisk.length, 300000);
  assert.ok(onDisk.every((b, i) => b === ((i * 7 + 3) & 255)));

  assert.deepEqual(await invoke('read_course_json', { courseId: '数学-7年级 A/B', filename: 'meta.json' }), {
    value: meta,
  });
  assert.deepEqual(await invoke('course_video_path', { courseId: '数学-7年级 A/B', filename: 'video.webm' }), {
    value: path.join(courseDir, 'video.webm'),
  });
  assert.deepEqual(await invoke('list_local_courses'), {
    value: [
      {
        course_id: '数学-7年级_A_B',
        subject: '数学',
        chapter: '分数',
        started_at: '2024-05-02T08:00:00Z',
        has_video: true,
        has_summary: false,
      },
    ],
  });
});

test('a name leading out of the course folder is refused and writes nothing', async () => {
  const before = fs.readdirSync(app.dataDir).sort();
  assert.deepEqual(await invoke('save_course_json', { courseId: 'c', filename: '../escape.json', content: '{}' }), {
    error: '文件名不合法: ../escape.json',
  });
  assert.deepEqual(
    await invoke('append_course_file_b64', { courseId: 'c', filename: '..', b64: 'QUJD', truncate: true }),
    { error: '打开文件失败: 文件名不合法' },
  );
  assert.deepEqual(fs.readdirSync(app.dataDir).sort(), before);
  assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'courses', 'c')), []);
});

// JSON.stringify writes half of a surrogate pair (a cut emoji) as the escape "\ud83d", which the native
// side once refused as a forged call. Such text is read with U+FFFD in its place; a call without this
// run's key is still refused, surrogate or not.
test('half a surrogate pair in an argument reads as U+FFFD and a keyless call stays refused', async () => {
  const result = await app.wd.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const half = '\\ud83d';
       const saved = await window.__qzBridge
         .invoke('save_course_json', { courseId: 'c' + half, filename: 'x' + half + '.json', content: '[' + half + ']' })
         .then((value) => ({ value }), (error) => ({ error }));
       const channel = window.webkit.messageHandlers.qzInvoke;
       const forged = await channel.postMessage(JSON.stringify(
         { cmd: 'save_course_json', args: { courseId: 'forged', filename: 'y' + half + '.json', content: half } }));
       done({ saved, forged });
     })().catch((e) => done({ failed: String(e) }));`,
  );
  assert.equal(result.failed, undefined, result.failed);
  const file = path.join(app.dataDir, 'courses', 'c_', 'x\uFFFD.json');
  assert.deepEqual(result.saved, { value: file });
  assert.equal(fs.readFileSync(file, 'utf8'), '[\uFFFD]');
  assert.deepEqual(JSON.parse(result.forged), {
    ok: false,
    error: 'invoke refused: not an application page of this run',
  });
  assert.equal(fs.existsSync(path.join(app.dataDir, 'courses', 'forged')), false);
});
