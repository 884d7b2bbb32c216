// The one set-up of every desktop end-to-end file. Call `useDesktopProgram` once at the top level of the file:
//
//   import { useDesktopProgram, PUPIL } from './fixture.mjs';
//   const app = useDesktopProgram('qz-desk-mine-');          // { launch: true } also starts the program in before()
//
//   test('the pupil reaches the lesson', async () => {
//     const wd = await app.launch();                         // the program on its own data folder, page mounted
//     await app.page.signIn(PUPIL.account, PUPIL.password);  // the page helpers of page.mjs, on app.wd
//     assert.ok(await app.page.lessonShown());
//     const log = await app.cloud.requests();                // the stand-in's control: reset, requests, state, fault
//   });
//
// before(): the stand-in cloud (started unless one already listens on QZ_TEST_CLOUD_PORT) and reset, and a copy of
// the program in a folder of its own (`app.home`, `app.exe`, `app.dataDir`: config.json and the courses beside the
// copy belong to this file alone). after(): the driver in `app.wd` quit, the cloud reset and stopped, the folder
// removed. `app.launch()` may be called again after `app.wd.quit()`: the same home keeps the web-view profile, so
// that is a restart. A file that starts other drivers itself quits them itself.
import { before, after } from 'node:test';
import fs from 'node:fs';
import { cloudBase, ownProgramCopy, startCloud } from './harness.mjs';
import { launchIn, pageOf, PUPIL } from './page.mjs';

export { PUPIL };

// The stand-in cloud's control routes.
export const cloudControl = {
  base: cloudBase,
  reset: () => fetch(`${cloudBase}/__control/reset`, { method: 'POST' }),
  // Every request the stand-in has seen since the last reset: { method, path, body, at }.
  requests: async () => (await fetch(`${cloudBase}/__control/requests`)).json(),
  // Without `data` its state; with it, switches merged into the state.
  state: async (data) =>
    data === undefined
      ? (await fetch(`${cloudBase}/__control/state`)).json()
      : fetch(`${cloudBase}/__control/state`, { method: 'POST', body: JSON.stringify(data) }),
  // A delay or failure for the next request that matches: { path, method?, delayMs?, status?, body?, drop? }.
  fault: (rule) => fetch(`${cloudBase}/__control/fault`, { method: 'POST', body: JSON.stringify(rule) }),
};

export function useDesktopProgram(prefix, { launch = false, env = {} } = {}) {
  let cloud;
  const app = {
    home: undefined,
    exe: undefined,
    dataDir: undefined,
    // The running program's driver; `launch` sets it, after() quits it. A test that ends the program itself
    // sets it to null.
    wd: null,
    cloud: cloudControl,
    page: pageOf(() => app.wd),
    // Starts the program on this file's copy and home and waits for the page to mount. `env` adds variables
    // to those given to useDesktopProgram.
    async launch(more = {}) {
      app.wd = await launchIn({ home: app.home, exe: app.exe, env: { ...env, ...more } });
      return app.wd;
    },
    // Calls a command through the page bridge and answers { value } or { error }.
    invoke: (cmd, args = {}) =>
      app.wd.executeAsync(
        `const [cmd, args, done] = arguments;
         window.__qzBridge.invoke(cmd, args).then((value) => done({ value }), (error) => done({ error }));`,
        [cmd, args],
      ),
  };

  before(async () => {
    cloud = await startCloud();
    await cloudControl.reset();
    ({ home: app.home, exe: app.exe, dataDir: app.dataDir } = ownProgramCopy(prefix));
    if (launch) await app.launch();
  });

  after(async () => {
    await app.wd?.quit();
    app.wd = null;
    await cloudControl.reset().catch(() => undefined);
    await cloud?.stop();
    if (app.home) fs.rmSync(app.home, { recursive: true, force: true });
  });

  return app;
}
