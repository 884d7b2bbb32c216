import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  arrayBufferToBase64,
  invokeCommand,
  isDesktopShell,
  listenEvent,
  syncDraftCommand,
  todayCoursesCommand,
  type ShellEvent,
  type ShellPageBridge,
} from './bridge';

type Globals = { __QZ_DESKTOP__?: unknown; __qzBridge?: ShellPageBridge };
const g = globalThis as Globals;

/** A stand-in for the shell's start script: callbacks by id, and a page-side registry of listeners. */
function installFakeShell() {
  const callbacks = new Map<number, (e: ShellEvent<unknown>) => void>();
  const registry = new Map<string, Map<number, number>>();
  let nextCallback = 1;
  let nextListener = 1;
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (cmd === 'event|listen') {
      const id = nextListener++;
      const byId = registry.get(args.event as string) ?? new Map<number, number>();
      byId.set(id, args.handler as number);
      registry.set(args.event as string, byId);
      return id;
    }
    if (cmd === 'event|unlisten') return null;
    throw `Command ${cmd} not found`;
  });
  const unregisterListener = vi.fn((event: string, eventId: number) => {
    registry.get(event)?.delete(eventId);
  });
  const bridge: ShellPageBridge = {
    invoke,
    transformCallback: (fn) => {
      callbacks.set(nextCallback, fn);
      return nextCallback++;
    },
    unregisterListener,
  };
  g.__QZ_DESKTOP__ = true;
  g.__qzBridge = bridge;
  const emit = (event: string, payload: unknown) => {
    for (const [id, cb] of registry.get(event) ?? []) callbacks.get(cb)?.({ event, id, payload });
  };
  return { invoke, unregisterListener, emit };
}

afterEach(() => {
  delete g.__QZ_DESKTOP__;
  delete g.__qzBridge;
});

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
    expect(shell.invoke.mock.lastCall?.slice(0, 2)).toEqual(['event|unlisten', { event: 'qz-ai-chat-stream', eventId: 1 }]);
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

describe('syncDraftCommand', () => {
  const base = { courseId: 'c1', idempotencyKey: 'k', startedAt: '2024-01-01T00:00:00Z', updatePayload: '{}' };

  it.each([
    ['absent', {}, {}],
    ['null', { recordId: null, revision: null }, {}],
    ['present, revision 0', { recordId: 'r1', revision: 0 }, { recordId: 'r1', revision: 0 }],
    ['only a record id', { recordId: 'r1' }, { recordId: 'r1' }],
  ])('record id and revision %s', async (_name, extra, expected) => {
    const shell = installFakeShell();
    shell.invoke.mockImplementationOnce(async () => ({ record_id: 'r1', revision: 1 }));
    await syncDraftCommand({ ...base, ...extra });
    const [cmd, args] = shell.invoke.mock.calls[0];
    expect(cmd).toBe('sync_classroom_draft');
    expect(JSON.parse(JSON.stringify(args))).toEqual({ ...base, ...expected });
    expect(Object.keys(args ?? {})).toEqual(Object.keys({ ...base, ...expected }));
  });
});

describe('todayCoursesCommand', () => {
  it('parses the answered text and maps every course, keeping the order', async () => {
    const shell = installFakeShell();
    const answers: Record<string, string> = {
      '[]': '',
      '[{"course":{"id":"c-1"}},{"course":{"id":"c-2"}}]': 'c-1,c-2',
    };
    for (const [text, ids] of Object.entries(answers)) {
      shell.invoke.mockImplementationOnce(async () => text);
      const courses = await todayCoursesCommand();
      expect(courses.map((c) => c.course_id).join(',')).toBe(ids);
    }
    expect(shell.invoke.mock.calls.every(([cmd]) => cmd === 'today_courses')).toBe(true);
  });

  it('fails with the parse error when the answer is not JSON', async () => {
    const shell = installFakeShell();
    shell.invoke.mockImplementationOnce(async () => 'not json');
    await expect(todayCoursesCommand()).rejects.toBeInstanceOf(SyntaxError);
  });
});
