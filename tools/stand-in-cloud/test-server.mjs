// The stand-in on a free loopback port for one test file: started before the file's tests, closed after them.
// The answer's fields are filled in once the server listens, so a file reads them in its own hooks and tests.
import { afterAll, beforeAll } from 'vitest';
import { createServer } from './server.mjs';

export function useStandInServer() {
  const running = { server: null, state: null, host: '', base: '' };
  beforeAll(async () => {
    const { server, state } = createServer({ web: '/nonexistent' });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    Object.assign(running, { server, state, host: `127.0.0.1:${server.address().port}` });
    running.base = `http://${running.host}`;
  });
  afterAll(() => {
    // A test may leave a stream or socket open; closing waits for none of them.
    running.server.closeAllConnections();
    return new Promise((resolve) => running.server.close(resolve));
  });
  return running;
}
