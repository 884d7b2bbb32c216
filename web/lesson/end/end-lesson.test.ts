// The end of a lesson over mocked commands and fake timers: what is written in which order, what is submitted
// and uploaded, the texts the pupil sees, the pauses, and what a failure leaves behind.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../../account/types';
import { courseAt } from '../clock/fixtures';
import { finishedLesson } from '../report/test-lesson';
import type { SubmitRecordResult } from '../types';
import {
  END_CONFIRM_MESSAGE,
  END_CONFIRM_TITLE,
  END_LOG,
  END_STATUS,
  endLesson,
  LEAVE_DELAY_MS,
  NOT_ENDABLE_MESSAGE,
  NOT_ENDABLE_TITLE,
  UPLOAD_RETRY_PAUSE_MS,
  VIDEO_NOT_SENT_MESSAGE,
  VIDEO_NOT_SENT_TITLE,
  JOIN_BUSY_TEXT,
  JOIN_BUSY_TITLE,
  type DesktopEndCommands,
  type EndLessonDeps,
} from './end-lesson';
import { LessonVideoJoinError } from '../video/course-video-sink';
import type { LessonRecording } from './recording';
import { LessonNotKeptError } from './finish-browser';

const NOW = Date.UTC(2030, 4, 6, 1, 30, 0);
const course = courseAt(-10, { course_id: 'c-7', chapter: '分数', persona: '小澄', record_enabled: true });
const signedIn: Settings = {
  ai: {} as Settings['ai'],
  backend: { base_url: 'http://127.0.0.1:1', token: 'token-1' },
};
const credential = {
  upload_url: 'http://127.0.0.1:1/upload/videos/k-1',
  method: 'PUT',
  key: 'k-1',
  expires_in: 3600,
  expires_at: null,
};
const webm = (size: number): LessonRecording => ({
  blob: new Blob([new Uint8Array(size)], { type: 'video/webm;codecs=vp8,opus' }),
  mime: 'video/webm;codecs=vp8,opus',
});

interface Run {
  /** Every observable step, in the order it happened. */
  events: string[];
  files: Record<string, string>;
  commands: { [K in keyof DesktopEndCommands]: ReturnType<typeof vi.fn> };
  deps: EndLessonDeps;
  log: ReturnType<typeof vi.fn>;
  showAlert: ReturnType<typeof vi.fn>;
}

function setup(over: Partial<EndLessonDeps> = {}, uploadFailures = 0): Run {
  const events: string[] = [];
  const files: Record<string, string> = {};
  let failuresLeft = uploadFailures;
  const commands = {
    ensureCourseDir: vi.fn(async (id: string) => {
      events.push(`ensure ${id}`);
      return `/data/courses/${id}`;
    }),
    saveCourseJson: vi.fn(async (id: string, name: string, content: string) => {
      events.push(`save ${name}`);
      files[name] = content;
      return `/data/courses/${id}/${name}`;
    }),
    writeCourseBlob: vi.fn(async (id: string, name: string, blob: Blob) => {
      events.push(`blob ${name} ${blob.size}`);
      return `/data/courses/${id}/${name}`;
    }),
    courseVideoPath: vi.fn(async (id: string, name: string) => {
      events.push(`path ${name}`);
      return `/data/courses/${id}/${name}`;
    }),
    submitCourseRecord: vi.fn(async (payload: string): Promise<SubmitRecordResult> => {
      events.push('submit');
      files['(payload)'] = payload;
      const size = (JSON.parse(payload) as { video_size: number }).video_size;
      return { record_id: 'rec-1', upload_credential: size > 0 ? credential : null };
    }),
    uploadVideoFile: vi.fn(async (_url: string, path: string, contentType: string) => {
      events.push(`upload ${path} ${contentType} @${Date.now() - NOW}`);
      if (failuresLeft > 0) {
        failuresLeft -= 1;
        throw '上传失败: 500 Internal Server Error - 上传暂时失败';
      }
      return 4096;
    }),
    completeUpload: vi.fn(async (recordId: string, key: string, size: number) => {
      events.push(`complete ${recordId} ${key} ${size}`);
      return null;
    }),
    loadSettings: vi.fn(async () => signedIn),
  };
  const log = vi.fn((message: string) => events.push(`log ${message}`));
  const showAlert = vi.fn(async (message: string, title: string) => {
    events.push(`alert ${title}: ${message}`);
  });
  const deps: EndLessonDeps = {
    course,
    inClass: true,
    endUnfinished: false,
    isDesktop: () => true,
    showAlert,
    showConfirm: vi.fn(async (message: string, title: string) => {
      events.push(`confirm ${title}: ${message}`);
      return true;
    }),
    setAiBusy: (busy) => events.push(`aiBusy ${busy}`),
    cancelCurrentAnswer: () => events.push('cancel answer'),
    setLessonEnding: (ending) => events.push(`ending ${ending}`),
    flush: async () => void events.push('flush'),
    resumeSaving: () => events.push('resume saving'),
    markEndStarted: async () => void events.push('mark ending'),
    markEndUnfinished: async (err) => void events.push(`mark unfinished: ${String(err)}`),
    restartRecording: () => events.push('restart recording'),
    close: async ({ syncDraft }) => void events.push(syncDraft ? 'close' : 'close without draft'),
    stopRecording: async () => {
      events.push('stop recording');
      return webm(4096);
    },
    readLesson: (c) => ({ course: c, lesson: finishedLesson, speakingMs: 0, longSilenceCount: 0, sessionId: 's-1' }),
    commands: commands as unknown as DesktopEndCommands,
    finishBrowserLesson: async () => void events.push('browser finish'),
    leaveToCourses: () => events.push(`leave @${Date.now() - NOW}`),
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    setStatus: (text) => events.push(`status ${text} @${Date.now() - NOW}`),
    log,
    ...over,
  };
  return { events, files, commands, deps, log, showAlert };
}

/** Runs the end to its finish, letting the fake clock run through every pause. */
async function runToEnd(deps: EndLessonDeps) {
  const done = endLesson(deps);
  await vi.runAllTimersAsync();
  await done;
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the desktop end of a lesson', () => {
  it('writes the files in order, submits, uploads the video, shows each text and leaves 1200 ms later', async () => {
    const run = setup();
    await runToEnd(run.deps);
    expect(run.events).toEqual([
      `confirm ${END_CONFIRM_TITLE}: ${END_CONFIRM_MESSAGE}`,
      'aiBusy false',
      'cancel answer',
      'ending true',
      'flush',
      // Marked before the recorder stops: a window closed from here on leaves a lesson still to be ended.
      'mark ending',
      'stop recording',
      'ensure c-7',
      'save whiteboard.json',
      'save transcription.json',
      'save ai_dialog.json',
      'save hints.json',
      'blob video.webm 4096',
      'save summary.json',
      'save meta.json',
      `status ${END_STATUS.submitting} @0`,
      'submit',
      `status ${END_STATUS.uploading} @0`,
      'path video.webm',
      'upload /data/courses/c-7/video.webm video/webm @0',
      `status ${END_STATUS.confirming} @0`,
      'complete rec-1 k-1 4096',
      `status ${END_STATUS.videoSynced} @0`,
      `status ${END_STATUS.ended} @0`,
      // The lesson stays ended (no "ending false") and the submitted record gets no draft after it.
      'close without draft',
      `leave @${LEAVE_DELAY_MS}`,
    ]);

    const meta = JSON.parse(run.files['meta.json']) as Record<string, unknown>;
    expect(meta).toMatchObject({ course_id: 'c-7', chapter: '分数', has_video: true, record_enabled: true });
    const summary = JSON.parse(run.files['summary.json']) as Record<string, unknown>;
    // 1,799,500 ms on the clock: 1799.5 s rounds half up.
    expect(summary).toMatchObject({ course_id: 'c-7', duration_sec: 1800, writing_strokes: 1, ai_turns: 1 });
    expect(run.files['hints.json']).toBe(JSON.stringify({ course_id: 'c-7', items: finishedLesson.hints }, null, 2));
    const payload = JSON.parse(run.files['(payload)']) as Record<string, unknown>;
    expect(payload).toMatchObject({
      course_id: 'c-7',
      duration_sec: 1800,
      video_duration: 1800,
      video_size: 4096,
      video_content_type: 'video/webm',
      idempotency_key: 's-1',
      summary_report: summary,
    });
  });

  it('leaves only once the 1200 ms after the closing text are over', async () => {
    const run = setup();
    const done = endLesson(run.deps);
    await vi.advanceTimersByTimeAsync(LEAVE_DELAY_MS - 1);
    expect(run.events.some((e) => e.startsWith('leave'))).toBe(false);
    expect(run.events).not.toContain('close without draft');
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(run.events.at(-1)).toBe(`leave @${LEAVE_DELAY_MS}`);
  });

  it.each([
    [1, [2], true],
    [2, [2, 3], true],
    [3, [2, 3], false],
  ])(
    'an upload failing %i time(s) is retried after 2000 ms pauses with texts for attempts %j',
    async (failures, retried, synced) => {
      const run = setup({}, failures);
      await runToEnd(run.deps);
      const attempts = run.events.filter((e) => e.startsWith('upload '));
      expect(attempts).toHaveLength(Math.min(failures + 1, 3));
      attempts.forEach((attempt, i) => expect(attempt).toMatch(new RegExp(`@${i * UPLOAD_RETRY_PAUSE_MS}$`)));
      const retryTexts = run.events.filter((e) => e.includes('次重试'));
      expect(retryTexts).toEqual(
        retried.map((n, i) => `status ${END_STATUS.retrying(n)} @${i * UPLOAD_RETRY_PAUSE_MS}`),
      );
      expect(run.events.includes(`status ${END_STATUS.videoSynced} @${failures * UPLOAD_RETRY_PAUSE_MS}`)).toBe(synced);
      expect(run.commands.completeUpload).toHaveBeenCalledTimes(synced ? 1 : 0);
      if (!synced) expect(run.log).toHaveBeenCalledWith(END_LOG.uploadFailed, expect.stringContaining('上传失败'));
      // Whatever the upload did, the record is submitted: the lesson closes without a draft and leaves
      // after its pause.
      const pauses = Math.min(failures, 2) * UPLOAD_RETRY_PAUSE_MS;
      expect(run.events.slice(-3)).toEqual([
        `status ${END_STATUS.ended} @${pauses}`,
        'close without draft',
        `leave @${pauses + LEAVE_DELAY_MS}`,
      ]);
    },
  );

  it.each<[string, LessonRecording | null]>([
    ['no recorder', null],
    ['an empty recording', webm(0)],
  ])('with %s: no video file, has_video false, video_size 0, no content type, no upload', async (_name, rec) => {
    const run = setup({ stopRecording: async () => rec });
    // A credential answered anyway does not make an upload: there is nothing to send.
    run.commands.submitCourseRecord.mockResolvedValue({ record_id: 'rec-1', upload_credential: credential });
    await runToEnd(run.deps);
    expect(run.commands.writeCourseBlob).not.toHaveBeenCalled();
    expect(Object.keys(run.files)).toEqual([
      'whiteboard.json',
      'transcription.json',
      'ai_dialog.json',
      'hints.json',
      'summary.json',
      'meta.json',
    ]);
    expect(JSON.parse(run.files['meta.json'])).toMatchObject({ has_video: false });
    const payload = JSON.parse(run.commands.submitCourseRecord.mock.calls[0][0] as string) as Record<string, unknown>;
    expect(payload).toMatchObject({ video_size: 0, video_content_type: '', video_duration: 1800 });
    expect(run.commands.uploadVideoFile).not.toHaveBeenCalled();
    expect(run.events).toContain(`status ${END_STATUS.recordSynced} @0`);
  });

  it('an mp4 recording is written as video.mp4 and uploaded as video/mp4', async () => {
    const mp4 = new Blob([new Uint8Array(10)], { type: 'video/mp4;codecs=avc1,mp4a' });
    const run = setup({ stopRecording: async () => ({ blob: mp4, mime: mp4.type }) });
    await runToEnd(run.deps);
    expect(run.events).toContain('blob video.mp4 10');
    expect(run.commands.uploadVideoFile).toHaveBeenCalledWith(
      credential.upload_url,
      '/data/courses/c-7/video.mp4',
      'video/mp4',
    );
  });

  it.each<[string, { filename: string; size: number } | null, number]>([
    [
      'a resumed lesson uploads the one file its runs were joined into',
      { filename: 'video-s-1.mp4', size: 9000 },
      9000,
    ],
    ['a lesson whose runs left nothing uploads no video and still closes', null, 0],
  ])('%s', async (_name, whole, videoSize) => {
    const joined = whole && { ...whole, extension: 'mp4' as const };
    const run = setup({
      stopRecording: async () => ({
        saved: { filename: 'video-s-1-3.mp4', extension: 'mp4', size: 700, whole: async () => joined },
      }),
    });
    await runToEnd(run.deps);
    expect(run.commands.writeCourseBlob).not.toHaveBeenCalled();
    expect((JSON.parse(run.files['(payload)']) as { video_size: number }).video_size).toBe(videoSize);
    expect((JSON.parse(run.files['meta.json']) as { has_video: boolean }).has_video).toBe(whole !== null);
    if (whole) {
      expect(run.commands.uploadVideoFile).toHaveBeenCalledExactlyOnceWith(
        credential.upload_url,
        `/data/courses/c-7/${whole.filename}`,
        'video/mp4',
      );
    } else {
      expect(run.commands.uploadVideoFile).not.toHaveBeenCalled();
    }
    expect(run.events).toContain('close without draft');
  });

  /** A lesson whose runs the join fails with `text` the first `failures` times. */
  const joinFailing = (failures: number, joined: string[], text = '合并录像失败: 第 2 段录像无法读取') => ({
    stopRecording: async (): Promise<LessonRecording> => ({
      saved: {
        filename: 'video-s-1-2.mp4',
        extension: 'mp4',
        size: 700,
        whole: async () => {
          joined.push('join');
          if (joined.length <= failures) throw new LessonVideoJoinError(text);
          return { filename: 'video-s-1.mp4', extension: 'mp4' as const, size: 9000 };
        },
      },
    }),
  });
  const offer = `confirm ${VIDEO_NOT_SENT_TITLE}: ${VIDEO_NOT_SENT_MESSAGE}\n合并录像失败: 第 2 段录像无法读取`;

  it.each([
    ['in class', true, false],
    ['after the class window, an end that failed before', false, true],
  ])(
    'a join that fails (%s) says so and offers the record without the video, which stays on disk',
    async (_when, inClass, endUnfinished) => {
      const joins: string[] = [];
      const run = setup({ ...joinFailing(Infinity, joins), inClass, endUnfinished });
      await runToEnd(run.deps);
      const after = run.events.slice(run.events.indexOf('mark ending') + 1);
      expect(after.slice(0, after.indexOf(offer) + 1)).toEqual([
        'ensure c-7',
        'save whiteboard.json',
        'save transcription.json',
        'save ai_dialog.json',
        'save hints.json',
        `status ${END_STATUS.joining} @0`,
        `log ${END_LOG.videoNotSent}`,
        'mark unfinished: LessonVideoJoinError: 合并录像失败: 第 2 段录像无法读取',
        `status ${END_STATUS.videoNotSent} @0`,
        offer,
      ]);
      // Taken: the record goes without video, the runs are neither joined again nor removed, the lesson closes.
      expect(joins).toHaveLength(1);
      const payload = JSON.parse(run.files['(payload)']) as Record<string, unknown>;
      expect(payload).toMatchObject({ video_size: 0, video_content_type: '' });
      expect(JSON.parse(run.files['meta.json'])).toMatchObject({ has_video: false });
      expect(run.commands.uploadVideoFile).not.toHaveBeenCalled();
      expect(run.commands.writeCourseBlob).not.toHaveBeenCalled();
      const said = run.events.filter((e) => e.startsWith('status ')).join('\n');
      expect(said).not.toMatch(/视频已同步|正在上传视频|录像已保存/);
      expect(run.events.slice(-3)).toEqual([
        `status ${END_STATUS.ended} @0`,
        'close without draft',
        `leave @${LEAVE_DELAY_MS}`,
      ]);
    },
  );

  it('a join that fails, the offer declined: the lesson stays open and records on; the next end joins again', async () => {
    const joins: string[] = [];
    const run = setup(joinFailing(1, joins));
    vi.mocked(run.deps.showConfirm).mockImplementation(async (message: string, title: string) => {
      run.events.push(`confirm ${title}: ${message}`);
      return title !== VIDEO_NOT_SENT_TITLE;
    });
    await runToEnd(run.deps);
    expect(run.commands.submitCourseRecord).not.toHaveBeenCalled();
    expect(run.events.slice(run.events.indexOf(offer))).toEqual([
      offer,
      'resume saving',
      'ending false',
      'restart recording',
    ]);

    // "结束" again, the lesson now marked unfinished: the runs are joined again and go up with the record.
    await runToEnd({ ...run.deps, endUnfinished: true });
    expect((JSON.parse(run.files['(payload)']) as { video_size: number }).video_size).toBe(9000);
    expect(run.commands.uploadVideoFile).toHaveBeenCalledExactlyOnceWith(
      credential.upload_url,
      '/data/courses/c-7/video-s-1.mp4',
      'video/mp4',
    );
    expect(run.events.slice(-2)).toEqual(['close without draft', `leave @${LEAVE_DELAY_MS}`]);
  });

  it('a join refused while another join of the runs is at work: no offer without the video, the lesson goes on', async () => {
    const run = setup(joinFailing(Infinity, [], `合并录像失败: ${JOIN_BUSY_TEXT}`));
    await runToEnd(run.deps);
    expect(run.deps.showConfirm).toHaveBeenCalledTimes(1); // the end's own confirmation only
    expect(run.showAlert).toHaveBeenCalledWith(`合并录像失败: ${JOIN_BUSY_TEXT}`, JOIN_BUSY_TITLE);
    expect(run.commands.submitCourseRecord).not.toHaveBeenCalled();
    expect(run.events).toContain('restart recording');
  });

  it('a file that cannot be written: alert, no record, the session stays open, the lesson leaves', async () => {
    const run = setup();
    run.commands.saveCourseJson.mockImplementation(async (_id: string, name: string) => {
      run.events.push(`save ${name}`);
      if (name === 'hints.json') throw '写入文件失败: No space left on device';
    });
    await runToEnd(run.deps);
    expect(run.events.slice(run.events.indexOf('save hints.json'))).toEqual([
      'save hints.json',
      'mark unfinished: 写入文件失败: No space left on device',
      'alert 保存失败: 部分课程数据保存失败：写入文件失败: No space left on device',
      'ending false',
      'leave @0',
    ]);
    expect(run.commands.submitCourseRecord).not.toHaveBeenCalled();
    expect(run.events).not.toContain('close');
  });

  it('a lesson that cannot be read takes the same road: alert, no record, the veil down, the lesson leaves', async () => {
    const run = setup();
    run.deps.readLesson = () => {
      throw new Error('whiteboard handle gone');
    };
    await runToEnd(run.deps);
    expect(run.events.filter((e) => e.startsWith('alert') || e.startsWith('ending') || e.startsWith('leave'))).toEqual([
      'ending true',
      'alert 保存失败: 部分课程数据保存失败：whiteboard handle gone',
      'ending false',
      'leave @0',
    ]);
    expect(run.commands.submitCourseRecord).not.toHaveBeenCalled();
  });

  it.each<[string, Settings | null]>([
    ['an empty token', { ai: {} as Settings['ai'], backend: { base_url: 'http://127.0.0.1:1', token: '' } }],
    ['no backend', { ai: {} as Settings['ai'], backend: null }],
    ['no settings', null],
  ])('signed out (%s): the files are kept, nothing is submitted, the lesson still closes', async (_n, settings) => {
    const run = setup();
    run.commands.loadSettings.mockResolvedValue(settings);
    await runToEnd(run.deps);
    expect(run.commands.saveCourseJson).toHaveBeenCalledTimes(6);
    expect(run.commands.submitCourseRecord).not.toHaveBeenCalled();
    // No record in the cloud: the last save still goes to the draft.
    expect(run.events.slice(-3)).toEqual([`status ${END_STATUS.ended} @0`, 'close', `leave @${LEAVE_DELAY_MS}`]);
    expect(run.events).not.toContain('ending false');
  });

  it('a refused record keeps the lesson open and marked, the pupil in it with the reason, saving on', async () => {
    const run = setup();
    run.commands.submitCourseRecord.mockRejectedValue('后端返回错误: 500 Internal Server Error - boom');
    await runToEnd(run.deps);
    expect(run.log).toHaveBeenCalledWith(END_LOG.uploadFailed, '后端返回错误: 500 Internal Server Error - boom');
    expect(run.commands.uploadVideoFile).not.toHaveBeenCalled();
    const after = run.events.slice(run.events.indexOf(`log ${END_LOG.uploadFailed}`) + 1);
    expect(after).toEqual([
      'mark unfinished: 后端返回错误: 500 Internal Server Error - boom',
      'restart recording',
      `status ${END_STATUS.browserUnfinished} @0`,
      'resume saving',
      'ending false',
      'alert 提交未完成: 课堂数据仍保存在本机，可联网后继续提交。\n后端返回错误: 500 Internal Server Error - boom',
    ]);
  });

  it('a video that fails after the record is in still closes the lesson and leaves', async () => {
    const run = setup({}, 3);
    await runToEnd(run.deps);
    expect(run.events.slice(-2)).toEqual(['close without draft', `leave @${LEAVE_DELAY_MS + 2 * 2000}`]);
    expect(run.events.some((e) => e.startsWith('mark unfinished'))).toBe(false);
  });
});

describe('pressing the end button', () => {
  it.each<[string, Partial<EndLessonDeps>]>([
    ['without a course', { course: null }],
    ['outside the class window', { inClass: false }],
    ['without a course, even with an unfinished end', { course: null, endUnfinished: true }],
  ])('%s shows the alert and changes nothing', async (_name, over) => {
    const run = setup(over);
    await runToEnd(run.deps);
    expect(run.events).toEqual([`alert ${NOT_ENDABLE_TITLE}: ${NOT_ENDABLE_MESSAGE}`]);
  });

  it.each([
    ['browser', false, 'browser finish'],
    ['desktop', true, 'submit'],
  ])('after the class window, a lesson whose end failed is ended again (%s)', async (_form, desktop, step) => {
    const run = setup({ inClass: false, endUnfinished: true, isDesktop: () => desktop });
    await runToEnd(run.deps);
    expect(run.events[0]).toBe(`confirm ${END_CONFIRM_TITLE}: ${END_CONFIRM_MESSAGE}`);
    expect(run.events).toContain(step);
  });

  it('declining the confirmation leaves the lesson running', async () => {
    const run = setup({ showConfirm: async () => false });
    await runToEnd(run.deps);
    expect(run.events).toEqual([]);
  });

  it('in the browser form an unfinished submission keeps the pupil in the lesson with the reason', async () => {
    const run = setup({
      isDesktop: () => false,
      finishBrowserLesson: () => Promise.reject(new Error('该功能尚未提供')),
    });
    await runToEnd(run.deps);
    expect(run.events.slice(1)).toEqual([
      'aiBusy false',
      'cancel answer',
      'ending true',
      `log ${END_LOG.browserUnfinished}`,
      `status ${END_STATUS.browserUnfinished} @0`,
      'resume saving',
      'ending false',
      'alert 提交未完成: 课堂数据仍保存在本机，可联网后继续提交。\n该功能尚未提供',
    ]);
    expect(run.commands.ensureCourseDir).not.toHaveBeenCalled();
  });

  it('an unfinished submission of a lesson this computer could not store does not say it is kept here', async () => {
    const run = setup({
      isDesktop: () => false,
      finishBrowserLesson: () =>
        Promise.reject(new LessonNotKeptError('这台电脑的浏览器存储空间已满', new TypeError('Failed to fetch'))),
    });
    await runToEnd(run.deps);
    expect(run.events.slice(-4)).toEqual([
      `status ${END_STATUS.browserNotKept} @0`,
      'resume saving',
      'ending false',
      'alert 提交未完成: 这台电脑的浏览器存储空间已满，课堂数据没能保存在这台电脑上，只在这个页面里。请不要关闭或刷新页面，联网后再点“结束”提交。\nFailed to fetch',
    ]);
    expect(run.events.join('\n')).not.toContain('课堂数据仍保存在本机');
  });
});
