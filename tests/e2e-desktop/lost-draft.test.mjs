// A lesson whose cloud draft the cloud has lost, in the real window: the next replacement answers 404, the
// draft is made again under the lesson's own key, the lesson goes on synchronising into it, and "结束" then
// submits the lesson to the cloud.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const DRAFTS = '/api/student/records/drafts';

const app = useDesktopProgram('qz-desk-lost-draft-');
const { waitForHash, lessonShown, storedSessions, find, findButton, clickElement } = app.page;

// A pen stroke across the board, as the pointer would send it, `dy` lower than the first.
const drawStroke = (dy) =>
  app.wd.execute(
    `const [dy] = arguments;
     const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
     const box = canvas.getBoundingClientRect();
     const send = (type, i) => canvas.dispatchEvent(new PointerEvent(type, {
       bubbles: true, pointerId: 1, button: 0, clientX: box.left + 200 + i * 12, clientY: box.top + 200 + dy + i * 8,
     }));
     send('pointerdown', 0);
     for (let i = 1; i <= 5; i++) send('pointermove', i);
     send('pointerup', 5);`,
    [dy],
  );

const drafts = async () => Object.entries((await app.cloud.state()).drafts.byId);
const strokesOf = (draft) => draft.payload?.whiteboard?.strokes?.length ?? 0;

test('a draft the cloud has lost is made again under the same key, and the lesson ends and submits', async () => {
  // Without video the end is the lesson's files and its record alone.
  await app.cloud.state({ courseSwitches: { noVideo: [IN_CLASS] } });
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  await waitForHash('#/classroom');
  assert.ok(await lessonShown(), 'the lesson did not open');
  await drawStroke(0);
  const first = await eventually(async () => {
    const all = await drafts();
    return all.length === 1 && strokesOf(all[0][1]) === 1 ? all[0] : null;
  });
  assert.ok(first, `no draft with the stroke: ${JSON.stringify(await drafts())}`);
  const [lost] = first;
  const [lesson] = await storedSessions();

  await app.cloud.state({ draftSwitches: { forget: 1 } });
  await drawStroke(60);
  const remade = await eventually(
    async () => {
      const all = await drafts();
      return all.length === 1 && all[0][0] !== lost && strokesOf(all[0][1]) === 2 ? all[0] : null;
    },
    { attempts: 150 },
  );
  assert.ok(remade, `the lost draft was not made again: ${JSON.stringify(await drafts())}`);
  const [remadeId, draft] = remade;
  assert.equal(draft.idempotency_key, lesson.id);
  const creations = (await app.cloud.requests()).filter((r) => r.method === 'POST' && r.path === DRAFTS);
  assert.deepEqual(
    creations.map((r) => JSON.parse(r.body).idempotency_key),
    [lesson.id, lesson.id],
  );
  const held = await eventually(async () => {
    const session = (await storedSessions()).find((s) => s.id === lesson.id);
    return session?.serverRecordId === remadeId ? session : null;
  });
  assert.ok(held, 'the lesson does not hold the draft made again');

  await clickElement(await findButton('结束'));
  await clickElement(await findButton('确认'));
  const submitted = await eventually(
    async () => {
      const state = await app.cloud.state();
      const record = state.records.find((r) => r.idempotency_key === lesson.id);
      const session = (await storedSessions()).find((s) => s.id === lesson.id);
      return record && session?.status === 'closed' ? { record, draft: state.drafts.byId[remadeId] } : null;
    },
    { attempts: 300 },
  );
  assert.ok(submitted, `the lesson was not submitted: ${JSON.stringify((await app.cloud.state()).records)}`);
  assert.equal(submitted.record.course_id, IN_CLASS);
  assert.equal(submitted.draft.submission_status, 'submitted');
  // The lost record was never asked for again once the draft was made anew.
  const lostPuts = (await app.cloud.requests()).filter((r) => r.method === 'PUT' && r.path.includes(`/${lost}/`));
  assert.equal(lostPuts.at(-1).at < creations[1].at, true);
  assert.ok(await find('[data-testid="classroom-waiting"]'), 'the page did not leave the ended lesson');
});
