// The board analysis in the desktop window: holding the talk button with something drawn sends one analysis
// through the native command, with all ten keys in their order (absent values as null) and a picture cropped
// to the ink, whose description reaches the AI; drawing on for 20 s sends none, and the pause after it sends
// one idle analysis 3.5 s after the last stroke; an analysis later than the turn's wait has the realtime turn
// say the bridge sentence and then the observation over the same socket.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { NO_AUDIO_SINK, PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const ANALYZE = '/api/student/whiteboard/analyze';
const STREAM = '/api/student/ai/chat/stream';
const BRIDGE = '好，我们一起核对一下。';
const BOARD_REPLY = '我看到白板上的内容了，我们接着算。';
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

const app = useDesktopProgram('qz-desk-board-', { env: NO_AUDIO_SINK });

const logged = app.cloud.posts;
const analyses = async () => (await logged(ANALYZE)).map((r) => ({ ...JSON.parse(r.body), at: r.at }));

const { signIn, talkLabel, drawOnBoard: pointer, holdTalk, watchSounds, sounds } = app.page;
const { askOneQuestion } = app;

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
  await t.test(
    'a late analysis: the realtime turn says the bridge sentence, then the observation, on one socket',
    async () => {
      // The analysis answers after the turn's 2 s wait (the pupil's words point at the board).
      await app.cloud.state({ realtime: { errorFrame: null }, whiteboard: { delayMs: 2500 } });
      assert.equal(await eventually(async () => ((await talkLabel()) === '按住说话' ? true : null)), true);
      await watchSounds();
      const soundsBefore = await sounds();
      const connectionsBefore = (await app.cloud.realtimeConnections()).length;
      const analysesBefore = (await analyses()).length;
      const streamsBefore = (await logged(STREAM)).length;
      await pointer([
        [300, 380],
        [380, 420],
        [460, 400],
      ]);
      let conn = null;
      for (let attempt = 0; attempt < 3 && !conn; attempt++) {
        await holdTalk(1000);
        conn = await eventually(
          async () => {
            const c = (await app.cloud.realtimeConnections())[connectionsBefore];
            if (c?.closed) return c;
            return (await app.page.pageText()).includes('语音处理失败，请重新录制。') ? false : null;
          },
          { attempts: 200 },
        );
        // WebKit's recorder now and then closes an MP4 without audio; the page asks to record again.
        if (!conn) await new Promise((r) => setTimeout(r, 3500));
      }
      assert.ok(conn, 'no realtime connection was made and closed');
      assert.equal((await app.cloud.realtimeConnections()).length, connectionsBefore + 1, 'one socket for the turn');
      const [analysis, ...more] = (await analyses()).slice(analysesBefore);
      assert.deepEqual(more, [], 'one analysis');

      const inbound = conn.frames.filter((f) => f.dir === 'in');
      const creates = inbound.filter((f) => f.type === 'response.create');
      assert.deepEqual(
        creates.map((f) => JSON.stringify(f.frame)),
        [
          JSON.stringify({
            type: 'response.create',
            response: {
              modalities: ['text', 'audio'],
              voice: 'stand-in-kid',
              instructions: `Say exactly this sentence and nothing else: ${JSON.stringify(BRIDGE)}`,
              max_output_tokens: 24,
            },
          }),
          '{"type":"response.create","response":{"modalities":["text","audio"],"voice":"stand-in-kid"}}',
        ],
      );
      const items = inbound
        .filter((f) => f.type === 'conversation.item.create')
        .map((f) => f.frame.item.content[0].text);
      // History, the board context of a turn still without its description, then the late observation.
      assert.equal(items.length, 3, JSON.stringify(items));
      assert.ok(items[1].includes('本轮尚无可信白板摘要'), items[1]);
      assert.match(items[2], /^内部白板观察：\n白板观察：白板上有 \d+ 笔手写内容，已看过图片。/);

      // On the wire: the bridge asked for and answered in full, then the observation and its request.
      const index = (pick) => conn.frames.findIndex(pick);
      const bridgeAsked = index((f) => f === creates[0]);
      const bridgeDone = index((f) => f.dir === 'out' && f.type === 'response.done');
      const observation = index(
        (f) => f.dir === 'in' && f.type === 'conversation.item.create' && f.frame.item.content[0].text === items[2],
      );
      assert.ok(bridgeAsked < bridgeDone && bridgeDone < observation, `${bridgeAsked} ${bridgeDone} ${observation}`);
      assert.equal(
        index((f) => f === creates[1]),
        observation + 1,
      );
      assert.ok(
        conn.frames[observation].t >= analysis.at + 2500,
        'the observation went out before the analysis answered',
      );
      const said = conn.frames
        .filter((f) => f.dir === 'out' && f.type === 'response.text.done')
        .map((f) => f.frame.text);
      assert.deepEqual(said, [BRIDGE, BOARD_REPLY]);
      assert.equal(conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.done').length, 2);
      assert.deepEqual(conn.closed, { ...conn.closed, code: 1000, reason: 'done' });
      assert.equal((await logged(STREAM)).length, streamsBefore, 'the chain answered instead');

      // The pupil hears both answers, and the lesson keeps them as one.
      const pieces = conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.audio.delta').length;
      const played = await eventually(async () => {
        const s = await sounds();
        return s.started - soundsBefore.started === pieces && s.started === s.over ? s : null;
      });
      assert.ok(
        played,
        `the ${pieces} audio pieces of both answers did not all play: ${JSON.stringify(await sounds())}`,
      );
      const transcript = await eventually(async () => {
        const entries = (await app.page.storedSessions()).at(-1)?.checkpoint.transcript ?? [];
        return entries.at(-1)?.speaker === 'ai' && entries.at(-1).text.startsWith(BRIDGE) ? entries : null;
      });
      assert.ok(transcript, 'the answer did not reach the checkpoint');
      assert.equal(transcript.at(-1).text, `${BRIDGE}\n${BOARD_REPLY}`);
    },
  );
});
