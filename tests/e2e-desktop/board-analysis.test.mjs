// The board analysis in the desktop window: holding the talk button with something drawn sends one analysis
// through the native command, with all ten keys in their order (absent values as null) and a picture cropped
// to the ink, whose description reaches the AI; drawing on for 20 s sends none, and the pause after it sends
// one idle analysis 3.5 s after the last stroke.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { ELEMENT } from './page.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const ANALYZE = '/api/student/whiteboard/analyze';
const ASR = '/api/student/asr/transcribe';
const STREAM = '/api/student/ai/chat/stream';
const TEN_KEYS = [
  'course_id',
  'fingerprint',
  'stroke_count',
  'asset_count',
  'recent_strokes',
  'image_data_url',
  'page_key',
  'page',
  'file_name',
  'user_text',
];
// Speech plays on GStreamer's fake sink: the machine has no sound card (see voice.test.mjs).
const NO_AUDIO_SINK = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE',
};

const app = useDesktopProgram('qz-desk-board-', { env: NO_AUDIO_SINK });

async function logged(path) {
  const log = await app.cloud.requests();
  return log.filter((r) => r.method === 'POST' && r.path === path);
}
const analyses = async () => (await logged(ANALYZE)).map((r) => ({ ...JSON.parse(r.body), at: r.at }));

const { find, signIn } = app.page;
const talkLabel = () =>
  app.wd.execute(`return document.querySelector('[data-testid="talk-label"]')?.textContent ?? null`);
const pageText = () => app.wd.execute('return document.body.textContent');

/** A real pointer drag with the primary button through the given board points. */
async function pointer(points) {
  const box = await app.wd.execute(
    `const box = document.querySelector('[data-testid="whiteboard-canvas"]').getBoundingClientRect();
     return { left: box.left, top: box.top };`,
  );
  const at = ([x, y]) => ({
    type: 'pointerMove',
    duration: 0,
    origin: 'viewport',
    x: Math.round(box.left + x),
    y: Math.round(box.top + y),
  });
  const steps = [at(points[0]), { type: 'pointerDown', button: 0 }];
  for (const p of points.slice(1)) steps.push({ ...at(p), duration: 40 });
  steps.push({ type: 'pointerUp', button: 0 });
  await app.wd.session('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }],
  });
  await app.wd.session('DELETE', '/actions');
}

async function holdTalk(ms) {
  const button = await find('[data-testid="talk-button"]');
  await app.wd.session(
    'POST',
    '/actions',
    {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: { [ELEMENT]: button }, x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pause', duration: ms },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    },
    ms + 10_000,
  );
  await app.wd.session('DELETE', '/actions');
}

/** One question; WebKit's recorder now and then closes an empty MP4, and the page then asks to record again. */
async function askOneQuestion() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const asked = (await logged(ASR)).length;
    await holdTalk(1000);
    const outcome = await eventually(async () => {
      if ((await logged(ASR)).length > asked) return 'sent';
      if ((await pageText()).includes('语音处理失败，请重新录制。')) return 'record again';
      return null;
    });
    if (outcome === 'sent') return;
    assert.equal(outcome, 'record again', 'the recording neither reached recognition nor was refused');
    await new Promise((r) => setTimeout(r, 1000));
  }
  assert.fail('three recordings in a row came out empty');
}

function pngSize(dataUrl) {
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('the board analysis in the window', async (t) => {
  // The description is read where the chain's chat carries it: the realtime socket fails these turns at once.
  await app.cloud.state({ realtime: { errorFrame: '实时服务繁忙' } });
  await app.launch();
  await signIn(PUPIL.account, PUPIL.password);
  assert.equal(await eventually(talkLabel, { attempts: 150 }), '按住说话');

  await t.test(
    'a question with ink on the board sends one analysis with the ten keys and a cropped picture',
    async () => {
      await pointer([
        [400, 250],
        [480, 290],
        [560, 270],
      ]);
      await askOneQuestion();
      assert.equal(await eventually(async () => (await talkLabel()) === '按住说话', { attempts: 200 }), true);

      const raw = await logged(ANALYZE);
      assert.equal(raw.length, 1, 'one analysis');
      const sent = JSON.parse(raw[0].body);
      assert.deepEqual(Object.keys(sent), TEN_KEYS);
      assert.equal(sent.course_id, IN_CLASS);
      assert.match(sent.fingerprint, /^whiteboard:blank:1:\d+:$/);
      assert.deepEqual(
        [sent.stroke_count, sent.asset_count, sent.page_key, sent.page, sent.file_name, sent.user_text],
        [1, 0, 'whiteboard:blank', null, null, null],
      );
      assert.equal(sent.recent_strokes.length, 1);
      assert.deepEqual(Object.keys(sent.recent_strokes[0]), [
        'tool',
        'point_count',
        'min_x',
        'min_y',
        'max_x',
        'max_y',
      ]);
      assert.ok(sent.image_data_url.startsWith('data:image/png;base64,'), sent.image_data_url.slice(0, 40));
      // The minimum crop around the ink, enlarged 3.2 times.
      assert.deepEqual(pngSize(sent.image_data_url), { width: Math.round(520 * 3.2), height: Math.round(322.4 * 3.2) });

      const [stream] = (await logged(STREAM)).map((r) => JSON.parse(r.body));
      assert.ok(
        stream.messages.at(-1).content.includes('白板上有 1 笔手写内容，已看过图片。'),
        stream.messages.at(-1).content,
      );
    },
  );

  await t.test('drawing on for 20 s sends no analysis; the pause after it sends one idle analysis', async () => {
    const before = (await analyses()).length;
    // The strokes come from the page itself, one a second, so the pauses stay short on a busy machine.
    await app.wd.execute(`window.__qzDrawing = (async () => {
      const canvas = document.querySelector('[data-testid="whiteboard-canvas"]');
      const box = canvas.getBoundingClientRect();
      const send = (type, x, y) => canvas.dispatchEvent(new PointerEvent(type, {
        bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
        button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1,
        clientX: box.left + x, clientY: box.top + y }));
      const end = performance.now() + 20000;
      let n = 0;
      let last = 0;
      while (performance.now() < end) {
        const x = 120 + (n % 8) * 40, y = 120 + (n % 5) * 30;
        send('pointerdown', x, y);
        for (let i = 1; i <= 8; i++) send('pointermove', x + i * 4, y + i * 2);
        send('pointerup', x + 32, y + 16);
        n += 1;
        last = Date.now();
        await new Promise((r) => setTimeout(r, 1000));
      }
      window.__qzDrawn = { strokes: n, at: last };
    })();`);
    const drawn = await eventually(() => app.wd.execute('return window.__qzDrawn ?? null'), { attempts: 300 });
    assert.ok(drawn, 'the drawing did not finish');
    assert.ok(drawn.strokes >= 15, `only ${drawn.strokes} strokes in 20 s`);
    assert.equal((await analyses()).length, before, 'an analysis started while the pupil was still drawing');

    const idle = await eventually(async () => {
      const all = await analyses();
      return all.length > before ? all.slice(before) : null;
    });
    assert.ok(idle, 'no idle analysis after the pause');
    assert.equal(idle.length, 1);
    assert.equal(idle[0].stroke_count, 1 + drawn.strokes);
    // The page's clock and the stand-in's are the same machine's.
    assert.ok(idle[0].at - drawn.at >= 3450, `idle analysis ${idle[0].at - drawn.at} ms after the last stroke`);
  });
});
