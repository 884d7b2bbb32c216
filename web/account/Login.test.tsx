import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Login } from './Login';
import { useAppStore } from '../core/useAppStore';
import { eventually, mountEachTest } from '../test/mount';

const REPLY = {
  ok: true,
  data: {
    token: 'tok',
    user: { role: 'student', phone: '13800000001', nickname: 'n' },
    profile: { student: { id: 's1', name: '小明', grade: '' } },
  },
};

type G = { __QZ_DESKTOP__?: boolean; __qzBridge?: unknown };
const ui = mountEachTest();
let router: ReturnType<typeof createMemoryRouter>;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  sessionStorage.clear();
  useAppStore.setState({ student: null });
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  router = createMemoryRouter(
    [
      { path: '/login', element: <Login /> },
      { path: '/classroom', element: <div>classroom</div> },
    ],
    { initialEntries: ['/login'] },
  );
  act(() => ui.root.render(<RouterProvider router={router} />));
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete (globalThis as G).__QZ_DESKTOP__;
  delete (globalThis as G).__qzBridge;
});

function type(placeholder: string, value: string) {
  const input = ui.container.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  return input;
}
const button = () => ui.container.querySelector('button')!;
const message = () => ui.container.querySelector('[role="alert"]')?.textContent ?? '';

describe('Login page', () => {
  it('shows its texts', () => {
    expect(ui.container.textContent).toContain('澄穗 学员端');
    expect(ui.container.textContent).toContain('讲给 AI 学伴听，把知识讲清楚');
    expect(ui.container.textContent).toContain('学员账号');
    expect(button().textContent).toBe('进入课堂');
    expect(ui.container.querySelector('img')?.getAttribute('alt')).toBe('澄穗');
  });

  it('refuses blanks without asking the cloud', async () => {
    type('手机号', '   ');
    type('请输入密码', 'pw');
    act(() => button().click());
    expect(message()).toBe('请输入学员账号和密码');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('sends the trimmed account and password, keeps the pupil and opens the classroom', async () => {
    fetchMock.mockResolvedValue(new Response(JSON.stringify(REPLY), { status: 200 }));
    type('手机号', ' 13800000001 ');
    type('请输入密码', ' pw ');
    act(() => button().click());
    await eventually(() => expect(router.state.location.pathname).toBe('/classroom'));
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({
      phone: '13800000001',
      password: 'pw',
      role: 'student',
    });
    expect(useAppStore.getState().student?.nickname).toBe('小明');
  });

  it('shows a browser failure with its kind and keeps the entries', async () => {
    fetchMock.mockResolvedValue(new Response(JSON.stringify({ ok: false, error: '账号或密码错误' }), { status: 401 }));
    type('手机号', 'a');
    type('请输入密码', 'b');
    act(() => button().click());
    await eventually(() => expect(message()).toBe('Error: 账号或密码错误'));
    expect(ui.container.querySelector<HTMLInputElement>('input[placeholder="手机号"]')!.value).toBe('a');
    expect(router.state.location.pathname).toBe('/login');
  });

  it('shows a desktop failure as the bare command text', async () => {
    (globalThis as G).__QZ_DESKTOP__ = true;
    (globalThis as G).__qzBridge = { invoke: vi.fn().mockRejectedValue('后端返回错误: 401 Unauthorized') };
    type('手机号', 'a');
    type('请输入密码', 'b');
    act(() => button().click());
    await eventually(() => expect(message()).toBe('后端返回错误: 401 Unauthorized'));
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('disables only the button while busy; Enter starts another sign-in', async () => {
    fetchMock.mockReturnValue(new Promise(() => {}));
    type('手机号', 'a');
    const pw = type('请输入密码', 'b');
    act(() => button().click());
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('登录中…');
    act(() => {
      pw.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
