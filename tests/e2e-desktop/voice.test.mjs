// Voice turns in the desktop window. Through the fallback chain: WebKit's mock microphone is recorded through the talk button (audio/mp4,
// the only format WebKitGTK records), the page converts it to a 16 kHz mono WAV that the native recognition
// command sends to the stand-in, the streamed answer comes through the native stream command and its event,
// every sentence is synthesised by the native command in the persona's voice and played, and a second press
// stops the speech. Through the realtime connection: the page itself opens the WebSocket to the cloud with the
// base address and token of the settings, sends the recording as 24 kHz PCM pieces and plays the answer's audio.
// Speech plays on GStreamer's fake sink: the machine has no sound card (NO_AUDIO_SINK of the fixture).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { eventually } from './harness.mjs';
import { NO_AUDIO_SINK, PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const ASR = '/api/student/asr/transcribe';
const STREAM = '/api/student/ai/chat/stream';
const TTS = '/api/student/tts/speak';
const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
const TEACHER_VOICE = '以温和、自然、亲切的成年女性老师语气表达';

// A program copy of its own: its data folder (the signed-in pupil) belongs to this test alone.
const app = useDesktopProgram('qz-desk-voice-', { env: NO_AUDIO_SINK });
const { signIn, storedSessions, talkLabel, pageText, holdTalk, tapTalk, watchSounds, sounds } = app.page;
const { askOneQuestion } = app;

const posted = async (path) => (await app.cloud.posts(path)).map((r) => JSON.parse(r.body));

function wavHeader(b64) {
  const bytes = Buffer.from(b64, 'base64');
  return {
    riff: bytes.toString('ascii', 0, 4),
    wave: bytes.toString('ascii', 8, 12),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataBytes: bytes.readUInt32LE(40),
    length: bytes.length,
  };
}

test('a held talk button in the window: a 16 kHz WAV, a streamed answer spoken per sentence, a press stops it', async (t) => {
  // This test is about the fallback chain: the realtime socket answers its turns with an error frame.
  await app.cloud.state({ realtime: { errorFrame: '实时服务繁忙' } });
  await app.launch();
  await signIn(PUPIL.account, PUPIL.password);
  assert.equal(await eventually(talkLabel, { attempts: 150 }), '按住说话');
  await watchSounds();

  await t.test('the recording reaches recognition as a 16 kHz mono WAV', async () => {
    await askOneQuestion();
    // The realtime turn recognises the recording beside its connection (the board is empty); the chain, which
    // that recognition is not handed to, recognises it again: the same WAV both times.
    const all = await eventually(
      async () => {
        const seen = await posted(ASR);
        return seen.length === 2 ? seen : null;
      },
      { attempts: 300 },
    );
    assert.ok(all, 'the recording was not recognised twice');
    const [asr, ...more] = all;
    assert.deepEqual(more, [asr]);
    assert.equal(asr.mime_type, 'audio/wav');
    assert.equal(asr.course_id, IN_CLASS);
    const wav = wavHeader(asr.audio_base64);
    assert.deepEqual(
      { riff: wav.riff, wave: wav.wave, channels: wav.channels, rate: wav.rate, bits: wav.bits },
      { riff: 'RIFF', wave: 'WAVE', channels: 1, rate: 16000, bits: 16 },
    );
    assert.equal(wav.dataBytes, wav.length - 44);
    assert.ok(wav.dataBytes > 16000 * 2 * 0.5, `only ${wav.dataBytes} bytes of samples for a one-second hold`);
  });

  await t.test(
    'the streamed answer follows the prompt rules and each sentence is spoken in the teacher voice',
    async () => {
      const streams = await eventually(async () => ((await posted(STREAM)).length ? posted(STREAM) : null), {
        attempts: 300,
      });
      assert.ok(streams, 'no streamed chat reached the stand-in');
      assert.deepEqual(streams, [
        {
          course_id: IN_CLASS,
          persona: '小澄',
          messages: [{ role: 'user', content: `这道题怎么做？\n\n${BOARD_EMPTY}` }],
        },
      ]);
      const spoken = await eventually(
        async () => {
          const tts = await posted(TTS);
          return tts.length === 2 ? tts : null;
        },
        { attempts: 300 },
      );
      assert.ok(spoken, 'the two sentences were not synthesised');
      assert.deepEqual(
        spoken.map((b) => b.text),
        ['我们先看看题目。', '你觉得第一步应该做什么？'],
      );
      for (const body of spoken) {
        assert.equal(body.persona, '小澄');
        assert.equal(body.voice, '');
        assert.ok(body.instruction.includes(TEACHER_VOICE));
      }
      const played = await eventually(
        async () => {
          const s = await sounds();
          return s.started === 2 && s.over === 2 ? s : null;
        },
        { attempts: 300 },
      );
      assert.ok(played, `the sentences did not play to their end: ${JSON.stringify(await sounds())}`);
      assert.equal(await eventually(async () => ((await talkLabel()) === '按住说话' ? '按住说话' : null)), '按住说话');
    },
  );

  await t.test('a tap while the answer is spoken stops it, and no turn follows', async () => {
    // Each sentence sounds for over a second, so the answer is still speaking when the tap lands.
    const sentences = ['一', '二', '三', '四', '五'].map((n) => `第${n}句话要说得长一些，好让按下去的时候它还在说。`);
    await app.cloud.state({ tutor: { chatReply: sentences.join('') } });
    await askOneQuestion();
    const speaking = await eventually(
      async () => {
        const s = await sounds();
        return (await talkLabel()) === '按住说话' && s.started > s.over ? s : null;
      },
      { attempts: 150 },
    );
    assert.ok(speaking, 'the answer was not heard after its text was final');
    const asked = (await posted(ASR)).length;
    await tapTalk(100);
    const silent = await eventually(async () => {
      const s = await sounds();
      return s.started === s.over ? s : null;
    });
    assert.ok(silent, 'the speech went on after the press');
    const synthesised = (await posted(TTS)).length;
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal((await posted(TTS)).length, synthesised);
    assert.ok(synthesised < 2 + sentences.length, `all ${synthesised} sentences were synthesised`);
    assert.deepEqual(await sounds(), silent);
    assert.equal((await posted(ASR)).length, asked);
  });
});

const realtimeLog = app.cloud.realtimeConnections;

test('a realtime turn in the window: the page opens the socket, sends PCM pieces, plays the answer and saves it', async (t) => {
  assert.ok(app.wd, 'the window of the first test did not come up');
  // No reset: it would forget the pupil's token, which the window keeps in its settings.
  await app.cloud.state({ realtime: { errorFrame: null, pauseMs: 100 } });
  const connectionsBefore = (await realtimeLog()).length;
  const requestsBefore = (await app.cloud.requests()).length;
  const streamsBefore = (await posted(STREAM)).length;
  assert.equal(await eventually(async () => ((await talkLabel()) === '按住说话' ? '按住说话' : null)), '按住说话');
  const soundsBefore = await sounds();

  await t.test('the turn goes over the socket from the app origin, with the recording as PCM', async () => {
    let conn = null;
    for (let attempt = 0; attempt < 3 && !conn; attempt++) {
      await holdTalk(1000);
      conn = await eventually(
        async () => {
          const c = (await realtimeLog())[connectionsBefore];
          return c?.closed ? c : null;
        },
        { attempts: 150 },
      );
      // WebKit's recorder now and then closes an MP4 without audio; the page asks to record again.
      if (!conn && (await pageText()).includes('语音处理失败，请重新录制。'))
        await new Promise((r) => setTimeout(r, 3500));
    }
    assert.ok(conn, 'no realtime connection was made and closed');
    assert.deepEqual(conn.query, { course_id: IN_CLASS, persona: '小澄' });
    const requests = (await app.cloud.requests()).slice(requestsBefore);
    assert.equal(requests.find((r) => r.upgrade).headers.origin, 'qz-app://localhost');
    const inbound = conn.frames.filter((f) => f.dir === 'in');
    const types = inbound.map((f) => f.type);
    // The lesson's earlier turns as history, then the board context; the recording in pieces; the commit.
    const items = inbound.filter((f) => f.type === 'conversation.item.create').map((f) => f.frame.item.content[0].text);
    assert.deepEqual(types.slice(0, 2), ['conversation.item.create', 'conversation.item.create']);
    assert.ok(items[0].startsWith('上一段课堂对话，仅供上下文，不要重复：\n学员：'), items[0]);
    assert.equal(items[1], BOARD_EMPTY);
    assert.ok(types.slice(2, -2).every((type) => type === 'input_audio_buffer.append'));
    assert.deepEqual(types.slice(-2), ['input_audio_buffer.commit', 'response.create']);
    assert.ok(conn.audioBytes > 24000 * 2 * 0.5, `only ${conn.audioBytes} bytes of PCM for a one-second hold`);
    assert.deepEqual(conn.closed, { ...conn.closed, code: 1000, reason: 'done' });
    assert.equal((await posted(STREAM)).length, streamsBefore);
  });

  await t.test("the answer's audio pieces all play, and the words and the answer reach the checkpoint", async () => {
    const conn = (await realtimeLog())[connectionsBefore];
    const pieces = conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.audio.delta').length;
    assert.ok(pieces > 0, 'the stand-in sent no audio');
    const played = await eventually(async () => {
      const s = await sounds();
      return s.started - soundsBefore.started === pieces && s.started === s.over ? s : null;
    });
    assert.ok(played, `the answer's ${pieces} audio pieces did not all play: ${JSON.stringify(await sounds())}`);
    const saved = await eventually(async () => {
      const sessions = await storedSessions();
      const session = sessions.at(-1);
      const transcript = session?.checkpoint.transcript ?? [];
      return transcript.some((e) => e.speaker === 'ai' && e.text === '我们先看看题目。你觉得第一步应该做什么？')
        ? transcript
        : null;
    });
    assert.ok(saved, 'the realtime answer did not reach the checkpoint');
    assert.deepEqual(saved.slice(-2), [
      { t: saved.at(-2).t, text: '这道题怎么做？', speaker: 'student' },
      { t: saved.at(-1).t, text: '我们先看看题目。你觉得第一步应该做什么？', speaker: 'ai' },
    ]);
  });
});

/** The last stored lesson's checkpoint once `ready` holds for it. */
async function checkpointWhen(ready) {
  return eventually(
    async () => {
      const checkpoint = (await storedSessions()).at(-1)?.checkpoint;
      return checkpoint && ready(checkpoint) ? checkpoint : null;
    },
    { attempts: 150 },
  );
}

const BRIDGE = '好，我们一起核对一下。';
const POINTING_WORDS = '你看看我写的这个对吗';
const CHAIN_REPLY = '我看到你写的了，我们一起检查第一步。';

test('a realtime connection lost right after the bridge sentence: the chain answers, the bridge is no answer', async () => {
  assert.ok(app.wd, 'the window of the first test did not come up');
  // The board's analysis is slower than the turn waits for it, so the connection says the bridge first; the
  // stand-in then drops the connection before the answer.
  await app.cloud.state({
    realtime: { closeAfterFixedSentence: true, pauseMs: 30 },
    tutor: { asrText: POINTING_WORDS, chatReply: CHAIN_REPLY },
    whiteboard: { delayMs: 8000 },
  });
  assert.equal(await eventually(async () => ((await talkLabel()) === '按住说话' ? '按住说话' : null)), '按住说话');
  const connectionsBefore = (await realtimeLog()).length;
  const streamsBefore = (await posted(STREAM)).length;
  const strokesBefore = (await storedSessions()).at(-1).checkpoint.strokes.length;
  await app.page.drawOnBoard([
    [300, 300],
    [380, 330],
    [460, 360],
  ]);
  const drawn = await checkpointWhen((cp) => cp.strokes.length > strokesBefore);
  assert.ok(drawn, 'the stroke did not reach the board');
  const askedAt = Date.now();
  await askOneQuestion();

  const conn = await eventually(
    async () => {
      const c = (await realtimeLog()).slice(connectionsBefore).find((x) => x.at >= askedAt);
      return c?.closed ? c : null;
    },
    { attempts: 150 },
  );
  assert.ok(conn, 'no realtime connection was made and closed');
  const asked = conn.frames.filter((f) => f.dir === 'in' && f.type === 'response.create');
  assert.equal(asked.length, 1, 'the page asked the connection for more than the bridge');
  const boardContext = conn.frames.filter((f) => f.dir === 'in' && f.type === 'conversation.item.create').at(-1);
  assert.ok(
    asked[0].frame.response.instructions,
    `no bridge sentence was asked for; the board context sent: ${boardContext?.frame.item.content[0].text}`,
  );
  assert.match(asked[0].frame.response.instructions, /好，我们一起核对一下。/);
  assert.equal(conn.closed.code, 1011);

  const streams = await eventually(
    async () => {
      const all = await posted(STREAM);
      return all.length > streamsBefore ? all.slice(streamsBefore) : null;
    },
    { attempts: 150 },
  );
  assert.ok(streams, 'the chain did not answer after the connection was lost');
  assert.equal(streams.length, 1);
  assert.ok(streams[0].messages.at(-1).content.startsWith(POINTING_WORDS), streams[0].messages.at(-1).content);

  const saved = await checkpointWhen((cp) => cp.transcript.some((e) => e.speaker === 'ai' && e.text === CHAIN_REPLY));
  assert.ok(saved, "the chain's answer did not reach the checkpoint");
  assert.deepEqual(
    saved.transcript.filter((e) => e.text.includes(BRIDGE)),
    [],
    'the bridge sentence was written as an answer',
  );
  assert.deepEqual(
    saved.aiItems.filter((i) => i.content.includes(BRIDGE)),
    [],
    'the bridge sentence is in the dialogue',
  );
  assert.deepEqual(saved.aiItems.slice(-2), [
    { role: 'user', content: POINTING_WORDS, t: saved.aiItems.at(-2).t },
    { role: 'assistant', content: CHAIN_REPLY, t: saved.aiItems.at(-1).t },
  ]);
});

test('"结束" during a realtime answer: the lesson files and the submitted record keep nothing of it', async () => {
  assert.ok(app.wd, 'the window of the first test did not come up');
  // A slow answer: a text piece every 3 s, so the lesson ends while it streams.
  await app.cloud.state({ realtime: { pauseMs: 3000 }, tutor: {}, whiteboard: {} });
  assert.equal(await eventually(async () => ((await talkLabel()) === '按住说话' ? '按住说话' : null)), '按住说话');
  // What the lesson holds before the turn: the earlier turns' words and answers, all final.
  const settled = await checkpointWhen((cp) => cp.aiItems.length > 0);
  assert.ok(settled, 'the earlier turns did not reach the checkpoint');
  const before = settled.aiItems;
  const transcriptBefore = settled.transcript;
  const connectionsBefore = (await realtimeLog()).length;
  const startedAt = Date.now();
  await askOneQuestion();
  const streaming = await eventually(
    async () => {
      const c = (await realtimeLog())[connectionsBefore];
      return c?.frames.some((f) => f.dir === 'out' && f.type === 'response.text.delta') ? c : null;
    },
    { attempts: 150 },
  );
  assert.ok(streaming, 'the realtime answer did not start to stream');

  await app.page.clickElement(await app.page.findButton('结束'));
  await app.page.clickElement(await app.page.findButton('确认'));

  const courseDir = path.join(app.dataDir, 'courses', IN_CLASS);
  const dialogFile = path.join(courseDir, 'ai_dialog.json');
  const written = await eventually(
    async () => (fs.existsSync(dialogFile) && fs.statSync(dialogFile).mtimeMs >= startedAt ? true : null),
    { attempts: 200 },
  );
  assert.ok(written, 'the lesson files were not written');
  const dialog = JSON.parse(fs.readFileSync(dialogFile, 'utf8'));
  assert.deepEqual(dialog.items, before);
  const transcription = JSON.parse(fs.readFileSync(path.join(courseDir, 'transcription.json'), 'utf8'));
  assert.equal(transcription.items.length, transcriptBefore.length);

  const record = await eventually(
    async () => {
      const records = await posted('/api/student/records');
      return records.length ? records.at(-1) : null;
    },
    { attempts: 200 },
  );
  assert.ok(record, 'the record was not submitted');
  assert.deepEqual(record.ai_transcript.items, before);
  assert.equal(record.summary_report.ai_turns, before.filter((i) => i.role === 'assistant').length);
  // The end stopped the answer while it streamed: the connection never finished it.
  const conn = (await realtimeLog())[connectionsBefore];
  assert.ok(conn.closed, 'the connection was not closed by the end');
  assert.equal(conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.done').length, 0);
});
