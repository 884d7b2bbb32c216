// The hold-to-talk button's own state machine, apart from its look: press starts the microphone, release
// (or a minute of holding) stops it and hands the recording over when it counts. Starting the microphone
// takes a while; a release that comes in the meantime is remembered and carried out as soon as the
// recording runs, and no second recorder is started while one is starting or being converted.
import { type TimerApi, windowTimers } from '../timing';
import { TALK_AUTO_RELEASE_MS, isUsableRecording } from './release-rule';

export type TalkPhase = 'idle' | 'starting' | 'recording' | 'stopping';

export interface TalkResult {
  blob: Blob;
  mime: string;
}

export interface TalkRecording {
  stop(): Promise<TalkResult>;
}

export interface PushToTalkDeps {
  startRecording(): Promise<TalkRecording>;
  /** Resumes the speech audio during the press; not waited for. */
  unlockAudio(): unknown;
  onStart(): void;
  onCancel(): void;
  onResult(blob: Blob, mime: string): void;
  /** The microphone or recorder could not start: the page warns and shows its toast. */
  onMicrophoneFailure(err: unknown): void;
  /** Stopping or converting failed: the page warns and shows its toast (onCancel has been called). */
  onConversionFailure(err: unknown): void;
  onPhaseChange?(phase: TalkPhase): void;
  now?: () => number;
  timers?: TimerApi;
}

export interface PressGate {
  disabled: boolean;
  busy: boolean;
}

export class PushToTalk {
  private state: TalkPhase = 'idle';
  private recording: TalkRecording | null = null;
  private startedAt = 0;
  private timer: unknown = null;
  private releasePending = false;
  private disposed = false;
  private readonly now: () => number;
  private readonly timers: TimerApi;

  constructor(private readonly deps: PushToTalkDeps) {
    this.now = deps.now ?? Date.now;
    this.timers = deps.timers ?? windowTimers;
  }

  get phase(): TalkPhase {
    return this.state;
  }

  /** Pointer down. Returns whether the press started a microphone. */
  press(gate: PressGate): boolean {
    if (gate.disabled || gate.busy || this.state !== 'idle' || this.disposed) return false;
    try {
      void Promise.resolve(this.deps.unlockAudio()).catch(() => {});
    } catch {
      /* unlocking is best effort */
    }
    this.releasePending = false;
    this.setPhase('starting');
    void this.begin();
    return true;
  }

  /** Pointer up, pointer leaving, pointer cancel or the minute's timer. */
  async release(): Promise<void> {
    this.clearTimer();
    if (this.state === 'starting') {
      this.releasePending = true;
      return;
    }
    if (this.state !== 'recording' || !this.recording) return;
    const recording = this.recording;
    this.recording = null;
    this.setPhase('stopping');
    // A tap stays a tap however long this machine takes to stop and convert the recording: only the time the
    // button was held counts, or a slow decode would turn a tap that stops the AI's speech into a question.
    const duration = this.now() - this.startedAt;
    try {
      const { blob, mime } = await recording.stop();
      this.setPhase('idle');
      if (isUsableRecording(blob.size, duration)) this.deps.onResult(blob, mime);
      else this.deps.onCancel();
    } catch (err) {
      this.setPhase('idle');
      this.deps.onCancel();
      this.deps.onConversionFailure(err);
    }
  }

  /** The button left the page: no timer may fire afterwards. */
  dispose(): void {
    this.disposed = true;
    this.clearTimer();
  }

  private async begin(): Promise<void> {
    let recording: TalkRecording;
    try {
      recording = await this.deps.startRecording();
    } catch (err) {
      this.releasePending = false;
      this.setPhase('idle');
      // A button that has left the page tells nobody: its microphone was released on purpose.
      if (!this.disposed) this.deps.onMicrophoneFailure(err);
      return;
    }
    if (this.disposed) {
      // Nobody is left to hand the recording to.
      this.setPhase('idle');
      recording.stop().catch(() => {});
      return;
    }
    this.recording = recording;
    this.startedAt = this.now();
    this.setPhase('recording');
    this.deps.onStart();
    if (this.releasePending) {
      this.releasePending = false;
      await this.release();
      return;
    }
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.release();
    }, TALK_AUTO_RELEASE_MS);
  }

  private clearTimer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private setPhase(phase: TalkPhase): void {
    this.state = phase;
    this.deps.onPhaseChange?.(phase);
  }
}
