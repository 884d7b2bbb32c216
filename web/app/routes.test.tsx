import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../core/useAppStore';
import { RouteGate } from './routes';
import { eventually, mountEachTest } from '../test/mount';

const PUPIL = { student_id: '1', login_name: 'a', nickname: '小明', grade: '' };

// Loaded once up front so that the lazy pages resolve within a test's own act.
await Promise.all([
  import('../account/Login'),
  import('../lesson/classroom-frame/Classroom'),
  import('../offline/Preflight'),
]);

describe('RouteGate', () => {
  const ui = mountEachTest();

  beforeEach(() => {
    // The classroom page asks for today's courses; the gate tests leave that request hanging.
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise(() => {})),
    );
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    useAppStore.setState({ ready: false, student: null });
  });

  // Lets a lazily loaded page finish loading inside act.
  const settle = () => eventually(() => expect(ui.container.textContent).not.toContain('正在加载学员端…'));

  async function show(path: string, ready: boolean, signedIn: boolean) {
    useAppStore.setState({ ready, student: signedIn ? PUPIL : null });
    const router = createMemoryRouter([{ path: '*', element: <RouteGate /> }], {
      initialEntries: ['/preflight', path],
      initialIndex: 1,
    });
    await act(async () => ui.root.render(<RouterProvider router={router} />));
    await settle();
    return router;
  }

  it('shows only the restoring text and does not redirect before the session is known', async () => {
    const router = await show('/classroom/42', false, false);
    expect(ui.container.textContent).toBe('正在恢复登录状态…');
    expect(router.state.location.pathname).toBe('/classroom/42');
  });

  it.each<[string, boolean, string]>([
    ['/classroom/42', false, '/login'],
    ['/pwa-recovery/x', true, '/classroom'],
    ['/courses', true, '/classroom'],
    ['/', true, '/classroom'],
    ['/nowhere', true, '/classroom'],
  ])('%s (signed in=%s) is replaced by %s', async (path, signedIn, target) => {
    const router = await show(path, true, signedIn);
    expect(router.state.location.pathname).toBe(target);
    expect(router.state.historyAction).toBe('REPLACE');
    // The entry before the redirected one is still there: nothing was pushed.
    await act(async () => router.navigate(-1));
    await settle();
    expect(router.state.location.pathname).toBe('/preflight');
  });

  it('follows a sign-out by holding the classroom at the Login page', async () => {
    const router = await show('/classroom', true, true);
    expect(router.state.location.pathname).toBe('/classroom');
    await act(async () => useAppStore.setState({ student: null }));
    await settle();
    expect(router.state.location.pathname).toBe('/login');
  });
});
