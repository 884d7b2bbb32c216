// Whether a draft the cloud answers 404 for may be made again under the session's key by the signed-in pupil.
import { expect, it } from 'vitest';
import { mayRemakeLostDraft } from './lost-draft';

it.each<[string, boolean, Parameters<typeof mayRemakeLostDraft>[0], string]>([
  [
    'the pupil’s own lesson, drafted by them',
    true,
    { studentId: 's1', serverRecordId: 'r1', serverRecordStudentId: 's1' },
    's1',
  ],
  ['the pupil’s own lesson, not drafted yet', true, { studentId: 's1' }, 's1'],
  // A lesson stored without a pupil and claimed by s2 still names the draft s1 made.
  ['a claimed lesson drafted before its claim', false, { studentId: 's2', serverRecordId: 'r1' }, 's2'],
  [
    'a lesson drafted under another pupil',
    false,
    { studentId: 's2', serverRecordId: 'r1', serverRecordStudentId: 's1' },
    's2',
  ],
  ['another pupil’s lesson', false, { studentId: 's1', serverRecordId: 'r1', serverRecordStudentId: 's1' }, 's2'],
  // Nothing was drafted yet, so nothing could be lost: a draft made now would file it under the signed-in pupil.
  ['another pupil’s lesson, not drafted yet', false, { studentId: 's1' }, 's2'],
  ['a lesson of no pupil', false, { serverRecordId: 'r1', serverRecordStudentId: 's1' }, 's1'],
  ['no pupil signed in', false, { studentId: '', serverRecordId: 'r1', serverRecordStudentId: '' }, ''],
])('%s: a lost draft may be made again → %s', (_case, expected, session, signedIn) => {
  expect(mayRemakeLostDraft(session, signedIn)).toBe(expected);
});
