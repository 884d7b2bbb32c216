import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fake-shell';
import { arrayBufferToBase64, invokeCommand, isDesktopShell, listenEvent, viewComposites } from './bridge';

type Globals = { __QZ_DESKTOP__?: unknown; __QZ_COMPOSITING__?: unknown };
const g = globalThis as Globals;

/** Deterministic, non-periodic bytes, so a dropped or repeated byte at a slice seam changes the text. */
function bytesOf(length: number): Uint8Array {
  const out = new Uint8Array(length);
  let x = 0x2545f491;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

describe('arrayBufferToBase64', () => {
  it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 65_536, 100_000])('equals RFC 4648 Base64 for %i bytes', (n) => {
    const bytes = bytesOf(n);
    expect(arrayBufferToBase64(bytes.buffer as ArrayBuffer)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('covers the whole alphabet and both paddings', () => {
    expect(arrayBufferToBase64(new Uint8Array([0xfb, 0xff]).buffer)).toBe('+/8=');
    expect(arrayBufferToBase64(new Uint8Array([0x66]).buffer)).toBe('Zg==');
  });
});

describe('isDesktopShell', () => {
  it('follows the desktop flag at every call', () => {
    expect(isDesktopShell()).toBe(false);
    g.__QZ_DESKTOP__ = true;
    expect(isDesktopShell()).toBe(true);
    delete g.__QZ_DESKTOP__;
    expect(isDesktopShell()).toBe(false);
  });
});

describe('viewComposites', () => {
  it.each([
    ['a browser (no flag)', undefined, true],
    ['a desktop view that composites', true, true],
    ['a desktop view without compositing', false, false],
  ])('%s', (_, flag, expected) => {
    if (flag !== undefined) g.__QZ_COMPOSITING__ = flag;
    try {
      expect(viewComposites()).toBe(expected);
    } finally {
      delete g.__QZ_COMPOSITING__;
    }
  });
});

describe('invokeCommand', () => {
  it('hands the failure text on unchanged, as a string', async () => {
    installFakeShell();
    await expect(invokeCommand('no_such')).rejects.toBe('Command no_such not found');
  });

  it('fails at once without the shell bridge', async () => {
    await expect(invokeCommand('load_settings')).rejects.toBeInstanceOf(Error);
  });
});

describe('listenEvent', () => {
  it('registers for events from any source and stops delivering after unlisten', async () => {
    const shell = installFakeShell();
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const unlisten = await listenEvent<string>('qz-ai-chat-stream', (e) => seen.push(e.payload));
    await listenEvent<string>('qz-ai-chat-stream', (e) => other.push(e.payload));
    expect(shell.invoke.mock.calls[0].slice(0, 2)).toEqual([
      'event|listen',
      { event: 'qz-ai-chat-stream', target: { kind: 'Any' }, handler: 1 },
    ]);

    shell.emit('qz-ai-chat-stream', 'a');
    await unlisten();
    shell.emit('qz-ai-chat-stream', 'b');
    expect(seen).toEqual(['a']);
    expect(other).toEqual(['a', 'b']);
    expect(shell.unregisterListener).toHaveBeenCalledWith('qz-ai-chat-stream', 1);
    expect(shell.invoke.mock.lastCall?.slice(0, 2)).toEqual([
      'event|unlisten',
      { event: 'qz-ai-chat-stream', eventId: 1 },
    ]);
  });

  it('removes nothing when its unlisten function runs a second time', async () => {
    const shell = installFakeShell();
    const unlisten = await listenEvent('x', () => {});
    await unlisten();
    const calls = shell.invoke.mock.calls.length;
    await unlisten();
    expect(shell.invoke.mock.calls.length).toBe(calls);
    expect(shell.unregisterListener).toHaveBeenCalledTimes(1);
  });
});
