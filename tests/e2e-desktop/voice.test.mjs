// A voice turn in the desktop window: WebKit's mock microphone is recorded through the talk button (audio/mp4,
// the only format WebKitGTK records), the page converts it to a 16 kHz mono WAV that the native recognition
// command sends to the stand-in, the streamed answer comes through the native stream command and its event,
// every sentence is synthesised by the native command in the persona's voice and played, and a second press
// stops the speech.
//
// The machine has no sound card. GStreamer's automatic audio sink then probes PulseAudio, JACK, OSS and OpenAL
// one after another and falls back to its own clock-synchronised fake sink; here every real sink is ranked out,
// so the fallback is taken at once, on any machine, and playback ends (and pauses) on time without a device.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually } from './harness.mjs';
import { ELEMENT } from './page.mjs';
import { PUPIL, useDesktopProgram } from './fixture.mjs';

const IN_CLASS = 'course-1001';
const ASR = '/api/student/asr/transcribe';
const STREAM = '/api/student/ai/chat/stream';
const TTS = '/api/student/tts/speak';
const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
const TEACHER_VOICE = '以温和、自然、亲切的成年女性老师语气表达';
const NO_AUDIO_SINK = {
  GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,jackaudiosink:NONE,oss4sink:NONE,openalsink:NONE,osssink:NONE,alsasink:NONE',
};

// A program copy of its own: its data folder (the signed-in pupil) belongs to this test alone.
const app = useDesktopProgram('qz-desk-voice-', { env: NO_AUDIO_SINK });
const { find, signIn } = app.page;
const { invoke } = app;

async function posted(path) {
  const log = await app.cloud.requests();
  return log.filter((r) => r.method === 'POST' && r.path === path).map((r) => JSON.parse(r.body));
}

const talkLabel = () =>
  app.wd.execute(`return document.querySelector('[data-testid="talk-label"]')?.textContent ?? null`);
const pageText = () => app.wd.execute('return document.body.textContent');

/** Holds the talk button with the (real, trusted) WebDriver mouse for `ms`, then lets go. */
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

/**
 * Asks one question by holding the button for a second. WebKit's recorder now and then closes an MP4 without a
 * single audio frame; the page then asks the pupil to record again, and so does this helper.
 */
async function askOneQuestion() {
  for (let attempt = 0; attempt < 3; attempt++) {
    const asked = (await posted(ASR)).length;
    await holdTalk(1000);
    const outcome = await eventually(async () => {
      if ((await posted(ASR)).length > asked) return 'sent';
      if ((await pageText()).includes('语音处理失败，请重新录制。')) return 'record again';
      return null;
    });
    if (outcome === 'sent') return;
    assert.equal(outcome, 'record again', 'the recording neither reached recognition nor was refused');
    await new Promise((r) => setTimeout(r, 3500));
  }
  assert.fail('three recordings in a row came out empty');
}

/** Counts every Web Audio sound the page starts and every one that has ended or was stopped. */
const watchSounds = () =>
  app.wd.execute(`if (window.__qzSounds) return;
    const sounds = (window.__qzSounds = { started: 0, over: 0 });
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      if (this.context instanceof OfflineAudioContext) return start.apply(this, args);
      sounds.started += 1;
      let over = false;
      const end = () => { if (!over) sounds.over += 1; over = true; };
      this.addEventListener('ended', end);
      const stop = this.stop.bind(this);
      this.stop = (...stopArgs) => { end(); stop(...stopArgs); };
      return start.apply(this, args);
    };`);
const sounds = () => app.wd.execute('return window.__qzSounds');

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

test('a held talk button in the window: one 16 kHz WAV, a streamed answer spoken per sentence, a press stops it', async (t) => {
  await app.launch();
  await signIn(PUPIL.account, PUPIL.password);
  assert.equal(await eventually(talkLabel, { attempts: 150 }), '按住说话');

  // The AI commands are another part of the program; without them there is nothing to answer a turn.
  const probe = await invoke('speak_tts', { text: ' ', voice: '', instruction: '', persona: '', courseId: '' });
  if (probe.error === '该功能尚未提供') {
    t.skip('the native AI commands are not in this build yet');
    return;
  }
  await watchSounds();

  await t.test('the recording reaches recognition once as a 16 kHz mono WAV', async () => {
    await askOneQuestion();
    const [asr, ...more] = await posted(ASR);
    assert.deepEqual(more, []);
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
      const streams = await eventually(async () => ((await posted(STREAM)).length ? posted(STREAM) : null));
      assert.ok(streams, 'no streamed chat reached the stand-in');
      assert.deepEqual(streams, [
        {
          course_id: IN_CLASS,
          persona: '小澄',
          messages: [{ role: 'user', content: `这道题怎么做？\n\n${BOARD_EMPTY}` }],
        },
      ]);
      const spoken = await eventually(async () => {
        const tts = await posted(TTS);
        return tts.length === 2 ? tts : null;
      });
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
      const played = await eventually(async () => {
        const s = await sounds();
        return s.started === 2 && s.over === 2 ? s : null;
      });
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
    await holdTalk(100);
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
