// The classroom page in Chromium against the stand-in cloud: the in-class demo lesson opens with its clock at the
// course start, its draft reaches the cloud and follows its revisions, a closed browser resumes it, a recorded
// lesson opens ended, and a stalled or absent network never stops the local saving.
import { chromium, type BrowserContext, type Page } from '@playwright/test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  expect,
  storedSessions as sharedStoredSessions,
  test as base,
  type CloudControl,
  type LoggedRequest,
} from './fixtures';

const IN_CLASS = 'course-1001';
const RECORDED = 'course-1003';
const DRAFTS = '/api/student/records/drafts';
const MIN = 60_000;

interface StoredSession {
  id: string;
  courseId: string;
  updatedAt: string;
  serverRecordId?: string;
  checkpoint: {
    startedAt: string;
    elapsedMs: number;
    strokes: unknown[];
    transcript: { t: number; text: string; speaker: string }[];
    aiItems: { role: string; content: string; t: number }[];
    hints: { t: number; type: string }[];
  };
}

async function requests(cloud: CloudControl, method: string, match: (path: string) => boolean) {
  const all: LoggedRequest[] = await cloud.requests();
  return all.filter((r) => r.method === method && match(r.path));
}
const isDraftPut = (p: string) => /^\/api\/student\/records\/[^/]+\/draft$/.test(p);
const draftPuts = (cloud: CloudControl) => requests(cloud, 'PUT', isDraftPut);

/** The in-class lesson's start: the stand-in places it 5 minutes before its anchor. */
async function inClassStart(cloud: CloudControl): Promise<number> {
  const state = await cloud.state<{ courses: { anchor: number } }>();
  return state.courses.anchor - 5 * MIN;
}

const storedSessions = (page: Page) => sharedStoredSessions<StoredSession>(page);

async function onlySession(page: Page): Promise<StoredSession> {
  const sessions = await storedSessions(page);
  expect(sessions).toHaveLength(1);
  return sessions[0];
}

/** A pen stroke across the board with the mouse. */
async function drawStroke(page: Page, offset = 0) {
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  // Clear of the camera overlay in the board's top left corner.
  const x = box.x + 320 + offset;
  const y = box.y + 200 + offset;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 12, y + i * 8);
  await page.mouse.up();
}

// Here the lesson is open once its clock shows too: the demo's in-class lesson, 5 minutes in.
const test = base.extend({
  openLesson: async ({ openLesson }, use) => {
    await use(async (page) => {
      await openLesson(page);
      await expect(page.getByTestId('time-chip')).toHaveText(/^ 剩余 (3\d|40):\d\d$/);
    });
  },
});

test('the in-class lesson counts from the course start; its draft carries the session id and the answered revisions', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  const start = await inClassStart(cloud);

  // The first save syncs at once; the next due one follows within the autosave period.
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 7000 }).toBeGreaterThanOrEqual(1);
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 7000 }).toBeGreaterThanOrEqual(2);
  const session = await onlySession(page);
  expect(session.courseId).toBe(IN_CLASS);

  const [created, ...moreCreated] = await requests(cloud, 'POST', (p) => p === DRAFTS);
  expect(moreCreated).toEqual([]);
  expect(JSON.parse(created.body)).toEqual({
    course_id: IN_CLASS,
    idempotency_key: session.id,
    started_at: new Date(start).toISOString(),
  });

  const [first, second] = await draftPuts(cloud);
  const firstBody = JSON.parse(first.body) as { revision: number; started_at: string; duration_sec: number };
  expect(firstBody.revision).toBe(1);
  expect(firstBody.started_at).toBe(new Date(start).toISOString());
  // A fresh lesson's clock counts from the course start, not from the moment the page opened.
  expect(Math.abs(firstBody.duration_sec - (first.at - start) / 1000)).toBeLessThan(3);
  expect(first.path).toBe(second.path);
  expect((JSON.parse(second.body) as { revision: number }).revision).toBe(2);
});

test('a lesson with a record opens ended and saves nothing', async ({ page, cloud, signIn }) => {
  await signIn(page);
  await expect(page).toHaveURL(/#\/classroom$/);
  await page.goto(`/#/classroom/${RECORDED}`);
  await expect(page.getByTestId('time-chip')).toHaveText('课程已结束');
  await expect(page.getByTestId('autosave-status')).toHaveCount(0);
  await page.waitForTimeout(6000);
  const recordedDrafts = (await requests(cloud, 'POST', (p) => p === DRAFTS)).filter(
    (r) => (JSON.parse(r.body) as { course_id: string }).course_id === RECORDED,
  );
  expect(recordedDrafts).toEqual([]);
  expect((await storedSessions(page)).filter((s) => s.courseId === RECORDED)).toEqual([]);
});

test('with the cloud stalling every draft, the lesson keeps saving locally', async ({ page, cloud, openLesson }) => {
  await openLesson(page);
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 10_000 }).toBeGreaterThanOrEqual(1);
  await cloud.setState({ draftSwitches: { conflict: 0, stall: 1000, dropAnswer: 0 } });

  const putsBefore = (await draftPuts(cloud)).length;
  await drawStroke(page);
  // The pen stops: the stroke's sync reaches the cloud, which takes it and never answers.
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 10_000 }).toBeGreaterThan(putsBefore);
  const before = await onlySession(page);
  expect(before.checkpoint.strokes).toHaveLength(1);

  await drawStroke(page, 40);
  await expect.poll(async () => (await onlySession(page)).checkpoint.strokes.length, { timeout: 10_000 }).toBe(2);
  expect((await onlySession(page)).updatedAt > before.updatedAt).toBe(true);
  await expect(page.getByTestId('autosave-status')).not.toHaveAttribute('title', /本地保存失败/);
});

test('offline the lesson saves locally; back online it syncs once', async ({ page, context, cloud, openLesson }) => {
  await openLesson(page);
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 10_000 }).toBeGreaterThanOrEqual(1);

  await context.setOffline(true);
  const putsOffline = (await draftPuts(cloud)).length;
  await drawStroke(page);
  await expect.poll(async () => (await onlySession(page)).checkpoint.strokes.length, { timeout: 10_000 }).toBe(1);
  // Longer than the autosave period and the pen-stop sync: nothing reaches the cloud meanwhile.
  await page.waitForTimeout(6000);
  expect((await draftPuts(cloud)).length).toBe(putsOffline);

  const onlineAt = Date.now();
  await context.setOffline(false);
  await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 5000 }).toBe(putsOffline + 1);
  const back = (await draftPuts(cloud)).slice(putsOffline);
  // At once on the "online" event, not at the next periodic save.
  expect(back[0].at - onlineAt).toBeLessThan(1000);
  expect((JSON.parse(back[0].body) as { whiteboard: { strokes: unknown[] } }).whiteboard.strokes).toHaveLength(1);
  // Unforced syncs keep a 2 s gap: the reconnection costs exactly one.
  await page.waitForTimeout(Math.max(0, back[0].at + 1800 - Date.now()));
  expect((await draftPuts(cloud)).filter((r) => r.at <= back[0].at + 1800)).toHaveLength(putsOffline + 1);
});

test.describe('a browser closed in the middle of a lesson', () => {
  let profile = '';
  let context: BrowserContext | null = null;

  test.beforeEach(() => {
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-class-profile-'));
  });
  test.afterEach(async () => {
    await context?.close();
    context = null;
    fs.rmSync(profile, { recursive: true, force: true });
  });

  // One browser run on the same profile each time: its cookies and its lesson database outlive the run.
  async function launch(baseURL: string) {
    context = await chromium.launchPersistentContext(profile, {
      baseURL,
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--no-first-run',
        '--use-fake-ui-for-media-stream',
        '--use-fake-device-for-media-stream',
        '--autoplay-policy=no-user-gesture-required',
      ],
    });
    return context.pages()[0] ?? (await context.newPage());
  }

  test('reopened at the site root, it is back in the same lesson: ink, clock, dialogue and one cloud draft', async ({
    baseURL,
    cloud,
    openLesson,
  }) => {
    // Two browser runs, a voice turn and a pause: more than the default minute on a busy machine.
    test.setTimeout(150_000);
    let page = await launch(baseURL!);
    await openLesson(page);
    await drawStroke(page);
    // A voice turn: the fake microphone for a second, answered by the stand-in's streamed chat.
    const talk = (await page.getByTestId('talk-button').boundingBox())!;
    await page.mouse.move(talk.x + talk.width / 2, talk.y + talk.height / 2);
    await page.mouse.down();
    await expect(page.getByTestId('talk-label')).toHaveText('松开结束');
    await page.waitForTimeout(1000);
    await page.mouse.up();
    await expect
      .poll(
        async () => {
          const [session] = await storedSessions(page);
          return (
            session?.checkpoint.strokes.length === 1 &&
            session.checkpoint.aiItems.some((item) => item.role === 'assistant') &&
            (await draftPuts(cloud)).some((r) => r.body.includes('"role":"assistant"'))
          );
        },
        { timeout: 20_000 },
      )
      .toBe(true);
    const left = await onlySession(page);
    await context!.close();
    context = null;
    const closedAt = Date.now();
    await new Promise((r) => setTimeout(r, 6000));

    page = await launch(baseURL!);
    await page.goto('/');
    await expect(page).toHaveURL(new RegExp(`#/classroom/${IN_CLASS}$`), { timeout: 15_000 });
    await expect(page.getByTestId('classroom-lesson')).toBeVisible();
    await expect
      .poll(async () => (await storedSessions(page)).some((s) => s.id === left.id && s.updatedAt > left.updatedAt), {
        timeout: 10_000,
      })
      .toBe(true);
    const resumed = await onlySession(page);
    const resumedAt = Date.now();
    expect(resumed.id).toBe(left.id);
    expect(resumed.checkpoint.strokes).toEqual(left.checkpoint.strokes);
    expect(resumed.checkpoint.aiItems).toEqual(left.checkpoint.aiItems);
    expect(resumed.checkpoint.transcript).toEqual(left.checkpoint.transcript);
    expect(resumed.checkpoint.startedAt).toBe(left.checkpoint.startedAt);
    expect(resumed.checkpoint.elapsedMs).toBeGreaterThanOrEqual(left.checkpoint.elapsedMs);
    expect(resumed.checkpoint.elapsedMs - left.checkpoint.elapsedMs).toBeLessThan(resumedAt - closedAt - 4000);
    // One cloud draft: every creation named the one session, and the stand-in holds one draft.
    const created = await requests(cloud, 'POST', (p) => p === DRAFTS);
    expect(new Set(created.map((r) => (JSON.parse(r.body) as { idempotency_key: string }).idempotency_key))).toEqual(
      new Set([left.id]),
    );
    const state = await cloud.state<{ drafts: { byId: object } }>();
    expect(Object.keys(state.drafts.byId)).toHaveLength(1);
  });

  test('resumes at "#/classroom/<id>" with its own elapsed time and its lists', async ({
    baseURL,
    cloud,
    openLesson,
  }) => {
    let page = await launch(baseURL!);
    await openLesson(page);
    await drawStroke(page);
    // The pen stops: the stroke is saved and synchronised within 2 s.
    await expect
      .poll(async () => (await draftPuts(cloud)).some((r) => r.body.includes('"strokes":[{')), { timeout: 10_000 })
      .toBe(true);
    const left = await onlySession(page);
    expect(left.checkpoint.strokes).toHaveLength(1);
    await context!.close();
    context = null;
    const closedAt = Date.now();

    // A pause long enough to tell a resumed clock from one counting wall time.
    await new Promise((r) => setTimeout(r, 8000));
    page = await launch(baseURL!);
    // The refresh cookie survives in the profile: no new sign-in, so no new lesson is started on "/classroom".
    await page.goto('/#/preflight');
    await expect(page.getByRole('heading', { name: '设备检查', exact: true })).toBeVisible();
    // What a voice turn would have added, planted while no classroom page is open.
    await page.evaluate(
      (id) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('qz-student-pwa-classroom', 2);
          open.onerror = () => reject(open.error);
          open.onsuccess = () => {
            const db = open.result;
            const tx = db.transaction('sessions', 'readwrite');
            const store = tx.objectStore('sessions');
            const get = store.get(id);
            get.onsuccess = () => {
              const session = get.result;
              session.checkpoint.transcript.push({ t: 1000, text: '分数是什么？', speaker: 'student' });
              session.checkpoint.aiItems.push({ role: 'user', content: '分数是什么？', t: 1000 });
              session.checkpoint.hints.push({ t: 1000, type: 'speaking' });
              store.put(session);
            };
            tx.oncomplete = () => {
              db.close();
              resolve();
            };
            tx.onerror = () => reject(tx.error);
          };
        }),
      left.id,
    );

    const putsBefore = (await draftPuts(cloud)).length;
    await page.goto(`/#/classroom/${IN_CLASS}`);
    await expect(page.getByTestId('classroom-lesson')).toBeVisible();
    await expect.poll(async () => (await draftPuts(cloud)).length, { timeout: 10_000 }).toBeGreaterThan(putsBefore);
    const resumed = await onlySession(page);
    expect(resumed.id).toBe(left.id);
    // The clock went on from the saved time; the 8 s the browser was closed are not counted.
    const resumedAt = Date.now();
    expect(resumed.checkpoint.elapsedMs).toBeGreaterThanOrEqual(left.checkpoint.elapsedMs);
    expect(resumed.checkpoint.elapsedMs - left.checkpoint.elapsedMs).toBeLessThan(resumedAt - closedAt - 5000);
    expect(resumed.checkpoint.startedAt).toBe(left.checkpoint.startedAt);
    expect(resumed.checkpoint.strokes).toEqual(left.checkpoint.strokes);
    expect(resumed.checkpoint.transcript).toEqual([{ t: 1000, text: '分数是什么？', speaker: 'student' }]);
    expect(resumed.checkpoint.aiItems).toEqual([{ role: 'user', content: '分数是什么？', t: 1000 }]);
    expect(resumed.checkpoint.hints.map((h) => h.type)).toContain('speaking');

    // The same cloud draft goes on: no new draft, the same record.
    const resumedPut = (await draftPuts(cloud)).at(-1)!;
    expect(resumedPut.path).toBe(`/api/student/records/${left.serverRecordId}/draft`);
    expect(JSON.parse(resumedPut.body).transcription.items).toHaveLength(1);
    expect(await requests(cloud, 'POST', (p) => p === DRAFTS)).toHaveLength(1);
  });
});
