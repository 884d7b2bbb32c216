// The waiting clock of one answer, the same for the realtime answer and the chain's: two slow notices while no
// answer text has come, a limit on silence from the connection, and a cap on the whole answer.
import { VERY_SLOW_TEXT } from '../dialogue';
import type { TimerApi } from '../timing';

export const FIRST_SLOW_NOTICE_MS = 4000;
export const SECOND_SLOW_NOTICE_MS = 8000;
export const NO_ACTIVITY_MS = 12_000;
export const ANSWER_CAP_MS = 60_000;

export const FIRST_SLOW_NOTICE = 'AI 正在组织回答，稍等一下。';
export const SECOND_SLOW_NOTICE = 'AI 响应有点慢，正在继续等待。';
export const CAP_ABORT_TEXT = 'AI 处理时间较长，连接已结束，请继续提问';
export const IDLE_ABORT_TEXT = 'AI 连接暂时中断，请继续提问';

export type AbortKind = 'idle' | 'cap' | null;

export interface TurnClock {
  restartIdle(): void;
  /** Stops the no-activity limit alone, for a wait that counts as activity; the notices and the cap go on. */
  pauseIdle(): void;
  stop(): void;
  /** Which of the clock's own limits aborted the turn, if one did. */
  abortKind(): AbortKind;
}

export interface TurnClockOptions {
  timers: TimerApi;
  isCurrent(): boolean;
  /** The answer's controller: the two limits abort it. */
  controller: AbortController;
  noTextYet(): boolean;
  /** What the placeholder reads after the first slow notice; the two roads word it differently. */
  firstSlowText: string;
  /** The placeholder reads `text` and the class notice `notice` shows for `ms`. */
  showSlow(text: string, notice: string, ms: number): void;
}

/** Starts the clock of one answer, counted from the moment its items are added; its silence limit runs at once. */
export function startTurnClock(options: TurnClockOptions): TurnClock {
  const { timers, isCurrent, controller } = options;
  let kind: AbortKind = null;
  let idleTimer: unknown = null;
  const abortBy = (k: Exclude<AbortKind, null>) => {
    if (!isCurrent()) return;
    kind = k;
    controller.abort();
  };
  const stillWaiting = () => isCurrent() && options.noTextYet();
  const fixed = [
    timers.setTimeout(() => {
      if (stillWaiting()) options.showSlow(options.firstSlowText, FIRST_SLOW_NOTICE, 4000);
    }, FIRST_SLOW_NOTICE_MS),
    timers.setTimeout(() => {
      if (stillWaiting()) options.showSlow(VERY_SLOW_TEXT, SECOND_SLOW_NOTICE, 5000);
    }, SECOND_SLOW_NOTICE_MS),
    timers.setTimeout(() => abortBy('cap'), ANSWER_CAP_MS),
  ];
  const stopIdle = () => {
    if (idleTimer !== null) timers.clearTimeout(idleTimer);
    idleTimer = null;
  };
  const clock: TurnClock = {
    restartIdle: () => {
      stopIdle();
      idleTimer = timers.setTimeout(() => abortBy('idle'), NO_ACTIVITY_MS);
    },
    pauseIdle: stopIdle,
    stop: () => {
      stopIdle();
      fixed.forEach((handle) => timers.clearTimeout(handle));
    },
    abortKind: () => kind,
  };
  clock.restartIdle();
  return clock;
}
