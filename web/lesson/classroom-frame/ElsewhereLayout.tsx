import { AppWindow } from 'lucide-react';
import { ClassroomHeader } from './ClassroomHeader';

export const ELSEWHERE_TEXT = {
  title: '本节课已在其他窗口打开',
  detail: '请在那个窗口继续上课；那个窗口关闭后，这里会自动接着上课。',
} as const;

/** The lesson is open in another page: this one only says so, and waits to take it over. */
export function ElsewhereLayout() {
  return (
    <div className="relative flex h-full flex-col overflow-hidden" data-testid="classroom-elsewhere">
      <ClassroomHeader />
      <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center" role="status">
        <AppWindow size={28} className="text-brand-300" aria-hidden />
        <span className="text-base font-semibold text-brand-50">{ELSEWHERE_TEXT.title}</span>
        <span className="text-sm text-brand-100/80">{ELSEWHERE_TEXT.detail}</span>
      </div>
    </div>
  );
}
