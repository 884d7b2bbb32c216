import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastKeyframes, ToastProvider } from './toast';
import type { ToastApi } from './toast-context';
import { useToast } from './useToast';

let container: HTMLDivElement;
let root: Root | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.appendChild(container);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  vi.useRealTimers();
});

/** Mounts a provider and hands back its API, as a page would get it from useToast. */
function mountProvider(): ToastApi {
  let api: ToastApi | null = null;
  function Probe() {
    api = useToast();
    return null;
  }
  root = createRoot(container);
  act(() =>
    root!.render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    ),
  );
  return api!;
}

const shown = () =>
  Array.from(container.querySelectorAll('[role="status"]'), (el) => ({
    id: Number(el.getAttribute('data-toast-id')),
    text: el.textContent,
  }));

describe('toasts', () => {
  it('numbers toasts from 1 and shows equal texts as separate toasts', () => {
    const toast = mountProvider();
    let ids: number[] = [];
    act(() => {
      ids = [toast.error('录音失败'), toast.error('录音失败')];
    });
    expect(ids).toEqual([1, 2]);
    expect(shown()).toEqual([
      { id: 1, text: '录音失败' },
      { id: 2, text: '录音失败' },
    ]);
  });

  it('keeps at most five, the sixth pushing out the oldest, newest last', () => {
    const toast = mountProvider();
    act(() => {
      for (let i = 1; i <= 6; i++) toast.error(`m${i}`);
    });
    expect(shown().map((t) => t.text)).toEqual(['m2', 'm3', 'm4', 'm5', 'm6']);
  });

  it('closes itself after 3000 ms by default and stays with a duration of 0', () => {
    const toast = mountProvider();
    act(() => {
      toast.error('a');
      toast.error('b', 0);
    });
    act(() => vi.advanceTimersByTime(2999));
    expect(shown().map((t) => t.text)).toEqual(['a', 'b']);
    act(() => vi.advanceTimersByTime(1));
    expect(shown().map((t) => t.text)).toEqual(['b']);
    act(() => vi.advanceTimersByTime(60_000));
    expect(shown().map((t) => t.text)).toEqual(['b']);
  });

  it('closes by its button for good; the late timer touches no other toast', () => {
    const toast = mountProvider();
    act(() => {
      toast.error('first');
    });
    const close = container.querySelector<HTMLButtonElement>('button[aria-label="关闭"]')!;
    act(() => close.click());
    expect(shown()).toEqual([]);
    act(() => {
      toast.error('second', 0);
    });
    act(() => vi.advanceTimersByTime(5000));
    expect(shown()).toEqual([{ id: 2, text: 'second' }]);
  });

  it('useToast outside a provider throws', () => {
    function Lonely() {
      useToast();
      return null;
    }
    root = createRoot(container, { onUncaughtError: () => {} });
    expect(() => act(() => root!.render(<Lonely />))).toThrow('useToast 必须在 <ToastProvider> 内使用');
  });
});

describe('ToastKeyframes', () => {
  it('adds one style element for two mounts and only its creator removes it', () => {
    const byId = () => document.head.querySelectorAll('#v17-toast-keyframes');
    const first = createRoot(document.createElement('div'));
    const second = createRoot(document.createElement('div'));
    act(() => first.render(<ToastKeyframes />));
    act(() => second.render(<ToastKeyframes />));
    expect(byId().length).toBe(1);
    expect(byId()[0].textContent).toContain('@keyframes toastIn');
    expect(byId()[0].textContent).toContain('@keyframes fadeIn');
    act(() => second.unmount());
    expect(byId().length).toBe(1);
    act(() => first.unmount());
    expect(byId().length).toBe(0);
  });
});
