// @vitest-environment node
// The autosave with the browser's real draft synchronisation against the stand-in cloud: a cloud that
// applies a replacement and then never answers, or drops its answer, costs one bounded wait and one
// repaired conflict, never a lost local save.
import { afterAll, beforeAll, beforeEach, expect, it, vi } from 'vitest';
// @ts-expect-error The stand-in cloud is plain JavaScript without type declarations.
import { createServer } from '../../../tools/stand-in-cloud/server.mjs';
import type { CourseInfo } from '../../courses/types';
import { completeCheckpoint } from '../checkpoint/complete';
import type { LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { syncDraftHttp } from '../drafts/http';
import { DRAFT_LOST_TEXT } from '../drafts/lost-draft';
import { createDraftAutosave } from './engine';
import { windowTimers } from './environment';

interface StandIn {
  server: import('node:http').Server & { closeAllConnections: () => void };
  state: { data: Record<string, unknown>; requests: { method: string; path: string }[] };
}

let cloud: StandIn;
let base = '';
let token = '';
const realFetch = globalThis.fetch;

beforeAll(async () => {
  cloud = createServer({ web: '/nonexistent' }) as StandIn;
  await new Promise<void>((resolve) => cloud.server.listen(0, '127.0.0.1', resolve));
  const address = cloud.server.address() as { port: number };
  base = `http://127.0.0.1:${address.port}`;
});
afterAll(async () => {
  vi.unstubAllGlobals();
  cloud.server.closeAllConnections();
  await new Promise((resolve) => cloud.server.close(resolve));
});

/** Signs a pupil in at the stand-in: their token for the page's calls, and their id. */
async function signIn(phone: string): Promise<string> {
  const login = await realFetch(`${base}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ phone, password: '123456' }),
  });
  const data = ((await login.json()) as { data: { token: string; profile: { student: { id: unknown } } } }).data;
  token = data.token;
  return String(data.profile.student.id);
}

beforeEach(async () => {
  await realFetch(`${base}/__control/reset`, { method: 'POST' });
  await signIn('demo');
  // The page calls "/api/..." on its own origin with its token; here the origin is the stand-in's.
  vi.stubGlobal('fetch', (path: string, init: RequestInit = {}) => {
    const headers = new Headers(init.headers);
    headers.set('Authorization', `Bearer ${token}`);
    return realFetch(base + path, { ...init, headers });
  });
});

const switches = (value: Record<string, number>) =>
  realFetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ draftSwitches: value }) });

const course = { course_id: 'c-en-1', chapter: 'Animals' } as CourseInfo;

function lesson(from: { session?: LocalLessonSession; pupil?: string } = {}) {
  const page = { session: from.session ?? (newLocalSession({ course }) as LocalLessonSession) };
  const stored: LocalLessonSession[] = [];
  let elapsedMs = 0;
  const engine = createDraftAutosave({
    putLocalSession: async (s) => void stored.push(structuredClone(s)),
    syncClassroomDraft: syncDraftHttp,
    signedInPupil: () => from.pupil ?? '',
    now: () => Date.now(),
    timers: windowTimers,
    environment: { isOnline: () => true, onUrgentSave: () => () => undefined },
    syncStallMs: 400,
  });
  const render = () =>
    engine.setInputs({
      enabled: true,
      session: page.session,
      course,
      recording: false,
      getCheckpoint: () => {
        elapsedMs += 1000;
        return { ...completeCheckpoint({}, '2025-03-01T08:00:00.000Z'), elapsedMs };
      },
      onSessionChange: (s) => {
        page.session = s;
      },
    });
  render();
  return { engine, page, stored, render };
}

interface StoredDraft {
  revision: number;
  payload: { duration_sec: number };
}
const drafts = () => (cloud.state.data.drafts as { byId: Record<string, StoredDraft> }).byId;

it('a stalled replacement is given up after the bound; the next sync repairs the conflict it left', async () => {
  const l = lesson();
  await l.engine.flush();
  expect(l.page.session).toMatchObject({ serverSyncStatus: 'synced', serverRevision: 2 });
  const recordId = l.page.session.serverRecordId!;

  await switches({ stall: 1 });
  const started = Date.now();
  await l.engine.flush();
  expect(Date.now() - started).toBeLessThan(5000);
  expect(l.page.session).toMatchObject({ serverSyncStatus: 'pending', serverRevision: 2 });
  // The cloud took that replacement: it is one revision ahead of the session now.
  expect(drafts()[recordId].revision).toBe(3);

  await l.engine.flush();
  const repaired = { serverSyncStatus: 'synced', serverRecordId: recordId, serverRevision: 4 };
  expect(l.page.session).toMatchObject(repaired);
  expect(drafts()[recordId].payload.duration_sec).toBe(3);
  const calls = cloud.state.requests
    .map((r) => `${r.method} ${r.path.replace(recordId, 'ID')}`)
    .filter((c) => !c.includes('auth'));
  expect(calls.slice(-3)).toEqual([
    'PUT /api/student/records/ID/draft',
    'POST /api/student/records/drafts',
    'PUT /api/student/records/ID/draft',
  ]);
});

it('a dropped answer leaves the local save in place and the next sync catches up', async () => {
  const l = lesson();
  await l.engine.flush();
  await switches({ dropAnswer: 1 });
  await l.engine.flush();
  expect(l.engine.getState()).toMatchObject({ phase: 'saved', message: '课堂草稿已保存在本地，等待网络恢复' });
  expect(l.stored[l.stored.length - 1].checkpoint.elapsedMs).toBe(2000);
  await l.engine.flush();
  expect(l.engine.getState().phase).toBe('synced');
  expect(drafts()[l.page.session.serverRecordId!].payload.duration_sec).toBe(3);
});

it("a lesson drafted by one pupil and claimed by another never becomes the second pupil's draft", async () => {
  // Stored without a pupil (as older versions did) and drafted under the first pupil's sign-in.
  const first = lesson({ pupil: 'unknown-at-the-time' });
  await first.engine.flush();
  const firstDraft = first.page.session.serverRecordId!;
  expect(drafts()[firstDraft].payload.duration_sec).toBe(1);

  // The second pupil opens the course on the same device and claims the lesson.
  const second = await signIn('13800000002');
  const claimed = { ...first.page.session, studentId: second };
  delete claimed.serverRecordStudentId;
  const l = lesson({ session: claimed, pupil: second });
  await l.engine.flush();
  expect(l.engine.getState()).toMatchObject({ phase: 'conflict', message: DRAFT_LOST_TEXT });
  await l.engine.flush();

  // No draft was made under the second pupil, and the first pupil's draft holds only the first pupil's work.
  expect(Object.keys(drafts())).toEqual([firstDraft]);
  expect(drafts()[firstDraft].payload.duration_sec).toBe(1);
  const draftCalls = cloud.state.requests.filter((r) => r.path.includes('/records/'));
  expect(draftCalls.map((r) => r.method)).toEqual(['POST', 'PUT', 'PUT']);
});
