import { act } from 'react';
import { expect, it } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { eventually, mountEachTest } from '../../test/mount';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import type { SyncDraftInput } from '../drafts/records';
import { AutosaveStatusIcon } from './AutosaveStatusIcon';
import type { AutosaveEnvironment } from './environment';
import { useDraftAutosave, type DraftAutosaveApi } from './useDraftAutosave';

const mount = mountEachTest();
const course = { course_id: 'c1', chapter: '认识钟表' } as CourseInfo;

it('saves with the values of the latest render and shows the phase', async () => {
  const puts: LocalLessonSession[] = [];
  const syncs: SyncDraftInput[] = [];
  const environment: AutosaveEnvironment = { isOnline: () => true, onUrgentSave: () => () => undefined };
  let api: DraftAutosaveApi | null = null;
  let session = newLocalSession({ course, now: 0 });

  function Page({ enabled, elapsedMs }: { enabled: boolean; elapsedMs: number }) {
    api = useDraftAutosave(
      {
        enabled,
        session,
        course,
        recording: false,
        getCheckpoint: () => ({ ...completeCheckpoint({}, 'start'), elapsedMs }),
        onSessionChange: (s) => {
          session = s;
        },
      },
      {
        putLocalSession: async (s) => void puts.push(s),
        syncClassroomDraft: async (input) => {
          syncs.push(input);
          return { recordId: 'r1', revision: syncs.length, submitted: false };
        },
        environment,
      },
    );
    return <AutosaveStatusIcon state={api.state} unavailableText="" />;
  }

  act(() => mount.root.render(<Page enabled={false} elapsedMs={1000} />));
  expect(puts).toHaveLength(0);
  expect(mount.container.querySelector('[data-testid="autosave-status"]')?.getAttribute('title')).toBe(
    '课堂草稿将在本地自动保存',
  );

  act(() => mount.root.render(<Page enabled elapsedMs={2000} />));
  await eventually(() => expect(syncs).toHaveLength(1));
  expect(puts[0].checkpoint.elapsedMs).toBe(2000);
  await eventually(() =>
    expect(mount.container.querySelector('[data-testid="autosave-status"]')?.getAttribute('title')).toBe(
      '课堂草稿已同步',
    ),
  );

  act(() => mount.root.render(<Page enabled elapsedMs={3000} />));
  await act(() => api!.close());
  expect(puts[puts.length - 1]).toMatchObject({ status: 'closed' });
  expect(puts.some((s) => s.checkpoint.elapsedMs === 3000)).toBe(true);
  expect(session.status).toBe('closed');
});
