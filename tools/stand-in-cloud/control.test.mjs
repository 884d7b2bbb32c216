// @vitest-environment node
// The stand-in's control interface: a malformed switch is refused without taking the server down, and state
// sent by a test stays plain data.
import { beforeAll, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let state;
let base;

const standIn = useStandInServer();
beforeAll(() => {
  ({ base, state } = standIn);
});

const post = (path, body) => fetch(base + path, { method: 'POST', body });

it.each([
  ['/__control/fault', '{"path": '],
  ['/__control/state', 'not json'],
  ['/__control/fault', '[1, 2]'],
  ['/__control/state', 'null'],
])('%s refuses the body %s with 400 and keeps serving', async (path, body) => {
  const res = await post(path, body);
  expect(res.status).toBe(400);
  expect((await res.json()).ok).toBe(false);
  expect(state.faults).toEqual([]);
  const after = await fetch(base + '/__control/requests');
  expect(after.status).toBe(200);
});

it("tells its moved clock in every answer's Date until a reset", async () => {
  const DAY = 86_400_000;
  const dateOf = async () => Date.parse((await fetch(base + '/api/auth/me')).headers.get('date'));
  await post('/__control/state', JSON.stringify({ clock: { offsetMs: 8 * DAY } }));
  const before = Date.now();
  const told = await dateOf();
  // The header has whole seconds.
  expect(told).toBeGreaterThanOrEqual(before + 8 * DAY - 1000);
  expect(told).toBeLessThanOrEqual(Date.now() + 8 * DAY);
  await post('/__control/reset');
  expect(await dateOf()).toBeLessThanOrEqual(Date.now());
});

it('copies only own plain keys into the state data', async () => {
  const body = '{"__proto__": {"polluted": true}, "constructor": {"x": 1}, "prototype": 1, "courses": [1]}';
  const res = await post('/__control/state', body);
  expect(res.status).toBe(200);
  expect(Object.getPrototypeOf(state.data)).toBe(Object.prototype);
  expect(state.data.polluted).toBeUndefined();
  expect(state.data.constructor).toBe(Object);
  expect(Object.keys(state.data)).toContain('courses');
  expect(Object.keys(state.data)).not.toContain('prototype');
  expect(state.data.courses).toEqual([1]);
});

it('expires every token issued so far; the refresh cookie issues a fresh one, and the log names each bearer', async () => {
  // Only this test's requests: the others leave theirs in the log.
  const from = state.requests.length;
  const login = await fetch(base + '/api/auth/login', {
    method: 'POST',
    body: JSON.stringify({ phone: 'demo', password: '123456', role: 'student' }),
  });
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const { token } = (await login.json()).data;
  const me = (bearer) => fetch(base + '/api/auth/me', { headers: { authorization: `Bearer ${bearer}` } });
  expect((await me(token)).status).toBe(200);
  expect((await post('/__control/expire-tokens', '')).status).toBe(200);
  expect((await me(token)).status).toBe(401);
  const refreshed = await fetch(base + '/api/auth/refresh', { method: 'POST', headers: { cookie } });
  const fresh = (await refreshed.json()).data.token;
  expect((await me(fresh)).status).toBe(200);
  const asked = state.requests
    .slice(from)
    .filter((r) => r.path === '/api/auth/me')
    .map((r) => r.bearer);
  expect(asked).toEqual(['demo', 'demo', 'demo']);
});
