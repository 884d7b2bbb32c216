// What outlives a run of the desktop program: the page's browser storage under the app-private origin,
// and the data folder with its "courses" folder that the start creates beside the program (and clears
// of what interrupted settings saves left).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startDesktop, eventually, pageMounted as mounted } from './harness.mjs';
import { useDesktopProgram } from './fixture.mjs';

// The program is started and ended inside each test here, several times: the fixture gives the folder and cloud.
const app = useDesktopProgram('qz-desk-restart-');

const writeStorage = `const [value, done] = arguments;
  localStorage.setItem('qz-e2e', value);
  const open = indexedDB.open('qz-e2e-db', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => done('open failed');
  open.onsuccess = () => {
    const tx = open.result.transaction('kv', 'readwrite');
    tx.objectStore('kv').put(value, 'k');
    tx.oncomplete = () => { open.result.close(); done('written'); };
    tx.onerror = () => done('write failed');
  };`;

const readStorage = `const done = arguments[0];
  const local = localStorage.getItem('qz-e2e');
  const open = indexedDB.open('qz-e2e-db', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => done({ local, indexed: 'open failed' });
  open.onsuccess = () => {
    const get = open.result.transaction('kv').objectStore('kv').get('k');
    get.onsuccess = () => { open.result.close(); done({ local, indexed: get.result ?? null }); };
    get.onerror = () => done({ local, indexed: 'read failed' });
  };`;

test('closing the window ends the program; browser storage survives the restart; the start creates the courses folder', async () => {
  const value = `v-${process.pid}-${Date.now()}`;
  const first = await startDesktop({ home: app.home, exe: app.exe });
  try {
    assert.ok(await mounted(first), 'the page did not mount');
    assert.equal(await first.executeAsync(writeStorage, [value]), 'written');
    // The setup hook ran once the window existed.
    assert.ok(fs.statSync(path.join(app.home, 'app', 'data', 'courses')).isDirectory());
    // The profile lies under the per-user data folder, named by the identifier.
    assert.ok(fs.existsSync(path.join(app.home, 'data', 'com.corvane.student', 'webview')));
    // Closing the window ends the program.
    await first.session('DELETE', '/window', undefined, 5000);
    assert.ok(await eventually(() => first.programPids().length === 0), 'the program still runs');
  } finally {
    await first.quit();
  }

  // A settings save cut short by a kill leaves its temporary beside config.json; the next start removes it.
  const stale = path.join(app.home, 'app', 'data', '.config.json.AbC123');
  fs.writeFileSync(stale, '{"backend":{"token":"qz-sealed:stale"}}', { mode: 0o600 });
  const second = await startDesktop({ home: app.home, exe: app.exe });
  try {
    assert.ok(await mounted(second), 'the page did not mount after the restart');
    assert.deepEqual(await second.executeAsync(readStorage), { local: value, indexed: value });
    assert.equal(fs.existsSync(stale), false, 'the stale settings temporary is still there');
  } finally {
    await second.quit();
  }
});

test('closing the window ends the program even while a command waits on a stalled cloud', async () => {
  const wd = await startDesktop({ home: app.home, exe: app.exe });
  try {
    assert.ok(await mounted(wd), 'the page did not mount');
    // Sign-in has no time limit of its own: the cloud holds the answer back for a minute.
    await app.cloud.fault({ path: '/api/auth/login', delayMs: 60_000 });
    await wd.execute(
      "window.__qzBridge.invoke('login_student', { loginName: 'demo', pin: '123456' }).catch(() => {});",
    );
    assert.ok(
      await eventually(async () => {
        const log = await app.cloud.requests();
        return log.some((r) => r.path === '/api/auth/login');
      }),
      'the sign-in never reached the cloud',
    );
    await wd.session('DELETE', '/window', undefined, 5000);
    assert.ok(await eventually(() => wd.programPids().length === 0, { attempts: 50 }), 'the program still runs');
  } finally {
    await wd.quit();
    await app.cloud.reset();
  }
});

test('a file the page wrote into a course folder may be opened, nothing beside it', async () => {
  const wd = await startDesktop({ home: app.home, exe: app.exe });
  try {
    assert.ok(await mounted(wd), 'the page did not mount');
    const result = await wd.executeAsync(
      `const done = arguments[0];
       (async () => {
         const b = window.__qzBridge;
         const file = await b.invoke('save_course_json', { courseId: 'c-1', filename: 'ref.json', content: '{}' });
         const opened = await b.invoke('opener|open_path', { path: file });
         const config = file.replace(/courses\\/c-1\\/ref\\.json$/, 'config.json');
         const refused = await b.invoke('opener|open_path', { path: config }).then(() => null, (e) => e);
         const launched = await b.invoke('test|launched');
         done({ file, opened, config, refused, launched });
       })().catch((e) => done({ failed: String(e) }));`,
    );
    assert.equal(result.failed, undefined, result.failed);
    assert.equal(result.file, path.join(app.home, 'app', 'data', 'courses', 'c-1', 'ref.json'));
    assert.equal(result.opened, null);
    assert.equal(result.refused, `Not allowed to open path ${result.config}`);
    assert.deepEqual(result.launched, [`path ${result.file}`]);
  } finally {
    await wd.quit();
  }
});
