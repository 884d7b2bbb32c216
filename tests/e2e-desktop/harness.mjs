// Starts what a desktop end-to-end test needs: the stand-in cloud on loopback (QZ_TEST_CLOUD_PORT, else
// 18787: the address the test build was made with) and the desktop program under WebKitWebDriver, with a
// web-view profile of its own so runs do not share browser storage.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebDriver } from './webdriver.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const exePath = process.env.QZ_DESKTOP_EXE ?? path.join(repoRoot, 'build-test/learner-desk');
export const resultsDir = path.join(repoRoot, 'build-test/results');
export const cloudPort = Number(process.env.QZ_TEST_CLOUD_PORT || 18787);
export const cloudBase = `http://127.0.0.1:${cloudPort}`;

async function cloudAnswers() {
  try {
    const res = await fetch(`${cloudBase}/__control/requests`, { signal: AbortSignal.timeout(1000) });
    return res.ok;
  } catch {
    return false;
  }
}

// The stand-in cloud, unless one already listens on the port.
export async function startCloud() {
  if (await cloudAnswers()) return { stop() {} };
  const proc = spawn(
    process.execPath,
    [
      path.join(repoRoot, 'tools/stand-in-cloud/server.mjs'),
      '--port',
      String(cloudPort),
      '--web',
      path.join(path.dirname(exePath), 'web'),
    ],
    { stdio: 'ignore' },
  );
  for (let i = 0; i < 100 && !(await cloudAnswers()); i++) await new Promise((r) => setTimeout(r, 100));
  if (!(await cloudAnswers())) {
    proc.kill();
    throw new Error('the stand-in cloud did not start');
  }
  // Stopping waits for the process to end: the next test file checks whether a cloud still answers on the port,
  // and must not take one that is on its way out.
  return {
    stop: () =>
      new Promise((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
        proc.once('exit', () => resolve());
        proc.kill();
      }),
  };
}

// The folder beside the executable with the GStreamer elements the program brings for its web view (made by
// builds against GStreamer before 1.24 only).
const MEDIA_PLUGINS = 'gst-plugins';

// Copies the program at `from` into the folder `dir` (made when missing) with what travels beside it, and
// answers the copy's path.
export function copyProgram(from, dir) {
  const exe = path.join(dir, path.basename(from));
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(from, exe);
  fs.chmodSync(exe, 0o755);
  const plugins = path.join(path.dirname(from), MEDIA_PLUGINS);
  if (fs.existsSync(plugins)) fs.cpSync(plugins, path.join(dir, MEDIA_PLUGINS), { recursive: true });
  return exe;
}

// A folder of its own for one test file, holding a copy of the program under app/: the "data" folder
// beside the copy (config.json, courses) then belongs to that test alone. `from` copies another build.
export function ownProgramCopy(prefix, from = exePath) {
  if (!fs.existsSync(from)) throw new Error(`no desktop program at ${from}`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const exe = copyProgram(from, path.join(home, 'app'));
  return { home, exe, dataDir: path.join(home, 'app', 'data') };
}

// Starts the program under WebKitWebDriver. `home` (kept) holds the per-user folders, so a second start
// with the same home finds the same web-view profile; without it a temporary one is removed on quit.
// `exe` runs another copy of the program (its data folder lies beside it); `env` adds variables.
export async function startDesktop({ home, exe = exePath, env: extra = {} } = {}) {
  if (!fs.existsSync(exe)) throw new Error(`no desktop program at ${exe}`);
  const ownHome = !home;
  const dir = home ?? fs.mkdtempSync(path.join(os.tmpdir(), 'qz-desk-e2e-'));
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_STATE_HOME: path.join(dir, 'state'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    ...extra,
  };
  const driver = await WebDriver.launch({ env });
  try {
    await driver.newSession(exe);
  } catch (err) {
    driver.kill();
    throw new Error(`${err.message}\n${driver.proc.output}`);
  }
  const quit = driver.quit.bind(driver);
  driver.quit = async () => {
    await quit();
    if (ownHome) fs.rmSync(dir, { recursive: true, force: true });
  };
  driver.profileHome = dir;
  return driver;
}

// Whether the entry script started and marked the root (polled, bounded).
export function pageMounted(driver) {
  return eventually(() =>
    driver.execute("return document.getElementById('root')?.getAttribute('data-qz-mounted') === 'true'"),
  );
}

// Polls `check` (an async function returning a truthy value when done) a bounded number of times.
export async function eventually(check, { attempts = 100, everyMs = 100 } = {}) {
  let last;
  for (let i = 0; i < attempts; i++) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, everyMs));
  }
  return last;
}

// The X11 windows of the display whose name is exactly `title`, with their geometry.
export function x11WindowsTitled(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', timeout: 10_000 });
  const found = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (m && m[1] === title)
      found.push({ width: Number(m[2]), height: Number(m[3]), x: Number(m[4]), y: Number(m[5]) });
  }
  return found;
}

export function rootWindowSize() {
  const info = execFileSync('xwininfo', ['-root'], { encoding: 'utf8', timeout: 10_000 });
  return { width: Number(info.match(/Width: (\d+)/)[1]), height: Number(info.match(/Height: (\d+)/)[1]) };
}
