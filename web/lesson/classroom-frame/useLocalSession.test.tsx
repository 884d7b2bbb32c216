// The page's local session renders only for what the page shows of it: which session, its status, and its
// submission's state (the end button after class depends on it); a save of the checkpoint alone does not.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountEachTest } from '../../test/mount';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { useLocalSession } from './useLocalSession';

const mount = mountEachTest();
const first = newLocalSession({ courseId: 'c-1', now: Date.UTC(2030, 0, 1) });

describe('the shown local session', () => {
  it.each<[string, Partial<LocalLessonSession>, boolean]>([
    ['a new checkpoint', { updatedAt: 'later' }, false],
    ['another status', { status: 'paused' }, true],
    ['a submission that failed', { serverSubmissionStatus: 'failed' }, true],
  ])('%s renders: %s', (_name, fields, renders) => {
    const seen: (LocalLessonSession | null)[] = [];
    let change: (s: LocalLessonSession) => void = () => undefined;
    function Probe() {
      const [session, set] = useLocalSession(first);
      change = set;
      seen.push(session);
      return null;
    }
    act(() => mount.root.render(<Probe />));
    const next = { ...first, ...fields };
    act(() => change(next));
    expect(seen.at(-1)).toBe(renders ? next : first);
  });

  it('a change after the page left is kept for reads and renders nothing, even once the document is gone', () => {
    let change: (s: LocalLessonSession) => void = () => undefined;
    let read: { current: LocalLessonSession | null } = { current: null };
    function Probe() {
      const [, set, ref] = useLocalSession(first);
      change = set;
      read = ref;
      return null;
    }
    act(() => mount.root.render(<Probe />));
    act(() => mount.root.render(null));
    const next = { ...first, status: 'paused' as const };
    vi.stubGlobal('window', undefined);
    try {
      expect(() => change(next)).not.toThrow();
    } finally {
      vi.unstubAllGlobals();
    }
    expect(read.current).toBe(next);
  });
});
