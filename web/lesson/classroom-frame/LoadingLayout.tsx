import { LoaderCircle } from 'lucide-react';
import { ClassroomHeader } from './ClassroomHeader';

/** While the lesson loads: the header with the pupil's chip and logout only, and a spinner. */
export function LoadingLayout() {
  return (
    <div className="relative flex h-full flex-col overflow-hidden" data-testid="classroom-loading">
      <ClassroomHeader />
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-sm text-brand-100/80">
        <LoaderCircle size={28} className="animate-spin text-brand-300" aria-hidden />
        <span>正在恢复课堂草稿…</span>
      </div>
    </div>
  );
}
