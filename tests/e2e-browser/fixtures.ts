// The one set-up of every browser end-to-end spec: import `test` and `expect` from here, not from
// '@playwright/test', and the stand-in cloud is reset before each test.
//
//   import { expect, test } from './fixtures';
//
//   test('the pupil draws', async ({ page, cloud, openLesson }) => {
//     await openLesson(page);                          // the demo pupil signed in, the in-class lesson on screen
//     await cloud.setState({ tutor: { chatReply: '…' } });
//     const log = await cloud.requests();              // what the stand-in has seen since the reset
//   });
//
// `signIn(page, who?)` only types into the Login page and presses the button (for a sign-in that is meant to
// fail, or another account); `openLesson(page)` also waits for "#/classroom" and the lesson. Both take the page,
// so they serve a page of another context too.
import { expect, test as base, type Page } from '@playwright/test';

export { expect };

// Demo accounts of the stand-in cloud (tools/stand-in-cloud/fixtures/accounts.json).
export const PUPIL = { account: 'demo', password: '123456', nickname: '小明' };

export interface LoggedRequest {
  method: string;
  path: string;
  body: string;
  at: number;
  headers: Record<string, string>;
  /** The account whose bearer token the request carried, expired or not; null without one. */
  bearer: string | null;
}

export interface CloudControl {
  reset(): Promise<void>;
  /** Every request the stand-in has seen since the last reset. */
  requests(): Promise<LoggedRequest[]>;
  state<T>(): Promise<T>;
  /** Switches merged into the stand-in's state. */
  setState(data: Record<string, unknown>): Promise<void>;
  /** A delay or failure for the next request that matches: { path, method?, delayMs?, status?, body?, drop? }. */
  fault(rule: Record<string, unknown>): Promise<void>;
}

interface Account {
  account: string;
  password: string;
}

interface Fixtures {
  cloud: CloudControl;
  signIn: (page: Page, who?: Account) => Promise<void>;
  openLesson: (page: Page) => Promise<void>;
}

export const test = base.extend<Fixtures>({
  cloud: [
    async ({ request }, use) => {
      const cloud: CloudControl = {
        reset: async () => {
          await request.post('/__control/reset');
        },
        requests: async () => (await (await request.get('/__control/requests')).json()) as LoggedRequest[],
        state: async <T>() => (await (await request.get('/__control/state')).json()) as T,
        setState: async (data) => {
          await request.post('/__control/state', { data });
        },
        fault: async (rule) => {
          await request.post('/__control/fault', { data: rule });
        },
      };
      await cloud.reset();
      await use(cloud);
    },
    { auto: true },
  ],

  // Playwright reads a fixture's needs from its first parameter's pattern; this one needs none.
  // eslint-disable-next-line no-empty-pattern
  signIn: async ({}, use) => {
    await use(async (page, who = PUPIL) => {
      await page.goto('/');
      await expect(page).toHaveURL(/#\/login$/);
      await page.getByPlaceholder('手机号').fill(who.account);
      await page.getByPlaceholder('请输入密码').fill(who.password);
      await page.getByRole('button', { name: '进入课堂' }).click();
    });
  },

  openLesson: async ({ signIn }, use) => {
    await use(async (page) => {
      await signIn(page);
      await expect(page).toHaveURL(/#\/classroom$/);
      await expect(page.getByTestId('classroom-lesson')).toBeVisible();
    });
  },
});

// Helpers of the lesson's voice and board specs.

/** The JSON bodies of every POST the stand-in has seen on `path` since the reset. */
export async function posted(cloud: CloudControl, path: string): Promise<Record<string, unknown>[]> {
  const all = await cloud.requests();
  return all.filter((r) => r.method === 'POST' && r.path === path).map((r) => JSON.parse(r.body));
}

/** Holds the talk button with the mouse for `ms`, then lets go. */
export async function holdTalk(page: Page, ms: number) {
  const box = (await page.getByTestId('talk-button').boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  if (ms >= 300) await expect(page.getByTestId('talk-label')).toHaveText('松开结束');
  await page.waitForTimeout(ms);
  await page.mouse.up();
}

/**
 * Keeps, in the page, what each talk recorder (one on an audio-only stream; the lesson video's has a camera)
 * hands out. A busy machine's fake microphone delivers less than the time held, so what a turn sent is judged
 * against the recording itself (`lastTalkRecordingSeconds`).
 */
export async function keepTalkRecordings(page: Page) {
  await page.addInitScript(() => {
    const takes: { chunks: Blob[]; type: string }[] = [];
    (window as unknown as { __qzTalkTakes: typeof takes }).__qzTalkTakes = takes;
    const Original = window.MediaRecorder;
    window.MediaRecorder = class extends Original {
      constructor(stream: MediaStream, options?: MediaRecorderOptions) {
        super(stream, options);
        if (stream.getVideoTracks().length > 0) return;
        const take = { chunks: [] as Blob[], type: options?.mimeType ?? '' };
        takes.push(take);
        this.addEventListener('dataavailable', (event) => take.chunks.push(event.data));
      }
    };
  });
}

/** The length of the page's last talk recording as Web Audio decodes it, in seconds (see `keepTalkRecordings`). */
export function lastTalkRecordingSeconds(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const takes = (window as unknown as { __qzTalkTakes: { chunks: Blob[]; type: string }[] }).__qzTalkTakes;
    const take = takes[takes.length - 1];
    const context = new AudioContext();
    try {
      const decoded = await context.decodeAudioData(await new Blob(take.chunks, { type: take.type }).arrayBuffer());
      return decoded.duration;
    } finally {
      await context.close();
    }
  });
}

/** One pen stroke in the middle of the board, shifted by `dy`; returns when the mouse is lifted. */
export async function drawStroke(page: Page, dy = 0) {
  const box = (await page.getByTestId('whiteboard-canvas').boundingBox())!;
  const x = box.x + box.width / 2 - 80;
  const y = box.y + box.height / 2 - 40 + dy;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 80, y + 40, { steps: 4 });
  await page.mouse.move(x + 160, y + 20, { steps: 4 });
  await page.mouse.up();
}

/** Counts every Web Audio sound the page starts and every one that has ended or was stopped. */
export async function watchSounds(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __qzSounds: { started: number; over: number } };
    w.__qzSounds = { started: 0, over: 0 };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args: Parameters<typeof start>) {
      // The recording's conversion renders offline: that is no sound.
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

export const sounds = (page: Page) =>
  page.evaluate(() => (window as unknown as { __qzSounds: { started: number; over: number } }).__qzSounds);

export interface StoredSession {
  id: string;
  courseId?: string;
  checkpoint: {
    aiItems: { role: string; content: string; t: number; partial?: boolean }[];
    transcript: { t: number; text: string; speaker: string }[];
    hints: { type: string }[];
  };
}

/** Every local session of the page's lesson database. */
export function storedSessions<T = StoredSession>(page: Page): Promise<T[]> {
  return page.evaluate(
    () =>
      new Promise<T[]>((resolve, reject) => {
        const open = indexedDB.open('qz-student-pwa-classroom', 2);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction('sessions').objectStore('sessions').getAll();
          all.onsuccess = () => {
            db.close();
            resolve(all.result as T[]);
          };
          all.onerror = () => reject(all.error);
        };
      }),
  );
}

/** The first local session of the page's lesson database. */
export async function storedSession(page: Page): Promise<StoredSession> {
  return (await storedSessions(page))[0];
}

/** One frame of the stand-in's realtime record, `in` from the page, `out` to it. */
export interface RealtimeFrame {
  dir: 'in' | 'out';
  t: number;
  type: string | null;
  frame: Record<string, unknown>;
}

export interface RealtimeConnection {
  query: Record<string, string>;
  audioBytes: number;
  frames: RealtimeFrame[];
  closed: { t: number; code: number; reason: string } | null;
}

export async function realtimeConnections(cloud: CloudControl): Promise<RealtimeConnection[]> {
  return (await cloud.state<{ realtimeLog: { connections: RealtimeConnection[] } }>()).realtimeLog.connections;
}
