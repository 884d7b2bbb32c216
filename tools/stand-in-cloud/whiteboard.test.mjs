// @vitest-environment node
// The stand-in's board analysis: the requests it takes, its default description, and the switches that make
// it slow, refuse, drop keys or answer something that is not JSON.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let base;
let token;

const standIn = useStandInServer();
beforeAll(() => {
  ({ base } = standIn);
});

beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST' });
  const login = await fetch(`${base}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ phone: 'demo', password: '123456' }),
  });
  token = (await login.json()).data.token;
});

const analyze = (body) =>
  fetch(`${base}/api/student/whiteboard/analyze`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
    body: JSON.stringify(body),
  });
const setSwitches = (whiteboard) =>
  fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ whiteboard }) });

const request = {
  course_id: 'course-1001',
  fingerprint: 'whiteboard:blank:2:900:',
  stroke_count: 2,
  asset_count: 0,
  recent_strokes: [],
  image_data_url: 'data:image/png;base64,AA',
};

describe('board analysis', () => {
  it('describes the board and says it looked at the picture when there was one', async () => {
    const res = await analyze(request);
    expect(await res.json()).toEqual({
      ok: true,
      data: { feedback: '白板上有 2 笔手写内容，已看过图片。', activity: 'writing', vision_used: true },
    });
    const withoutPicture = await (await analyze({ ...request, image_data_url: null })).json();
    expect(withoutPicture.data.vision_used).toBe(false);
  });

  it.each([
    ['no course', { ...request, course_id: '' }],
    ['a count that is not a whole number', { ...request, stroke_count: 1.5 }],
    ['digests that are not a list', { ...request, recent_strokes: {} }],
  ])('refuses a request with %s', async (_name, body) => {
    const res = await analyze(body);
    expect(res.status).toBe(400);
  });

  it.each([
    [{ omitActivity: true }, 200, (b) => expect(b.data).not.toHaveProperty('activity')],
    [{ omitVisionUsed: true }, 200, (b) => expect(b.data).not.toHaveProperty('vision_used')],
    [{ refuseStatus: 503, refuseMessage: '太忙了' }, 503, (b) => expect(b.message).toBe('太忙了')],
    [{ refuseStatus: 500 }, 500, (b) => expect(b).not.toHaveProperty('message')],
  ])('switches %o answer %i', async (switches, status, check) => {
    await setSwitches(switches);
    const res = await analyze(request);
    expect(res.status).toBe(status);
    check(await res.json());
  });

  it('answers text that is not JSON, and waits when asked to', async () => {
    await setSwitches({ notJsonStatus: 502, delayMs: 150 });
    const started = Date.now();
    const res = await analyze(request);
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
    expect(res.status).toBe(502);
    await expect(res.text()).resolves.toBe('analysis crashed');
  });
});
