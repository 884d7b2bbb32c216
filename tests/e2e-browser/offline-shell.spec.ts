import { expect, test, type Page } from '@playwright/test';
import fs from 'node:fs';
import type { Server } from 'node:http';
import os from 'node:os';
import path from 'node:path';
// @ts-expect-error The stand-in cloud is plain JavaScript without type declarations.
import { createServer } from '../../tools/stand-in-cloud/server.mjs';
import { writeServiceWorker } from '../../web/offline/pwa-build';
import { PUPIL, holdTalk, storedSessions } from './fixtures';

// Each test gets a stand-in of its own, on a free port, serving its own copy of the built front end: the service
// worker belongs to that origin, a test may stop the server, and another may deploy a new build into the copy.
const repoRoot = path.resolve(import.meta.dirname, '../..');
const builtWeb = path.resolve(repoRoot, process.env.QZ_E2E_WEB_DIST ?? 'build-test/web');
const CHIP = '离线应用壳已就绪';

interface Site {
  origin: string;
  web: string;
  server: Server;
  requests: () => Promise<{ path: string }[]>;
  stop: () => Promise<void>;
}

let site: Site;

test.beforeEach(async () => {
  const web = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-offline-web-'));
  fs.cpSync(builtWeb, web, { recursive: true });
  const { server } = createServer({ web }) as { server: Server };
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  const origin = `http://127.0.0.1:${port}`;
  let stopped = false;
  site = {
    origin,
    web,
    server,
    requests: async () => (await fetch(`${origin}/__control/requests`)).json(),
    stop: async () => {
      if (stopped) return;
      stopped = true;
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
});

test.afterEach(async () => {
  await site.stop();
  fs.rmSync(site.web, { recursive: true, force: true });
});

async function installShell(page: Page) {
  await page.goto(`${site.origin}/`);
  await expect(page.getByText(CHIP)).toBeVisible({ timeout: 20_000 });
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
}

test('the first visit installs the shell and shows the chip once; the next visit does not', async ({ page }) => {
  await installShell(page);
  const registrations = await page.evaluate(async () =>
    (await navigator.serviceWorker.getRegistrations()).map((r) => ({
      scope: r.scope,
      script: r.active?.scriptURL,
    })),
  );
  expect(registrations).toEqual([{ scope: `${site.origin}/`, script: `${site.origin}/sw.js` }]);
  expect(await page.evaluate(() => caches.keys())).toEqual([`workbox-precache-v2-${site.origin}/`]);

  await page.reload();
  await expect(page.getByPlaceholder('手机号')).toBeVisible();
  await page.waitForTimeout(1000);
  await expect(page.getByText(CHIP)).toHaveCount(0);
});

test('with the stand-in stopped the entry page and a deep link open from the cache', async ({ page }) => {
  await installShell(page);
  await site.stop();

  for (const address of ['/', '/classroom/42', '/#/preflight/42']) {
    await page.goto(`${site.origin}${address}`);
    await expect(page.locator('#root')).toHaveAttribute('data-qz-mounted', 'true');
    await expect(page.getByText('学员端加载失败')).toHaveCount(0);
  }
  // Signed out: the gate lands on the Login page, whose module comes from the precache too.
  await page.goto(`${site.origin}/`);
  await expect(page.getByPlaceholder('手机号')).toBeVisible();

  // The cloud is not cached: with the server gone its calls fail as the network does.
  const api = await page.evaluate(() =>
    fetch('/api/auth/me').then(
      (r) => `status ${r.status}`,
      () => 'network failure',
    ),
  );
  expect(api).toBe('network failure');
});

test('cloud answers never come from a cache', async ({ page }) => {
  await installShell(page);
  const fromWorker: string[] = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname.startsWith('/api/') && response.fromServiceWorker()) {
      fromWorker.push(response.url());
    }
  });
  const before = (await site.requests()).filter((r) => r.path === '/api/auth/me').length;
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => fetch('/api/auth/me').then((r) => r.status));
  }
  const after = (await site.requests()).filter((r) => r.path === '/api/auth/me').length;
  expect(after - before).toBe(2);
  expect(fromWorker).toEqual([]);
  const cachedUrls = await page.evaluate(async () => {
    const urls: string[] = [];
    for (const name of await caches.keys()) {
      for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
    }
    return urls;
  });
  expect(cachedUrls.length).toBeGreaterThan(5);
  expect(cachedUrls.filter((p) => p.startsWith('/api'))).toEqual([]);
  expect(cachedUrls).not.toContain('/sw.js');
});

test('a cloud address opened as a page goes to the cloud, not to the cached entry page', async ({ page }) => {
  await installShell(page);
  const before = (await site.requests()).filter((r) => r.path === '/api/auth/me').length;
  const response = await page.goto(`${site.origin}/api/auth/me`);
  expect(response?.fromServiceWorker()).toBe(false);
  // Signed out, the stand-in answers with its JSON refusal; the app shell would have mounted the Login page.
  expect(response?.status()).toBe(401);
  expect(response?.headers()['content-type']).toMatch(/^application\/json/);
  expect(await page.locator('#root').count()).toBe(0);
  expect((await site.requests()).filter((r) => r.path === '/api/auth/me').length - before).toBe(1);

  // Any other page address still opens the app from the worker.
  const deep = await page.goto(`${site.origin}/classroom/42`);
  expect(deep?.fromServiceWorker()).toBe(true);
  await expect(page.locator('#root')).toHaveAttribute('data-qz-mounted', 'true');
});

test('a new build deployed while the page is open makes the page reload by itself', async ({ page }) => {
  await installShell(page);
  await page.evaluate(() => ((window as unknown as { __oldPage: boolean }).__oldPage = true));

  // The next deployment: a changed entry page, and the worker written for it as the build does.
  const index = path.join(site.web, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<head>', '<head>\n    <!-- next build -->'));
  await writeServiceWorker(site.web);

  const reloaded = page.waitForEvent('load', { timeout: 30_000 });
  // The browser's own update check, as it runs on a navigation or every so often.
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())?.update());
  await reloaded;
  await expect(page.locator('#root')).toHaveAttribute('data-qz-mounted', 'true');
  expect(await page.evaluate(() => (window as unknown as { __oldPage?: boolean }).__oldPage)).toBeUndefined();
  expect(await page.content()).toContain('<!-- next build -->');
});

interface SavedLesson {
  id: string;
  status: string;
  checkpoint: { strokes: { points: unknown[] }[]; transcript: { speaker: string; text: string }[] };
}

test('a new version taking over in the middle of a lesson reloads it with nothing lost', async ({ page }) => {
  await installShell(page);
  await page.getByPlaceholder('手机号').fill(PUPIL.account);
  await page.getByPlaceholder('请输入密码').fill(PUPIL.password);
  await page.getByRole('button', { name: '进入课堂' }).click();
  // The pupil is where signing in puts them: the plain classroom route.
  await expect(page).toHaveURL(/#\/classroom$/);
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();

  // Something said: one realtime turn, its words and answer in the lesson's transcript.
  await holdTalk(page, 1200);
  await expect
    .poll(async () => (await storedSessions<SavedLesson>(page))[0]?.checkpoint.transcript.length ?? 0, {
      timeout: 20_000,
    })
    .toBe(2);
  const said = (await storedSessions<SavedLesson>(page))[0].checkpoint.transcript;

  // The next build on the server.
  const index = path.join(site.web, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<head>', '<head>\n    <!-- next build -->'));
  await writeServiceWorker(site.web);

  // The stroke is drawn at the worst moment: just as the new worker becomes active, after the page's own handler
  // has begun its last save before the reload, so only a save that looks again can still hold it.
  const reloaded = page.waitForEvent('load', { timeout: 30_000 });
  await page.evaluate(async () => {
    const registration = (await navigator.serviceWorker.getRegistration())!;
    registration.addEventListener('updatefound', () => {
      const worker = registration.installing!;
      worker.addEventListener('statechange', () => {
        if (worker.state !== 'activated') return;
        const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="whiteboard-canvas"]')!;
        const box = canvas.getBoundingClientRect();
        const send = (type: string, i: number) =>
          canvas.dispatchEvent(
            new PointerEvent(type, {
              bubbles: true,
              pointerId: 1,
              pointerType: 'mouse',
              isPrimary: true,
              button: 0,
              buttons: type === 'pointerup' ? 0 : 1,
              clientX: box.left + 200 + i * 25,
              clientY: box.top + 300 + i * 6,
            }),
          );
        send('pointerdown', 0);
        for (let i = 1; i <= 8; i++) send('pointermove', i);
        send('pointerup', 8);
        sessionStorage.setItem('qz-e2e-drawn-at-takeover', 'yes');
      });
    });
    // The browser's own update check, as it runs on a navigation or every so often.
    void registration.update();
  });
  await reloaded;
  expect(await page.evaluate(() => sessionStorage.getItem('qz-e2e-drawn-at-takeover'))).toBe('yes');

  expect(await page.content()).toContain('<!-- next build -->');
  await expect(page.getByTestId('classroom-lesson')).toBeVisible();
  // The same lesson is back, not a new one: one session, holding the stroke and the dialogue.
  await expect(page).toHaveURL(/#\/classroom\/course-1001$/);
  const sessions = await storedSessions<SavedLesson>(page);
  expect(sessions).toHaveLength(1);
  expect(sessions[0].checkpoint.strokes).toHaveLength(1);
  expect(sessions[0].checkpoint.transcript).toEqual(said);
  // The stroke is on the board again, in the pen's first colour (#F57C00).
  const orange = () =>
    page.getByTestId('whiteboard-canvas').evaluate((canvas: HTMLCanvasElement) => {
      const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
      let n = 0;
      for (let i = 0; i < data.length; i += 4)
        if (Math.abs(data[i] - 245) + Math.abs(data[i + 1] - 124) + data[i + 2] < 60 && data[i + 3] > 200) n += 1;
      return n;
    });
  await expect.poll(orange).toBeGreaterThan(50);
});
