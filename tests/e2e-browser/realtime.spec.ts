// The realtime voice turn in Chromium against the stand-in's socket, with Chromium's fake microphone: the page
// opens the socket on its own "/api" with the session's token, sends the board context, the recording as
// 24 kHz PCM pieces and a commit, shows the answer while it streams, plays the answer's PCM audio as it
// arrives, and saves the pupil's words and the answer; an error frame still ends in a spoken answer.
import type { Page } from '@playwright/test';
import { expect, test as base, type CloudControl } from './fixtures';

const IN_CLASS = 'course-1001';
const STREAM = '/api/student/ai/chat/stream';
const TTS = '/api/student/tts/speak';
const BOARD_EMPTY =
  '白板状态：当前没有检测到可识别的白板笔迹或背景图片；如果学员询问白板内容，请据实说明暂未看到可识别内容，禁止编造。';
const REPLY = '我们先看看题目。你觉得第一步应该做什么？';

interface Frame {
  dir: 'in' | 'out';
  t: number;
  type: string | null;
  frame: Record<string, unknown>;
}
interface Connection {
  query: Record<string, string>;
  audioBytes: number;
  frames: Frame[];
  closed: { code: number; reason: string } | null;
}
interface StoredSession {
  checkpoint: {
    aiItems: { role: string; content: string; t: number; partial?: boolean }[];
    transcript: { t: number; text: string; speaker: string }[];
    hints: { type: string }[];
  };
}

const realtime = (cloud: CloudControl, switches: Record<string, unknown>) => cloud.setState({ realtime: switches });

async function connections(cloud: CloudControl): Promise<Connection[]> {
  return (await cloud.state<{ realtimeLog: { connections: Connection[] } }>()).realtimeLog.connections;
}

async function posted(cloud: CloudControl, path: string): Promise<Record<string, unknown>[]> {
  const all = await cloud.requests();
  return all.filter((r) => r.method === 'POST' && r.path === path).map((r) => JSON.parse(r.body));
}

/** Counts every Web Audio sound the page starts (offline rendering aside) and every one that has ended. */
async function watchSounds(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __qzSounds: { started: number; over: number } };
    w.__qzSounds = { started: 0, over: 0 };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args: Parameters<typeof start>) {
      if (this.context instanceof OfflineAudioContext) return start.apply(this, args);
      w.__qzSounds.started += 1;
      let over = false;
      const end = () => {
        if (!over) w.__qzSounds.over += 1;
        over = true;
      };
      this.addEventListener('ended', end);
      const stop = this.stop.bind(this);
      this.stop = (...stopArgs: Parameters<typeof stop>) => {
        end();
        stop(...stopArgs);
      };
      return start.apply(this, args);
    };
  });
}

const sounds = (page: Page) =>
  page.evaluate(() => (window as unknown as { __qzSounds: { started: number; over: number } }).__qzSounds);

// Here the lesson is open once the talk button is idle too.
const test = base.extend({
  openLesson: async ({ openLesson }, use) => {
    await use(async (page) => {
      await openLesson(page);
      await expect(page.getByTestId('talk-label')).toHaveText('按住说话');
    });
  },
});

async function holdTalk(page: Page, ms: number) {
  const box = (await page.getByTestId('talk-button').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await expect(page.getByTestId('talk-label')).toHaveText('松开结束');
  await page.waitForTimeout(ms);
  await page.mouse.up();
}

function storedSession(page: Page): Promise<StoredSession> {
  return page.evaluate(
    () =>
      new Promise<StoredSession>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction('sessions').objectStore('sessions').getAll();
          all.onsuccess = () => {
            db.close();
            resolve((all.result as StoredSession[])[0]);
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );
}

test('one realtime turn: context, PCM pieces and a commit go out; the answer streams, plays and is saved', async ({
  page,
  cloud,
  openLesson,
}) => {
  // Slow pieces, so the turn can be watched while it streams.
  await realtime(cloud, { pauseMs: 150 });
  await watchSounds(page);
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
  // About the second the button was held, as 24 kHz 16-bit samples.
  expect(conn.audioBytes).toBeGreaterThan(24000 * 2 * 0.6);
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
