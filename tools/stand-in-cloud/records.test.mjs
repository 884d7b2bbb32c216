// @vitest-environment node
// Course records and video uploads of the stand-in: the credential points back at the stand-in, the upload
// address refuses a bearer token and can be made to fail, and the confirmation checks the bytes received.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let state;
let base;

const standIn = useStandInServer();
beforeAll(() => {
  ({ base, state } = standIn);
});
beforeEach(() => fetch(`${base}/__control/reset`, { method: 'POST' }));

async function signIn(phone = 'demo') {
  const res = await fetch(`${base}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ phone, password: '123456' }),
  });
  return (await res.json()).data.token;
}

async function call(token, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

const record = (over = {}) => ({
  course_id: 'c-1',
  started_at: '2030-01-01T00:00:00.000Z',
  summary_report: { subject: '数学', chapter: '分数' },
  idempotency_key: 'session-1',
  video_size: 5,
  video_duration: 60,
  video_content_type: 'video/webm',
  ...over,
});

const put = (url, bytes, headers = {}) =>
  fetch(url, { method: 'PUT', headers: { 'content-type': 'video/webm', ...headers }, body: bytes });

describe('record submission', () => {
  it('answers a credential on its own address when a video is announced, and lists the record', async () => {
    const token = await signIn();
    const { status, body } = await call(token, 'POST', '/api/student/records', record());
    expect(status).toBe(200);
    expect(body.ok).toBe(true);
    const { record_id: recordId, upload_credential: credential } = body.data;
    expect(recordId).toMatch(/^rec-/);
    expect(credential).toMatchObject({ method: 'PUT', expires_in: 3600 });
    expect(credential.upload_url).toBe(`${base}/upload/videos/${credential.key}`);
    expect(Number.isNaN(Date.parse(credential.expires_at))).toBe(false);
    const list = await call(token, 'GET', '/api/student/records');
    expect(list.body.data.filter((r) => r.record_id === recordId)).toEqual([
      expect.objectContaining({ course_id: 'c-1', subject: '数学', title: '分数', status: 'submitted' }),
    ]);
  });

  it.each([0, undefined])('gives no credential when the video size is %s', async (videoSize) => {
    const token = await signIn();
    const { body } = await call(token, 'POST', '/api/student/records', record({ video_size: videoSize }));
    expect(body.data.upload_credential).toBeNull();
  });

  it('names the same record when the same lesson is submitted again', async () => {
    const token = await signIn();
    const first = await call(token, 'POST', '/api/student/records', record());
    const again = await call(token, 'POST', '/api/student/records', record());
    expect(again.body.data.record_id).toBe(first.body.data.record_id);
    expect(state.data.records).toHaveLength(1);
  });

  it.each([
    ['not JSON', '{"course_id":'],
    ['no course', JSON.stringify(record({ course_id: '' }))],
    ['a negative video size', JSON.stringify(record({ video_size: -1 }))],
    ['a fractional video size', JSON.stringify(record({ video_size: 1.5 }))],
  ])('refuses a body with %s', async (_name, body) => {
    const token = await signIn();
    const res = await call(token, 'POST', '/api/student/records', body);
    expect(res.status).toBe(400);
    expect(res.body.ok).toBe(false);
    expect(state.data.records).toEqual([]);
  });

  it('answers 401 without a token and records the request like the others', async () => {
    const res = await fetch(`${base}/api/student/records`, { method: 'POST', body: JSON.stringify(record()) });
    expect(res.status).toBe(401);
    const seen = await (await fetch(`${base}/__control/requests`)).json();
    expect(seen.at(-1)).toMatchObject({ method: 'POST', path: '/api/student/records', body: JSON.stringify(record()) });
  });
});

describe('video upload and its confirmation', () => {
  async function submitted(phone = 'demo') {
    const token = await signIn(phone);
    const { body } = await call(token, 'POST', '/api/student/records', record());
    return { token, recordId: body.data.record_id, ...body.data.upload_credential };
  }

  it('stores the bytes of a PUT and confirms an upload of that size', async () => {
    const { token, recordId, key, upload_url: url } = await submitted();
    const res = await put(url, new Uint8Array([1, 2, 3, 4, 5]));
    expect(res.status).toBe(200);
    expect([...state.data.uploads[key].bytes]).toEqual([1, 2, 3, 4, 5]);
    const done = await call(token, 'POST', '/api/student/upload/complete', { record_id: recordId, key, size: 5 });
    expect(done).toEqual({ status: 200, body: { ok: true, data: null } });
    expect(state.data.records[0].video).toEqual({ key, size: 5, content_type: 'video/webm' });
  });

  it('refuses a PUT that carries an Authorization header and keeps nothing', async () => {
    const { token, recordId, key, upload_url: url } = await submitted();
    const res = await put(url, new Uint8Array([1]), { authorization: `Bearer ${token}` });
    expect(res.status).toBe(400);
    expect(state.data.uploads[key].bytes).toBeNull();
    const done = await call(token, 'POST', '/api/student/upload/complete', { record_id: recordId, key, size: 1 });
    expect(done.status).toBe(409);
  });

  it('fails as many uploads as the switch says, then takes the next one', async () => {
    const { upload_url: url, key } = await submitted();
    await fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ uploadFailures: 2 }) });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await put(url, new Uint8Array([i]))).status);
    expect(statuses).toEqual([500, 500, 200]);
    expect([...state.data.uploads[key].bytes]).toEqual([2]);
  });

  it('answers 404 for an address it never handed out', async () => {
    const res = await put(`${base}/upload/videos/video-unknown`, new Uint8Array([1]));
    expect(res.status).toBe(404);
  });

  it.each([
    ['a size other than the bytes received', (c) => ({ record_id: c.recordId, key: c.key, size: 4 }), 400],
    ['an unknown key', (c) => ({ record_id: c.recordId, key: 'video-x', size: 5 }), 404],
    ["another record's id", (c) => ({ record_id: 'rec-other', key: c.key, size: 5 }), 404],
    ['a size that is not a count', (c) => ({ record_id: c.recordId, key: c.key, size: '5' }), 400],
  ])('refuses a confirmation with %s', async (_name, body, status) => {
    const c = await submitted();
    await put(c.upload_url, new Uint8Array([1, 2, 3, 4, 5]));
    const done = await call(c.token, 'POST', '/api/student/upload/complete', body(c));
    expect(done.status).toBe(status);
    expect(done.body.ok).toBe(false);
    expect(state.data.uploads[c.key].completed).toBe(false);
  });

  it('does not let another pupil confirm the upload', async () => {
    const c = await submitted();
    await put(c.upload_url, new Uint8Array([1, 2, 3, 4, 5]));
    const other = await signIn('13800000002');
    const body = { record_id: c.recordId, key: c.key, size: 5 };
    const done = await call(other, 'POST', '/api/student/upload/complete', body);
    expect(done.status).toBe(404);
  });

  it('forgets uploads and the failure switch on reset', async () => {
    const { key } = await submitted();
    state.data.uploadFailures = 3;
    await fetch(`${base}/__control/reset`, { method: 'POST' });
    expect(state.data.uploads[key]).toBeUndefined();
    expect(state.data.uploadFailures).toBe(0);
  });
});

describe('after a submission', () => {
  const todayOf = async (token) => (await call(token, 'GET', '/api/student/today-courses')).body.data;
  const inClassId = 'course-1001';

  it("today's list gives the submitted course a record, for that pupil only, until the records are forgotten", async () => {
    const token = await signIn();
    const other = await signIn('13800000002');
    const before = await todayOf(token);
    expect(before.find((c) => c.course.id === inClassId).has_record).toBe(false);
    await call(token, 'POST', '/api/student/records', record({ course_id: inClassId, video_size: 0 }));

    const after = await todayOf(token);
    expect(after.map((c) => [c.course.id, c.has_record])).toEqual(
      before.map((c) => [c.course.id, c.course.id === inClassId ? true : c.has_record]),
    );
    expect((await todayOf(other)).find((c) => c.course.id === inClassId).has_record).toBe(false);

    await fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ records: [] }) });
    expect((await todayOf(token)).find((c) => c.course.id === inClassId).has_record).toBe(false);
  });

  it.each([
    { hold: false, what: 'moves back into class' },
    { hold: true, what: 'stays after its class window' },
  ])('an anchor past the in-class lesson, hold $hold: the lesson $what', async ({ hold }) => {
    const token = await signIn();
    const anchor = Math.floor(Date.now() / 60_000) * 60_000 - 60 * 60_000;
    await fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ courses: { anchor, hold } }) });
    const lesson = (await todayOf(token)).find((c) => c.course.id === inClassId);
    const ended = Date.parse(lesson.course.end_at) <= Date.now();
    expect(ended).toBe(hold);
  });

  it('the subject switch changes only the named lesson, and a reset forgets it', async () => {
    let token = await signIn();
    const subjects = async () => Object.fromEntries((await todayOf(token)).map((c) => [c.course.id, c.course.subject]));
    const before = await subjects();
    await fetch(`${base}/__control/state`, {
      method: 'POST',
      body: JSON.stringify({ courseSubjects: { [inClassId]: '英语', 'course-1003': 7 } }),
    });
    expect(await subjects()).toEqual({ ...before, [inClassId]: '英语' });
    await fetch(`${base}/__control/reset`, { method: 'POST' });
    token = await signIn();
    expect(await subjects()).toEqual(before);
  });

  it("the gone switch takes the named lesson out of today's list until a reset", async () => {
    let token = await signIn();
    const ids = async () => (await todayOf(token)).map((c) => c.course.id);
    const before = await ids();
    await fetch(`${base}/__control/state`, {
      method: 'POST',
      body: JSON.stringify({ courseSwitches: { gone: [inClassId] } }),
    });
    expect(await ids()).toEqual(before.filter((id) => id !== inClassId));
    await fetch(`${base}/__control/reset`, { method: 'POST' });
    token = await signIn();
    expect(await ids()).toEqual(before);
  });

  it("the lesson's draft takes no more replacements; another lesson's draft still does", async () => {
    const token = await signIn();
    const create = (key) =>
      call(token, 'POST', '/api/student/records/drafts', {
        course_id: inClassId,
        idempotency_key: key,
        started_at: '2030-01-01T00:00:00.000Z',
      });
    const submitted = (await create('session-1')).body.data;
    const other = (await create('session-2')).body.data;
    await call(token, 'POST', '/api/student/records', record({ course_id: inClassId, video_size: 0 }));

    const refused = await call(token, 'PUT', `/api/student/records/${submitted.record_id}/draft`, { revision: 1 });
    expect(refused).toEqual({ status: 409, body: { ok: false, error: '课堂记录已提交，不能继续修改' } });
    expect((await create('session-1')).body.data.submission_status).toBe('submitted');
    const accepted = await call(token, 'PUT', `/api/student/records/${other.record_id}/draft`, { revision: 1 });
    expect(accepted.status).toBe(200);
    expect(accepted.body.data.revision).toBe(2);
  });
});
