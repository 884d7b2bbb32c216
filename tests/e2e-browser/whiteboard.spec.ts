// The board of the in-class lesson in Chromium: the mouse draws, the eraser takes ink off while it moves, and undo and
// redo take the stroke off the canvas and put it back, all read from the canvas pixels; the browser form's "结束"
// whose submission the cloud refuses leaves the lesson running and saved.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

// Clear of the camera overlay in the board's top left corner.
const PATH = [
  [300, 160],
  [360, 190],
  [420, 220],
  [480, 250],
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

test('the browser form\'s "结束" asks first; a submission the cloud refuses keeps the pupil in the saved lesson and says why', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await drawPath(page);
  // The draft the end synchronises first is refused, so the submission does not complete.
  await expect
    .poll(async () => Object.keys((await cloud.state<{ drafts: { byId: object } }>()).drafts.byId).length)
    .toBe(1);
  const [recordId] = Object.keys((await cloud.state<{ drafts: { byId: object } }>()).drafts.byId);
  await cloud.fault({ path: `/api/student/records/${recordId}/draft`, method: 'PUT', status: 503, times: 20 });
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

/** Keeps the board's pixels in the page under `name`. */
function keepPixels(page: Page, name: string) {
  return page.getByTestId('whiteboard-canvas').evaluate((canvas: HTMLCanvasElement, key) => {
    const kept = ((window as unknown as { __qzKept?: Record<string, Uint8ClampedArray> }).__qzKept ??= {});
    kept[key] = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    return kept[key].length;
  }, name);
}

/**
 * How many pixels of the two kept pictures differ by more than edge smoothing does (-1 when their sizes do). The
 * engine smooths the edges of a path by its whole outline, so a stroke drawn move by move can leave an edge pixel
 * a few levels (of 255) off the same stroke drawn at once; missing, stale or misplaced ink is off by far more.
 */
function pixelsDiffering(page: Page, a: string, b: string) {
  return page.evaluate(
    ([x, y, tolerance]) => {
      const kept = (window as unknown as { __qzKept: Record<string, Uint8ClampedArray> }).__qzKept;
      const [p, q] = [kept[x], kept[y]];
      if (p.length !== q.length) return -1;
      const [p32, q32] = [new Uint32Array(p.buffer), new Uint32Array(q.buffer)];
      let n = 0;
      for (let k = 0; k < p32.length; k++) {
        if (p32[k] === q32[k]) continue;
        const i = 4 * k;
        // Compared premultiplied, so a nearly transparent pixel's colour counts as little as it shows.
        let worst = Math.abs(p[i + 3] - q[i + 3]);
        for (let c = 0; c < 3; c++)
          worst = Math.max(worst, Math.abs((p[i + c] * p[i + 3] - q[i + c] * q[i + 3]) / 255));
        if (worst > tolerance) n++;
      }
      return n;
    },
    [a, b, EDGE_SMOOTHING] as const,
  );
}

/** Levels (of 255) by which edge smoothing may differ. */
const EDGE_SMOOTHING = 16;

/** A new size empties the board's canvases and paints every stroke again; so does going back to the first size. */
async function repaintWhole(page: Page) {
  const size = page.viewportSize()!;
  const canvas = page.getByTestId('whiteboard-canvas');
  const width = () => canvas.evaluate((c: HTMLCanvasElement) => c.width);
  const before = await width();
  await page.setViewportSize({ width: size.width - 40, height: size.height });
  await expect.poll(width).not.toBe(before);
  await page.setViewportSize(size);
  await expect.poll(width).toBe(before);
}

test("every tool's stroke, held down and when lifted, shows on the board exactly what a whole repaint shows", async ({
  page,
  openLesson,
}) => {
  test.setTimeout(180_000);
  await openLesson(page);
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  const at = (x: number, y: number) => page.mouse.move(box.x + x, box.y + y, { steps: 6 });
  await drawPath(page);
  await at(290, 240);
  await page.mouse.down();
  await at(520, 150);
  await page.mouse.up();

  const shape = async (name: string) => {
    await page.getByRole('button', { name: '图形' }).click();
    // The panel opens under the floating header's row, which takes the mouse there.
    await page
      .getByRole('menu', { name: '图形' })
      .getByRole('menuitemradio', { name, exact: true })
      .dispatchEvent('click');
  };
  // Each tool's stroke is held down while its pixels are compared: a shape first grows and then shrinks, so an
  // outline left behind where the shape no longer is would show; the pen crosses its own line.
  const cases: [string, () => Promise<void>, [number, number][]][] = [
    [
      'pen',
      () => page.getByRole('button', { name: '画笔' }).click(),
      [
        [420, 150],
        [200, 260],
        [260, 120],
        [330, 300],
      ],
    ],
    [
      'solid line',
      () => page.getByRole('button', { name: '实线' }).click(),
      [
        [480, 320],
        [260, 170],
      ],
    ],
    [
      'dashed line',
      () => page.getByRole('button', { name: '虚线' }).click(),
      [
        [500, 260],
        [300, 140],
      ],
    ],
    [
      'rectangle',
      () => shape('矩形'),
      [
        [520, 340],
        [290, 200],
      ],
    ],
    [
      'circle',
      () => shape('圆'),
      [
        [420, 330],
        [260, 220],
      ],
    ],
    [
      'arrow',
      () => shape('箭头'),
      [
        [460, 140],
        [320, 280],
      ],
    ],
    [
      'eraser',
      () => page.getByRole('button', { name: '黑板擦' }).click(),
      [
        [340, 250],
        [180, 150],
        [260, 230],
      ],
    ],
  ];
  for (const [what, choose, path] of cases) {
    await choose();
    // Pressed clear of the camera overlay in the board's top left corner.
    await at(320, 200);
    await keepPixels(page, 'before');
    await page.mouse.down();
    for (const [x, y] of path) await at(x, y);
    await keepPixels(page, 'drawn');
    expect(await pixelsDiffering(page, 'before', 'drawn'), what).toBeGreaterThan(0);
    await repaintWhole(page);
    await keepPixels(page, 'whole');
    expect(await pixelsDiffering(page, 'drawn', 'whole'), what).toBe(0);
    await page.mouse.up();
  }
  await keepPixels(page, 'kept');
  await repaintWhole(page);
  await keepPixels(page, 'whole');
  expect(await pixelsDiffering(page, 'kept', 'whole')).toBe(0);
});
