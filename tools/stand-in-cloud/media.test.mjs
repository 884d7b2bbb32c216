// @vitest-environment node
// The browser video road of the stand-in: parts checked by size and SHA-256, joined in order into the asset,
// the switches that make a part, a credential or a submission fail, and the record a submission leaves.
import crypto from 'node:crypto';
import http from 'node:http';
import { beforeAll, beforeEach, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let state;
let base;
let token;

const standIn = useStandInServer();
beforeAll(() => {
  ({ base, state } = standIn);
});

beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST' });
  const res = await fetch(`${base}/api/auth/login`, {
    method: 'POST',
    body: JSON.stringify({ phone: 'demo', password: '123456' }),
  });
  token = (await res.json()).data.token;
});

async function call(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}
const setSwitches = (mediaSwitches) =>
  fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ mediaSwitches }) });
const hex = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

async function draft() {
  const created = await call('POST', '/api/student/records/drafts', {
    course_id: 'c1',
    idempotency_key: 'local-1',
    started_at: '2025-03-01T08:00:00Z',
  });
  return created.body.data;
}

async function session(recordId) {
  const body = {
    record_id: recordId,
    kind: 'video',
    mime_type: 'video/webm',
    duration_ms: 60000,
    idempotency_key: 'local-1:video',
  };
  return (await call('POST', '/api/student/media/sessions', body)).body.data;
}

async function sendPart(sessionId, sequence, bytes, sha = hex(bytes)) {
  const reg = (await call('POST', `/api/student/media/sessions/${sessionId}/parts`, { sequence, size: bytes.length }))
    .body.data;
  const url = new URL(reg.upload_credential.upload_url, base);
  const put = await fetch(url, { method: 'PUT', headers: { 'content-type': 'video/webm' }, body: bytes });
  if (put.status !== 200) return { put: put.status };
  const done = await call('POST', `/api/student/media/sessions/${sessionId}/parts/${sequence}/complete`, {
    size: bytes.length,
    sha256: sha,
  });
  return { put: put.status, done };
}

it('joins checked parts in order, and one idempotency key names one session', async () => {
  const d = await draft();
  const s = await session(d.record_id);
  expect((await session(d.record_id)).session.id).toBe(s.session.id);
  const a = Buffer.from('first part bytes');
  const b = Buffer.from('second');
  // Sent out of order on purpose: the asset follows the sequence numbers.
  expect((await sendPart(s.session.id, 1, b)).done.body.data.part).toMatchObject({ sequence: 1, status: 'committed' });
  await sendPart(s.session.id, 0, a);
  const listed = (await call('GET', `/api/student/media/sessions/${s.session.id}`)).body.data;
  expect(listed.parts.map((p) => [p.sequence, p.status])).toEqual([
    [0, 'committed'],
    [1, 'committed'],
  ]);
  const completed = await call('POST', `/api/student/media/sessions/${s.session.id}/complete`);
  expect(completed.body.data.session.status).toBe('completed');
  expect(state.data.mediaBytes.get(s.asset.id)).toEqual(Buffer.concat([a, b]));
  expect(state.data.mediaAssets[s.asset.id]).toMatchObject({
    size: a.length + b.length,
    sha256: hex(Buffer.concat([a, b])),
  });
  // The assembled video, as a test reads it to play it.
  const served = await fetch(`${base}/__control/media/${encodeURIComponent(s.asset.id)}`);
  expect(Buffer.from(await served.arrayBuffer())).toEqual(Buffer.concat([a, b]));
  expect((await fetch(`${base}/__control/media/no-such-asset`)).status).toBe(404);
});

it('refuses a confirmation whose size or checksum does not match the bytes received', async () => {
  const s = await session((await draft()).record_id);
  const bytes = Buffer.from('some video');
  const wrongSha = await sendPart(s.session.id, 0, bytes, hex(Buffer.from('other')));
  expect(wrongSha.done).toMatchObject({ status: 400, body: { error: '媒体分段 sha256 校验失败' } });
  const reg = await call('POST', `/api/student/media/sessions/${s.session.id}/parts`, { sequence: 1, size: 99 });
  await fetch(reg.body.data.upload_credential.upload_url, { method: 'PUT', body: bytes });
  const wrongSize = await call('POST', `/api/student/media/sessions/${s.session.id}/parts/1/complete`, {
    size: bytes.length,
    sha256: hex(bytes),
  });
  expect(wrongSize.status).toBe(400);
  expect((await call('POST', `/api/student/media/sessions/${s.session.id}/complete`)).status).toBe(409);
});

it.each([
  ['a part failing once', { failPart: { sequence: 0, times: 1 } }, [500, 200]],
  ['a part failing always', { failPart: { sequence: 0, times: 0 } }, [500, 500]],
  ['an expired credential', { expireCredential: 1 }, [403, 200]],
])('%s', async (_name, switches, statuses) => {
  const s = await session((await draft()).record_id);
  await setSwitches(switches);
  const bytes = Buffer.from('part');
  expect([(await sendPart(s.session.id, 0, bytes)).put, (await sendPart(s.session.id, 0, bytes)).put]).toEqual(
    statuses,
  );
});

it('hands out a relative upload address when asked, and refuses an upload carrying a token', async () => {
  const s = await session((await draft()).record_id);
  await setSwitches({ relativeUploadUrl: true });
  const reg = (await call('POST', `/api/student/media/sessions/${s.session.id}/parts`, { sequence: 0, size: 1 })).body
    .data;
  expect(reg.upload_credential.upload_url).toMatch(/^\/upload\/media\//);
  const put = await fetch(base + reg.upload_credential.upload_url, {
    method: 'PUT',
    headers: { authorization: `Bearer ${token}` },
    body: 'x',
  });
  expect(put.status).toBe(400);
});

it('submits the draft as a record: conflict and media refusal on demand, a repeat names it again', async () => {
  const d = await draft();
  const body = { revision: d.revision, ended_at: '2025-03-01T09:00:00Z', skip_video: true, summary_report: {} };
  await setSwitches({ submitConflict: 1, submitMediaRefusal: 1 });
  expect((await call('POST', `/api/student/records/${d.record_id}/submit`, body)).body.error).toBe(
    '课堂草稿版本已更新',
  );
  const withVideo = await call('POST', `/api/student/records/${d.record_id}/submit`, { ...body, skip_video: false });
  expect(withVideo.body.error).toBe('录像媒体尚未完成确认');
  const done = await call('POST', `/api/student/records/${d.record_id}/submit`, body);
  expect(done.body.data).toEqual({ record_id: d.record_id, submission_status: 'submitted' });
  const again = await call('POST', `/api/student/records/${d.record_id}/submit`, { ...body, revision: 99 });
  expect(again.body.data.submission_status).toBe('submitted');
  expect(state.data.records.filter((r) => r.record_id === d.record_id)).toHaveLength(1);
});

it('a submission whose answer is dropped keeps its record, and a repeat of its key names that one record', async () => {
  const d = await draft();
  const body = { revision: d.revision, ended_at: '2025-03-01T09:00:00Z', skip_video: true, summary_report: {} };
  await setSwitches({ submitDropAnswer: 1 });
  await expect(call('POST', `/api/student/records/${d.record_id}/submit`, body)).rejects.toThrow();
  expect(state.data.records.filter((r) => r.record_id === d.record_id)).toHaveLength(1);
  // The lesson's key finds its draft again, submitted.
  expect(await draft()).toMatchObject({ record_id: d.record_id, submission_status: 'submitted' });
  const again = await call('POST', `/api/student/records/${d.record_id}/submit`, body);
  expect(again.body.data.submission_status).toBe('submitted');
  expect(state.data.records.filter((r) => r.record_id === d.record_id)).toHaveLength(1);
});

it("a media session completed after its record went in without video becomes that record's video", async () => {
  const d = await draft();
  const s = await session(d.record_id);
  await sendPart(s.session.id, 0, Buffer.from('late video'));
  await setSwitches({ failSessionComplete: 1 });
  expect((await call('POST', `/api/student/media/sessions/${s.session.id}/complete`)).status).toBe(500);
  const body = { revision: d.revision, ended_at: '2025-03-01T09:00:00Z', skip_video: true, summary_report: {} };
  await call('POST', `/api/student/records/${d.record_id}/submit`, body);
  expect(state.data.records.find((r) => r.record_id === d.record_id).video).toBeNull();
  expect((await call('POST', `/api/student/media/sessions/${s.session.id}/complete`)).status).toBe(200);
  expect(state.data.records.find((r) => r.record_id === d.record_id).video).toEqual({ asset_id: s.asset.id });
});

it('a completion whose answer is dropped has completed the video, and completing it again files it into its record', async () => {
  const d = await draft();
  const s = await session(d.record_id);
  await sendPart(s.session.id, 0, Buffer.from('whole video'));
  await setSwitches({ completeDropAnswer: 1 });
  await expect(call('POST', `/api/student/media/sessions/${s.session.id}/complete`)).rejects.toThrow();
  expect(state.data.mediaSessions[s.session.id].status).toBe('completed');
  const body = { revision: d.revision, ended_at: '2025-03-01T09:00:00Z', skip_video: true, summary_report: {} };
  await call('POST', `/api/student/records/${d.record_id}/submit`, body);
  const listed = async () =>
    (await call('GET', '/api/student/records')).body.data.find((r) => r.record_id === d.record_id).video;
  expect(await listed()).toBeNull();
  expect((await call('POST', `/api/student/media/sessions/${s.session.id}/complete`)).status).toBe(200);
  expect(await listed()).toEqual({ asset_id: s.asset.id });
});

it('gives an upload address on the origin the page used, when that names this server on loopback', async () => {
  const d = await draft();
  const s = await session(d.record_id);
  const port = new URL(base).port;
  // The Host header as a browser sends it (fetch may not set it).
  const register = (host) =>
    new Promise((resolve, reject) => {
      const req = http.request(`${base}/api/student/media/sessions/${s.session.id}/parts`, {
        method: 'POST',
        headers: { host, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      });
      req.on('response', async (res) => {
        let text = '';
        for await (const chunk of res) text += chunk;
        resolve(new URL(JSON.parse(text).data.upload_credential.upload_url).origin);
      });
      req.on('error', reject);
      req.end(JSON.stringify({ sequence: 0, size: 3 }));
    });
  expect(await register(`localhost:${port}`)).toBe(`http://localhost:${port}`);
  expect(await register(`127.0.0.1:${port}`)).toBe(`http://127.0.0.1:${port}`);
  // Another name, or another port, is not this server: the address it came in on is given instead.
  expect(await register(`example.cn:${port}`)).toBe(`http://127.0.0.1:${port}`);
  expect(await register(`localhost:1`)).toBe(`http://127.0.0.1:${port}`);
});

it('refuses new bytes for a part already confirmed', async () => {
  const d = await draft();
  const s = await session(d.record_id);
  const reg = (await call('POST', `/api/student/media/sessions/${s.session.id}/parts`, { sequence: 0, size: 3 })).body
    .data;
  const url = new URL(reg.upload_credential.upload_url, base);
  await fetch(url, { method: 'PUT', body: Buffer.from('abc') });
  await call('POST', `/api/student/media/sessions/${s.session.id}/parts/0/complete`, {
    size: 3,
    sha256: hex(Buffer.from('abc')),
  });
  const again = await fetch(url, { method: 'PUT', body: Buffer.from('xyz') });
  expect(again.status).toBe(409);
  await call('POST', `/api/student/media/sessions/${s.session.id}/complete`);
  expect(state.data.mediaBytes.get(s.asset.id)).toEqual(Buffer.from('abc'));
});
