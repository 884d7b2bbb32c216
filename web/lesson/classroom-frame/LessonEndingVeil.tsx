import { Save } from 'lucide-react';

/** Over the whole page while the lesson is being ended and saved. */
export function LessonEndingVeil({ statusText }: { statusText: string }) {
  return (
    <div
      className="fixed inset-0 z-[900] flex flex-col items-center justify-center gap-4 bg-ink-900/55 text-white"
      role="status"
      aria-live="polite"
      data-testid="lesson-ending-veil"
    >
      <Save size={40} className="animate-bounce text-brand-200" aria-hidden />
      <div className="text-base font-semibold">{statusText || '正在保存课程数据到本地…'}</div>
    </div>
  );
}
