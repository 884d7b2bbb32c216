// @vitest-environment node
// The link switch: a throttled body arrives whole, no faster than the rate set; a stalled one is never
// answered, and the client sees silence until it gives up. Control requests keep their speed.
import http from 'node:http';
import { beforeAll, beforeEach, expect, it } from 'vitest';
import { useStandInServer } from './test-server.mjs';

let base;
const standIn = useStandInServer();
beforeAll(() => {
  ({ base } = standIn);
});
beforeEach(async () => {
  await fetch(`${base}/__control/reset`, { method: 'POST' });
});

const setLink = (link) => fetch(`${base}/__control/state`, { method: 'POST', body: JSON.stringify({ link }) });

/** Sends `size` bytes to a route that answers 404 after reading the body; resolves with the status. */
function send(size, { giveUpMs = 0 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${base}/api/nowhere`, { method: 'POST' }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode }));
    });
    req.on('error', (err) => (giveUpMs ? resolve({ status: 'gave up' }) : reject(err)));
    if (giveUpMs) req.setTimeout(giveUpMs, () => req.destroy(new Error('silent')));
    req.end(Buffer.alloc(size, 7));
  });
}

it('reads a body at the rate set, whole', async () => {
  await setLink({ bytesPerSecond: 200_000 });
  const started = Date.now();
  expect(await send(400_000)).toEqual({ status: 404 });
  const took = Date.now() - started;
  expect(took).toBeGreaterThanOrEqual(1900);
  const logged = await (await fetch(`${base}/__control/requests`)).json();
  expect(logged.at(-1).body.length).toBe(400_000);
});

it('stops reading after the bytes set and never answers; control requests are not held', async () => {
  await setLink({ stallAfterBytes: 100_000 });
  const sending = send(2_000_000, { giveUpMs: 1500 });
  // The stand-in still takes its controls while the body hangs.
  expect((await setLink({ stallAfterBytes: 100_000 })).status).toBe(200);
  expect(await sending).toEqual({ status: 'gave up' });
  const logged = await (await fetch(`${base}/__control/requests`)).json();
  expect(logged.filter((r) => r.path === '/api/nowhere')).toEqual([]);
});

it('without the switch, or after a reset, a body is read at once', async () => {
  await setLink({ bytesPerSecond: 1000 });
  await fetch(`${base}/__control/reset`, { method: 'POST' });
  const started = Date.now();
  expect(await send(400_000)).toEqual({ status: 404 });
  expect(Date.now() - started).toBeLessThan(1500);
});

it('slows only the requests on the path it names, when it names one', async () => {
  await setLink({ stallAfterBytes: 1, path: '/api/elsewhere' });
  expect(await send(1000)).toEqual({ status: 404 });
  await setLink({ stallAfterBytes: 1, path: '/api/nowhere' });
  expect(await send(1000, { giveUpMs: 1500 })).toEqual({ status: 'gave up' });
});
