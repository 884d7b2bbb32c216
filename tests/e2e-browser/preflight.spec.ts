import { expect, test } from '@playwright/test';

// The demo's lesson in class is recorded (tools/stand-in-cloud/fixtures/courses.json).
const RECORDED = 'course-1001';
const REFUSED = '权限被拒绝。请在浏览器地址栏或系统设置中允许摄像头和麦克风后重新检查。';

test.beforeEach(async ({ request }) => {
  await request.post('/__control/reset');
});

interface PreflightProbe {
  requests: MediaStreamConstraints[];
  stopped: string[];
  outcome: { badge: string; statuses: Record<string, string> } | null;
}

test("with Chromium's fake camera and microphone a recorded lesson is checked, passes and opens its classroom", async ({
  page,
}) => {
  // On the preflight page the camera request waits for the test's word, so the running check can be seen; the
  // stream's tracks report their stop, and the result card is noted the moment it shows (the page leaves at once).
  await page.addInitScript(() => {
    const probe: PreflightProbe = { requests: [], stopped: [], outcome: null };
    let release: () => void = () => undefined;
    const released = new Promise<void>((resolve) => (release = resolve));
    Object.assign(window, { __probe: probe, __releaseCheck: () => release() });
    const devices = navigator.mediaDevices;
    const original = devices.getUserMedia.bind(devices);
    devices.getUserMedia = async (constraints) => {
      if (!location.hash.startsWith('#/preflight')) return original(constraints);
      probe.requests.push(constraints ?? {});
      await released;
      const stream = await original(constraints);
      for (const track of stream.getTracks()) {
        const stop = track.stop.bind(track);
        track.stop = () => {
          probe.stopped.push(track.kind);
          stop();
        };
      }
      return stream;
    };
    new MutationObserver(() => {
      const result = document.querySelector('[data-testid="check-result"]');
      if (!result || probe.outcome) return;
      const statuses: Record<string, string> = {};
      for (const row of result.querySelectorAll<HTMLElement>('[data-testid^="check-"][data-status]')) {
        statuses[row.dataset.testid!.slice('check-'.length)] = row.dataset.status!;
      }
      const badge = [...result.querySelectorAll('span')].find((s) => /可以继续|暂不能进入/.test(s.textContent ?? ''));
      probe.outcome = { badge: badge?.textContent ?? '', statuses };
    }).observe(document, { childList: true, subtree: true });
  });
  const probe = () => page.evaluate(() => (window as unknown as { __probe: PreflightProbe }).__probe);

  await page.goto('/');
  await page.getByPlaceholder('手机号').fill('demo');
  await page.getByPlaceholder('请输入密码').fill('123456');
  await page.getByRole('button', { name: '进入课堂' }).click();
  await expect(page).toHaveURL(/#\/classroom$/);

  await page.goto(`/#/preflight/${RECORDED}`);
  // The check runs: its line shows, the start button does not, and the page waits on the camera.
  await expect(page.getByTestId('checking')).toHaveText('正在检查设备与浏览器能力…');
  await expect(page.getByTestId('start-check')).toHaveCount(0);
  await expect
    .poll(async () => (await probe()).requests)
    .toEqual([
      {
        video: { width: { ideal: 1280 }, height: { ideal: 720 }, facingMode: 'user' },
        audio: { echoCancellation: true, noiseSuppression: true },
      },
    ]);
  await page.waitForTimeout(500);
  await expect(page).toHaveURL(new RegExp(`#/preflight/${RECORDED}$`));

  await page.evaluate(() => (window as unknown as { __releaseCheck: () => void }).__releaseCheck());
  await expect(page).toHaveURL(new RegExp(`#/classroom/${RECORDED}$`), { timeout: 20_000 });
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  const seen = await probe();
  // The result as it showed: all eight items, and every one that entry depends on passed (the others depend on the
  // machine's disk and the window, and are warnings at worst).
  expect(seen.outcome?.badge).toBe('可以继续');
  expect(Object.keys(seen.outcome?.statuses ?? {})).toHaveLength(8);
  expect(seen.outcome?.statuses).toMatchObject({
    'secure-context': 'pass',
    camera: 'pass',
    microphone: 'pass',
    'media-recorder': 'pass',
  });
  // Nothing of the camera or microphone is kept: both tracks stopped before the classroom opened.
  expect(seen.stopped.toSorted()).toEqual(['audio', 'video']);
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
