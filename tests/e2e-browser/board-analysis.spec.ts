// The board analysis in Chromium against the stand-in cloud: holding the talk button with something drawn
// sends one analysis of the current page with a picture cropped to the ink, whose description reaches the AI;
// a pause in drawing sends one idle analysis 3.5 s after the last stroke; drawing on without a pause sends none.
import type { Page } from '@playwright/test';
import { drawStroke, expect, holdTalk, posted, test as base, type CloudControl } from './fixtures';

const IN_CLASS = 'course-1001';
const ANALYZE = '/api/student/whiteboard/analyze';
const STREAM = '/api/student/ai/chat/stream';

async function analyses(cloud: CloudControl): Promise<(Record<string, unknown> & { at: number })[]> {
  const all = await cloud.requests();
  return all.filter((r) => r.method === 'POST' && r.path === ANALYZE).map((r) => ({ ...JSON.parse(r.body), at: r.at }));
}

// Here the lesson is open once the talk button is ready too.
const test = base.extend({
  openLesson: async ({ openLesson }, use) => {
    await use(async (page) => {
      await openLesson(page);
      await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
    });
  },
});

test.beforeEach(async ({ cloud }) => {
  // The description is read where the chain's chat carries it: the realtime socket fails these turns at once.
  await cloud.setState({ realtime: { errorFrame: '实时服务繁忙' } });
});

/**
 * One question. On a busy machine the page now and then cannot convert a recording and asks the pupil to
 * record again; so does this helper.
 */
async function askOneQuestion(page: Page, cloud: CloudControl) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const asked = (await posted(cloud, '/api/student/asr/transcribe')).length;
    await holdTalk(page, 800);
    const again = page.getByText('语音处理失败，请重新录制。');
    await expect
      .poll(
        async () => (await posted(cloud, '/api/student/asr/transcribe')).length > asked || (await again.isVisible()),
        {
          timeout: 20_000,
        },
      )
      .toBe(true);
    if ((await posted(cloud, '/api/student/asr/transcribe')).length > asked) return;
    await page.getByRole('button', { name: '关闭', exact: true }).click();
  }
  throw new Error('three recordings in a row could not be converted');
}

/** Width and height of a PNG data URL, from its header. */
function pngSize(dataUrl: string) {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('holding the talk button with something drawn sends one analysis with a cropped picture', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  await drawStroke(page);
  await askOneQuestion(page, cloud);
  await expect.poll(async () => (await posted(cloud, STREAM)).length, { timeout: 20_000 }).toBe(1);
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 20_000 });

  const [sent, ...more] = await analyses(cloud);
  expect(more).toEqual([]);
  expect(sent).toMatchObject({ course_id: IN_CLASS, stroke_count: 1, asset_count: 0, page_key: 'whiteboard:blank' });
  expect(sent.fingerprint).toMatch(/^whiteboard:blank:1:\d+:$/);
  // The browser sends only the keys it has: no background page or name, and no words at the turn's start.
  expect(Object.keys(sent)).not.toContain('file_name');
  expect(Object.keys(sent)).not.toContain('user_text');
  expect(sent.recent_strokes).toEqual([expect.objectContaining({ tool: 'pen', point_count: expect.any(Number) })]);
  // Ink on a page without background is a PNG of the minimum crop around it, enlarged 3.2 times.
  const image = sent.image_data_url as string;
  expect(image.startsWith('data:image/png;base64,')).toBe(true);
  const { width, height } = pngSize(image);
  expect(width).toBe(Math.round(520 * 3.2));
  expect(height).toBe(Math.round(520 * 0.62 * 3.2));

  // The description joins the question the AI answers.
  const [stream] = await posted(cloud, STREAM);
  const messages = stream.messages as { content: string }[];
  expect(messages.at(-1)?.content).toContain('白板上有 1 笔手写内容，已看过图片。');

  // Talking cancelled the idle analysis the stroke had armed.
  await page.waitForTimeout(4000);
  expect(await analyses(cloud)).toHaveLength(1);
});

test('a pause of 3.5 s after drawing sends one idle analysis', async ({ page, cloud, openLesson }) => {
  await openLesson(page);
  await drawStroke(page);
  const lifted = Date.now();
  await expect.poll(async () => (await analyses(cloud)).length, { timeout: 10_000 }).toBe(1);
  const [sent] = await analyses(cloud);
  expect(sent.at - lifted).toBeGreaterThanOrEqual(3400);
  expect(sent).toMatchObject({ stroke_count: 1 });
  // The page was analysed: nothing more starts while it stays as it is.
  await page.waitForTimeout(8000);
  expect(await analyses(cloud)).toHaveLength(1);
});

/**
 * `count` pen strokes drawn by the page itself, one every `everyMs`, so that the pauses between them stay short
 * however busy the machine running the test is: the test is paced by its strokes, never by a deadline.
 */
function drawStrokes(page: Page, count: number, everyMs: number): Promise<void> {
  return page.evaluate(
    async ([count, everyMs]) => {
      const canvas = document.querySelector('[data-testid="whiteboard-canvas"]') as HTMLCanvasElement;
      const box = canvas.getBoundingClientRect();
      const send = (type: string, x: number, y: number) =>
        canvas.dispatchEvent(
          new PointerEvent(type, {
            bubbles: true,
            cancelable: true,
            pointerId: 1,
            pointerType: 'mouse',
            isPrimary: true,
            button: type === 'pointermove' ? -1 : 0,
            buttons: type === 'pointerup' ? 0 : 1,
            clientX: box.left + x,
            clientY: box.top + y,
          }),
        );
      for (let n = 0; n < count; n += 1) {
        if (n > 0) await new Promise((resolve) => setTimeout(resolve, everyMs));
        const x = 120 + (n % 8) * 40;
        const y = 120 + (n % 5) * 30;
        send('pointerdown', x, y);
        for (let i = 1; i <= 8; i += 1) send('pointermove', x + i * 4, y + i * 2);
        send('pointerup', x + 32, y + 16);
      }
    },
    [count, everyMs],
  );
}

test('drawing for 20 s without a pause sends no analysis until the pen stops', async ({ page, cloud, openLesson }) => {
  test.setTimeout(90_000);
  await openLesson(page);
  // 21 strokes a second apart: 20 s of drawing, with every pause far below the 3.5 s that counts as one.
  const strokes = 21;
  await drawStrokes(page, strokes, 1000);
  expect(await analyses(cloud)).toEqual([]);
  await expect.poll(async () => (await analyses(cloud)).length, { timeout: 10_000 }).toBe(1);
  const [sent] = await analyses(cloud);
  expect(sent.stroke_count).toBe(strokes);
});
