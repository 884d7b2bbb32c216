import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fake-shell';
import { mountEachTest } from '../test/mount';
import { resetRegistrationForTests } from './service-worker';

type Handler = (event: { isUpdate?: boolean; isExternal?: boolean }) => void;
const workbox = vi.hoisted(() => ({
  failNext: false,
  created: [] as {
    url: string;
    options: unknown;
    handlers: Map<string, Handler>;
    register: ReturnType<typeof vi.fn>;
  }[],
}));

vi.mock('workbox-window', () => ({
  Workbox: class {
    handlers = new Map<string, Handler>();
    register = vi.fn(async () => {
      if (workbox.failNext) throw new Error('denied');
    });
    constructor(url: string, options: unknown) {
      workbox.created.push({ url, options, handlers: this.handlers, register: this.register });
    }
    addEventListener(type: string, handler: Handler) {
      this.handlers.set(type, handler);
    }
  },
}));

const saves = vi.hoisted(() => ({ order: [] as string[] }));
vi.mock('../lesson/autosave/environment', () => ({
  saveBeforeReload: vi.fn(async () => {
    saves.order.push('save');
  }),
}));

import { PwaUpdateBanner } from './PwaUpdateBanner';

const mount = mountEachTest();
const reload = vi.fn(() => saves.order.push('reload'));
const CHIP = '离线应用壳已就绪';

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

beforeEach(() => {
  workbox.created.length = 0;
  saves.order.length = 0;
  reload.mockClear();
  resetRegistrationForTests();
  Object.defineProperty(navigator, 'serviceWorker', { value: {}, configurable: true });
  Object.defineProperty(window, 'location', { value: { ...window.location, reload }, configurable: true });
});

afterEach(() => {
  delete (navigator as { serviceWorker?: unknown }).serviceWorker;
});

describe('PwaUpdateBanner', () => {
  it('registers /sw.js with scope "/" and shows the chip after the first installation', async () => {
    act(() => mount.root.render(<PwaUpdateBanner />));
    await settle();
    expect(workbox.created).toHaveLength(1);
    expect(workbox.created[0].url).toBe('/sw.js');
    expect(workbox.created[0].options).toEqual({ scope: '/', type: 'classic' });
    expect(workbox.created[0].register).toHaveBeenCalled();
    expect(mount.container.textContent).toBe('');

    act(() => workbox.created[0].handlers.get('installed')!({ isUpdate: false }));
    expect(mount.container.textContent).toBe(CHIP);
    expect(mount.container.querySelector('svg')).not.toBeNull();
  });

  it.each([
    { name: 'an update', event: { isUpdate: true }, chip: false, reloads: true },
    { name: 'a foreign worker', event: { isExternal: true }, chip: true, reloads: true },
    { name: 'the first worker', event: {}, chip: true, reloads: false },
  ])('on $name: chip $chip, reload $reloads', async ({ event, chip, reloads }) => {
    act(() => mount.root.render(<PwaUpdateBanner />));
    await settle();
    const handlers = workbox.created[0].handlers;
    act(() => handlers.get('installed')!(event));
    act(() => handlers.get('activated')!(event));
    await settle();
    expect(mount.container.textContent === CHIP).toBe(chip);
    // The open lesson saves before the page goes away.
    expect(saves.order).toEqual(reloads ? ['save', 'reload'] : []);
  });

  it('registers nothing and shows nothing in the desktop form', async () => {
    installFakeShell();
    act(() => mount.root.render(<PwaUpdateBanner />));
    await settle();
    expect(workbox.created).toHaveLength(0);
    expect(mount.container.innerHTML).toBe('');
  });

  it('warns and shows nothing when the registration fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    workbox.failNext = true;
    act(() => mount.root.render(<PwaUpdateBanner />));
    await settle();
    workbox.failNext = false;
    expect(warn).toHaveBeenCalledWith('PWA service worker registration failed', expect.any(Error));
    expect(mount.container.innerHTML).toBe('');
    warn.mockRestore();
  });
});
