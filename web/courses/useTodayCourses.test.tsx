import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useAppStore } from '../core/useAppStore';
import { mountEachTest } from '../test/mount';
import type { CourseInfo } from './types';

const loadTodayCourses = vi.fn<() => Promise<CourseInfo[]>>();
vi.mock('./api', () => ({ loadTodayCourses }));
const { useTodayCourses } = await import('./useTodayCourses');

const EARLIER = [{ course_id: 'old' }] as CourseInfo[];
const FRESH = [{ course_id: 'c1' }, { course_id: 'c2' }] as CourseInfo[];

const ui = mountEachTest();
/** Shows what the hook gives, so a test reads it from the page as any component would use it. */
function Probe() {
  return <pre>{JSON.stringify(useTodayCourses())}</pre>;
}
const seen = () => JSON.parse(ui.container.textContent!);

beforeEach(() => useAppStore.setState({ todayCourses: EARLIER }));
afterEach(() => loadTodayCourses.mockReset());

it('puts a loaded list into the store and reports no error', async () => {
  loadTodayCourses.mockResolvedValue(FRESH);
  await act(async () => ui.root.render(<Probe />));
  expect(seen()).toEqual({ todayCourses: FRESH, loadError: '', loaded: true });
  expect(useAppStore.getState().todayCourses).toBe(FRESH);
  expect(loadTodayCourses).toHaveBeenCalledTimes(1);
});

it.each<[string, unknown, string]>([
  ['an error', new Error('请求失败（500）'), '请求失败（500）'],
  ['a command failure text', '后端返回错误: 502 Bad Gateway', '后端返回错误: 502 Bad Gateway'],
])('keeps the previous list after %s and says why', async (_name, failure, text) => {
  loadTodayCourses.mockRejectedValue(failure);
  await act(async () => ui.root.render(<Probe />));
  expect(seen()).toEqual({ todayCourses: EARLIER, loadError: text, loaded: true });
});

it('an answer that arrives after the page has gone changes nothing', async () => {
  let answer!: (courses: CourseInfo[]) => void;
  loadTodayCourses.mockReturnValue(new Promise((resolve) => (answer = resolve)));
  await act(async () => ui.root.render(<Probe />));
  expect(seen().loaded).toBe(false);
  act(() => ui.root.render(null));
  await act(async () => answer(FRESH));
  expect(useAppStore.getState().todayCourses).toBe(EARLIER);
});
