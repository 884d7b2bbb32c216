// Today's lessons and the course records of the stand-in cloud. The lessons of fixtures/courses.json are
// placed relative to an anchor near the current time, so that one lesson is always in class: once that
// lesson's window has passed, the anchor moves to the present.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ok } from './account.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { courses } = JSON.parse(fs.readFileSync(path.join(here, '../fixtures/courses.json'), 'utf8'));
const MINUTE = 60 * 1000;

const startOf = (anchor, item) => anchor + item.startOffsetMin * MINUTE;
const endOf = (anchor, item) => startOf(anchor, item) + item.course.duration_min * MINUTE;

function initCourses(data) {
  data.courses = { anchor: Math.floor(Date.now() / MINUTE) * MINUTE };
  // Records submitted by pupils; route modules that accept records add theirs here.
  data.records = [];
  // Course ids whose lesson today records no video, whatever the fixture says, and course ids that are not in
  // today's list at all (a lesson of an earlier day, as the next day's list has it).
  data.courseSwitches = { noVideo: [], gone: [] };
}

function currentAnchor(state) {
  const now = Date.now();
  const inClass = courses.find((c) => !c.hasRecord && c.startOffsetMin <= 0);
  // `{"courses": {"anchor": …, "hold": true}}` keeps the lessons where they are after their window passed, so a
  // test can see a lesson after class.
  if (inClass && !state.data.courses.hold && now >= endOf(state.data.courses.anchor, inClass)) {
    state.data.courses.anchor = Math.floor(now / MINUTE) * MINUTE;
  }
  return state.data.courses.anchor;
}

// A lesson this pupil submitted during its current class window counts as recorded, as the cloud has it:
// the page then opens it as ended instead of as a fresh lesson.
function submittedNow(state, account, anchor, item) {
  const start = startOf(anchor, item);
  return state.data.records.some(
    (r) =>
      r.student_id === account.student.id &&
      r.course_id === item.course.id &&
      new Date(r.submitted_at).getTime() >= start,
  );
}

function todayCourses(state, anchor, account) {
  const noVideo = state.data.courseSwitches?.noVideo ?? [];
  const gone = state.data.courseSwitches?.gone ?? [];
  // `POST /__control/state {"courseSubjects": {"course-1001": "英语"}}` gives a lesson another subject.
  const subjects = state.data.courseSubjects ?? {};
  return courses
    .filter((item) => !gone.includes(item.course.id))
    .map((item) => ({
      course: {
        ...item.course,
        ...(noVideo.includes(item.course.id) ? { record_video: false } : {}),
        ...(typeof subjects[item.course.id] === 'string' ? { subject: subjects[item.course.id] } : {}),
        start_at: new Date(startOf(anchor, item)).toISOString(),
        end_at: new Date(endOf(anchor, item)).toISOString(),
      },
      student: { id: account.student.id, grade: account.student.grade },
      has_record: item.hasRecord || submittedNow(state, account, anchor, item),
    }));
}

// The fixture's recorded lessons as records of this pupil, then whatever was submitted since.
function recordsOf(state, account) {
  const anchor = currentAnchor(state);
  const fromFixture = courses
    .filter((c) => c.hasRecord)
    .map((item) => ({
      record_id: `rec-${account.student.id}-${item.course.id}`,
      course_id: item.course.id,
      subject: item.course.subject,
      title: item.course.title,
      status: 'submitted',
      submitted_at: new Date(endOf(anchor, item)).toISOString(),
    }));
  const submitted = state.data.records
    .filter((r) => r.student_id === account.student.id)
    .map(({ student_id, ...rest }) => rest);
  return [...fromFixture, ...submitted];
}

export function registerCourseRoutes(api) {
  api.state.initializers.push(initCourses);
  initCourses(api.state.data);

  api.route('GET', '/api/student/today-courses', (ctx) => {
    ok(ctx.res, todayCourses(ctx.state, currentAnchor(ctx.state), ctx.account));
  });

  api.route('GET', '/api/student/records', (ctx) => {
    ok(ctx.res, recordsOf(ctx.state, ctx.account));
  });
}
