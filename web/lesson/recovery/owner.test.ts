import { describe, expect, it } from 'vitest';
import { lessonOwner } from './owner';

describe('lessonOwner', () => {
  it.each<[string, Parameters<typeof lessonOwner>[0], string]>([
    ["the cloud's pupil id", { student_id: 's-7', login_name: 'demo' }, 's-7'],
    ['the account when the id is empty', { student_id: '', login_name: 'demo' }, 'login:demo'],
    ['nobody when signed out', null, ''],
  ])('%s', (_name, student, owner) => {
    expect(lessonOwner(student)).toBe(owner);
  });

  it('an account never passes for another pupil whose id reads the same', () => {
    expect(lessonOwner({ student_id: '', login_name: 's-7' })).not.toBe(
      lessonOwner({ student_id: 's-7', login_name: 'x' }),
    );
  });
});
