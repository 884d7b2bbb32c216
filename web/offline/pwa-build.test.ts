// @vitest-environment node
// The manifest and the precache list as a real build writes them.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const repoRoot = path.resolve(import.meta.dirname, '../..');
let outDir = '';

function filesUnder(dir: string, prefix = ''): string[] {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) =>
      entry.isDirectory()
        ? filesUnder(path.join(dir, entry.name), `${prefix}${entry.name}/`)
        : [`${prefix}${entry.name}`],
    );
}

function precacheList(): { url: string; revision: string | null }[] {
  const sw = fs.readFileSync(path.join(outDir, 'sw.js'), 'utf8');
  const list = sw.match(/precacheAndRoute\((\[.*?\]),/)?.[1];
  if (!list) throw new Error('no precache list in sw.js');
  // The list is a plain literal of objects with string and null values; quoting its keys makes it JSON.
  return JSON.parse(list.replace(/([{,])(url|revision):/g, '$1"$2":'));
}

beforeAll(async () => {
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-web-build-'));
  await build({
    configFile: path.join(repoRoot, 'vite.config.ts'),
    logLevel: 'silent',
    build: { outDir, emptyOutDir: true },
  });
}, 120_000);

afterAll(() => {
  if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
});

describe('web build of the offline shell', () => {
  it('writes the manifest with its members in order', () => {
    const text = fs.readFileSync(path.join(outDir, 'manifest.webmanifest'), 'utf8');
    const manifest = JSON.parse(text);
    expect(Object.keys(manifest)).toEqual([
      'name',
      'short_name',
      'description',
      'start_url',
      'display',
      'background_color',
      'theme_color',
      'lang',
      'scope',
      'orientation',
      'icons',
    ]);
    expect(manifest).toMatchObject({ start_url: './', display: 'standalone', theme_color: '#071b2a', scope: '/' });
    expect(manifest.icons).toEqual([
      { src: 'pwa-icon-256.png', sizes: '256x256', type: 'image/png', purpose: 'any maskable' },
    ]);
    expect(fs.existsSync(path.join(outDir, 'pwa-icon-256.png'))).toBe(true);
  });

  it('keeps the head entries in order, the manifest link last', () => {
    const html = fs.readFileSync(path.join(outDir, 'index.html'), 'utf8');
    const head = html.slice(html.indexOf('<head>') + 6, html.indexOf('</head>'));
    const tags = [...head.matchAll(/<(meta|link|title|script)\b[^>]*>/g)].map((m) => m[0]);
    const summary = tags.map((tag) => {
      const attr = (name: string) => tag.match(new RegExp(`${name}="([^"]*)"`))?.[1] ?? '';
      if (tag.startsWith('<meta charset')) return 'charset';
      if (tag.startsWith('<meta')) return `meta ${attr('name')}=${attr('content')}`;
      if (tag.startsWith('<link'))
        return `link ${attr('rel')}${attr('href').startsWith('/assets/') ? '' : ` ${attr('href')}`}`;
      return tag.startsWith('<title') ? 'title' : 'script';
    });
    expect(summary).toEqual([
      'charset',
      'link icon /pwa-icon-256.png',
      'link apple-touch-icon /pwa-icon-256.png',
      'meta viewport=width=device-width, initial-scale=1.0',
      'meta theme-color=#f57c00',
      'meta apple-mobile-web-app-capable=yes',
      'meta apple-mobile-web-app-status-bar-style=default',
      'title',
      'script',
      'link stylesheet',
      'link manifest /manifest.webmanifest',
    ]);
  });

  it('precaches every output file once except the worker and its runtime', () => {
    const sw = fs.readFileSync(path.join(outDir, 'sw.js'), 'utf8');
    const runtime = sw.match(/\.\/(workbox-[A-Za-z0-9_-]{8})"/)?.[1];
    expect(runtime).toBeDefined();
    expect(fs.existsSync(path.join(outDir, `${runtime}.js`))).toBe(true);

    const urls = precacheList().map((entry) => entry.url);
    expect(new Set(urls).size).toBe(urls.length);
    const expected = filesUnder(outDir).filter((file) => file !== 'sw.js' && file !== `${runtime}.js`);
    expect([...urls].sort()).toEqual(expected.sort());
    for (const needed of ['index.html', 'manifest.webmanifest', 'pwa-icon-256.png', 'brand/voice-logo.png']) {
      expect(urls).toContain(needed);
    }
  });

  it("precaches the PDF renderer's character maps and picture decoders as pdf.js ships them", () => {
    const urls = precacheList().map((entry) => entry.url);
    const shipped = (folder: string, keep: RegExp) =>
      fs
        .readdirSync(path.join(repoRoot, 'node_modules/pdfjs-dist', folder))
        .filter((file) => keep.test(file))
        .map((file) => [`pdfjs/${folder}/${file}`, path.join(repoRoot, 'node_modules/pdfjs-dist', folder, file)]);
    const files = [...shipped('cmaps', /\.bcmap$/), ...shipped('wasm', /\.wasm$/)];
    // The Chinese maps of a non-embedded font and the JPEG 2000 decoder among them.
    expect(files.map(([url]) => url)).toEqual(
      expect.arrayContaining([
        'pdfjs/cmaps/UniGB-UCS2-H.bcmap',
        'pdfjs/cmaps/Adobe-GB1-UCS2.bcmap',
        'pdfjs/wasm/openjpeg.wasm',
      ]),
    );
    for (const [url, source] of files) {
      expect(urls, url).toContain(url);
      expect(fs.readFileSync(path.join(outDir, url)).equals(fs.readFileSync(source)), url).toBe(true);
    }
  });

  it('revisions files outside assets/ by MD5 and leaves the hashed ones unrevisioned', () => {
    for (const { url, revision } of precacheList()) {
      if (url.startsWith('assets/')) {
        expect(revision, url).toBeNull();
      } else {
        const md5 = createHash('md5')
          .update(fs.readFileSync(path.join(outDir, url)))
          .digest('hex');
        expect(revision, url).toBe(md5);
      }
    }
  });

  it('adds no runtime caching beside the precache and the navigation fallback', () => {
    const sw = fs.readFileSync(path.join(outDir, 'sw.js'), 'utf8');
    const routes = sw.match(/registerRoute\(/g) ?? [];
    expect(routes).toHaveLength(1);
    // The minifier names Workbox's namespace as it likes (it changes with the precache list).
    expect(sw).toMatch(/new (\w+)\.NavigationRoute\(\1\.createHandlerBoundToURL\("index\.html"\),\{denylist:/);
    expect(sw).not.toMatch(/NetworkFirst|CacheFirst|StaleWhileRevalidate/);
  });

  it.each([
    ['/api/auth/me', false],
    ['/api/student/today-courses?date=2026-12-17', false],
    ['/api', false],
    ['/api?x=1', false],
    ['/', true],
    ['/classroom/42', true],
    ['/apiary', true],
    ['/brand/api/x', true],
  ])('a page navigation to %s falls back to the entry page: %s', (pathAndSearch, fallsBack) => {
    const sw = fs.readFileSync(path.join(outDir, 'sw.js'), 'utf8');
    const denylist = sw.match(/NavigationRoute\([^)]*\),\{denylist:\[(.*?)\]\}\)/)?.[1];
    if (denylist === undefined) throw new Error('no denylist on the navigation route in sw.js');
    // The worker's own patterns, as Workbox tests them against the path and query of the address.
    const patterns = denylist.split(/,(?=\/)/).map((literal) => {
      const [, source, flags] = literal.match(/^\/(.*)\/([a-z]*)$/)!;
      return new RegExp(source, flags);
    });
    expect(patterns.every((re) => !re.test(pathAndSearch))).toBe(fallsBack);
  });
});
