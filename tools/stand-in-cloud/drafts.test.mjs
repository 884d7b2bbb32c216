// @vitest-environment node
// Lesson drafts of the stand-in: one draft per pupil and idempotency key, revisions that move on with every
// replacement, and the switches that make it refuse, hang or drop an answer.
import { beforeAll, beforeEach, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let state;
let base;
const tokens = {};

const standIn = useStandInServer();
beforeAll(() => {
  ({ base, state } = standIn);
});

async function login(phone) {
  const body = JSON.stringify({ phone, password: '123456' });
  const res = await fetch(`${base}/api/auth/login`, { method: 'POST', body });
  return (await res.json()).data.token;
}

beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST' });
  tokens.demo = await login('demo');
  tokens.other = await login('13800000002');
});

async function call(method, path, body, who = 'demo', signal) {
  const res = await fetch(base + path, {
    method,
    headers: { authorization: `Bearer ${tokens[who]}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  return { status: res.status, body: await res.json() };
}

const create = (key, who) => {
  const body = { course_id: 'c1', idempotency_key: key, started_at: '2025-03-01T08:00:00Z' };
  return call('POST', '/api/student/records/drafts', body, who);
};
const replace = (id, revision, extra = {}, signal) =>
  call('PUT', `/api/student/records/${id}/draft`, { revision, ...extra }, 'demo', signal);
const setSwitches = (switches) =>
  fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ draftSwitches: switches }) });

it('answers the same draft for the same key, with its current revision and status', async () => {
  const first = await create('local-1');
  expect(first.body.data).toMatchObject({ revision: 1, submission_status: 'draft', course_id: 'c1' });
  const id = first.body.data.record_id;
  expect((await replace(id, 1, { duration_sec: 5 })).body.data).toMatchObject({ record_id: id, revision: 2 });
  expect((await create('local-1')).body.data).toMatchObject({ record_id: id, revision: 2 });
  expect((await create('local-2')).body.data.record_id).not.toBe(id);
  expect((await create('local-1', 'other')).body.data.record_id).not.toBe(id);
  expect(state.data.drafts.byId[id].payload).toEqual({ revision: 1, duration_sec: 5 });
});

it.each([
  ['a stale revision', (id) => replace(id, 1), 409, '课堂草稿版本已更新'],
  [
    'a submitted record',
    (id) => {
      state.data.drafts.byId[id].submission_status = 'submitted';
      return replace(id, 2);
    },
    409,
    '课堂记录已提交，不能继续修改',
  ],
  [
    "another pupil's record",
    (id) => call('PUT', `/api/student/records/${id}/draft`, { revision: 2 }, 'other'),
    404,
    '课堂记录不存在',
  ],
  [
    'a body that is not an object',
    (id) => call('PUT', `/api/student/records/${id}/draft`, [1]),
    400,
    '课堂草稿数据格式错误',
  ],
])('refuses %s', async (_name, send, status, error) => {
  const id = (await create('local-1')).body.data.record_id;
  await replace(id, 1);
  const res = await send(id);
  expect(res.status).toBe(status);
  expect(res.body).toEqual({ ok: false, error });
  expect(state.data.drafts.byId[id].revision).toBe(2);
});

it('the conflict switch refuses a current revision without applying it', async () => {
  const id = (await create('local-1')).body.data.record_id;
  await setSwitches({ conflict: 1 });
  expect((await replace(id, 1)).status).toBe(409);
  expect((await replace(id, 1)).body.data.revision).toBe(2);
});

it('the forget switch loses the draft, and its key then makes a new one', async () => {
  const id = (await create('local-1')).body.data.record_id;
  await replace(id, 1);
  await setSwitches({ forget: 1 });
  expect(await replace(id, 2)).toEqual({ status: 404, body: { ok: false, error: '课堂草稿不存在' } });
  expect(state.data.drafts.byId[id]).toBeUndefined();
  expect((await replace(id, 2)).status).toBe(404);
  const again = (await create('local-1')).body.data;
  expect(again).toMatchObject({ revision: 1, submission_status: 'draft' });
  expect(again.record_id).not.toBe(id);
  expect((await replace(again.record_id, 1)).body.data.revision).toBe(2);
});

it('the drop switch applies the replacement and answers nothing', async () => {
  const id = (await create('local-1')).body.data.record_id;
  await setSwitches({ dropAnswer: 1 });
  await expect(replace(id, 1, { duration_sec: 9 })).rejects.toThrow();
  expect(state.data.drafts.byId[id]).toMatchObject({ revision: 2, payload: { duration_sec: 9 } });
  expect((await replace(id, 1)).status).toBe(409);
});

it('the stall switch applies the replacement and keeps the answer back', async () => {
  const id = (await create('local-1')).body.data.record_id;
  await setSwitches({ stall: 1 });
  const controller = new AbortController();
  const pending = replace(id, 1, {}, controller.signal);
  const settled = pending.then(
    () => 'answered',
    () => 'failed',
  );
  const outcome = await Promise.race([settled, new Promise((r) => setTimeout(() => r('waiting'), 300))]);
  expect(outcome).toBe('waiting');
  expect(state.data.drafts.byId[id].revision).toBe(2);
  controller.abort();
  await expect(pending).rejects.toThrow();
  const seen = state.requests.filter((r) => r.method === 'PUT' && r.path === `/api/student/records/${id}/draft`);
  expect(seen).toHaveLength(1);
});
