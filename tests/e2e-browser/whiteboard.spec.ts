// The board of the in-class lesson in Chromium: the mouse draws, the eraser takes ink off while it moves, and undo and
// redo take the stroke off the canvas and put it back, all read from the canvas pixels; the browser form's "结束"
// leaves the lesson running and saved.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const PATH = [
  [160, 160],
  [220, 190],
  [280, 220],
  [340, 250],
] as const;

/** Whether the canvas shows the pen's first colour (#F57C00) at each board point. */
function inkAt(page: Page): Promise<boolean[]> {
  return page.getByTestId('whiteboard-canvas').evaluate((canvas: HTMLCanvasElement, points) => {
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const ctx = canvas.getContext('2d')!;
    return points.map(([x, y]) => {
      const [r, g, b, a] = ctx.getImageData(Math.floor(x * ratio), Math.floor(y * ratio), 1, 1).data;
      return a > 200 && r > 200 && g > 80 && g < 170 && b < 70;
    });
  }, PATH);
}

async function drawPath(page: Page) {
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  await page.mouse.move(box.x + PATH[0][0], box.y + PATH[0][1]);
  await page.mouse.down();
  for (const [x, y] of PATH.slice(1)) await page.mouse.move(box.x + x, box.y + y, { steps: 4 });
  await page.mouse.up();
}

const blank = [false, false, false, false];
const inked = [true, true, true, true];

test('the mouse draws on the board; undo and redo take the stroke off and put it back', async ({
  page,
  openLesson,
}) => {
  await openLesson(page);
  expect(await inkAt(page)).toEqual(blank);

  await drawPath(page);
  await expect.poll(() => inkAt(page)).toEqual(inked);
  const undo = page.getByRole('button', { name: '撤销' });
  const redo = page.getByRole('button', { name: '重做' });
  await expect(redo).toBeDisabled();

  await undo.click();
  await expect.poll(() => inkAt(page)).toEqual(blank);
  await expect(undo).toBeDisabled();
  await redo.click();
  await expect.poll(() => inkAt(page)).toEqual(inked);
  await expect(redo).toBeDisabled();
});

test('a stroke shows while it is drawn; the eraser takes the ink off as it moves and keeps it off when lifted', async ({
  page,
  openLesson,
}) => {
  await openLesson(page);
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  const along = async () => {
    await page.mouse.move(box.x + PATH[0][0], box.y + PATH[0][1]);
    await page.mouse.down();
    for (const [x, y] of PATH.slice(1)) await page.mouse.move(box.x + x, box.y + y, { steps: 4 });
  };

  await along();
  await expect.poll(() => inkAt(page)).toEqual(inked);
  await page.mouse.up();
  await expect.poll(() => inkAt(page)).toEqual(inked);

  await page.getByRole('button', { name: '黑板擦' }).click();
  await along();
  await expect.poll(() => inkAt(page)).toEqual(blank);
  await page.mouse.up();
  await expect.poll(() => inkAt(page)).toEqual(blank);
  await page.getByRole('button', { name: '撤销' }).click();
  await expect.poll(() => inkAt(page)).toEqual(inked);
});

test('the browser form\'s "结束" asks first, then keeps the pupil in the saved lesson and says why', async ({
  page,
  openLesson,
}) => {
  await openLesson(page);
  await drawPath(page);
  await page.getByRole('button', { name: '结束' }).click();
  const dialog = page.getByRole('dialog');
  await expect(dialog).toContainText('确定结束本节课吗？将停止互动与录制，并保存课程记录。');
  await dialog.getByRole('button', { name: '确认' }).click();

  await expect(page.getByRole('dialog')).toContainText('课堂数据仍保存在本机，可联网后继续提交。');
  await expect(page.getByRole('dialog')).toContainText('提交未完成');
  await page.getByRole('dialog').getByRole('button', { name: '知道了' }).click();
  await expect(page).toHaveURL(/#\/classroom$/);
  await expect(page.getByRole('button', { name: '结束' })).toBeEnabled();
  await expect(page.getByRole('status', { name: '提交未完成，本地队列已保留' })).toBeVisible();
  expect(await inkAt(page)).toEqual(inked);
});
