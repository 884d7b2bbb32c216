// @vitest-environment node
// Runs the real entry page in a fresh jsdom per case, so the inline boot script is exercised exactly as
// shipped. Fake timers are installed before the document is parsed: jsdom's timers sit on Node's.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const html = readFileSync(path.resolve(import.meta.dirname, 'index.html'), 'utf8');

function loadPage() {
  const dom = new JSDOM(html, { runScripts: 'dangerously', pretendToBeVisual: false });
  const win = dom.window;
  const root = () => win.document.getElementById('root')!;
  const raiseError = () => win.dispatchEvent(new win.ErrorEvent('error', { message: 'boom' }));
  const raiseRejection = () => win.dispatchEvent(new win.Event('unhandledrejection'));
  const headings = () => Array.from(root().querySelectorAll('h1'), (h) => h.textContent);
  const paragraphs = () => Array.from(root().querySelectorAll('p'), (p) => p.textContent);
  const markMounted = () => (win as unknown as { __qzStudentBootOk: () => void }).__qzStudentBootOk();
  return { win, root, raiseError, raiseRejection, headings, paragraphs, markMounted };
}

const FIXED_TEXTS = [
  '当前平板浏览器内核可能过旧，页面脚本没有正常启动。',
  '请先升级系统浏览器或 Chrome 后重试；如果仍然打不开，可以暂时使用 Windows 学员端或更高版本安卓设备。',
];

describe('boot fallback', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('draws the card with the "not started" reason at 4500 ms, not before', () => {
    const page = loadPage();
    vi.advanceTimersByTime(4499);
    expect(page.root().childNodes.length).toBe(0);
    vi.advanceTimersByTime(1);
    expect(page.headings()).toEqual(['学员端加载失败']);
    expect(page.paragraphs()).toEqual([...FIXED_TEXTS, '浏览器未启动应用脚本。']);
    const reason = page.root().querySelectorAll('p')[2];
    expect(reason.getAttribute('style')).toBe('margin:14px 0 0;font-size:12px;color:#8a9aaa');
  });

  it('never draws over a root marked by the entry script, whatever fails later', () => {
    const page = loadPage();
    page.markMounted();
    expect(page.root().getAttribute('data-qz-mounted')).toBe('true');
    page.raiseError();
    page.raiseRejection();
    vi.advanceTimersByTime(10_000);
    expect(page.root().childNodes.length).toBe(0);
  });

  it('shows only the first reason, once, for an error followed by a rejection', () => {
    const page = loadPage();
    page.raiseError();
    page.raiseRejection();
    vi.advanceTimersByTime(0);
    expect(page.headings()).toEqual(['学员端加载失败']);
    expect(page.paragraphs()).toEqual([...FIXED_TEXTS, '页面脚本执行异常。']);
    vi.advanceTimersByTime(10_000);
    expect(page.root().querySelectorAll('h1').length).toBe(1);
    expect(page.paragraphs()[2]).toBe('页面脚本执行异常。');
  });

  it('uses the initialisation reason for an unhandled rejection alone', () => {
    const page = loadPage();
    page.raiseRejection();
    vi.advanceTimersByTime(0);
    expect(page.paragraphs()).toEqual([...FIXED_TEXTS, '页面初始化异常。']);
  });

  it('lets a script that marks the root in the same turn as its error escape the card', () => {
    const page = loadPage();
    page.raiseError();
    page.markMounted();
    vi.advanceTimersByTime(10_000);
    expect(page.root().childNodes.length).toBe(0);
  });

  it('leaves a root that has content but no mark alone at 4500 ms', () => {
    const page = loadPage();
    const child = page.win.document.createElement('span');
    page.root().appendChild(child);
    vi.advanceTimersByTime(4500);
    expect(Array.from(page.root().childNodes)).toEqual([child]);
  });
});
