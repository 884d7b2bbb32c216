// Measures the desktop program against the same front end in Chromium's app mode and prints the figures.
// Run through bench/run.sh (which builds the program and provides the X display); no figure is asserted.
//
//   node bench/bench.mjs --exe build-bench/learner-desk --web build-bench/web --cloud-port 18787 [--runs 7]
//                        [--idle-ms 10000] [--only desk|chromium]
//
// --cloud-port is the address the program was built with: the stand-in cloud is started there, so the pupil
// can sign in and the classroom page can be measured at rest too.
//
// Both browsers are driven over WebDriver (WebKitWebDriver and chromedriver), so the start figures carry
// the same driver overhead on each side: from the new-session request to the page's mounted mark.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { copyProgram, ownProgramCopy, pageMounted, startDesktop } from '../tests/e2e-desktop/harness.mjs';
import { PUPIL, pageOf } from '../tests/e2e-desktop/page.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function parseArgs(argv) {
  const opts = { runs: 7, calls: 1000, events: 1000, idleMs: 10000 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    if (argv[i] === '--exe') opts.exe = path.resolve(next());
    else if (argv[i] === '--web') opts.web = path.resolve(next());
    else if (argv[i] === '--runs') opts.runs = Number(next());
    else if (argv[i] === '--chromium') opts.chromium = next();
    else if (argv[i] === '--only')
      opts.only = next(); // one of KINDS
    else if (argv[i] === '--cloud-port') opts.cloudPort = Number(next());
    else if (argv[i] === '--idle-ms') opts.idleMs = Number(next());
  }
  if (!opts.exe || !opts.web || !opts.cloudPort) {
    throw new Error('usage: bench.mjs --exe <learner-desk> --web <web build> --cloud-port <port built in> [--runs N]');
  }
  opts.chromium ??= '/usr/bin/chromium';
  return opts;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.now();
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export async function waitFor(what, probe, timeoutMs = 20000) {
  const end = now() + timeoutMs;
  for (;;) {
    try {
      if (await probe()) return;
    } catch {
      // not up yet
    }
    if (now() > end) throw new Error(`${what} did not come up within ${timeoutMs} ms`);
    await sleep(50);
  }
}

export function startProcess(cmd, args, env = process.env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let errors = '';
  child.stderr.on('data', (d) => {
    errors = (errors + d).slice(-4000);
  });
  child.lastErrors = () => errors;
  return child;
}

export function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    try {
      process.kill(-child.pid, 'SIGTERM'); // the driver and everything it started
    } catch {
      resolve();
    }
    setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }, 3000).unref();
  });
}

// ---- WebDriver ------------------------------------------------------------------------------------

export async function wd(base, method, route, body, timeoutMs = 30000) {
  const res = await fetch(base + route, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value ?? json).slice(0, 400)}`);
  return json.value;
}

export async function startDriver(cmd, args, env) {
  const port = await freePort();
  const driver = startProcess(cmd, [...args, `--port=${port}`], env);
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    `${path.basename(cmd)}`,
    async () => (await wd(base, 'GET', '/status', undefined, 1000)).ready !== false,
  );
  return { driver, base };
}

const MOUNTED = "var r = document.getElementById('root'); return !!r && r.getAttribute('data-qz-mounted') === 'true';";

async function pollMounted(base, sid, timeoutMs = 30000) {
  const end = now() + timeoutMs;
  for (;;) {
    try {
      if (await wd(base, 'POST', `/session/${sid}/execute/sync`, { script: MOUNTED, args: [] }, 5000)) return;
    } catch {
      // the document may be between loads
    }
    if (now() > end) throw new Error('the page never showed its mounted mark');
    await sleep(2);
  }
}

// ---- processes and memory -------------------------------------------------------------------------

function descendants(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const queue = [...(children.get(rootPid) ?? [])];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

function commandName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// PSS and the private (unshared) part of one process, in kB. PSS also counts a share of libraries mapped
// by unrelated processes, so it drops when other browsers run beside the benchmark; the private part does not.
function memoryKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// Browser processes outside the measured tree: they share library pages with it and so lower its PSS.
const BROWSER_NAMES = new Set(['chromium', 'chrome', 'WebKitWebProces', 'WebKitNetworkPr', 'learner-desk']);
function foreignBrowsers(ours) {
  const mine = new Set(ours);
  return fs
    .readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e) && !mine.has(Number(e)) && BROWSER_NAMES.has(commandName(Number(e)))).length;
}

// Proportional set size of everything the driver started (the browser's whole process tree), in MiB.
export function treePssMiB(driverPid) {
  const pids = descendants(driverPid);
  const byName = {};
  let total = 0;
  let unshared = 0;
  for (const pid of pids) {
    const kb = memoryKb(pid);
    total += kb.pss;
    unshared += kb.uss;
    const name = commandName(pid);
    byName[name] = (byName[name] ?? 0) + kb.pss;
  }
  return { mib: total / 1024, ussMib: unshared / 1024, processes: pids.length, byName, foreign: foreignBrowsers(pids) };
}

// CPU time (user + system, in clock ticks) spent so far by each process of the driver's tree.
function treeTicks(driverPid) {
  const ticks = new Map();
  for (const pid of descendants(driverPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks.set(pid, { name: commandName(pid), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

// CPU of the whole process tree (UI, web and network processes; Chromium's browser, renderer, GPU and utility
// processes) while nobody touches the page, as a percentage of one core. A process started meanwhile
// counts from zero; one that ended meanwhile is left out.
async function idleCpu(driverPid, ms) {
  const before = treeTicks(driverPid);
  const t0 = now();
  await sleep(ms);
  const after = treeTicks(driverPid);
  const seconds = (now() - t0) / 1000;
  let total = 0;
  const byName = {};
  for (const [pid, { name, ticks }] of after) {
    const spent = ticks - (before.get(pid)?.ticks ?? 0);
    total += spent;
    byName[name] = (byName[name] ?? 0) + spent;
  }
  const pct = (t) => (100 * t) / TICKS_PER_SECOND / seconds;
  return { pct: pct(total), byName: Object.fromEntries(Object.entries(byName).map(([k, v]) => [k, pct(v)])) };
}

// ---- one cold start -------------------------------------------------------------------------------

const SETTLE_MS = 1000; // memory is read this long after the mark, once start-up work has quietened

export async function coldStart(kind, opts, cloudUrl) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `qz-bench-${kind}-`));
  let started;
  let binary = opts.chromium;
  try {
    if (kind !== 'chromium') {
      // A copy of the program of its own: its data folder (config.json with the signed-in pupil) lies beside it,
      // so every run starts signed out, like the first one.
      binary = copyProgram(opts.exe, path.join(scratch, 'app'));
      // A fresh per-user data folder each run: the web view's profile is created from nothing.
      const env = {
        ...process.env,
        XDG_DATA_HOME: path.join(scratch, 'data'),
        XDG_CONFIG_HOME: path.join(scratch, 'config'),
        XDG_CACHE_HOME: path.join(scratch, 'cache'),
        HOME: scratch,
      };
      started = await startDriver('WebKitWebDriver', [], env);
    } else {
      started = await startDriver('chromedriver', [], process.env);
    }
    const { driver, base } = started;
    const capabilities =
      kind !== 'chromium'
        ? { 'webkitgtk:browserOptions': { binary, args: [] } }
        : {
            browserName: 'chrome',
            'goog:chromeOptions': {
              binary,
              args: [
                `--app=${cloudUrl}/`,
                `--user-data-dir=${path.join(scratch, 'profile')}`,
                '--no-first-run',
                '--no-default-browser-check',
                '--no-sandbox',
                '--window-size=1280,800',
              ],
            },
          };
    const t0 = now();
    const sid = (await wd(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, 60000)).sessionId;
    await pollMounted(base, sid);
    const startMs = now() - t0;
    await sleep(SETTLE_MS);
    const memory = treePssMiB(driver.pid);
    return { startMs, memory, base, sid, driver, scratch };
  } catch (e) {
    if (started) {
      e.message += `\n${started.driver.lastErrors()}`;
      await stopProcess(started.driver);
    }
    fs.rmSync(scratch, { recursive: true, force: true });
    throw e;
  }
}

export async function endRun(run) {
  try {
    await wd(run.base, 'DELETE', `/session/${run.sid}`, undefined, 10000);
  } catch {
    // the process is stopped below anyway
  }
  await stopProcess(run.driver);
  fs.rmSync(run.scratch, { recursive: true, force: true });
}

// ---- bridge figures (desktop only) ----------------------------------------------------------------

export async function execAsync(run, body, args = [], timeoutMs = 120000) {
  await wd(run.base, 'POST', `/session/${run.sid}/timeouts`, { script: timeoutMs });
  const script = `var args = Array.prototype.slice.call(arguments, 0, -1), done = arguments[arguments.length - 1];
    (async function () { ${body} })().then(done, function (e) { done({ error: String(e && e.message || e) }); });`;
  const value = await wd(run.base, 'POST', `/session/${run.sid}/execute/async`, { script, args }, timeoutMs);
  if (value && typeof value === 'object' && 'error' in value) throw new Error(value.error);
  return value;
}

// ---- the pupil at rest on the Login page and on the classroom page --------------------------------

export async function waitForPage(run, what, script, timeoutMs = 30000) {
  const end = now() + timeoutMs;
  for (;;) {
    try {
      if (await wd(run.base, 'POST', `/session/${run.sid}/execute/sync`, { script, args: [] }, 5000)) return;
    } catch {
      // between loads
    }
    if (now() > end) throw new Error(`${what} did not appear`);
    await sleep(100);
  }
}

// The page steps of the desktop end-to-end tests (tests/e2e-desktop/page.mjs) on a session of either driver.
function pageIn(run) {
  const driver = {
    execute: (script, args = []) => wd(run.base, 'POST', `/session/${run.sid}/execute/sync`, { script, args }),
    session: (method, route, body) => wd(run.base, method, `/session/${run.sid}${route}`, body),
  };
  return pageOf(() => driver);
}

// Signs the demo pupil in through the Login page as a person would and waits for the in-class lesson's page: the
// same steps as the desktop end-to-end tests.
export async function signIn(run) {
  const page = pageIn(run);
  await page.signIn(PUPIL.account, PUPIL.password);
  await page.waitForHash('#/classroom');
  if (!(await page.lessonShown())) throw new Error('the classroom page did not appear');
}

// Whether the lesson's camera overlay records (the window's mock camera; the benchmark's Chromium has no camera).
async function cameraRecording(run) {
  const page = pageIn(run);
  for (let i = 0; i < 100; i++) {
    const status = await page.cameraStatus().catch(() => null);
    if (status === '录制中') return true;
    await sleep(100);
  }
  return false;
}

// "本节不录像" from the overlay's menu, then past the save it asks for.
async function videoOffForLesson(run) {
  const page = pageIn(run);
  await page.chooseFromCameraMenu('本节不录像');
  if (!(await page.cameraOverlayGone())) throw new Error('the camera overlay stayed after "本节不录像"');
}

// The desktop program with the demo pupil in the in-class lesson, started as the desktop end-to-end tests start
// it: a copy of `exe` with a data folder of its own and fresh per-user folders (so it starts signed out, with
// nothing cached) under WebKitWebDriver. `env` adds variables. Answers a run for the WebDriver calls above, with
// `output()` (the driver's and the program's messages) and `close()`.
export async function openDeskLesson(exe, { prefix, env = {} }) {
  const { home, exe: copy } = ownProgramCopy(prefix, exe);
  let driver;
  try {
    driver = await startDesktop({ home, exe: copy, env: { HOME: home, ...env } });
    if (!(await pageMounted(driver))) throw new Error('the page never showed its mounted mark');
    const run = { base: driver.base, sid: driver.sessionId };
    await signIn(run);
    return {
      ...run,
      // The driver's process (the program's tree is below it) and the copy's data folder.
      driverPid: driver.proc.pid,
      dataDir: path.join(home, 'app', 'data'),
      output: () => driver.proc.output,
      close: async () => {
        await driver.quit();
        fs.rmSync(home, { recursive: true, force: true });
      },
    };
  } catch (e) {
    const output = driver?.proc.output ?? '';
    await driver?.quit();
    fs.rmSync(home, { recursive: true, force: true });
    throw new Error(`${e.message}\n${output}`, { cause: e });
  }
}

// A Playwright page of the browser web app at `cloudUrl` with the demo pupil signed in and the in-class lesson on
// screen: the same steps as the browser end-to-end tests' `openLesson`.
export async function openBrowserLesson(page, cloudUrl) {
  await page.goto(cloudUrl + '/');
  await page.waitForURL(/#\/login$/);
  await page.getByPlaceholder('手机号').fill(PUPIL.account);
  await page.getByPlaceholder('请输入密码').fill(PUPIL.password);
  await page.getByRole('button', { name: '进入课堂' }).click();
  await page.waitForURL(/#\/classroom$/);
  await page.getByTestId('classroom-lesson').waitFor();
}

// The stand-in cloud on `port`, serving the front end in `web`, once it answers.
export async function startStandIn(port, web) {
  const cloud = startProcess(process.execPath, [
    path.join(repoRoot, 'tools/stand-in-cloud/server.mjs'),
    '--port',
    String(port),
    '--web',
    web,
  ]);
  try {
    await waitFor(
      'stand-in cloud',
      async () => (await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(1000) })).ok,
    );
  } catch (e) {
    await stopProcess(cloud);
    throw e;
  }
  return cloud;
}

const REST_MS = 2000; // let fonts, images and the first frames settle before the idle window opens
// The Login page is measured at rest: after the start's own settling (its scripts' first collections) and the
// logo's float, which without compositing takes two 4 s rounds and then rests.
const LOGIN_REST_MS = 10_000;

// Mean time of one inline command's round trip (page → native → page), over `calls` sequential calls, for
// each of `batches` batches. The page's clock is coarse (1 ms in WebKit), so only whole batches are timed.
const ROUND_TRIP = `
  var bridge = window.__qzBridge, calls = args[0], batches = args[1], means = [];
  for (var w = 0; w < 100; w++) await bridge.invoke('app_data_dir', {}); // warm both sides' code paths
  for (var b = 0; b < batches; b++) {
    var t = performance.now();
    for (var i = 0; i < calls; i++) await bridge.invoke('app_data_dir', {});
    means.push((performance.now() - t) / calls);
  }
  return means;`;

// Time from asking the shell for `count` events to the last one arriving; fails if any arrives out of order.
const EVENT_BURST = `
  var bridge = window.__qzBridge, count = args[0], name = 'qz-bench-event';
  var seen = 0, wrong = 0, finish;
  var finished = new Promise(function (r) { finish = r; });
  var cb = bridge.transformCallback(function (e) {
    if (!e.payload || e.payload.seq !== seen) wrong++;
    seen++;
    if (seen === count) finish(performance.now());
  });
  var id = await bridge.invoke('event|listen', { event: name, target: { kind: 'Any' }, handler: cb });
  var t = performance.now();
  await bridge.invoke('test|emit_events', { event: name, count: count });
  var end = await finished;
  await bridge.invoke('event|unlisten', { event: name, eventId: id });
  if (wrong) throw new Error(wrong + ' events out of order');
  return end - t;`;

// The program as built (it decides about GPU compositing itself: no WebKit switch in its environment), and
// the reference browser.
const KINDS = ['desk', 'chromium'];

// ---- main -----------------------------------------------------------------------------------------

function fmt(x, digits = 1) {
  return Number.isFinite(x) ? x.toFixed(digits) : 'n/a';
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (!process.env.DISPLAY) throw new Error('no X display: run through bench/run.sh (xvfb-run)');

  const cloudPort = opts.cloudPort;
  const cloud = await startStandIn(cloudPort, opts.web);
  const cloudUrl = `http://127.0.0.1:${cloudPort}`;
  const results = {};
  for (const kind of KINDS)
    results[kind] = {
      start: [],
      pss: [],
      uss: [],
      rt: [],
      rtBest: [],
      ev: [],
      idleLogin: [],
      idleClass: [],
      recordingClass: [],
    };
  let breakdown = {};
  const idleBreakdown = {};
  const failures = {};
  let disturbed = 0;
  try {
    for (let i = 0; i < opts.runs; i++) {
      for (const kind of KINDS) {
        if (opts.only && opts.only !== kind) continue;
        let run;
        for (let attempt = 1; !run; attempt++) {
          try {
            run = await coldStart(kind, opts, cloudUrl);
          } catch (e) {
            failures[kind] = (failures[kind] ?? 0) + 1;
            process.stderr.write(`run ${i + 1} ${kind}: start failed (${e.message.split('\n')[0]})\n`);
            if (attempt >= 3) throw e;
          }
        }
        try {
          results[kind].start.push(run.startMs);
          results[kind].pss.push(run.memory.mib);
          results[kind].uss.push(run.memory.ussMib);
          if (run.memory.foreign) disturbed++;
          breakdown[kind] = run.memory;
          // The program starts signed out: the figures below are taken on the Login page, its logo floating.
          await waitForPage(run, 'the Login page', "return location.hash === '#/login';");
          // The Login page at rest first, as the pupil finds it; the round trip's thousands of calls come after, so
          // that their aftermath (the collection of their garbage) is not counted as the page's idling.
          let login = null;
          try {
            await sleep(LOGIN_REST_MS);
            login = await idleCpu(run.driver.pid, opts.idleMs);
            results[kind].idleLogin.push(login.pct);
          } catch (e) {
            console.error(`run ${i + 1} ${kind}: Login idle CPU not measured (${e.message.split('\n')[0]})`);
          }
          if (kind !== 'chromium') {
            // A batch that crawls past the script limit (GPU compositing on a software GL did that) leaves that
            // run without a round-trip figure instead of ending the whole benchmark.
            try {
              const batches = await execAsync(run, ROUND_TRIP, [opts.calls, 5]);
              results[kind].rt.push(median(batches));
              results[kind].rtBest.push(Math.min(...batches));
            } catch (e) {
              console.error(`run ${i + 1} ${kind}: round trip not measured (${e.message.split('\n')[0]})`);
            }
            try {
              results[kind].ev.push(await execAsync(run, EVENT_BURST, [opts.events]));
            } catch (e) {
              if (i === 0) console.error(`events: ${e.message}`);
            }
          }
          try {
            await signIn(run);
            // A lesson that records plays its camera preview and runs its recorder: that is measured on its own,
            // and the page at rest with video switched off for the lesson, as a pupil may.
            let recording = null;
            if (await cameraRecording(run)) {
              await sleep(REST_MS);
              recording = await idleCpu(run.driver.pid, opts.idleMs);
              results[kind].recordingClass.push(recording.pct);
              await videoOffForLesson(run);
            }
            await sleep(REST_MS);
            const classroom = await idleCpu(run.driver.pid, opts.idleMs);
            results[kind].idleClass.push(classroom.pct);
            idleBreakdown[kind] = { login: login?.byName ?? {}, classroom: classroom.byName };
            if (recording) idleBreakdown[kind]['recording classroom'] = recording.byName;
          } catch (e) {
            console.error(`run ${i + 1} ${kind}: idle CPU not measured (${e.message.split('\n')[0]})`);
          }
        } finally {
          await endRun(run);
        }
        process.stderr.write(
          `run ${i + 1}/${opts.runs} ${kind}: start ${fmt(run.startMs)} ms, PSS ${fmt(run.memory.mib)} MiB\n`,
        );
      }
    }
  } finally {
    await stopProcess(cloud);
  }

  const exeBytes = fs.statSync(opts.exe).size;
  const strippedPath = path.join(os.tmpdir(), `qz-bench-stripped-${process.pid}`);
  execFileSync('strip', ['-o', strippedPath, opts.exe]);
  const strippedBytes = fs.statSync(strippedPath).size;
  fs.rmSync(strippedPath);

  const m = (xs) => (xs.length ? median(xs) : NaN);
  const c = results.chromium;
  const label = { desk: 'learner-desk', chromium: 'Chromium --app' };
  console.log(
    `\nbenchmarks: medians of ${opts.runs} runs; ${os.cpus().length} CPUs; Xvfb; load average ${os.loadavg()[0].toFixed(1)}`,
  );
  console.log(
    `  targets: idle CPU < 2 % of one core; round trip <= 500 µs; start and PSS below Chromium's (ratio < 1)`,
  );
  for (const kind of KINDS) {
    const r = results[kind];
    if (!r.start.length) continue;
    console.log(`  ${label[kind]}`);
    console.log(
      `    cold start to mounted mark        ${fmt(m(r.start), 0)} ms` +
        (kind !== 'chromium' ? `   ratio to Chromium ${fmt(m(r.start) / m(c.start), 2)}` : ''),
    );
    console.log(
      `    process-tree PSS after mount      ${fmt(m(r.pss))} MiB` +
        (kind !== 'chromium' ? `   ratio to Chromium ${fmt(m(r.pss) / m(c.pss), 2)}` : ''),
    );
    console.log(
      `      of which private (USS)          ${fmt(m(r.uss))} MiB` +
        (kind !== 'chromium' ? `   ratio to Chromium ${fmt(m(r.uss) / m(c.uss), 2)}` : ''),
    );
    const idleSeconds = fmt(opts.idleMs / 1000, 0);
    console.log(
      `    idle CPU, Login page, ${idleSeconds} s        ${fmt(m(r.idleLogin))} % of one core (process tree, at rest:` +
        ` from ${LOGIN_REST_MS / 1000} s after it shows)`,
    );
    console.log(
      `    idle CPU, classroom page, ${idleSeconds} s    ${fmt(m(r.idleClass))} % of one core (process tree` +
        (r.recordingClass.length ? ', video switched off for the lesson)' : ')'),
    );
    if (r.recordingClass.length) {
      console.log(
        `    CPU, classroom recording, ${idleSeconds} s    ${fmt(m(r.recordingClass))} % of one core (camera preview` +
          ' and recorder, the page otherwise at rest)',
      );
    }
    if (kind === 'chromium') continue;
    console.log(
      `    bridge round trip, Login page     ${fmt(m(r.rt) * 1000, 0)} µs per call, mean of ${opts.calls} sequential` +
        ` calls (best batch ${fmt(Math.min(...r.rtBest) * 1000, 0)} µs)`,
    );
    console.log(
      `    ${opts.events} events delivered in order   ${fmt(m(r.ev))} ms (${fmt((m(r.ev) * 1000) / opts.events, 1)} µs per event)`,
    );
  }
  if (disturbed) {
    console.log(
      `  WARNING: other browser processes ran beside ${disturbed} memory reading(s); shared pages lower` +
        ' those PSS figures: run again on a quiet machine',
    );
  }
  for (const [kind, n] of Object.entries(failures))
    console.log(`  ${label[kind]}: ${n} start(s) failed and were retried`);
  console.log(
    `  executable size                     ${fmt(exeBytes / 1048576, 2)} MiB (${fmt(strippedBytes / 1048576, 2)} MiB stripped)`,
  );
  for (const kind of KINDS) {
    const b = breakdown[kind];
    if (!b) continue;
    const parts = Object.entries(b.byName)
      .sort((x, y) => y[1] - x[1])
      .map(([name, kb]) => `${name} ${fmt(kb / 1024)}`)
      .join(', ');
    console.log(`  last ${kind} tree (${b.processes} processes, MiB): ${parts}`);
  }
  for (const [kind, pages] of Object.entries(idleBreakdown)) {
    for (const [page, byName] of Object.entries(pages)) {
      const parts = Object.entries(byName)
        .sort((x, y) => y[1] - x[1])
        .map(([name, pct]) => `${name} ${fmt(pct)}`)
        .join(', ');
      console.log(`  last ${kind} idle CPU on the ${page} page (% of one core): ${parts}`);
    }
  }
  console.log(`  raw: ${JSON.stringify(results, (k, v) => (typeof v === 'number' ? Number(v.toFixed(3)) : v))}`);
}

// Other benchmarks (save-cost.mjs, ink-cost.mjs) import the harness above; only a run of this file itself
// measures.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  });
}

// Runs inside the page (serialised with toString, by Playwright or through WebDriver), so it uses nothing of
// this module.
/* global indexedDB */
/** Replaces the strokes of the lesson's saved session with `count` generated ones on the blank page. */
export async function plantStrokes({ courseId, count, points }) {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const palette = ['#2D2622', '#F57C00', '#EF5350', '#FFB74D', '#26A69A', '#2563EB', '#7C3AED', '#EC4899'];
  const strokes = [];
  for (let i = 0; i < count; i++) {
    // Short scribbles over a 1000 × 600 area, like handwriting: each point a few pixels on from the last.
    let x = 40 + random() * 920;
    let y = 40 + random() * 520;
    let heading = random() * Math.PI * 2;
    const t0 = 60_000 + i * 400;
    const list = [];
    for (let p = 0; p < points; p++) {
      list.push({ x: Math.round(x * 10) / 10, y: Math.round(y * 10) / 10, t: t0 + p * 12 });
      heading += (random() - 0.5) * 0.9;
      x += Math.cos(heading) * 4;
      y += Math.sin(heading) * 4;
    }
    strokes.push({
      tool: 'pen',
      color: palette[i % palette.length],
      width: 3,
      points: list,
      started_at: t0,
      ended_at: list[list.length - 1].t,
      page_key: 'whiteboard:blank',
    });
  }
  return await new Promise((resolve, reject) => {
    const open = indexedDB.open('qz-student-pwa-classroom', 2);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const db = open.result;
      const tx = db.transaction('sessions', 'readwrite');
      const store = tx.objectStore('sessions');
      const all = store.getAll();
      let planted = null;
      all.onsuccess = () => {
        const mine = all.result
          .filter((s) => s.courseId === courseId)
          .sort((a, b) => String(b.updatedAt).localeCompare(String(a.updatedAt)));
        if (!mine.length) return;
        const session = mine[0];
        session.checkpoint.strokes = strokes;
        store.put(session);
        planted = { id: session.id, strokes: strokes.length };
      };
      tx.oncomplete = () => {
        db.close();
        if (planted) resolve(planted);
        else reject(new Error(`no saved session of ${courseId}`));
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}
