// A window started without its media plugin folder: WebKit's recorder starts and never delivers a byte. The
// overlay must not claim "录制中" for the whole lesson: once the recorder has delivered nothing for a while, the
// overlay and a notice say that the lesson is not being recorded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const app = useDesktopProgram('qz-desk-lesson-video-silent-');
const { lessonShown, cameraStatus, pageText } = app.page;

test('a window without its media plugin folder shows that the lesson is not being recorded', async () => {
  fs.rmSync(path.join(path.dirname(app.exe), 'gst-plugins'), { recursive: true, force: true });
  await app.launch();
  await app.page.signIn(PUPIL.account, PUPIL.password);
  assert.ok(await lessonShown());

  const notice = '没有录到画面和声音，本节课目前未在录像。';
  const seen = await eventually(
    async () => {
      const [status, text] = await Promise.all([cameraStatus(), pageText()]);
      return status === '未在录像' && text.includes(notice) ? status : null;
    },
    { attempts: 300 },
  );
  assert.equal(seen, '未在录像', `the overlay reads ${await cameraStatus()}`);
  // It stays so while nothing is recorded.
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(await cameraStatus(), '未在录像');
});
