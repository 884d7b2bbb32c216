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
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { cloudBase, eventually, ownProgramCopy, startCloud } from './harness.mjs';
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
  // The POSTs on `path` since the last reset, as logged.
  posts: async (path) => (await cloudControl.requests()).filter((r) => r.method === 'POST' && r.path === path),
  // The realtime socket's record: per connection its query, PCM byte count, frames both ways and close.
  realtimeConnections: async () => (await cloudControl.state()).realtimeLog.connections,
};

// The machine has no sound card. GStreamer's automatic audio sink then probes PulseAudio, JACK, OSS and OpenAL
// one after another and falls back to its own clock-synchronised fake sink; with every real sink ranked out the
// fallback is taken at once, on any machine, and playback ends (and pauses) on time without a device. For
// `useDesktopProgram`'s `env`.
export const NO_AUDIO_SINK = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE',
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
    /**
     * Asks one question by holding the talk button for a second of recording, until the recording reaches
     * recognition. WebKit's recorder now and then closes an MP4 without a single audio frame; the page then asks
     * the pupil to record again, and so does this.
     */
    async askOneQuestion() {
      const recognitions = async () => (await cloudControl.posts('/api/student/asr/transcribe')).length;
      for (let attempt = 0; attempt < 3; attempt++) {
        const asked = await recognitions();
        await app.page.holdTalk(1000);
        // Converting the recording and the turn that leads to recognition take long on a busy machine; either
        // outcome ends the wait as soon as it shows.
        const outcome = await eventually(
          async () => {
            if ((await recognitions()) > asked) return 'sent';
            if ((await app.page.pageText()).includes('语音处理失败，请重新录制。')) return 'record again';
            return null;
          },
          { attempts: 600 },
        );
        if (outcome === 'sent') return;
        assert.equal(outcome, 'record again', 'the recording neither reached recognition nor was refused');
        await new Promise((r) => setTimeout(r, 3500));
      }
      assert.fail('three recordings in a row came out empty');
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
