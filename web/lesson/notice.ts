// The classroom's one-line status notice above the talk button. A new notice replaces the old one and
// only the newest one's timer empties the line.

export const DEFAULT_NOTICE_MS = 2600;

export interface NoticeTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const windowTimers: NoticeTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface NoticeController {
  showClassNotice: (text: string, ms?: number) => void;
  dispose: () => void;
}

export function createNoticeController(
  setNoticeText: (text: string) => void,
  timers: NoticeTimers = windowTimers,
): NoticeController {
  let noticeTimer: unknown = null;
  const cancel = () => {
    if (noticeTimer !== null) timers.clearTimeout(noticeTimer);
    noticeTimer = null;
  };
  return {
    showClassNotice(text, ms = DEFAULT_NOTICE_MS) {
      setNoticeText(text);
      cancel();
      noticeTimer = timers.setTimeout(() => {
        noticeTimer = null;
        setNoticeText('');
      }, ms);
    },
    dispose: cancel,
  };
}
