// The lesson video's page state: the recorded stream, the recording's flags as the load left them, and the
// camera and microphone switches of the header. The recorder and the camera overlay work on these.
import { useCallback, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import type { VideoFlags } from '../recovery/choose-course';

export interface LessonMedia {
  /** The recorded camera and microphone stream (the talk button's microphone is separate). */
  lessonStream: RefObject<MediaStream | null>;
  /** Set while `lessonStream` holds a stream: the header's camera and microphone switches act on it. */
  lessonStreamReady: boolean;
  setLessonStreamReady: Dispatch<SetStateAction<boolean>>;
  lessonRecorder: RefObject<unknown>;
  recordingActive: boolean;
  setRecordingActive: Dispatch<SetStateAction<boolean>>;
  recordingPaused: RefObject<boolean>;
  recordingStopped: RefObject<boolean>;
  recordingHalted: RefObject<boolean>;
  /** A running recorder that delivers nothing: the lesson is shown as not being recorded. */
  recordingSilent: RefObject<boolean>;
  /** No video for this lesson. */
  recordingDisabled: boolean;
  /**
   * "本节不录像" as soon as it is pressed, while its recorder still stops: the end of the lesson waits for it
   * before it ends the camera's tracks, and counts the lesson as without video from that moment.
   */
  videoOffRequested: RefObject<Promise<void> | null>;
  setRecordingDisabled: Dispatch<SetStateAction<boolean>>;
  cameraOverlayHidden: boolean;
  setCameraOverlayHidden: Dispatch<SetStateAction<boolean>>;
  cameraOn: boolean;
  micOn: boolean;
  toggleCamera: () => void;
  toggleMic: () => void;
  /** Renders the page again after a change of the recording's refs (paused, stopped, halted). */
  touch: () => void;
  /** Counts the camera overlay's mounts: a new one asks for the camera again and records a run of its own. */
  cameraRun: number;
  /** After an end that let the recorder go and did not end the lesson: the lesson records on. */
  restartCamera: () => void;
}

function enableTracks(tracks: MediaStreamTrack[] | undefined, enabled: boolean) {
  for (const track of tracks ?? []) track.enabled = enabled;
}

export function useLessonMedia(flags: VideoFlags): LessonMedia {
  const lessonStream = useRef<MediaStream | null>(null);
  const [lessonStreamReady, setLessonStreamReady] = useState(false);
  const lessonRecorder = useRef<unknown>(null);
  const [recordingActive, setRecordingActive] = useState(false);
  const recordingPaused = useRef(false);
  const recordingStopped = useRef(flags.recordingStopped);
  const recordingHalted = useRef(flags.recordingHalted);
  const recordingSilent = useRef(false);
  const videoOffRequested = useRef<Promise<void> | null>(null);
  const [recordingDisabled, setRecordingDisabled] = useState(flags.recordingDisabled);
  const [cameraOverlayHidden, setCameraOverlayHidden] = useState(flags.cameraOverlayHidden);
  const [cameraOn, setCameraOn] = useState(true);
  const [micOn, setMicOn] = useState(true);
  const [, setTick] = useState(0);
  const touch = useCallback(() => setTick((tick) => tick + 1), []);
  const [cameraRun, setCameraRun] = useState(0);
  const restartCamera = useCallback(() => setCameraRun((run) => run + 1), []);

  const toggleCamera = useCallback(() => {
    enableTracks(lessonStream.current?.getVideoTracks(), !cameraOn);
    setCameraOn(!cameraOn);
  }, [cameraOn]);
  const toggleMic = useCallback(() => {
    enableTracks(lessonStream.current?.getAudioTracks(), !micOn);
    setMicOn(!micOn);
  }, [micOn]);

  return {
    lessonStream,
    lessonStreamReady,
    setLessonStreamReady,
    lessonRecorder,
    recordingActive,
    setRecordingActive,
    recordingPaused,
    recordingStopped,
    recordingHalted,
    recordingSilent,
    videoOffRequested,
    recordingDisabled,
    setRecordingDisabled,
    cameraOverlayHidden,
    setCameraOverlayHidden,
    cameraOn,
    micOn,
    toggleCamera,
    toggleMic,
    touch,
    cameraRun,
    restartCamera,
  };
}
