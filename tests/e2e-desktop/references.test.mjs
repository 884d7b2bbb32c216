// Reference documents in the desktop window (WebKitGTK): a PDF's pages render through pdf.js and its worker served
// from the asset table, page and are reused; "打开原文件" writes the copy into the course folder and hands that
// path to the opener (the test build records instead of launching); an Office file goes through the native
// converter; a picture becomes the background; deleting a PDF takes its pages; a PDF's script action runs nothing;
// strokes on a PDF page stay with it over a restart; a photo of WebKit's mock camera becomes a reference and the
// background. Pages are told apart by their band colour.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually, repoRoot } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';
import { makePdf, makePdfOfSize, makeUnembeddedCjkPdf, pageColor } from '../../tools/stand-in-cloud/pdf.mjs';

const IN_CLASS = 'course-1001';
const PINK = [236, 72, 153];

// A program copy of its own: its data folder (the course folder the originals are written to) belongs to this file.
const app = useDesktopProgram('qz-desk-references-');
const { page } = app;

// A file chosen in the board's hidden file input.
const choose = (name, type, bytes) =>
  app.wd.execute(
    `const [name, type, b64] = arguments;
     const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
     const input = document.querySelector('[data-testid="reference-file-input"]');
     const files = new DataTransfer();
     files.items.add(new File([bytes], name, { type }));
     input.files = files.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    [name, type, Buffer.from(bytes).toString('base64')],
  );

// How many of the board's pixels (every third row and column) are near the colour.
const pixelsOf = (color) =>
  app.wd.execute(
    `const [r0, g0, b0] = arguments[0];
     const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
     const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
     let n = 0;
     for (let y = 0; y < canvas.height; y += 3)
       for (let x = 0; x < canvas.width; x += 3) {
         const i = (y * canvas.width + x) * 4;
         if (Math.abs(data[i] - r0) + Math.abs(data[i + 1] - g0) + Math.abs(data[i + 2] - b0) < 60 && data[i + 3] > 200) n++;
       }
     return n;`,
    [color],
  );

const band = (n) => pageColor(n).map((c) => Math.round(c * 255));
async function shownBand() {
  for (const n of [1, 2, 3]) if ((await pixelsOf(band(n))) > 500) return n;
  return 0;
}
const waitForBand = async (n, attempts = 600) =>
  assert.equal(await eventually(async () => ((await shownBand()) === n ? n : false), { attempts }), n);

const cardTexts = () =>
  app.wd.execute(`return [...document.querySelectorAll('[data-testid="reference-card"]')].map((c) => c.innerText)`);
const waitForCards = async (count, attempts = 600) => {
  const texts = await eventually(async () => ((await cardTexts()).length === count ? cardTexts() : false), {
    attempts,
  });
  assert.ok(texts, `cards: ${JSON.stringify(await cardTexts())}`);
  return texts;
};
const clickLabel = (label) => page.click(`button[aria-label="${label}"]`);
const launched = () => app.wd.execute(`return window.__qzBridge.invoke('test|launched')`);

test('reference documents in the desktop window', async (t) => {
  const book = makePdf({ pages: 3 });
  let bookId;

  await t.test('a 3-page PDF shows "/ 3" and page 1; next, previous and a visited page reused', async () => {
    await app.launch();
    await page.signIn(PUPIL.account, PUPIL.password);
    await page.waitForHash('#/classroom');
    assert.ok(await page.lessonShown(), 'the lesson did not open');
    await choose('book.pdf', 'application/pdf', book);
    await waitForBand(1);
    const texts = await waitForCards(2);
    assert.match(texts[0], /\/ 3/);
    assert.match(texts[1], /book\.pdf · 第 1 页/);
    bookId = await app.wd.execute(`return document.querySelector('[data-testid="reference-card"]').dataset.assetId`);
    await clickLabel('下一页');
    await waitForBand(2);
    await clickLabel('上一页');
    await waitForBand(1);
    assert.equal((await cardTexts()).length, 3, 'page 1 was rendered again');
  });

  await t.test(
    '"打开原文件" writes reference_ + the safe name into the course folder and opens that path',
    async () => {
      await page.clickElement(await page.findButton('打开原文件'));
      const copy = path.join(app.dataDir, 'courses', IN_CLASS, 'reference_book.pdf');
      const opened = await eventually(async () => {
        const list = await launched();
        return list.length > 0 ? list : null;
      });
      assert.deepEqual(opened, [`path ${copy}`]);
      assert.ok(fs.readFileSync(copy).equals(book), 'the copy differs from the imported file');
    },
  );

  await t.test('strokes on a PDF page stay with that page over a restart', async () => {
    await clickLabel('下一页');
    await waitForBand(2);
    await clickLabel('关闭参考文件');
    await page.click('button[aria-label="颜色"]');
    await page.click('button[aria-label="选择颜色 #EC4899"]');
    await page.click('button[aria-label="颜色"]');
    await app.wd.execute(`const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
      const box = canvas.getBoundingClientRect();
      const send = (type, i) => canvas.dispatchEvent(new PointerEvent(type, {
        bubbles: true, pointerId: 1, button: 0, clientX: box.left + 200 + i * 20, clientY: box.top + 420 + i * 6,
      }));
      send('pointerdown', 0);
      for (let i = 1; i <= 6; i++) send('pointermove', i);
      send('pointerup', 6);`);
    const saved = await eventually(async () => {
      const sessions = await page.storedSessions();
      const strokes = Array.isArray(sessions) ? (sessions[0]?.checkpoint.strokes ?? []) : [];
      return strokes.length === 1 ? strokes[0] : null;
    });
    assert.equal(saved?.page_key, `${bookId}:2`);
    assert.equal(saved?.page, 2);

    await app.wd.quit();
    // The start route would open a new lesson; its course list is held back while the course's route is taken.
    await app.cloud.fault({ path: '/api/student/today-courses', delayMs: 6000 });
    await app.launch();
    await page.waitForHash('#/classroom');
    await app.wd.execute(`location.hash = '#/classroom/${IN_CLASS}'`);
    assert.ok(await page.lessonShown(), 'the lesson did not open on its own route');
    await waitForBand(2);
    assert.ok(await eventually(async () => (await pixelsOf(PINK)) > 20), 'the stroke is not on its page');
    await clickLabel('参考文件');
    await clickLabel('上一页');
    await waitForBand(1);
    assert.equal(await pixelsOf(PINK), 0, 'the stroke shows on another page');
  });

  await t.test('a .docx goes through the native converter and shows its PDF', async () => {
    const before = (await cardTexts()).length;
    await choose('第一课.docx', '', Buffer.from('PK\u0003\u0004 a Word document'));
    const texts = await waitForCards(before + 3);
    assert.match(texts[before], /第一课\.docx/);
    assert.match(texts[before + 1], /第一课\.docx · PDF 背景[\s\S]*\/ 3/);
    await waitForBand(1);
    const state = await app.cloud.state();
    assert.deepEqual(
      state.conversions.map((c) => [c.file_name, c.content_type]),
      [['第一课.docx', 'application/octet-stream']],
    );
  });

  await t.test('a PNG becomes the background; deleting the PDF removes its pages', async () => {
    const png = fs.readFileSync(path.join(repoRoot, 'config/icons/128x128.png'));
    const before = (await cardTexts()).length;
    await choose('icon.png', 'image/png', png);
    const texts = await waitForCards(before + 1);
    assert.match(texts.at(-1), /图片底图[\s\S]*当前底图/);
    await page.click('button[aria-label="删除文件 book.pdf"]');
    const left = await waitForCards(before + 1 - 3);
    assert.ok(!left.some((text) => text.includes('book.pdf')), JSON.stringify(left));
  });

  await t.test('a PDF that asks to run a script runs none', async () => {
    const script = 'window.__qzPdfScriptRan = true; app.alert("pdf script");';
    await choose('actions.pdf', 'application/pdf', makePdf({ pages: 1, javascript: script }));
    await waitForBand(1);
    assert.equal(await app.wd.execute('return window.__qzPdfScriptRan === undefined'), true);
  });
});

// WebKit's mock camera stands in for the device. Without accelerated compositing (as under Xvfb) the page used to
// hang for good when the photo was taken: stopping the camera's tracks while the dialog's video still showed them
// deadlocked the web process, and every later driver command timed out.
test('a camera photo becomes a reference and the active background', async () => {
  const cards = (await cardTexts()).length;
  await clickLabel('拍照作为白板背景');
  const size = await eventually(
    () =>
      app.wd.execute(`const v = document.querySelector('[data-testid="camera-dialog"] video');
        return v && v.videoWidth > 0 ? [v.videoWidth, v.videoHeight] : null;`),
    { attempts: 150 },
  );
  assert.ok(size, 'the camera picture never played');
  await page.clickElement(await page.findButton('拍摄'));
  const texts = await waitForCards(cards + 2, 100);
  assert.match(texts[cards], /课堂拍照_\d{8}_\d{6}\.jpg[\s\S]*参考附件/);
  assert.match(texts[cards + 1], /课堂拍照_\d{8}_\d{6}\.jpg[\s\S]*当前底图/);
  assert.equal(await app.wd.execute(`return document.querySelector('[data-testid="camera-dialog"]')`), null);
  const stored = await eventually(async () => {
    const sessions = await page.storedSessions();
    const assets = Array.isArray(sessions) ? (sessions[0]?.checkpoint.assets ?? []) : [];
    const photo = assets.find((a) => a.kind === 'reference' && a.id.startsWith('camera-photo-'));
    const background = assets.find((a) => a.kind === 'background' && a.id.startsWith('camera-background-'));
    return photo && background ? { photo, background, assets } : null;
  });
  assert.ok(stored, 'the photo was not saved with the lesson');
  assert.equal(stored.background.source_id, stored.photo.id);
  assert.deepEqual(
    stored.assets.filter((a) => a.kind === 'background' && a.active).map((a) => a.id),
    [stored.background.id],
  );
  assert.match(stored.photo.data_url, /^data:image\/jpeg;base64,/);
  // The photo, not the page before it, covers the board: the mock camera's grey frame fills much of the canvas.
  assert.ok((await pixelsOf([128, 128, 128])) > 10_000, 'the photo is not on the board');
  assert.equal(await shownBand(), 0);
});

// The character maps come from the asset table under the app-private origin, where pdf.js cannot use fetch.
test('a PDF set in a Chinese font it does not embed shows its text', async () => {
  const before = (await cardTexts()).length;
  await choose('试卷.pdf', 'application/pdf', makeUnembeddedCjkPdf('中文试卷'));
  const texts = await waitForCards(before + 2);
  assert.match(texts.at(-1), /试卷\.pdf · 第 1 页/);
  // Four characters of 96 points: hundreds of dark pixels even when only every ninth one is looked at.
  const dark = await eventually(async () => {
    const n = await pixelsOf([0, 0, 0]);
    return n > 150 ? n : false;
  });
  assert.ok(dark, `the page's text is not on the board (${await pixelsOf([0, 0, 0])} dark pixels)`);
  assert.equal(await app.wd.execute(`return document.querySelector('[data-testid="reference-notice"]')`), null);
});

// Each press used to start its own write of the copy: the two writes' slices interleaved, and a 9 MB PDF became a
// larger file that opened as neither.
test('two quick presses of "打开原文件" write one whole copy and open it once', async () => {
  const big = makePdfOfSize(9_000_000, { pages: 1, label: 'Big' });
  const before = (await cardTexts()).length;
  await choose('big.pdf', 'application/pdf', big);
  await waitForCards(before + 2);
  const launches = (await launched()).length;
  await app.wd.execute(`const button = [...document.querySelectorAll('[data-testid="reference-card"]')]
      .filter((card) => card.innerText.includes('big.pdf'))
      .flatMap((card) => [...card.querySelectorAll('button')])
      .find((b) => b.innerText.includes('打开原文件'));
    button.click();
    button.click();`);
  const copy = path.join(app.dataDir, 'courses', IN_CLASS, 'reference_big.pdf');
  const opened = await eventually(async () => {
    const list = (await launched()).slice(launches);
    return list.length > 0 ? list : null;
  });
  assert.deepEqual(opened, [`path ${copy}`]);
  // A second write or open would follow within moments of the first.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.deepEqual((await launched()).slice(launches), [`path ${copy}`]);
  assert.equal(fs.statSync(copy).size, big.length);
  assert.ok(fs.readFileSync(copy).equals(big), 'the copy differs from the imported file');
});
