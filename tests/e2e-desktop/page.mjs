// What the desktop tests do with the page through the driver: wait for a route, find elements by CSS or by a
// button's text, type, click, sign in, hold the talk button and count the sounds the page plays. `pageOf` takes a
// getter, since a test file swaps its driver when it restarts the program.
import assert from 'node:assert/strict';
import { eventually, pageMounted, startDesktop } from './harness.mjs';

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The stand-in cloud's demo pupil (tools/stand-in-cloud/fixtures/accounts.json).
export const PUPIL = { account: 'demo', password: '123456' };

// One run of the program in a home that is kept across runs (web-view profile, sealing key); `env` adds variables.
export async function launchIn({ home, exe, env = {} }) {
  const driver = await startDesktop({ home, exe, env: { HOME: home, ...env } });
  assert.ok(await pageMounted(driver), 'the page did not mount');
  return driver;
}

export function pageOf(driver) {
  const hash = () => driver().execute('return location.hash');

  async function waitForHash(expected) {
    const last = await eventually(async () => ((await hash()) === expected ? expected : false), { attempts: 150 });
    assert.equal(last || (await hash()), expected);
  }

  async function locate(using, value, what, attempts = 100) {
    const found = await eventually(
      async () => {
        try {
          return await driver().session('POST', '/element', { using, value });
        } catch {
          return null;
        }
      },
      { attempts },
    );
    assert.ok(found, `no ${what}`);
    return found[ELEMENT];
  }

  const find = (css, attempts = 100) => locate('css selector', css, `element ${css}`, attempts);
  const findButton = (text) => locate('xpath', `//button[normalize-space(.)='${text}']`, `button "${text}"`);
  const clickElement = (id) => driver().session('POST', `/element/${id}/click`, {});
  const click = async (css) => clickElement(await find(css));

  async function typeInto(css, text) {
    const id = await find(css);
    // Emptied through the keyboard (Control+A, Backspace): the driver's clear sets the value behind the page's
    // back, so a field the page controls would keep its old text under the new one.
    await driver().session('POST', `/element/${id}/value`, { text: '\uE009a\uE000\uE003' });
    await driver().session('POST', `/element/${id}/value`, { text });
  }

  async function signIn(account, password) {
    await waitForHash('#/login');
    await typeInto('input[placeholder="手机号"]', account);
    await typeInto('input[placeholder="请输入密码"]', password);
    await click('button[type="button"]');
  }

  const lessonShown = () =>
    eventually(() => driver().execute(`return document.querySelector('[data-testid="classroom-lesson"]') !== null`), {
      attempts: 150,
    });

  // Every local session in the web view's lesson database.
  const storedSessions = () =>
    driver().executeAsync(`const done = arguments[0];
      const open = indexedDB.open('qz-student-pwa-classroom', 2);
      open.onerror = () => done({ error: String(open.error) });
      open.onsuccess = () => {
        const db = open.result;
        const all = db.transaction('sessions').objectStore('sessions').getAll();
        all.onsuccess = () => { db.close(); done(all.result); };
        all.onerror = () => done({ error: String(all.error) });
      };`);

  // The lesson's camera overlay: its status text, and its right-click menu.
  const cameraStatus = () =>
    driver().execute(`return document.querySelector('[data-testid="camera-status"]')?.textContent ?? null`);

  async function cameraStatusBecomes(text) {
    const seen = await eventually(async () => ((await cameraStatus()) === text ? text : null), { attempts: 200 });
    assert.equal(seen ?? (await cameraStatus()), text);
  }

  /** Opens the overlay's menu where the pupil right-clicks it, and chooses the item. */
  async function chooseFromCameraMenu(item) {
    await driver()
      .execute(`const box = document.querySelector('[data-testid="camera-overlay"]').getBoundingClientRect();
      document.querySelector('[data-testid="camera-overlay"]').dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 40 }));`);
    await find(`[data-camera-menu]`);
    const id = await locate(
      'xpath',
      `//*[@data-camera-menu]//button[normalize-space(.)='${item}']`,
      `menu item "${item}"`,
    );
    await clickElement(id);
  }

  const cameraOverlayGone = () =>
    eventually(() =>
      driver().execute(`return document.querySelector('[data-testid="camera-overlay"]') === null || null`),
    );

  const talkLabel = () =>
    driver().execute(`return document.querySelector('[data-testid="talk-label"]')?.textContent ?? null`);
  const pageText = () => driver().execute('return document.body.textContent');

  /** One pointer action sequence of the (real, trusted) WebDriver mouse. */
  async function mouse(steps, timeout) {
    await driver().session(
      'POST',
      '/actions',
      { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }] },
      timeout,
    );
    await driver().session('DELETE', '/actions');
  }

  /**
   * Holds the talk button for `ms` of recording, then lets go. The microphone takes a while to come up, longer
   * on a busy machine, and a release before it runs is a tap: the hold is counted from when the button says it
   * records.
   */
  async function holdTalk(ms) {
    const button = await find('[data-testid="talk-button"]');
    await driver().session('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: { [ELEMENT]: button }, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
          ],
        },
      ],
    });
    try {
      const recording = await eventually(
        () =>
          driver().execute(
            `return document.querySelector('[data-testid="talk-button"]')?.dataset.phase === 'recording' || null`,
          ),
        { attempts: 300 },
      );
      assert.ok(recording, 'the held talk button never recorded');
      await new Promise((r) => setTimeout(r, ms));
    } finally {
      await mouse([{ type: 'pointerUp', button: 0 }]);
    }
  }

  /** Presses the talk button and lets go after `ms`, whether or not it has begun to record. */
  async function tapTalk(ms) {
    const button = await find('[data-testid="talk-button"]');
    await mouse(
      [
        { type: 'pointerMove', origin: { [ELEMENT]: button }, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: ms },
        { type: 'pointerUp', button: 0 },
      ],
      ms + 10_000,
    );
  }

  /** A pen drag with the primary button through the given points of the board (CSS pixels from its corner). */
  async function drawOnBoard(points) {
    const box = await driver().execute(
      `const box = document.querySelector('[data-testid="whiteboard-canvas"]').getBoundingClientRect();
       return { left: box.left, top: box.top };`,
    );
    const at = ([x, y]) => ({
      type: 'pointerMove',
      duration: 0,
      origin: 'viewport',
      x: Math.round(box.left + x),
      y: Math.round(box.top + y),
    });
    const steps = [at(points[0]), { type: 'pointerDown', button: 0 }];
    for (const p of points.slice(1)) steps.push({ ...at(p), duration: 40 });
    steps.push({ type: 'pointerUp', button: 0 });
    await mouse(steps);
  }

  /** Counts every Web Audio sound the page starts and every one that has ended or was stopped. */
  const watchSounds = () =>
    driver().execute(`if (window.__qzSounds) return;
      const sounds = (window.__qzSounds = { started: 0, over: 0 });
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        if (this.context instanceof OfflineAudioContext) return start.apply(this, args);
        sounds.started += 1;
        let over = false;
        const end = () => { if (!over) sounds.over += 1; over = true; };
        this.addEventListener('ended', end);
        const stop = this.stop.bind(this);
        this.stop = (...stopArgs) => { end(); stop(...stopArgs); };
        return start.apply(this, args);
      };`);
  const sounds = () => driver().execute('return window.__qzSounds');

  return {
    hash,
    waitForHash,
    find,
    findButton,
    click,
    clickElement,
    typeInto,
    signIn,
    lessonShown,
    storedSessions,
    cameraStatus,
    cameraStatusBecomes,
    chooseFromCameraMenu,
    cameraOverlayGone,
    talkLabel,
    pageText,
    holdTalk,
    tapTalk,
    drawOnBoard,
    watchSounds,
    sounds,
  };
}
