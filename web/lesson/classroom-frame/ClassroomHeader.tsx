import type { ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { LogOut } from 'lucide-react';
import { useAppStore } from '../../core/useAppStore';
import { logoutStudent } from '../../account/api';
import { levelTitle } from './levels';

export interface ClassroomHeaderProps {
  left?: ReactNode;
  right?: ReactNode;
}

/** The floating row over the board: the page's own content, the pupil's chip and the logout button. */
export function ClassroomHeader({ left, right }: ClassroomHeaderProps) {
  const navigate = useNavigate();
  const student = useAppStore((s) => s.student);
  const completed = useAppStore((s) => s.completedLessonCount);
  const setStudent = useAppStore((s) => s.setStudent);

  async function logout() {
    // Signing out must work without the cloud: the local session is what keeps the pupil in.
    try {
      await logoutStudent();
    } catch (err) {
      console.warn('logout failed', err);
    }
    setStudent(null);
    navigate('/login');
  }

  return (
    <header className="pointer-events-none absolute inset-x-0 top-0 z-30 flex flex-wrap items-center justify-between gap-2 px-4 py-3">
      <div className="pointer-events-auto flex flex-wrap items-center gap-2">
        {left}
        {student ? (
          <div
            className="glass flex items-center gap-2 rounded-full px-3 py-1.5 text-sm font-semibold text-ink-800"
            data-testid="student-chip"
          >
            <span className="h-2 w-2 rounded-full bg-mint-400" aria-hidden />
            <span>
              {student.nickname}（{levelTitle(completed)}）
            </span>
          </div>
        ) : null}
      </div>
      <div className="pointer-events-auto flex flex-wrap items-center gap-2">
        {right}
        {student ? (
          <button
            type="button"
            title="退出登录"
            aria-label="退出登录"
            onClick={() => void logout()}
            className="glass flex h-9 w-9 items-center justify-center rounded-full text-ink-700 hover:text-coral-600"
          >
            <LogOut size={17} aria-hidden />
          </button>
        ) : null}
      </div>
    </header>
  );
}
