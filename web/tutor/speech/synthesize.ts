// Speech synthesis in either form: the desktop's command answers Base64 text, the browser's request
// answers the bytes themselves.
import { invokeCommand, isDesktopShell } from '../../core/bridge';
import { base64ToBytes } from '../audio/base64';
import { fetchTtsAudio } from '../cloud/speech-http';
import type { SpeechOptions } from './tts-cache';

export async function synthesizeSpeech(text: string, options: SpeechOptions): Promise<ArrayBuffer> {
  if (isDesktopShell()) {
    const b64 = await invokeCommand<string>('speak_tts', {
      text,
      voice: options.voice ?? '',
      instruction: options.instruction ?? '',
      persona: options.persona ?? '',
      courseId: options.courseId ?? '',
    });
    const bytes = base64ToBytes(b64);
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  }
  return fetchTtsAudio({
    text,
    persona: options.persona ?? '小澄',
    instruction: options.instruction ?? '',
    courseId: options.courseId ?? '',
  });
}
