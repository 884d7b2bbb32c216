// The voice turn in Chromium against the stand-in cloud, with Chromium's fake microphone: holding the talk
// button records, the page converts the recording to a 16 kHz WAV for recognition, the streamed answer follows
// the prompt rules and is spoken sentence by sentence in the persona's voice, a press stops it, and a missing
// stream endpoint or a stalled cloud still ends in an answer or within the turn's caps.
import {
  expect,
  holdTalk,
  posted,
  sounds,
  storedSession,
  test as base,
  watchSounds,
  type CloudControl,
} from './fixtures';

const IN_CLASS = 'course-1001';
const ASR = '/api/student/asr/transcribe';
const STREAM = '/api/student/ai/chat/stream';
const CHAT = '/api/student/ai/chat';
const TTS = '/api/student/tts/speak';
const DEFAULT_REPLY = ['我们先看看题目。', '你觉得第一步应该做什么？'];
const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
const VOICE = {
  小穗: '用儿童感更强的语气说话',
  小澄: '以温和、自然、亲切的成年女性老师语气表达',
};

async function tutor(cloud: CloudControl, switches: Record<string, unknown>) {
  await cloud.setState({ tutor: switches });
}

// Here the lesson is open once the talk button is idle too.
const test = base.extend({
  openLesson: async ({ openLesson }, use) => {
    await use(async (page) => {
      await openLesson(page);
      await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
    });
  },
});

test.beforeEach(async ({ cloud }) => {
  // These turns are about the fallback chain: the realtime socket answers them with an error frame at once
  // (realtime.spec.ts has its own turns). A refused socket would do too, but Chromium reports a failed handshake
  // only after a random delay of its own, which would blur the chain's timings.
  await cloud.setState({ realtime: { errorFrame: '实时服务繁忙' } });
});

/** The fields of a WAV file's header, from its Base64 text. */
function wavHeader(b64: string) {
  const bytes = Buffer.from(b64, 'base64');
  return {
    riff: bytes.toString('ascii', 0, 4),
    wave: bytes.toString('ascii', 8, 12),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataBytes: bytes.readUInt32LE(40),
    length: bytes.length,
  };
}

test('a held talk button sends a 16 kHz WAV, streams an answer by the prompt rules and speaks it per sentence', async ({
  page,
  cloud,
  openLesson,
}) => {
  await watchSounds(page);
  await openLesson(page);
  await holdTalk(page, 1000);

  // The answer's text is not on screen in a lesson that is not English: the talk button's label and the
  // notice follow the turn, and the answer lands in the lesson's saved dialogue and transcript.
  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toBeVisible();
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 15_000 });

  // The realtime turn recognises the recording beside its connection (the board is empty), and the chain,
  // which that recognition is not handed to, recognises it again: the same WAV both times.
  const [asr, ...moreAsr] = await posted(cloud, ASR);
  expect(moreAsr).toEqual([asr]);
  expect(asr).toMatchObject({ mime_type: 'audio/wav', course_id: IN_CLASS });
  const wav = wavHeader(asr.audio_base64 as string);
  expect(wav).toMatchObject({ riff: 'RIFF', wave: 'WAVE', format: 1, channels: 1, rate: 16000, bits: 16 });
  expect(wav.dataBytes).toBe(wav.length - 44);
  // About the second the button was held, at 2 bytes a sample.
  expect(wav.dataBytes).toBeGreaterThan(16000 * 2 * 0.6);

  const [stream, ...moreStreams] = await posted(cloud, STREAM);
  expect(moreStreams).toEqual([]);
  // The course's persona; the recognised words with the board piece of an empty board.
  expect(stream).toEqual({
    course_id: IN_CLASS,
    persona: '小澄',
    messages: [{ role: 'user', content: `这道题怎么做？\n\n${BOARD_EMPTY}` }],
  });

  await expect.poll(async () => (await posted(cloud, TTS)).map((b) => b.text)).toEqual(DEFAULT_REPLY);
  for (const tts of await posted(cloud, TTS)) {
    expect(tts).toMatchObject({ persona: '小澄', course_id: IN_CLASS });
    expect(tts.instruction).toContain(VOICE.小澄);
  }
  await expect.poll(async () => (await sounds(page)).started).toBe(2);
  await expect.poll(async () => (await sounds(page)).over).toBe(2);

  await expect
    .poll(async () => (await storedSession(page)).checkpoint.transcript.map((e) => [e.speaker, e.text]))
    .toEqual([
      ['student', '这道题怎么做？'],
      ['ai', DEFAULT_REPLY.join('')],
    ]);
  const saved = (await storedSession(page)).checkpoint;
  expect(saved.aiItems.map((i) => [i.role, i.content])).toEqual([
    ['user', '这道题怎么做？'],
    ['assistant', DEFAULT_REPLY.join('')],
  ]);
  expect(saved.hints.map((h) => h.type)).toEqual(['speaking', 'ai_question']);
});

test('a tap while the answer is spoken stops it at once, and no turn follows', async ({ page, cloud, openLesson }) => {
  // Each sentence sounds for over a second, so the answer is still speaking when the tap lands.
  const sentences = ['一', '二', '三', '四', '五', '六'].map(
    (n) => `第${n}句话要说得长一些，好让按下去的时候它还在说。`,
  );
  await tutor(cloud, { chatReply: sentences.join('') });
  await watchSounds(page);
  await openLesson(page);
  await holdTalk(page, 1000);

  // The answer's text is final (the button takes presses again) while its first sentences still sound.
  await expect.poll(async () => (await posted(cloud, STREAM)).length, { timeout: 15_000 }).toBe(1);
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 15_000 });
  // A sentence sounds now: on a busy machine the next one may still be on its way when one ends.
  await expect
    .poll(async () => {
      const now = await sounds(page);
      return now.started - now.over;
    })
    .toBeGreaterThanOrEqual(1);
  await holdTalk(page, 100);
  // Every sound started so far has stopped, and the rest of the answer is never synthesised or played.
  await expect.poll(async () => (await sounds(page)).over === (await sounds(page)).started).toBe(true);
  const synthesised = (await posted(cloud, TTS)).length;
  const played = (await sounds(page)).started;
  await page.waitForTimeout(3000);
  expect((await posted(cloud, TTS)).length).toBe(synthesised);
  expect(synthesised).toBeLessThan(sentences.length);
  expect((await sounds(page)).started).toBe(played);
  // The two recognitions of the one turn (beside the failed connection, then the chain's); the tap adds none.
  expect(await posted(cloud, ASR)).toHaveLength(2);
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
});

test('switching the persona changes the voice of the next answer and the pressed portrait', async ({
  page,
  cloud,
  openLesson,
}) => {
  await openLesson(page);
  const switcher = page.getByRole('group', { name: '选择 AI 角色' });
  await expect(switcher.getByRole('button', { name: '小澄老师' })).toHaveAttribute('aria-pressed', 'true');
  await switcher.getByRole('button', { name: '小穗同学' }).click();
  await expect(switcher.getByRole('button', { name: '小穗同学' })).toHaveAttribute('aria-pressed', 'true');
  await expect(switcher.getByRole('button', { name: '小澄老师' })).toHaveAttribute('aria-pressed', 'false');

  await holdTalk(page, 800);
  await expect.poll(async () => (await posted(cloud, TTS)).length, { timeout: 15_000 }).toBe(2);
  expect((await posted(cloud, STREAM))[0].persona).toBe('小穗');
  for (const tts of await posted(cloud, TTS)) {
    expect(tts.persona).toBe('小穗');
    expect(tts.instruction).toContain(VOICE.小穗);
  }
});

test('without the stream endpoint a plain chat answers, even one slower than the no-activity limit', async ({
  page,
  cloud,
  openLesson,
}) => {
  await tutor(cloud, { streamUnavailable: true, chatReply: '慢一点也没关系。我们一起想。' });
  // The plain chat reports nothing while it works: 14 s is past the 12 s silence that ends a stream.
  await cloud.fault({ path: CHAT, method: 'POST', delayMs: 14_000 });
  await openLesson(page);
  await holdTalk(page, 800);

  // The turn has begun once the realtime attempt has given way; the button is free again when it ends.
  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toBeVisible();
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 25_000 });
  await expect(page.getByText('AI 连接暂时中断，请继续提问')).toHaveCount(0);
  expect(await posted(cloud, CHAT)).toHaveLength(1);
  // A whole answer at once is spoken as one piece, after what the queue already held (here nothing).
  await expect
    .poll(async () => (await posted(cloud, TTS)).map((b) => b.text))
    .toEqual(['慢一点也没关系。我们一起想。']);
  await expect
    .poll(async () => (await storedSession(page)).checkpoint.aiItems.map((i) => i.content))
    .toEqual(['这道题怎么做？', '慢一点也没关系。我们一起想。']);
});

test('a stalled cloud shows both slow notices and ends the turn after 12 s without activity', async ({
  page,
  cloud,
  openLesson,
}) => {
  await cloud.fault({ path: STREAM, method: 'POST', delayMs: 90_000 });
  await openLesson(page);
  await holdTalk(page, 800);
  const notice = page.locator('[aria-live="polite"]');

  // The chat starts once the failed realtime attempt has given way: its 4 s count from then.
  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toBeVisible();
  await expect(notice).toHaveText('AI 正在组织回答，稍等一下。', { timeout: 6000 });
  await expect(notice).toHaveText('AI 响应有点慢，正在继续等待。', { timeout: 6000 });
  await expect(notice).toHaveText('AI 连接暂时中断，请继续提问', { timeout: 8000 });
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
  expect(await posted(cloud, TTS)).toEqual([]);
});
