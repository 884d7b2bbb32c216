import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, expect, it, vi } from 'vitest';
import { useAppStore } from '../../core/useAppStore';
import { mountEachTest } from '../../test/mount';
import { ClassroomHeader } from './ClassroomHeader';

const PUPIL = { student_id: 's1', login_name: 'demo', nickname: '小明', grade: '' };

const ui = mountEachTest();
afterEach(() => {
  vi.unstubAllGlobals();
  sessionStorage.clear();
  useAppStore.setState({ student: null });
});

function show() {
  const router = createMemoryRouter(
    [
      { path: '/classroom', element: <ClassroomHeader left={<span>left</span>} right={<span>right</span>} /> },
      { path: '/login', element: <div>login</div> },
    ],
    { initialEntries: ['/classroom'] },
  );
  act(() => ui.root.render(<RouterProvider router={router} />));
  return router;
}

it('shows the chip and the logout button only while a pupil is signed in', () => {
  useAppStore.setState({ student: PUPIL, completedLessonCount: 0 });
  show();
  expect(ui.container.querySelector('[data-testid="student-chip"]')?.textContent).toBe('小明（一星级）');
  expect(ui.container.querySelector('button[title="退出登录"]')).not.toBeNull();
  act(() => useAppStore.setState({ student: null }));
  expect(ui.container.querySelector('[data-testid="student-chip"]')).toBeNull();
  expect(ui.container.querySelector('button[title="退出登录"]')).toBeNull();
  expect(ui.container.textContent).toBe('leftright');
});

it('signs out with the cloud unreachable: the session is cleared and the Login page opens', async () => {
  sessionStorage.setItem('qz_student_access_token', 'tok');
  sessionStorage.setItem('qz_student_profile', JSON.stringify(PUPIL));
  useAppStore.setState({ student: PUPIL });
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))),
  );
  const router = show();
  await act(async () => {
    ui.container.querySelector<HTMLButtonElement>('button[title="退出登录"]')!.click();
  });
  expect(useAppStore.getState().student).toBeNull();
  expect(router.state.location.pathname).toBe('/login');
  expect(sessionStorage.getItem('qz_student_access_token')).toBeNull();
  expect(sessionStorage.getItem('qz_student_profile')).toBeNull();
});
