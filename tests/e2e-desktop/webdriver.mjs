// A small W3C WebDriver client on fetch for driving the desktop program through WebKitWebDriver.
// Every call has a time limit: a session that cannot start (automation not allowed) or a navigation
// that the program refuses would otherwise wait for ever.
import { execFileSync, spawn } from 'node:child_process';
import net from 'node:net';

const DEFAULT_LIMIT_MS = 20_000;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${JSON.stringify(body?.value ?? body).slice(0, 500)}`);
    this.status = status;
    this.body = body;
  }
}

export class WebDriver {
  constructor(port, proc) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.sessionId = null;
  }

  // Starts WebKitWebDriver on a free loopback port and waits until it answers.
  static async launch({ env = process.env, limitMs = 10_000 } = {}) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    proc.output = '';
    proc.stdout.on('data', (d) => (proc.output += d));
    proc.stderr.on('data', (d) => (proc.output += d));
    const driver = new WebDriver(port, proc);
    const deadline = Date.now() + limitMs;
    for (;;) {
      try {
        await driver.request('GET', '/status', undefined, 1000);
        return driver;
      } catch (err) {
        if (Date.now() > deadline || proc.exitCode !== null) {
          driver.kill();
          throw new Error(`WebKitWebDriver did not start: ${err.message}\n${proc.output}`);
        }
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  async request(method, path, body, limitMs = DEFAULT_LIMIT_MS) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(limitMs),
    });
    const text = await res.text();
    const json = text ? JSON.parse(text) : {};
    if (!res.ok) throw new WebDriverError(res.status, json);
    return json.value;
  }

  session(method, path, body, limitMs) {
    if (!this.sessionId) throw new Error('no WebDriver session');
    return this.request(method, `/session/${this.sessionId}${path}`, body, limitMs);
  }

  async newSession(binary, args = [], limitMs = 30_000) {
    const value = await this.request(
      'POST',
      '/session',
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      limitMs,
    );
    this.sessionId = value.sessionId;
    return value.capabilities;
  }

  url() {
    return this.session('GET', '/url');
  }

  navigate(url, limitMs) {
    return this.session('POST', '/url', { url }, limitMs);
  }

  windowRect() {
    return this.session('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.session('POST', '/window/rect', rect);
  }

  // Runs `script` (a function body) in the page and returns what it returns.
  execute(script, args = [], limitMs) {
    return this.session('POST', '/execute/sync', { script, args }, limitMs);
  }

  // Runs `script` in the page; it finishes by calling its last argument with the result.
  executeAsync(script, args = [], limitMs) {
    return this.session('POST', '/execute/async', { script, args }, limitMs);
  }

  async screenshotPng() {
    return Buffer.from(await this.session('GET', '/screenshot'), 'base64');
  }

  // Closes the window the way a user would (the program then ends on its own and keeps what it wrote),
  // then ends the session and the driver.
  async quit() {
    if (this.sessionId) {
      try {
        await this.session('DELETE', '/window', undefined, 5000);
        for (let i = 0; i < 100 && this.programPids().length > 0; i++) await new Promise((r) => setTimeout(r, 50));
      } catch {
        // the window may already be gone
      }
      try {
        await this.session('DELETE', '', undefined, 5000);
      } catch {
        // the session ends with its window
      }
    }
    this.sessionId = null;
    this.kill();
  }

  // Processes the driver started (the program under test).
  programPids() {
    try {
      return execFileSync('pgrep', ['-P', String(this.proc.pid)], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
    } catch {
      return [];
    }
  }

  kill() {
    if (this.proc && this.proc.exitCode === null) {
      try {
        process.kill(-this.proc.pid, 'SIGTERM');
      } catch {
        // already ended
      }
    }
  }
}
