import { Flag } from 'lucide-react';

export interface EndLessonButtonProps {
  /** The end is running: the button says so and takes no second press. */
  ending: boolean;
  onEnd: () => void;
}

/** Ends the lesson: shown in the lesson header while the lesson is in its class window. */
export function EndLessonButton({ ending, onEnd }: EndLessonButtonProps) {
  return (
    <button
      type="button"
      className="flex h-9 items-center gap-1.5 rounded-full bg-coral-500 px-4 text-sm font-semibold text-white shadow hover:bg-coral-600 disabled:opacity-60"
      disabled={ending}
      onClick={onEnd}
      data-testid="end-lesson"
    >
      <Flag size={15} aria-hidden />
      <span>{ending ? '提交中…' : '结束'}</span>
    </button>
  );
}
