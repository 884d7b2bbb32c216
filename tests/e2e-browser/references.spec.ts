// Reference documents on the board in Chromium: a PDF's pages render as backgrounds and are paged through and
// reused, a picture and a camera photo become backgrounds, an Office file goes through the stand-in's converter,
// deleting a PDF takes its pages, strokes stay with their page over a reload, the original downloads under its
// safe name, and a PDF that asks to run a script runs none. Pages are told apart by the colour of their band.
import type { Page } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { makeJpxPdf, makePdf, makeUnembeddedCjkPdf, pageColor } from '../../tools/stand-in-cloud/pdf.mjs';
import { expect, test } from './fixtures';

const IN_CLASS = 'course-1001';
const PINK = [236, 72, 153] as const;
// The renderer and its worker load on first use: seconds on a busy machine.
const FIRST_RENDER = 60_000;
const RENDER = 30_000;
const PNG = fs.readFileSync(path.resolve(import.meta.dirname, '../../config/icons/128x128.png'));

test.describe.configure({ timeout: 150_000 });

function choose(page: Page, name: string, mimeType: string, buffer: Buffer) {
  return page.getByTestId('reference-file-input').setInputFiles({ name, mimeType, buffer });
}

const rgb = (n: number) => pageColor(n).map((c) => Math.round(c * 255)) as [number, number, number];

/** How many of the board's pixels (every third row and column) are near the colour. */
function pixelsOf(page: Page, color: readonly [number, number, number]): Promise<number> {
  return page.getByTestId('whiteboard-canvas').evaluate((canvas: HTMLCanvasElement, [r0, g0, b0]) => {
    const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    let n = 0;
    for (let y = 0; y < canvas.height; y += 3) {
      for (let x = 0; x < canvas.width; x += 3) {
        const i = (y * canvas.width + x) * 4;
        if (Math.abs(data[i] - r0) + Math.abs(data[i + 1] - g0) + Math.abs(data[i + 2] - b0) < 60 && data[i + 3] > 200)
          n += 1;
      }
    }
    return n;
  }, color);
}

/** Which page's band the board shows (0: none of them). */
async function shownBand(page: Page): Promise<number> {
  for (const n of [1, 2, 3]) if ((await pixelsOf(page, rgb(n))) > 500) return n;
  return 0;
}

const cards = (page: Page) => page.getByTestId('reference-card');
const pages = (page: Page) => page.getByTestId('reference-pages');

test('a 3-page PDF shows page 1 rendered; next, previous and a typed page open, and a visited page is reused', async ({
  page,
  openLesson,
}) => {
  await openLesson(page);
  await choose(page, 'book.pdf', 'application/pdf', makePdf({ pages: 3 }));
  await expect(pages(page).getByText('/ 3')).toBeVisible({ timeout: FIRST_RENDER });
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(1);
  await expect(cards(page)).toHaveCount(2);
  await expect(cards(page).nth(1)).toContainText('book.pdf · 第 1 页');
  await expect(cards(page).nth(1)).toContainText('PDF 底图 · 第 1 页');

  const previous = page.getByRole('button', { name: '上一页' });
  const next = page.getByRole('button', { name: '下一页' });
  await expect(previous).toBeDisabled();
  await next.click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(2);
  await expect(cards(page)).toHaveCount(3);
  await previous.click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(1);
  // Page 1 was visited: it is switched to, not rendered again.
  await expect(cards(page)).toHaveCount(3);

  const field = page.getByRole('spinbutton', { name: '跳转到 book.pdf 的页码' });
  await field.fill('9');
  await field.press('Enter');
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(3);
  await expect(field).toHaveValue('3');
  await expect(next).toBeDisabled();
  await field.fill('2');
  await page.getByRole('button', { name: '跳转到该页' }).click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(2);
  await expect(cards(page)).toHaveCount(4);
  await expect(page.getByRole('button', { name: '当前底图' })).toHaveCount(1);

  // Deleting the PDF takes every page rendered from it; the board is blank again.
  await page.getByRole('button', { name: '删除文件 book.pdf', exact: true }).click();
  await expect(cards(page)).toHaveCount(0);
  await expect(page.getByText('暂无导入内容')).toBeVisible();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(0);
});

test('a PDF set in a Chinese font it does not embed shows its text on the board', async ({ page, openLesson }) => {
  const maps: string[] = [];
  page.on('requestfinished', (request) => {
    if (request.url().includes('/pdfjs/cmaps/')) maps.push(new URL(request.url()).pathname);
  });
  await openLesson(page);
  // Before the page arrives the board is blank: no text-coloured pixels at all.
  expect(await pixelsOf(page, [0, 0, 0])).toBe(0);
  await choose(page, '试卷.pdf', 'application/pdf', makeUnembeddedCjkPdf('中文试卷'));
  await expect(cards(page)).toHaveCount(2, { timeout: FIRST_RENDER });
  await expect(cards(page).nth(1)).toContainText('试卷.pdf · 第 1 页');
  await expect(page.getByTestId('reference-notice')).toHaveCount(0);
  // Four characters of 96 points: hundreds of dark pixels even when only every ninth one is looked at.
  await expect.poll(() => pixelsOf(page, [0, 0, 0]), { timeout: RENDER }).toBeGreaterThan(150);
  expect(maps).toEqual(expect.arrayContaining(['/pdfjs/cmaps/UniGB-UCS2-H.bcmap']));
});

// A 64 × 64 JPEG 2000 picture of one blue, as ImageMagick writes it.
const BLUE_JP2 = Buffer.from(
  'AAAADGpQICANCocKAAAAFGZ0eXBqcDIgAAAAAGpwMiAAAAAtanAyaAAAABZpaGRyAAAAQAAAAEAAAw8HAAAAAAAPY29scgEAAAAAABAAAADIanAy' +
    'Y/9P/1EALwAAAAAAQAAAAEAAAAAAAAAAAAAAAEAAAABAAAAAAAAAAAAAAw8BAQ8BAQ8BAf9SAAwAAAABAQUEBAAB/1wAE0CAiIiQiIiQiIiQiIiQ' +
    'iIiQ/2QAJQABQ3JlYXRlZCBieSBPcGVuSlBFRyB2ZXJzaW9uIDIuNS4w/5AACgAAAAAAQQAB/5PB/gIACIxO5WQe/3/f+JBAAdggcmNYyn/H/gwQ' +
    'CIJPNIAZGx+AgICAgICAgICAgICAgID/2Q==',
  'base64',
);

test('a PDF with a JPEG 2000 picture shows the picture on the board', async ({ page, openLesson }) => {
  await openLesson(page);
  const blue = [37, 99, 235] as const;
  expect(await pixelsOf(page, blue)).toBe(0);
  await choose(page, 'picture.pdf', 'application/pdf', makeJpxPdf(BLUE_JP2));
  await expect(cards(page)).toHaveCount(2, { timeout: FIRST_RENDER });
  await expect(page.getByTestId('reference-notice')).toHaveCount(0);
  await expect.poll(() => pixelsOf(page, blue), { timeout: RENDER }).toBeGreaterThan(1000);
});

test('a PNG becomes the background; a .docx goes through the converter and shows its PDF', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await choose(page, 'icon.png', 'image/png', PNG);
  await expect(page.getByRole('button', { name: '参考文件' })).toContainText('1');
  await page.getByRole('button', { name: '参考文件' }).click();
  await expect(cards(page).first()).toContainText('图片底图');
  await expect(cards(page).first().getByRole('button', { name: '当前底图' })).toBeVisible();

  const docx = Buffer.from('PK\u0003\u0004 a Word document');
  await choose(page, '第一课.docx', '', docx);
  await expect(cards(page)).toHaveCount(4, { timeout: FIRST_RENDER });
  await expect(cards(page).nth(1)).toContainText('第一课.docx');
  await expect(cards(page).nth(2)).toContainText('第一课.docx · PDF 背景');
  await expect(pages(page).getByText('/ 3')).toBeVisible();
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(1);
  // The picture stays, no longer the current background.
  await expect(cards(page).first().getByRole('button', { name: '设为底图' })).toBeVisible();
  const state = await cloud.state<{ conversions: { file_name: string; size: number }[] }>();
  expect(state.conversions).toEqual([expect.objectContaining({ file_name: '第一课.docx', size: docx.length })]);

  await cloud.setState({ convert: { failStatus: 503 } });
  await choose(page, 'b.pptx', '', docx);
  await expect(page.getByTestId('reference-notice')).toHaveText('文件导入失败：Error: 文档转换服务繁忙');
  await expect(cards(page)).toHaveCount(4);
});

test('strokes drawn on a PDF page stay with that page after a reload', async ({ page, openLesson }) => {
  await openLesson(page);
  await choose(page, 'book.pdf', 'application/pdf', makePdf({ pages: 3 }));
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(1);
  await page.getByRole('button', { name: '下一页' }).click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(2);
  await page.getByRole('button', { name: '关闭参考文件' }).click();

  await page.getByRole('button', { name: '颜色', exact: true }).click();
  await page.getByRole('button', { name: '选择颜色 #EC4899' }).click();
  await page.getByRole('button', { name: '颜色', exact: true }).click();
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  await page.mouse.move(box.x + 200, box.y + 420);
  await page.mouse.down();
  await page.mouse.move(box.x + 320, box.y + 450, { steps: 6 });
  await page.mouse.up();
  await expect.poll(() => pixelsOf(page, PINK)).toBeGreaterThan(20);

  // Saved within a second of the change; then the lesson is opened again through its own route.
  await page.waitForTimeout(1500);
  await page.goto(`/#/classroom/${IN_CLASS}`);
  await page.reload();
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(2);
  await expect.poll(() => pixelsOf(page, PINK)).toBeGreaterThan(20);

  await page.getByRole('button', { name: '参考文件' }).click();
  await page.getByRole('button', { name: '上一页' }).click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(1);
  expect(await pixelsOf(page, PINK)).toBe(0);
  await page.getByRole('button', { name: '下一页' }).click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(2);
  await expect.poll(() => pixelsOf(page, PINK)).toBeGreaterThan(20);
});

test('the original downloads under its safe name', async ({ page, openLesson }) => {
  await openLesson(page);
  const pdf = makePdf({ pages: 1 });
  await choose(page, '讲义:第1课.pdf', 'application/pdf', pdf);
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(1);
  const downloading = page.waitForEvent('download');
  await page.getByRole('button', { name: '下载原文件' }).click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe('讲义_第1课.pdf');
  const saved = await download.path();
  expect(fs.readFileSync(saved).equals(pdf)).toBe(true);
});

test('a camera photo becomes a reference and the active background', async ({ page, openLesson }) => {
  await openLesson(page);
  await page.getByRole('button', { name: '拍照作为白板背景' }).click();
  const dialog = page.getByRole('dialog', { name: '拍照作为白板背景' });
  await expect(dialog).toBeVisible();
  const take = dialog.getByRole('button', { name: '拍摄' });
  await expect(take).toBeEnabled();
  // The fake camera's picture has to be playing before a frame can be taken.
  await expect
    .poll(() => dialog.locator('video').evaluate((v: HTMLVideoElement) => v.videoWidth), { timeout: 10_000 })
    .toBeGreaterThan(0);
  await take.click();
  await expect(dialog).toBeHidden();
  await expect(cards(page)).toHaveCount(2);
  await expect(cards(page).first()).toContainText(/课堂拍照_\d{8}_\d{6}\.jpg/);
  await expect(cards(page).first()).toContainText('参考附件');
  await expect(cards(page).nth(1).getByRole('button', { name: '当前底图' })).toBeVisible();
  // The photo covers the board: far more of it than the dotted pattern is painted.
  const painted = await page.getByTestId('whiteboard-canvas').evaluate((canvas: HTMLCanvasElement) => {
    const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    let n = 0;
    for (let i = 3; i < data.length; i += 4 * 7) if (data[i] > 0) n += 1;
    return n / (data.length / (4 * 7));
  });
  expect(painted).toBeGreaterThan(0.2);
  // Deleting the photo takes its background with it.
  await cards(page)
    .first()
    .getByRole('button', { name: /^删除文件 / })
    .click();
  await expect(cards(page)).toHaveCount(0);
});

test('a PDF that asks to run a script when opened runs none in the page', async ({ page, openLesson }) => {
  const dialogs: string[] = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await openLesson(page);
  const script = 'window.__qzPdfScriptRan = true; app.alert("pdf script"); this.print();';
  await choose(page, 'actions.pdf', 'application/pdf', makePdf({ pages: 2, javascript: script }));
  await expect.poll(() => shownBand(page), { timeout: FIRST_RENDER }).toBe(1);
  await page.getByRole('button', { name: '下一页' }).click();
  await expect.poll(() => shownBand(page), { timeout: RENDER }).toBe(2);
  // The whole board is a link carrying the script: a click draws, nothing more.
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  await page.mouse.click(box.x + 100, box.y + 100);
  expect(await page.evaluate(() => (window as { __qzPdfScriptRan?: boolean }).__qzPdfScriptRan)).toBeUndefined();
  expect(dialogs).toEqual([]);
});
