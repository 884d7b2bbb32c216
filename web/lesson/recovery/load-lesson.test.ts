import { describe, expect, it, vi } from 'vitest';
import type { CourseInfo } from '../../courses/types';
import { courseAt, MIN, T0 } from '../clock/fixtures';
import type { LessonPreference, LocalLessonSession } from '../db/records';
import { newLocalSession } from '../db/sessions';
import { strokeOf } from '../../whiteboard/test-strokes';
import { loadLesson, OPEN_SESSION_READ_ATTEMPTS, type LessonLoadDeps } from './load-lesson';

const NOW = T0 + 10 * MIN;
const PUPIL = 'pupil-a';
const inClass = courseAt(0, { course_id: 'c1', status: 'in-class' });

function deps(overrides: Partial<LessonLoadDeps> = {}) {
  const stored: LocalLessonSession[] = [];
  const warnings: string[] = [];
  let listed: CourseInfo[] | null = null;
  const d: LessonLoadDeps = {
    studentId: PUPIL,
    latestOpenSessionForCourse: async () => null,
    ownLesson: async () => true,
    listLocalSessions: async () => [],
    recordOfLesson: async () => null,
    getLessonPreference: async () => null,
    noVideoMark: () => null,
    putLocalSession: async (s) => void stored.push(s),
    loadTodayCourses: async () => [inClass],
    storedCourses: () => [],
    setTodayCourses: (courses) => {
      listed = courses;
    },
    now: () => NOW,
    isCancelled: () => false,
    logWarning: (message) => void warnings.push(message),
    ...overrides,
  };
  return { d, stored, warnings, listed: () => listed };
}

const resumedOf = (patch: Partial<LocalLessonSession> = {}): LocalLessonSession => ({
  ...newLocalSession({ course: inClass, studentId: PUPIL, now: T0 + MIN }),
  ...patch,
});

describe('a fresh lesson', () => {
  it('on "/classroom" opens the course in class with a new stored session and the clock from its start', async () => {
    const lookup = vi.fn(async () => null);
    const t = deps({ latestOpenSessionForCourse: lookup });
    const loaded = await loadLesson(undefined, t.d);
    // Only the course in class is looked up, and it has no open session.
    expect(lookup.mock.calls).toEqual([['c1', PUPIL]]);
    expect(loaded?.resumeRoute).toBeUndefined();
    expect(loaded?.course?.course_id).toBe('c1');
    expect(t.stored).toHaveLength(1);
    expect(loaded?.session).toBe(t.stored[0]);
    expect(t.stored[0].studentId).toBe(PUPIL);
    expect(loaded?.session?.recordingDisabledForLesson).toBeUndefined();
    expect(loaded?.clock).toEqual({ elapsedMs: 10 * MIN, startedAt: inClass.start_time, clockBase: T0 });
    expect(t.listed()).toEqual([inClass]);
  });

  it('takes the no-video preference into the new session', async () => {
    const preference: LessonPreference = { courseId: 'c1', recordingDisabledForLesson: true, studentId: PUPIL };
    const t = deps({ getLessonPreference: async () => preference });
    const loaded = await loadLesson('c1', t.d);
    expect(t.stored[0].recordingDisabledForLesson).toBe(true);
    expect(loaded?.video).toEqual({
      recordingDisabled: true,
      recordingStopped: true,
      cameraOverlayHidden: true,
      recordingHalted: true,
    });
  });

  it('runs without autosave when the session cannot be stored', async () => {
    const t = deps({ putLocalSession: () => Promise.reject(new Error('QuotaExceededError')) });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.session).toBeNull();
    expect(loaded?.autosaveUnavailableText).toBe('自动保存不可用：QuotaExceededError');
    expect(loaded?.course?.course_id).toBe('c1');
  });
});

describe('"/classroom" after a restart, a reload or a crash', () => {
  it('sends the pupil to the route of the unclosed session of the course in class, storing nothing', async () => {
    const open = resumedOf({ checkpoint: { ...resumedOf().checkpoint, elapsedMs: 3 * MIN } });
    const t = deps({ latestOpenSessionForCourse: async (id) => (id === 'c1' ? open : null) });
    const loaded = await loadLesson(undefined, t.d);
    expect(loaded?.resumeRoute).toBe('/classroom/c1');
    expect(loaded?.session).toBe(open);
    expect(t.stored).toHaveLength(0);
  });

  it.each<[string, Partial<LocalLessonSession>, Partial<CourseInfo>, string | undefined]>([
    ['a browser end that failed', { status: 'paused', serverSubmissionStatus: 'failed' }, {}, '/classroom/c1'],
    ['a desktop end whose record was refused', { serverSubmissionStatus: 'failed' }, {}, '/classroom/c1'],
    ['a lesson left without "结束"', {}, {}, undefined],
    ['a failed end of a course recorded since', { status: 'paused' }, { has_record: true }, undefined],
  ])('after class, %s → %s', async (_name, session, coursePatch, route) => {
    const past = courseAt(-120, { course_id: 'c1', status: 'ended', ...coursePatch });
    const open = resumedOf(session);
    const t = deps({
      listLocalSessions: async () => [open],
      loadTodayCourses: async () => [past],
    });
    const loaded = await loadLesson(undefined, t.d);
    expect(loaded?.resumeRoute).toBe(route);
    if (route) expect(loaded?.session).toBe(open);
    else expect(loaded?.course).toBeNull();
    expect(t.stored).toHaveLength(0);
  });

  it("after class, looks for an unfinished end only among the signed-in pupil's lessons", async () => {
    const others = resumedOf({ status: 'paused', studentId: 'pupil-b' });
    const t = deps({
      listLocalSessions: async () => [others],
      loadTodayCourses: async () => [courseAt(-120, { course_id: 'c1', status: 'ended' })],
    });
    const loaded = await loadLesson(undefined, t.d);
    expect(loaded?.resumeRoute).toBeUndefined();
    expect(loaded?.course).toBeNull();
  });

  it('opens a course with a record as ended, whatever session it left open', async () => {
    const lookup = vi.fn(async () => resumedOf());
    const t = deps({
      latestOpenSessionForCourse: lookup,
      loadTodayCourses: async () => [{ ...inClass, has_record: true }],
    });
    const loaded = await loadLesson(undefined, t.d);
    expect(lookup).not.toHaveBeenCalled();
    expect(loaded?.resumeRoute).toBeUndefined();
    expect(loaded?.course).toMatchObject({ has_record: true, status: 'ended' });
    expect(t.stored).toHaveLength(0);
  });

  it.each([
    ['on "/classroom"', undefined],
    ['on its own route', 'c1'],
  ])('starts no second lesson %s when the database cannot say, and says why nothing is saved', async (_n, route) => {
    const lookup = vi.fn(() => Promise.reject(new Error('UnknownError')));
    const t = deps({ latestOpenSessionForCourse: lookup });
    const loaded = await loadLesson(route, t.d);
    expect(loaded?.resumeRoute).toBeUndefined();
    expect(loaded?.course?.course_id).toBe('c1');
    expect(loaded?.session).toBeNull();
    expect(loaded?.autosaveUnavailableText).toBe('自动保存不可用：UnknownError');
    expect(t.stored).toHaveLength(0);
    expect(lookup).toHaveBeenCalledTimes(OPEN_SESSION_READ_ATTEMPTS);
  });

  it('resumes the stored lesson when the read fails once and then succeeds', async () => {
    const stored = resumedOf({ status: 'recording' });
    const lookup = vi.fn().mockRejectedValueOnce(new Error('UnknownError')).mockResolvedValue(stored);
    const t = deps({ latestOpenSessionForCourse: lookup });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.session?.id).toBe(stored.id);
    expect(loaded?.autosaveUnavailableText).toBe('');
    expect(t.stored).toHaveLength(0);
  });
});

describe('a course that turned up while the page waited', () => {
  const drawn = {
    strokes: [
      strokeOf('pen', [
        [1, 1],
        [9, 9],
      ]),
    ],
    assets: [],
  };

  it("adds the waiting board's ink to a new lesson whose clock still counts from the course start", async () => {
    const t = deps();
    const loaded = await loadLesson('c1', t.d, { carriedBoard: () => drawn });
    expect(t.stored).toHaveLength(1);
    expect(loaded?.checkpoint?.strokes).toEqual(drawn.strokes);
    expect(loaded?.clock).toEqual({ elapsedMs: 10 * MIN, startedAt: inClass.start_time, clockBase: T0 });
  });

  it("puts it after a resumed session's own strokes", async () => {
    const own = strokeOf('pen', [
      [5, 5],
      [6, 6],
    ]);
    const checkpoint = { ...resumedOf().checkpoint, strokes: [own], elapsedMs: MIN };
    const t = deps({ latestOpenSessionForCourse: async () => resumedOf({ checkpoint }) });
    const loaded = await loadLesson('c1', t.d, { carriedBoard: () => drawn });
    expect(loaded?.checkpoint?.strokes).toEqual([own, ...drawn.strokes]);
    expect(loaded?.clock?.elapsedMs).toBe(MIN);
  });

  it('drops it when the course is already recorded: nothing of it is saved', async () => {
    const carried = vi.fn(() => drawn);
    const t = deps({ loadTodayCourses: async () => [{ ...inClass, has_record: true }] });
    const loaded = await loadLesson('c1', t.d, { carriedBoard: carried });
    expect(carried).not.toHaveBeenCalled();
    expect(loaded?.checkpoint?.strokes).toEqual([]);
  });
});

describe('a resumed lesson', () => {
  it('resumes its own time and start, ignoring the time the page was closed', async () => {
    const checkpoint = { ...resumedOf().checkpoint, elapsedMs: 3 * MIN, startedAt: 'then' };
    const t = deps({ latestOpenSessionForCourse: async () => resumedOf({ checkpoint }) });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.clock).toEqual({ elapsedMs: 3 * MIN, startedAt: 'then', clockBase: NOW - 3 * MIN });
    expect(t.stored).toHaveLength(0);
  });

  it('gets the no-video mark of the preference and is stored again', async () => {
    const t = deps({
      latestOpenSessionForCourse: async () => resumedOf(),
      getLessonPreference: async () => ({ courseId: 'c1', recordingDisabledForLesson: true, studentId: PUPIL }),
    });
    const loaded = await loadLesson('c1', t.d);
    expect(t.stored).toHaveLength(1);
    expect(t.stored[0]).toMatchObject({ recordingDisabledForLesson: true, updatedAt: new Date(NOW).toISOString() });
    expect(loaded?.session).toBe(t.stored[0]);
  });

  it('from a session whose course is no longer listed, through its own copy', async () => {
    const t = deps({
      loadTodayCourses: () => Promise.reject(new Error('offline')),
      latestOpenSessionForCourse: async () => resumedOf(),
    });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.course?.course_id).toBe('c1');
    expect(t.listed()).toBeNull();
  });

  it("asks only for the signed-in pupil's lessons, and a lesson of no one yet becomes theirs", async () => {
    const unowned = { ...resumedOf(), studentId: undefined };
    const lookup = vi.fn(async () => unowned);
    const t = deps({ latestOpenSessionForCourse: lookup });
    const loaded = await loadLesson('c1', t.d);
    expect(lookup.mock.calls).toEqual([['c1', PUPIL]]);
    expect(t.stored).toEqual([{ ...unowned, studentId: PUPIL }]);
    expect(loaded?.session).toBe(t.stored[0]);
    expect(t.warnings).toEqual([]);
  });

  it('a paused session halts the recording', async () => {
    const t = deps({ latestOpenSessionForCourse: async () => resumedOf({ status: 'paused' }) });
    expect((await loadLesson('c1', t.d))?.video.recordingHalted).toBe(true);
  });
});

describe('a lesson open in another page', () => {
  it.each<[string, string | undefined, Partial<LocalLessonSession> | null]>([
    ['"/classroom" with no session yet (the other page is creating it)', undefined, null],
    ['its route, a lesson of no one yet with the no-video preference', 'c1', { studentId: undefined }],
  ])('%s: says so and writes nothing of it', async (_name, route, sessionPatch) => {
    const owned = vi.fn(async () => false);
    const preference = vi.fn(async () => ({ courseId: 'c1', recordingDisabledForLesson: true, studentId: PUPIL }));
    const t = deps({
      ownLesson: owned,
      latestOpenSessionForCourse: async () => (sessionPatch && route ? resumedOf(sessionPatch) : null),
      getLessonPreference: preference,
    });
    const loaded = await loadLesson(route, t.d);
    expect(owned.mock.calls).toEqual([['c1']]);
    expect(loaded).toMatchObject({ openElsewhere: true, session: null, clock: null, checkpoint: null });
    expect(loaded?.resumeRoute).toBeUndefined();
    // Neither a new session, nor the claim of a lesson of no one, nor the no-video mark.
    expect(t.stored).toEqual([]);
    expect(preference).not.toHaveBeenCalled();
  });

  it('a course with a record opens as ended, whoever holds the lesson', async () => {
    const owned = vi.fn(async () => false);
    const t = deps({ ownLesson: owned, loadTodayCourses: async () => [{ ...inClass, has_record: true }] });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.openElsewhere).toBeUndefined();
    expect(loaded?.course).toMatchObject({ has_record: true, status: 'ended' });
    expect(owned).not.toHaveBeenCalled();
  });
});

describe('a lesson that will not run', () => {
  it.each<[string, Partial<CourseInfo>, Partial<LocalLessonSession>]>([
    ['a course with a record', { has_record: true }, {}],
    ['a session already submitted', {}, { serverSubmissionStatus: 'submitted' }],
  ])('%s opens as ended, without a session or a save', async (_name, coursePatch, sessionPatch) => {
    const preference = vi.fn(async () => null);
    const t = deps({
      loadTodayCourses: async () => [{ ...inClass, ...coursePatch }],
      latestOpenSessionForCourse: async () => resumedOf(sessionPatch),
      getLessonPreference: preference,
    });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.course).toMatchObject({ has_record: true, status: 'ended' });
    expect(loaded?.session).toBeNull();
    expect(t.stored).toHaveLength(0);
    expect(preference).not.toHaveBeenCalled();
  });

  it('an unreadable database leaves a notice and the lesson goes on', async () => {
    const broken = () => Promise.reject(new Error('UnknownError'));
    const t = deps({ latestOpenSessionForCourse: broken, putLocalSession: broken });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.autosaveUnavailableText).toBe('自动保存不可用：UnknownError');
    expect(loaded?.course?.course_id).toBe('c1');
  });

  it('a route id that matches nothing gives the waiting layout', async () => {
    const loaded = await loadLesson('nope', deps().d);
    expect(loaded).toMatchObject({ course: null, session: null, clock: null });
  });

  it('a preference that cannot be read is logged and counts as none', async () => {
    const t = deps({ getLessonPreference: () => Promise.reject(new Error('x')) });
    const loaded = await loadLesson('c1', t.d);
    expect(t.warnings).toEqual(['读取本节录像偏好失败：']);
    expect(loaded?.video.recordingDisabled).toBe(false);
  });

  it('stops without touching the course list once the route changed', async () => {
    let cancelled = false;
    const t = deps({
      latestOpenSessionForCourse: async () => {
        cancelled = true;
        return null;
      },
      isCancelled: () => cancelled,
    });
    expect(await loadLesson('c1', t.d)).toBeNull();
    expect(t.listed()).toBeNull();
    expect(t.stored).toHaveLength(0);
  });
});

describe('a lesson whose end did not reach the cloud, found again', () => {
  const yesterday = courseAt(-24 * 60, { course_id: 'c-yesterday', status: 'ended' });
  const failedEnd = (course: CourseInfo, patch: Partial<LocalLessonSession> = {}): LocalLessonSession => ({
    ...newLocalSession({ course, studentId: PUPIL, now: T0 - 24 * 60 * MIN }),
    status: 'paused',
    serverSubmissionStatus: 'failed',
    serverRecordId: 'draft-1',
    serverRecordStudentId: PUPIL,
    ...patch,
  });
  // The next day: yesterday's course has left the list, and no course is in class.
  const nextDay = async () => [courseAt(120, { course_id: 'c-later' })];

  it('on "/classroom" the next day, its course gone from the list, leads to its own route', async () => {
    const stranded = failedEnd(yesterday);
    const asked = vi.fn(async () => null);
    const t = deps({ listLocalSessions: async () => [stranded], loadTodayCourses: nextDay, recordOfLesson: asked });
    const loaded = await loadLesson(undefined, t.d);
    expect(asked).toHaveBeenCalledWith(stranded);
    expect(loaded?.resumeRoute).toBe('/classroom/c-yesterday');
    expect(loaded?.course?.course_id).toBe('c-yesterday');
    expect(t.stored).toHaveLength(0);
  });

  it('its route opens it from its own copy of the course, to be ended again', async () => {
    const stranded = failedEnd(yesterday);
    const t = deps({ latestOpenSessionForCourse: async () => stranded, loadTodayCourses: nextDay });
    const loaded = await loadLesson('c-yesterday', t.d);
    expect(loaded?.course).toMatchObject({ course_id: 'c-yesterday', has_record: false });
    expect(loaded?.session?.id).toBe(stranded.id);
  });

  it.each<[string, string | undefined, CourseInfo[]]>([
    ["its route, the course recorded in today's list", 'c1', [{ ...inClass, has_record: true, status: 'ended' }]],
    ['its route on a later day', 'c-yesterday', []],
    ['"/classroom" on a later day', undefined, []],
  ])('whose record the cloud holds: %s closes it as submitted, and it opens as ended', async (_n, route, list) => {
    const course = route === 'c1' ? inClass : yesterday;
    const stranded = failedEnd(course, { mediaUpload: undefined });
    const t = deps({
      latestOpenSessionForCourse: async (id) => (id === course.course_id ? stranded : null),
      listLocalSessions: async () => [stranded],
      loadTodayCourses: async () => list,
      recordOfLesson: async (s) => (s.id === stranded.id ? 'draft-1' : null),
    });
    const loaded = await loadLesson(route, t.d);
    // Stored closed as submitted: the kept-video pass of this load takes its video from here.
    expect(t.stored).toEqual([
      expect.objectContaining({
        id: stranded.id,
        status: 'closed',
        serverSubmissionStatus: 'submitted',
        serverRecordId: 'draft-1',
      }),
    ]);
    expect(loaded?.resumeRoute).toBeUndefined();
    expect(loaded?.session).toBeNull();
    if (route) expect(loaded?.course).toMatchObject({ course_id: course.course_id, has_record: true, status: 'ended' });
    else expect(loaded?.course).toBeNull();
  });

  it.each<[string, string | undefined]>([
    ['its route', 'c-yesterday'],
    ['"/classroom"', undefined],
  ])('open in another page: %s leaves it to that page, asking and writing nothing', async (_n, route) => {
    const stranded = failedEnd(yesterday, { mediaUpload: undefined });
    const asked = vi.fn(async () => 'draft-1');
    const t = deps({
      latestOpenSessionForCourse: async (id) => (id === yesterday.course_id ? stranded : null),
      listLocalSessions: async () => [stranded],
      loadTodayCourses: nextDay,
      recordOfLesson: asked,
      ownLesson: async () => false,
    });
    const loaded = await loadLesson(route, t.d);
    expect(asked).not.toHaveBeenCalled();
    expect(t.stored).toHaveLength(0);
    if (route) expect(loaded?.openElsewhere).toBe(true);
    else expect(loaded?.resumeRoute).toBe('/classroom/c-yesterday');
  });

  describe('on a full disk', () => {
    const full = () => Promise.reject(new DOMException('', 'QuotaExceededError'));
    function closings(freeSpace: () => Promise<void>) {
      const kept: LocalLessonSession[] = [];
      return {
        kept,
        closings: {
          store: vi.fn(async () => undefined),
          read: (s: LocalLessonSession) => kept.find((k) => k.id === s.id) ?? s,
          keep: (closed: LocalLessonSession) => void kept.push(closed),
          freeSpace: vi.fn(freeSpace),
        },
      };
    }

    it.each<[string, boolean]>([
      ['the space its sent video frees takes the closing', true],
      ['a disk still full keeps the closing in the page', false],
    ])('a record the cloud holds opens as ended: %s', async (_n, freed) => {
      const stranded = failedEnd(yesterday, { mediaUpload: undefined });
      let disk = 'full';
      const c = closings(async () => {
        if (freed) disk = 'free';
      });
      const stored: LocalLessonSession[] = [];
      const t = deps({
        latestOpenSessionForCourse: async () => stranded,
        loadTodayCourses: nextDay,
        recordOfLesson: async () => 'draft-1',
        putLocalSession: (s) => (disk === 'full' ? full() : Promise.resolve(void stored.push(s))),
        closings: c.closings,
      });
      const loaded = await loadLesson('c-yesterday', t.d);
      expect(loaded?.course).toMatchObject({ course_id: 'c-yesterday', has_record: true, status: 'ended' });
      expect(loaded?.session).toBeNull();
      expect(c.closings.freeSpace).toHaveBeenCalledWith(expect.objectContaining({ status: 'closed' }));
      const closed = expect.objectContaining({
        id: stranded.id,
        status: 'closed',
        serverSubmissionStatus: 'submitted',
      });
      expect(stored).toEqual(freed ? [closed] : []);
      expect(c.kept).toEqual(freed ? [] : [closed]);
    });

    it('a closing kept in the page is stored first, and the lesson read through it opens as ended', async () => {
      const stranded = failedEnd(yesterday, { mediaUpload: undefined });
      const c = closings(async () => undefined);
      c.kept.push({ ...stranded, status: 'closed', serverSubmissionStatus: 'submitted' });
      const asked = vi.fn(async () => null);
      const t = deps({
        latestOpenSessionForCourse: async () => stranded,
        listLocalSessions: async () => [stranded],
        loadTodayCourses: nextDay,
        recordOfLesson: asked,
        closings: c.closings,
      });
      expect(await loadLesson(undefined, t.d)).toMatchObject({ course: null, session: null });
      const loaded = await loadLesson('c-yesterday', t.d);
      expect(c.closings.store).toHaveBeenCalled();
      expect(asked).not.toHaveBeenCalled();
      expect(loaded?.course).toMatchObject({ has_record: true, status: 'ended' });
    });

    it('a new lesson runs from the page, its draft going to the cloud', async () => {
      const t = deps({ putLocalSession: full });
      const loaded = await loadLesson('c1', t.d);
      expect(loaded?.session).toMatchObject({ courseId: 'c1', status: 'draft' });
      expect(loaded?.autosaveUnavailableText).toBe('');
    });
  });

  it('when the cloud cannot be asked, stays to be ended and says why in the log', async () => {
    const stranded = failedEnd(yesterday);
    const t = deps({
      listLocalSessions: async () => [stranded],
      loadTodayCourses: nextDay,
      recordOfLesson: () => Promise.reject(new Error('Failed to fetch')),
    });
    const loaded = await loadLesson(undefined, t.d);
    expect(loaded?.resumeRoute).toBe('/classroom/c-yesterday');
    expect(t.warnings).toEqual(['查询课堂记录是否已提交失败：']);
    expect(t.stored).toHaveLength(0);
  });

  it.each<[string, Partial<LocalLessonSession>]>([
    ['a lesson that was never ended', { status: 'draft', serverSubmissionStatus: undefined }],
    ['a failed end of a lesson that names no pupil yet', { studentId: undefined }],
    ['a failed end of a lesson claimed by this pupil, drafted by another', { serverRecordStudentId: 'stu-2' }],
  ])('%s is not asked about', async (_name, patch) => {
    const asked = vi.fn(async () => 'draft-1');
    const t = deps({ latestOpenSessionForCourse: async () => failedEnd(inClass, patch), recordOfLesson: asked });
    const loaded = await loadLesson('c1', t.d);
    expect(asked).not.toHaveBeenCalled();
    expect(loaded?.session?.status).not.toBe('closed');
  });
});

describe('whose "本节不录像" a lesson reads', () => {
  const at = (min: number) => new Date(T0 + min * MIN).toISOString();
  const lessonOf = (studentId: string | undefined, from: number, to: number): LocalLessonSession => ({
    ...newLocalSession({ course: inClass, studentId, now: T0 + from * MIN }),
    updatedAt: at(to),
  });
  const earlier: LessonPreference = { courseId: 'c1', recordingDisabledForLesson: true, updatedAt: at(20) };
  const unreadable = () => Promise.reject(new Error('UnknownError'));

  it.each<[string, LessonPreference | null, LessonLoadDeps['listLocalSessions'], LessonPreference | null, boolean]>([
    ['their own choice', { ...earlier, studentId: PUPIL }, async () => [], null, true],
    ["another pupil's choice", { ...earlier, studentId: 'pupil-b' }, async () => [], null, false],
    ["an earlier version's, made during their lesson", earlier, async () => [lessonOf(PUPIL, 1, 30)], null, true],
    [
      "an earlier version's, made during another pupil's lesson",
      earlier,
      async () => [lessonOf('pupil-b', 1, 30), lessonOf(PUPIL, 1, 10)],
      null,
      false,
    ],
    [
      "an earlier version's, made while both pupils' lessons ran",
      earlier,
      async () => [lessonOf('pupil-b', 1, 30), lessonOf(PUPIL, 2, 25)],
      null,
      false,
    ],
    [
      "an earlier version's, made during a lesson of no one",
      earlier,
      async () => [lessonOf(undefined, 1, 30)],
      null,
      false,
    ],
    ["an earlier version's, the stored lessons unreadable", earlier, unreadable, null, false],
    [
      "an earlier version's without a time",
      { ...earlier, updatedAt: undefined },
      async () => [lessonOf(PUPIL, 1, 30)],
      null,
      false,
    ],
    ['their choice kept outside the database', null, async () => [], { ...earlier, studentId: PUPIL }, true],
  ])('%s → video off: %s', async (_name, preference, listLocalSessions, mark, off) => {
    const t = deps({ getLessonPreference: async () => preference, listLocalSessions, noVideoMark: () => mark });
    const loaded = await loadLesson('c1', t.d);
    expect(loaded?.video.recordingDisabled).toBe(off);
    expect(t.stored[0].recordingDisabledForLesson === true).toBe(off);
  });
});
