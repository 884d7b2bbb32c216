// Whose lesson a local session is. The desktop's pupil may come without an id of the cloud's (its sign-in
// keeps only a textual id), so the account they signed in with stands in for it there.
import type { StudentInfo } from '../../account/types';

export function lessonOwner(student: Pick<StudentInfo, 'student_id' | 'login_name'> | null | undefined): string {
  if (!student) return '';
  return student.student_id || (student.login_name ? `login:${student.login_name}` : '');
}
