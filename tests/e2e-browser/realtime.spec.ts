// The realtime voice turn in Chromium against the stand-in's socket, with Chromium's fake microphone: the page
// opens the socket on its own "/api" with the session's token, sends the board context, the recording as
// 24 kHz PCM pieces and a commit, shows the answer while it streams, plays the answer's PCM audio as it
// arrives, and saves the pupil's words and the answer; an error frame still ends in a spoken answer; a board
// analysis later than the turn's wait has the AI say the bridge sentence, then the observation, on one socket;
// a connection lost right after the bridge sentence is answered by the chain; "结束" while an answer streams
// leaves nothing of it in the submitted lesson.
import {
  drawStroke,
  expect,
  holdTalk,
  keepTalkRecordings,
  lastTalkRecordingSeconds,
  posted,
  realtimeConnections as connections,
  sounds,
  storedSession,
  test as base,
  watchSounds,
  type CloudControl,
} from './fixtures';

const IN_CLASS = 'course-1001';
const STREAM = '/api/student/ai/chat/stream';
const TTS = '/api/student/tts/speak';
const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
const REPLY = '我们先看看题目。你觉得第一步应该做什么？';
const BRIDGE = '好，我们一起核对一下。';
const BOARD_REPLY = '我看到白板上的内容了，我们接着算。';
const ANALYZE = '/api/student/whiteboard/analyze';

const realtime = (cloud: CloudControl, switches: Record<string, unknown>) => cloud.setState({ realtime: switches });

async function analyzed(cloud: CloudControl) {
  return (await cloud.requests()).filter((r) => r.method === 'POST' && r.path === ANALYZE);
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

test('one realtime turn: context, PCM pieces and a commit go out; the answer streams, plays and is saved', async ({
  page,
  cloud,
  openLesson,
}) => {
  // Slow pieces, so the turn can be watched while it streams.
  await realtime(cloud, { pauseMs: 150 });
  await watchSounds(page);
  await keepTalkRecordings(page);
  await openLesson(page);
  await holdTalk(page, 1000);

  // While the answer streams its audio plays and the button says so.
  await expect(page.getByTestId('talk-label')).toHaveText(/正在播放语音|正在准备语音/, { timeout: 10_000 });
  await expect.poll(async () => (await sounds(page)).started).toBeGreaterThan(0);
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 15_000 });

  const [conn, ...more] = await connections(cloud);
  expect(more).toEqual([]);
  expect(conn.query).toEqual({ course_id: IN_CLASS, persona: '小澄' });
  const inbound = conn.frames.filter((f) => f.dir === 'in');
  const types = inbound.map((f) => f.type);
  // No history yet: the board context item, the recording in pieces, the commit, one request for an answer.
  expect(types[0]).toBe('conversation.item.create');
  expect(inbound[0].frame).toEqual({
    type: 'conversation.item.create',
    item: { type: 'message', role: 'user', content: [{ type: 'input_text', text: BOARD_EMPTY }] },
  });
  expect(types.slice(1, -2).every((t) => t === 'input_audio_buffer.append')).toBe(true);
  expect(types.slice(-2)).toEqual(['input_audio_buffer.commit', 'response.create']);
  expect(JSON.stringify(inbound.at(-1)!.frame)).toBe(
    '{"type":"response.create","response":{"modalities":["text","audio"],"voice":"stand-in-kid"}}',
  );
  // The whole recording, as 24 kHz 16-bit samples: its 16 kHz conversion, three for every two. The fake
  // microphone of a busy machine delivers less than the second held, so the length is the recording's own.
  const recorded = await lastTalkRecordingSeconds(page);
  expect(recorded).toBeGreaterThan(0.35);
  const samples = Math.floor(Math.ceil(recorded * 16_000) * 1.5);
  expect(Math.abs(conn.audioBytes - samples * 2)).toBeLessThanOrEqual(2 * 24);
  expect(conn.audioBytes % 2).toBe(0);
  expect(conn.closed).toMatchObject({ code: 1000, reason: 'done' });

  // Every audio piece of the answer was played, to its end.
  const audioPieces = conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.audio.delta').length;
  await expect.poll(async () => sounds(page)).toEqual({ started: audioPieces, over: audioPieces });
  // No chain: no streamed chat, no synthesis, no fallback notice.
  expect(await posted(cloud, STREAM)).toEqual([]);
  expect(await posted(cloud, TTS)).toEqual([]);
  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toHaveCount(0);

  await expect
    .poll(async () => (await storedSession(page)).checkpoint.transcript.map((e) => [e.speaker, e.text]))
    .toEqual([
      ['student', '这道题怎么做？'],
      ['ai', REPLY],
    ]);
  const saved = (await storedSession(page)).checkpoint;
  expect(saved.aiItems.map((i) => [i.role, i.content])).toEqual([
    ['user', '这道题怎么做？'],
    ['assistant', REPLY],
  ]);
  expect(saved.hints.map((h) => h.type)).toEqual(['speaking', 'ai_question']);
});

test('an error frame falls back to the chain with its notice, and the pupil still hears an answer', async ({
  page,
  cloud,
  openLesson,
}) => {
  await realtime(cloud, { errorFrame: '实时服务繁忙' });
  await watchSounds(page);
  await openLesson(page);
  await holdTalk(page, 1000);

  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toBeVisible({ timeout: 10_000 });
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 15_000 });
  expect(await posted(cloud, STREAM)).toHaveLength(1);
  await expect
    .poll(async () => (await posted(cloud, TTS)).map((b) => b.text))
    .toEqual(['我们先看看题目。', '你觉得第一步应该做什么？']);
  await expect.poll(async () => sounds(page)).toEqual({ started: 2, over: 2 });
  const [conn] = await connections(cloud);
  // The page closed the failed connection itself, without the "done" of a finished turn.
  expect(conn.closed?.reason).not.toBe('done');
  await expect
    .poll(async () => (await storedSession(page)).checkpoint.aiItems.map((i) => [i.role, i.content]))
    .toEqual([
      ['user', '这道题怎么做？'],
      ['assistant', REPLY],
    ]);
});

test('a late board analysis: the bridge sentence first, then the observation in the same connection', async ({
  page,
  cloud,
  openLesson,
}) => {
  // The analysis answers after the turn's 2 s wait (the pupil's words point at the board).
  await cloud.setState({ whiteboard: { delayMs: 2500 } });
  await watchSounds(page);
  await openLesson(page);
  await drawStroke(page);
  await holdTalk(page, 1000);
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 30_000 });

  const [analysis, ...moreAnalyses] = await analyzed(cloud);
  expect(moreAnalyses).toEqual([]);
  const [conn, ...more] = await connections(cloud);
  expect(more).toEqual([]);
  const page2cloud = conn.frames.filter((f) => f.dir === 'in');
  const creates = page2cloud.filter((f) => f.type === 'response.create');
  expect(creates.map((f) => JSON.stringify(f.frame))).toEqual([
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
  ]);
  // The turn began without the description, saying so to the AI.
  const items = page2cloud
    .filter((f) => f.type === 'conversation.item.create')
    .map((f) => (f.frame as { item: { content: { text: string }[] } }).item.content[0].text);
  expect(items).toHaveLength(2);
  expect(items[0]).toContain('本轮尚无可信白板摘要');
  expect(items[1]).toMatch(/^内部白板观察：\n白板观察：白板上有 1 笔手写内容，已看过图片。/);

  // On the wire: the bridge is asked for and answered in full, the wait, then the observation and its answer.
  const at = (pick: (f: (typeof conn.frames)[number]) => boolean) => conn.frames.findIndex(pick);
  const bridgeAsked = at((f) => f === creates[0]);
  const bridgeDone = at((f) => f.dir === 'out' && f.type === 'response.done');
  const observation = at(
    (f) => f.dir === 'in' && f.type === 'conversation.item.create' && f.t > conn.frames[bridgeAsked].t,
  );
  expect(bridgeAsked).toBeLessThan(bridgeDone);
  expect(bridgeDone).toBeLessThan(observation);
  expect(observation + 1).toBe(at((f) => f === creates[1]));
  // The observation went out once the analysis had answered, not before.
  expect(conn.frames[observation].t).toBeGreaterThanOrEqual(analysis.at + 2500);
  const said = conn.frames
    .filter((f) => f.dir === 'out' && f.type === 'response.text.done')
    .map((f) => (f.frame as { text: string }).text);
  expect(said).toEqual([BRIDGE, BOARD_REPLY]);
  expect(conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.done')).toHaveLength(2);
  expect(conn.closed).toMatchObject({ code: 1000, reason: 'done' });

  // The pupil hears both answers and the lesson keeps them as one.
  const audioPieces = conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.audio.delta').length;
  await expect.poll(async () => sounds(page)).toEqual({ started: audioPieces, over: audioPieces });
  expect(await posted(cloud, STREAM)).toEqual([]);
  await expect
    .poll(async () => (await storedSession(page)).checkpoint.transcript.map((e) => [e.speaker, e.text]))
    .toEqual([
      ['student', '这道题怎么做？'],
      ['ai', `${BRIDGE}\n${BOARD_REPLY}`],
    ]);
});

interface DraftState {
  records: { course_id: string }[];
  drafts: {
    byId: Record<string, { payload: { ai_transcript: { items: unknown[] }; transcription: { items: unknown[] } } }>;
  };
}

test('"结束" while a realtime answer streams: the submitted lesson keeps no placeholder and no fragment of it', async ({
  page,
  cloud,
  openLesson,
}) => {
  // A text piece every 3 s: the lesson ends while the answer is still arriving.
  await realtime(cloud, { pauseMs: 3000 });
  await openLesson(page);
  await holdTalk(page, 1000);
  await expect
    .poll(
      async () =>
        (await connections(cloud))[0]?.frames.some((f) => f.dir === 'out' && f.type === 'response.text.delta') ?? false,
      { timeout: 15_000 },
    )
    .toBe(true);

  await page.getByTestId('end-lesson').click();
  await page.getByRole('button', { name: '确认' }).click();
  await expect
    .poll(async () => (await cloud.state<DraftState>()).records.some((r) => r.course_id === IN_CLASS), {
      timeout: 30_000,
    })
    .toBe(true);

  const [draft, ...more] = Object.values((await cloud.state<DraftState>()).drafts.byId);
  expect(more).toEqual([]);
  expect(draft.payload.ai_transcript.items).toEqual([]);
  expect(draft.payload.transcription.items).toEqual([]);
  // The end stopped the answer while it streamed: the connection never finished it.
  const [conn] = await connections(cloud);
  expect(conn.frames.filter((f) => f.dir === 'out' && f.type === 'response.done')).toEqual([]);
});

test('a connection lost right after the bridge sentence: the chain answers, and the bridge is no answer', async ({
  page,
  cloud,
  openLesson,
}) => {
  await cloud.setState({ whiteboard: { delayMs: 2500 } });
  await realtime(cloud, { closeAfterFixedSentence: true });
  await openLesson(page);
  await drawStroke(page);
  await holdTalk(page, 1000);

  await expect(page.getByText('AI 实时语音暂时不稳，正在用备用链路回答。')).toBeVisible({ timeout: 15_000 });
  await expect(page.getByTestId('talk-label')).toHaveText('按住说话', { timeout: 30_000 });
  const [conn, ...more] = await connections(cloud);
  expect(more).toEqual([]);
  const said = conn.frames
    .filter((f) => f.dir === 'out' && f.type === 'response.text.done')
    .map((f) => (f.frame as { text: string }).text);
  expect(said).toEqual([BRIDGE]);
  expect(conn.closed).toMatchObject({ code: 1011 });
  expect(await posted(cloud, STREAM)).toHaveLength(1);
  await expect
    .poll(async () => (await storedSession(page)).checkpoint.transcript.map((e) => [e.speaker, e.text]))
    .toEqual([
      ['student', '这道题怎么做？'],
      ['ai', REPLY],
    ]);
});
