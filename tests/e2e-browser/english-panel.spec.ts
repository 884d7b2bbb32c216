// The English side panel in Chromium: an English lesson's voice turn lists the pupil's and the AI's lines beside the
// board, each translated exactly once however often the lesson clock re-renders the page; on a narrow screen the
// panel is a sheet that its button opens and closes.
import { expect, test, type Page } from '@playwright/test';

const IN_CLASS = 'course-1001';
const TRANSLATE = '/api/student/ai/translate';

interface LoggedRequest {
  method: string;
  path: string;
  body: string;
}

// The page's fetches go straight to the network here, so the route below sees them.
test.use({ serviceWorkers: 'block', viewport: { width: 1440, height: 900 } });

test.beforeEach(async ({ request }) => {
  await request.post('/__control/reset');
  await request.post('/__control/state', {
    data: { tutor: { asrText: 'My name is Tom.', chatReply: 'Nice to meet you, Tom! How old are you?' } },
  });
});

async function openEnglishLesson(page: Page) {
  // Today's lesson in class becomes an English one.
  await page.route('**/api/student/today-courses*', async (route) => {
    const response = await route.fetch();
    const patched: unknown = await response.json();
    const visit = (value: unknown): void => {
      if (Array.isArray(value)) value.forEach(visit);
      else if (value && typeof value === 'object') {
        const record = value as Record<string, unknown>;
        if (record.course_id === IN_CLASS || record.id === IN_CLASS) record.subject = '英语';
        Object.values(record).forEach(visit);
      }
    };
    visit(patched);
    await route.fulfill({ response, json: patched });
  });

  await page.goto('/');
  await page.getByPlaceholder('手机号').fill('demo');
  await page.getByPlaceholder('请输入密码').fill('123456');
  await page.getByRole('button', { name: '进入课堂' }).click();
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
}

test('one voice turn of an English lesson fills the panel, each line translated once', async ({ page, request }) => {
  await openEnglishLesson(page);
  const panel = page.getByTestId('english-panel');
  await expect(panel).toBeAttached();
  await expect(panel).toContainText('英语课互动后，这里会显示学员和 AI 的英文文本。');

  await expect(panel).toBeVisible();
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
  const box = (await page.getByTestId('talk-button').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await expect(page.getByTestId('talk-label')).toHaveText('松开结束');
  await page.waitForTimeout(1200);
  await page.mouse.up();

  const items = panel.getByTestId('english-item');
  await expect(items).toHaveCount(2, { timeout: 20_000 });
  await expect(items.nth(0)).toContainText('学员');
  await expect(items.nth(0)).toContainText('My name is Tom.');
  await expect(items.nth(1)).toContainText('AI');
  await expect(items.nth(1)).toContainText('Nice to meet you, Tom!');
  await expect(items.nth(0).getByTestId('english-translation')).toHaveText('译文：My name is Tom.', {
    timeout: 15_000,
  });
  await expect(items.nth(1).getByTestId('english-translation')).toContainText('译文：Nice to meet you', {
    timeout: 15_000,
  });
  await expect(panel.getByRole('button', { name: '重播这句英语' })).toHaveCount(2);

  // Several clock ticks later, still one request per line.
  await page.waitForTimeout(4000);
  const all = (await (await request.get('/__control/requests')).json()) as LoggedRequest[];
  const texts = all.filter((r) => r.method === 'POST' && r.path === TRANSLATE).map((r) => JSON.parse(r.body).text);
  expect(texts).toHaveLength(2);
  expect(texts.filter((t) => t === 'My name is Tom.')).toHaveLength(1);
  expect(texts.filter((t) => t.startsWith('Nice to meet you'))).toHaveLength(1);
});

test('on a narrow screen the sheet opens from its button and closes again with it', async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await openEnglishLesson(page);
  const panel = page.getByTestId('english-panel');
  const opener = page.getByRole('button', { name: '打开英语文本' });
  await expect(panel).toBeHidden();
  await expect(opener).toHaveAttribute('aria-expanded', 'false');

  await opener.click();
  await expect(panel).toBeVisible();
  await expect(panel).toContainText('英语课互动后，这里会显示学员和 AI 的英文文本。');
  const closer = page.getByRole('button', { name: '收起英语文本' });
  await expect(closer).toHaveAttribute('aria-expanded', 'true');
  // The open sheet reaches over the button's place: a tap there must still land on the button.
  const sheet = (await panel.boundingBox())!;
  const button = (await closer.boundingBox())!;
  const centre = { x: button.x + button.width / 2, y: button.y + button.height / 2 };
  expect(centre.y > sheet.y && centre.y < sheet.y + sheet.height).toBe(true);
  expect(await closer.evaluate((el, { x, y }) => el.contains(document.elementFromPoint(x, y)), centre)).toBe(true);

  await page.mouse.click(centre.x, centre.y);
  await expect(panel).toBeHidden();
  await expect(opener).toHaveAttribute('aria-expanded', 'false');
});
