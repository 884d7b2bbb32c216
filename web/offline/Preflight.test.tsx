import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../core/useAppStore';
import { courseAt } from '../lesson/clock/fixtures';
import { eventually, mountEachTest } from '../test/mount';
import { DeviceCheckRow, Preflight } from './Preflight';
import type { DeviceCheckStatus } from './device-capability';

const mount = mountEachTest();
const estimate = vi.fn();

beforeEach(() => {
  estimate.mockReset().mockResolvedValue({ quota: 4 * 1024 ** 3, usage: 0 });
  Object.defineProperty(navigator, 'storage', { value: { estimate }, configurable: true });
});

describe('DeviceCheckRow', () => {
  it.each<[DeviceCheckStatus, string, string, boolean]>([
    ['pass', '通过', 'bg-mint-50 text-mint-500', true],
    ['warning', '注意', 'bg-sun-400/20 text-sun-600', false],
    ['blocked', '需处理', 'bg-coral-50 text-coral-600', true],
    ['skipped', '不需要', 'bg-ink-700/10 text-ink-700/60', false],
  ])('%s shows %s', (status, text, classes, required) => {
    act(() =>
      mount.root.render(
        <ul>
          <DeviceCheckRow item={{ id: 'camera', label: '摄像头', status, detail: '可用。', required }} />
        </ul>,
      ),
    );
    const badge = [...mount.container.querySelectorAll('span')].find((s) => s.textContent === text);
    expect(badge?.className).toContain(classes);
    expect(mount.container.textContent).toContain('摄像头');
    expect(mount.container.textContent).toContain('可用。');
    expect(mount.container.textContent?.includes('录像必需')).toBe(required);
  });
});

function renderAt(path: string) {
  const router = createMemoryRouter(
    [
      { path: '/preflight', element: <Preflight /> },
      { path: '/preflight/:courseId', element: <Preflight /> },
      { path: '/classroom/:courseId', element: <div>classroom</div> },
      { path: '/login', element: <div>login</div> },
    ],
    { initialEntries: [path] },
  );
  act(() => mount.root.render(<RouterProvider router={router} />));
  return router;
}

describe('Preflight', () => {
  it('without a course id waits for the start button and offers no entry', async () => {
    renderAt('/preflight');
    await eventually(() => expect(mount.container.querySelector('[data-testid="start-check"]')).not.toBeNull());
    expect(estimate).not.toHaveBeenCalled();
    expect(mount.container.textContent).toContain('平板设备检查');
    expect(mount.container.textContent).toContain('录像课堂');
    act(() => (mount.container.querySelector('[data-testid="start-check"]') as HTMLButtonElement).click());
    await eventually(() => expect(mount.container.querySelector('[data-testid="check-result"]')).not.toBeNull());
    expect(mount.container.querySelector('[data-testid="enter-classroom"]')).toBeNull();
  });

  it('a failing storage estimate leaves no report and shows the start button again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    estimate.mockRejectedValue(new Error('down'));
    const router = renderAt('/preflight/c-1');
    await eventually(() => expect(mount.container.querySelector('[data-testid="start-check"]')).not.toBeNull());
    expect(mount.container.querySelector('[data-testid="check-result"]')).toBeNull();
    expect(router.state.location.pathname).toBe('/preflight/c-1');
    warn.mockRestore();
  });
});

describe('Preflight while the check runs', () => {
  const CHECK_MS = 3000;

  beforeEach(() => {
    vi.useFakeTimers();
    // Lessons without video: the check passes in this environment, so only the page's own flow decides.
    const plain = { record_enabled: false };
    useAppStore.setState({
      todayCourses: [courseAt(0, { ...plain, course_id: 'c-1' }), courseAt(60, { ...plain, course_id: 'c-2' })],
    });
    estimate.mockImplementation(
      () => new Promise((resolve) => setTimeout(() => resolve({ quota: 4 * 1024 ** 3, usage: 0 }), CHECK_MS)),
    );
  });
  afterEach(() => {
    useAppStore.setState({ todayCourses: [] });
    vi.useRealTimers();
  });

  it.each([
    ['the pupil stays', null, '/classroom/c-1'],
    ['the pupil leaves the page', '/login', '/login'],
    ['the page turns to another course', '/preflight/c-2', '/classroom/c-2'],
  ])('%s: the run that was started forwards only if its page is still wanted', async (_, leaveTo, end) => {
    const router = renderAt('/preflight/c-1');
    const visited: string[] = [];
    router.subscribe((state) => visited.push(state.location.pathname));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHECK_MS / 2);
    });
    expect(mount.container.querySelector('[data-testid="checking"]')).not.toBeNull();
    expect(router.state.location.pathname).toBe('/preflight/c-1');
    if (leaveTo) await act(() => router.navigate(leaveTo));

    await act(async () => {
      await vi.advanceTimersByTimeAsync(CHECK_MS * 2);
    });
    expect(router.state.location.pathname).toBe(end);
    expect(visited.includes('/classroom/c-1')).toBe(end === '/classroom/c-1');
  });
});
