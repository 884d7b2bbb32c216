// The talk microphone and its recorder. One microphone stream serves every talk recording of the page and
// stays open between them (opening it again costs the pupil a noticeable delay at each press); the button
// releases it when it leaves the page. It is apart from the lesson video's camera and microphone stream.
import { convertToWav16k } from './convert';
import type { TalkRecording, TalkResult } from './push-to-talk';

let talkStream: MediaStream | null = null;
// Counts the releases, so that a microphone request still waiting (the permission prompt may stay open for
// as long as the pupil likes) knows whether the button that asked has left the page meanwhile.
let releases = 0;

export const MICROPHONE_RELEASED_TEXT = '麦克风已在授权完成前释放';

/**
 * The stream already held while any of its audio tracks is live, else a new audio-only one. A stream that
 * arrives after the microphone was released is closed at once and the request rejects: nobody holds it.
 */
export async function getTalkMicrophone(): Promise<MediaStream> {
  if (talkStream && talkStream.getAudioTracks().some((track) => track.readyState === 'live')) return talkStream;
  const asked = releases;
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: true, noiseSuppression: true },
  });
  if (asked !== releases) {
    stream.getTracks().forEach((track) => track.stop());
    throw new Error(MICROPHONE_RELEASED_TEXT);
  }
  talkStream = stream;
  return talkStream;
}

export function releaseTalkMicrophone(): void {
  releases += 1;
  const stream = talkStream;
  talkStream = null;
  stream?.getTracks().forEach((track) => track.stop());
}

// WebKitGTK records audio/mp4 only; Chromium and Firefox record WebM or Ogg with Opus.
const TALK_MIME_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4', 'audio/ogg;codecs=opus'];

export function pickTalkMime(): string {
  const supported = (type: string) =>
    typeof MediaRecorder !== 'undefined' &&
    typeof MediaRecorder.isTypeSupported === 'function' &&
    MediaRecorder.isTypeSupported(type);
  return TALK_MIME_TYPES.find(supported) ?? 'audio/webm';
}

/** Starts recording on the talk microphone; rejects when the microphone or the recorder cannot start. */
export async function startTalkRecording(): Promise<TalkRecording> {
  const stream = await getTalkMicrophone();
  const mime = pickTalkMime();
  const recorder = new MediaRecorder(stream, { mimeType: mime });
  const chunks: Blob[] = [];
  recorder.addEventListener('dataavailable', (event) => {
    if (event.data && event.data.size > 0) chunks.push(event.data);
  });
  recorder.start();
  const joined = () => new Blob(chunks, { type: recorder.mimeType || mime });

  return {
    stop(): Promise<TalkResult> {
      if (recorder.state === 'inactive') {
        const blob = joined();
        return Promise.resolve({ blob, mime: blob.type });
      }
      return new Promise<TalkResult>((resolve, reject) => {
        recorder.addEventListener(
          'stop',
          () => {
            convertToWav16k(joined()).then((blob) => resolve({ blob, mime: 'audio/wav' }), reject);
          },
          { once: true },
        );
        recorder.addEventListener('error', (event) => reject(new Error(`录音失败：${String(event)}`)), {
          once: true,
        });
        recorder.stop();
      });
    },
  };
}
