import { expect, test } from '@playwright/test';

// The demo's lesson in class is recorded (tools/stand-in-cloud/fixtures/courses.json).
const RECORDED = 'course-1001';
const REFUSED = '权限被拒绝。请在浏览器地址栏或系统设置中允许摄像头和麦克风后重新检查。';

test.beforeEach(async ({ request }) => {
  await request.post('/__control/reset');
});

test("with Chromium's fake camera and microphone a recorded lesson passes and opens its classroom", async ({
  page,
}) => {
  await page.goto('/');
  await page.getByPlaceholder('手机号').fill('demo');
  await page.getByPlaceholder('请输入密码').fill('123456');
  await page.getByRole('button', { name: '进入课堂' }).click();
  await expect(page).toHaveURL(/#\/classroom$/);

  await page.goto(`/#/preflight/${RECORDED}`);
  await expect(page).toHaveURL(new RegExp(`#/classroom/${RECORDED}$`), { timeout: 20_000 });
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  // The browser form keeps nothing: every visit checks again.
  expect(await page.evaluate(() => localStorage.getItem('qz_device_capability_check_v1'))).toBeNull();
});

test('a refused camera shows camera and microphone blocked and keeps the pupil on the page', async ({ page }) => {
  await page.addInitScript(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
  });
  await page.goto(`/#/preflight/${RECORDED}`);
  const result = page.getByTestId('check-result');
  await expect(result).toBeVisible({ timeout: 20_000 });
  for (const id of ['camera', 'microphone']) {
    const row = page.getByTestId(`check-${id}`);
    await expect(row).toHaveAttribute('data-status', 'blocked');
    await expect(row).toContainText(REFUSED);
    await expect(row).toContainText('需处理');
  }
  await expect(page.getByTestId('check-summary')).toHaveText('发现 2 个需要处理的项目。');
  await expect(result).toContainText('暂不能进入');
  await expect(page.getByTestId('enter-classroom')).toHaveCount(0);
  await expect(page).toHaveURL(new RegExp(`#/preflight/${RECORDED}$`));
});
