// The hold-to-talk button: every question of the lesson is asked through it. Holding records on the talk
// microphone; releasing (or a minute of holding) hands a big and long enough recording over as a 16 kHz WAV.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { useToast } from '../core/useToast';
import { releaseTalkMicrophone, startTalkRecording } from './audio/microphone';
import { PushToTalk, type TalkPhase } from './audio/push-to-talk';
import { unlockSpeechAudio } from './speech';

export interface PushToTalkButtonProps {
  disabled: boolean;
  busy: boolean;
  statusLabel?: string;
  onStart: () => void;
  onCancel: () => void;
  onResult: (blob: Blob, mime: string) => void;
}

export function PushToTalkButton(props: PushToTalkButtonProps) {
  const toast = useToast();
  const [phase, setPhase] = useState<TalkPhase>('idle');
  const latest = useRef({ props, toast });
  useLayoutEffect(() => {
    latest.current = { props, toast };
  });
  const machine = useRef<PushToTalk | null>(null);

  useEffect(() => {
    const talk = new PushToTalk({
      startRecording: startTalkRecording,
      unlockAudio: unlockSpeechAudio,
      onStart: () => latest.current.props.onStart(),
      onCancel: () => latest.current.props.onCancel(),
      onResult: (blob, mime) => latest.current.props.onResult(blob, mime),
      onMicrophoneFailure: (err) => {
        console.warn('麦克风启动失败：', err);
        latest.current.toast.error('麦克风无法启动，请检查设备权限后重试。');
      },
      onConversionFailure: (err) => {
        console.warn('语音格式转换失败：', err);
        latest.current.toast.error('语音处理失败，请重新录制。');
      },
      onPhaseChange: setPhase,
    });
    machine.current = talk;
    return () => {
      talk.dispose();
      machine.current = null;
      releaseTalkMicrophone();
    };
  }, []);

  const { disabled, busy, statusLabel } = props;
  // From the press on the pupil holds the button, also while the microphone is still coming up. After the
  // release the recording is converted and no press is taken: the button says so instead of looking idle.
  const recording = phase === 'starting' || phase === 'recording';
  const converting = phase === 'stopping';
  const showBusy = (busy || converting) && !recording;
  const release = () => void machine.current?.release();

  let label = '按住说话';
  let name = '按住说话';
  if (recording) {
    label = '松开结束';
    name = '松开结束录音';
  } else if (showBusy) {
    label = statusLabel || 'AI 思考中…';
    name = statusLabel || 'AI 思考中';
  }

  return (
    <div className="pointer-events-auto flex flex-col items-center gap-1.5">
      <button
        type="button"
        aria-label={name}
        disabled={disabled || busy || converting}
        data-testid="talk-button"
        data-phase={phase}
        onPointerDown={(event) => {
          // No focus ring, no text selection and no emulated mouse events while the pupil holds the button.
          event.preventDefault();
          machine.current?.press({ disabled, busy });
        }}
        onPointerUp={release}
        onPointerLeave={release}
        onPointerCancel={release}
        onContextMenu={(event) => event.preventDefault()}
        className={`relative flex h-20 w-20 touch-none select-none items-center justify-center rounded-full bg-white shadow-lg transition-transform disabled:cursor-not-allowed ${
          recording ? 'scale-105' : ''
        } ${disabled ? 'opacity-50' : ''}`}
      >
        {recording ? (
          <span className="animate-pulse-ring absolute inset-0 rounded-full bg-coral-400/60" aria-hidden />
        ) : showBusy ? (
          <span className="qz-pulsing-ring absolute inset-0 rounded-full bg-brand-400/50" aria-hidden />
        ) : null}
        <img
          src="/brand/voice-logo.png"
          alt=""
          aria-hidden
          draggable={false}
          className={`relative h-[4.5rem] w-[4.5rem] rounded-full ${showBusy ? 'opacity-[0.55]' : ''}`}
        />
        {showBusy ? <Loader2 size={28} aria-hidden className="absolute animate-spin text-brand-600" /> : null}
      </button>
      <span
        className="rounded-full bg-white/80 px-2.5 py-0.5 text-xs font-semibold text-ink-800 shadow-sm"
        data-testid="talk-label"
      >
        {label}
      </span>
    </div>
  );
}
