// The right group of the lesson header: the autosave state, the recording chips, the camera and microphone
// switches, the end of the lesson and its progress.
import type { ReactNode } from 'react';
import { Camera, CameraOff, Cloud, LoaderCircle, Mic, MicOff, Video } from 'lucide-react';
import { EndLessonButton } from '../end/EndLessonButton';
import type { LessonMedia } from './useLessonMedia';

const ROUND_BUTTON =
  'glass flex h-9 w-9 items-center justify-center rounded-full text-ink-700 hover:text-brand-600 disabled:opacity-50';
const CHIP = 'glass flex items-center gap-1.5 rounded-full px-3 py-1.5 text-xs font-semibold';

export interface LessonHeaderRightProps {
  /** Shown when the lesson has a local session or could not get one. */
  autosaveIcon: ReactNode;
  inClass: boolean;
  /** An earlier "结束" did not reach the cloud: the end button stays for it after class too. */
  endUnfinished?: boolean;
  lessonEnding: boolean;
  lessonStatusText: string;
  onEndLesson: () => void;
  media: Pick<
    LessonMedia,
    | 'recordingActive'
    | 'recordingDisabled'
    | 'cameraOverlayHidden'
    | 'setCameraOverlayHidden'
    | 'lessonStreamReady'
    | 'cameraOn'
    | 'micOn'
    | 'toggleCamera'
    | 'toggleMic'
  >;
}

/** Progress texts that mean work is still going on spin; any other text is a settled state. */
function statusIsBusy(text: string): boolean {
  return text.includes('正在') || text.includes('中…') || text.includes('重试');
}

export function LessonHeaderRight({
  autosaveIcon,
  inClass,
  endUnfinished = false,
  lessonEnding,
  lessonStatusText,
  onEndLesson,
  media,
}: LessonHeaderRightProps) {
  return (
    <>
      {autosaveIcon}
      {inClass && media.recordingActive ? (
        <span className={`${CHIP} text-coral-600`}>
          <span className="h-2 w-2 animate-pulse rounded-full bg-coral-500" aria-hidden />
          <span> 录制中</span>
        </span>
      ) : null}
      {inClass && media.recordingDisabled ? (
        <span className={`${CHIP} text-ink-700`}>
          <Video size={14} aria-hidden />
          <span> 本节未录像</span>
        </span>
      ) : null}
      {/* The switches act on the lesson's camera and microphone stream: without one they would change only
          their own icons, so they wait for it. */}
      {inClass && !media.recordingDisabled && media.lessonStreamReady ? (
        <button
          type="button"
          className={ROUND_BUTTON}
          title={media.cameraOn ? '关闭摄像头' : '打开摄像头'}
          aria-label={media.cameraOn ? '关闭摄像头' : '打开摄像头'}
          disabled={lessonEnding}
          onClick={media.toggleCamera}
        >
          {media.cameraOn ? <Camera size={17} aria-hidden /> : <CameraOff size={17} aria-hidden />}
        </button>
      ) : null}
      {inClass && media.lessonStreamReady ? (
        <button
          type="button"
          className={ROUND_BUTTON}
          title={media.micOn ? '关闭麦克风' : '打开麦克风'}
          aria-label={media.micOn ? '关闭麦克风' : '打开麦克风'}
          disabled={lessonEnding}
          onClick={media.toggleMic}
        >
          {media.micOn ? <Mic size={17} aria-hidden /> : <MicOff size={17} aria-hidden />}
        </button>
      ) : null}
      {inClass && media.cameraOverlayHidden && !media.recordingDisabled ? (
        <button
          type="button"
          className={ROUND_BUTTON}
          title="恢复摄像头预览"
          aria-label="恢复摄像头预览"
          onClick={() => media.setCameraOverlayHidden(false)}
        >
          <Video size={17} aria-hidden />
        </button>
      ) : null}
      {inClass || endUnfinished ? <EndLessonButton ending={lessonEnding} onEnd={onEndLesson} /> : null}
      {lessonStatusText ? (
        <span
          className="glass flex h-9 w-9 items-center justify-center rounded-full text-brand-600"
          title={lessonStatusText}
          aria-label={lessonStatusText}
          role="status"
        >
          {statusIsBusy(lessonStatusText) ? (
            <LoaderCircle size={16} className="animate-spin" aria-hidden />
          ) : (
            <Cloud size={16} aria-hidden />
          )}
        </span>
      ) : null}
    </>
  );
}
