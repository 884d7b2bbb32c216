import { expect, test } from './fixtures';
import path from 'node:path';
import { build } from 'vite';

const repoRoot = path.resolve(import.meta.dirname, '../..');

// Records, inside the page, when something first lands in the root, so the card's moment is read from
// the page's own clock rather than from the test's.
const recordFirstRootChild = () => {
  const w = window as unknown as { __firstRootChildAt?: number };
  new MutationObserver((_records, observer) => {
    const root = document.getElementById('root');
    if (root && root.hasChildNodes()) {
      w.__firstRootChildAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
};

test('the entry page mounts the app and marks the root; no failure card', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto('/');
  const root = page.locator('#root');
  await expect(root).toHaveAttribute('data-qz-mounted', 'true');
  await expect(root.locator(':scope > *').first()).toBeAttached();
  await page.waitForFunction(() => performance.now() > 5000, undefined, { timeout: 15_000 });
  await expect(page.getByText('学员端加载失败')).toHaveCount(0);
  expect(errors).toEqual([]);
  await expect(page).toHaveTitle('澄穗 学员端');
});

test('with the entry script blocked the failure card appears at 4500 ms, not before', async ({ page }) => {
  await page.addInitScript(recordFirstRootChild);
  await page.route('**/assets/*.js', (route) => route.abort());
  await page.goto('/');
  const card = page.getByRole('heading', { name: '学员端加载失败' });

  await page.waitForFunction(() => performance.now() > 4000);
  await expect(card).toHaveCount(0);
  await expect(page.locator('#root')).toBeEmpty();

  await expect(card).toBeVisible({ timeout: 10_000 });
  const drawnAt = await page.evaluate(() => (window as unknown as { __firstRootChildAt?: number }).__firstRootChildAt);
  expect(drawnAt).toBeGreaterThanOrEqual(4500);
  await expect(page.getByText('浏览器未启动应用脚本。')).toBeVisible();
  await expect(page.getByText('当前平板浏览器内核可能过旧，页面脚本没有正常启动。')).toBeVisible();

  // Inline styles only: the stylesheet still loads here, yet the card must not depend on it.
  const look = await page.evaluate(() => {
    const outer = document.getElementById('root')!.firstElementChild as HTMLElement;
    const box = outer.firstElementChild as HTMLElement;
    return {
      background: getComputedStyle(outer).backgroundColor,
      minHeight: outer.getBoundingClientRect().height >= window.innerHeight,
      maxWidth: getComputedStyle(box).maxWidth,
      radius: getComputedStyle(box).borderTopLeftRadius,
    };
  });
  expect(look).toEqual({ background: 'rgb(234, 243, 247)', minHeight: true, maxWidth: '420px', radius: '20px' });
});

test('the built head keeps its order, with the entry script and stylesheet from /assets/', async ({ request }) => {
  const html = await (await request.get('/')).text();
  const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
  const tags = [...head.matchAll(/<(meta|link|title|script)\b[^>]*>/g)].map((m) => m[0]);
  const expected = [
    /^<meta charset="UTF-8"/,
    /^<link rel="icon" type="image\/png" href="\/pwa-icon-256.png"/,
    /^<link rel="apple-touch-icon" href="\/pwa-icon-256.png"/,
    /^<meta name="viewport" content="width=device-width, initial-scale=1.0"/,
    /^<meta name="theme-color" content="#f57c00"/,
    /^<meta name="apple-mobile-web-app-capable" content="yes"/,
    /^<meta name="apple-mobile-web-app-status-bar-style" content="default"/,
    /^<title>/,
    /^<script type="module" crossorigin src="\/assets\/[^"]+\.js">/,
    /^<link rel="stylesheet" crossorigin href="\/assets\/[^"]+\.css">/,
    /^<link rel="manifest" href="\/manifest.webmanifest"/,
  ];
  expect(tags.length).toBe(expected.length);
  tags.forEach((tag, i) => expect(tag).toMatch(expected[i]));
  expect(html).toContain('<title>澄穗 学员端</title>');
  // The boot script is a classic script right after an empty root.
  expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<script>/);
});

test.describe('bridge in a real browser engine', () => {
  let bridgeCode = '';

  test.beforeAll(async () => {
    const out = await build({
      configFile: false,
      logLevel: 'silent',
      root: repoRoot,
      build: {
        write: false,
        minify: false,
        lib: { entry: path.join(repoRoot, 'web/core/bridge.ts'), formats: ['iife'], name: 'QzBridge' },
      },
    });
    const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
    bridgeCode = outputs[0].output.find((o) => o.type === 'chunk')!.code!;
  });

  test('isDesktopShell is false in the browser; Base64 of large inputs matches', async ({ page }) => {
    await page.goto('/');
    await page.addScriptTag({ content: bridgeCode });
    const result = await page.evaluate(() => {
      const qz = (window as unknown as { QzBridge: typeof import('../../web/core/bridge') }).QzBridge;
      const bytes = new Uint8Array(4 * 1024 * 1024 + 1);
      for (let i = 0; i < bytes.length; i++) bytes[i] = Math.imul(i, 2654435761) >>> 24;
      return { desktop: qz.isDesktopShell(), b64: qz.arrayBufferToBase64(bytes.buffer), n: bytes.length };
    });
    expect(result.desktop).toBe(false);
    const expected = new Uint8Array(result.n);
    for (let i = 0; i < expected.length; i++) expected[i] = Math.imul(i, 2654435761) >>> 24;
    expect(result.b64).toBe(Buffer.from(expected).toString('base64'));
  });
});

// The glass panels and the logo on the Login page as this browser draws them: Chromium without a GPU names its
// software rasteriser, so the panels are not blurred; the same page told of a GPU blurs them. The float stays as
// it is in both: only the desktop window without compositing steps it.
const loginLook = () => {
  const glass = getComputedStyle(document.querySelector('.glass')!);
  const logo = getComputedStyle(document.querySelector('.animate-float-soft')!);
  return {
    classes: [...document.documentElement.classList].sort(),
    backdrop: glass.backdropFilter,
    float: `${logo.animationName} ${logo.animationTimingFunction} ${logo.animationIterationCount}`,
  };
};

test('without a GPU the glass is plain; with one it is frosted; the logo floats endlessly in both', async ({
  page,
}) => {
  await page.goto('/');
  await page.getByRole('button', { name: '进入课堂' }).waitFor();
  expect(await page.evaluate(loginLook)).toEqual({
    classes: ['qz-plain-glass'],
    backdrop: 'none',
    float: 'float-soft ease-in-out infinite',
  });

  // A GPU's name in place of the software rasteriser's, before any page script runs.
  await page.addInitScript(() => {
    const read = WebGLRenderingContext.prototype.getParameter;
    WebGLRenderingContext.prototype.getParameter = function (this: WebGLRenderingContext, name: number) {
      return name === 0x9246
        ? 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 Direct3D11 vs_5_0 ps_5_0, D3D11)'
        : read.call(this, name);
    } as typeof read;
  });
  await page.reload();
  await page.getByRole('button', { name: '进入课堂' }).waitFor();
  expect(await page.evaluate(loginLook)).toEqual({
    classes: [],
    backdrop: 'blur(18px) saturate(1.25)',
    float: 'float-soft ease-in-out infinite',
  });
});
