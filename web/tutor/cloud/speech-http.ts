// The browser's speech calls: synthesis as audio bytes, and recognition with one retry after a gateway or
// network hiccup.
import { apiAudioRequest, apiRequest } from '../../account/cloud';
import { failureText } from '../failure-text';
import { type TimerApi, sleep, windowTimers } from '../timing';

export interface TtsAudioRequest {
  text: string;
  persona: string;
  instruction: string;
  courseId: string;
}

export function fetchTtsAudio(req: TtsAudioRequest): Promise<ArrayBuffer> {
  return apiAudioRequest('/student/tts/speak', {
    method: 'POST',
    body: JSON.stringify({
      text: req.text,
      persona: req.persona,
      instruction: req.instruction,
      course_id: req.courseId,
    }),
  });
}

export const ASR_RETRY_DELAY_MS = 450;

const RETRYABLE_STATUSES = new Set([502, 503, 504]);
const RETRYABLE_TEXTS = ['failed to fetch', 'networkerror', '网络错误', 'network request failed', '超时'];

/** A gateway status (502, 503, 504) or a network-looking failure is worth one more try. */
export function isRetryableAsrFailure(failure: unknown): boolean {
  const status = failure && typeof failure === 'object' ? (failure as { status?: unknown }).status : undefined;
  if (typeof status === 'number' && RETRYABLE_STATUSES.has(status)) return true;
  const text = failureText(failure).toLowerCase();
  return RETRYABLE_TEXTS.some((t) => text.includes(t)) || /连接[\s\S]*断开/.test(text);
}

function transcribeOnce(b64: string, mime: string, courseId: string): Promise<string> {
  return apiRequest<{ text: string }>('/student/asr/transcribe', {
    method: 'POST',
    body: JSON.stringify({ audio_base64: b64, mime_type: mime, course_id: courseId }),
  }).then((data) => data?.text);
}

/** At most two requests: a retryable first failure is retried once after 450 ms. */
export async function transcribeHttp(
  b64: string,
  mime: string,
  courseId: string,
  timers: TimerApi = windowTimers,
): Promise<string> {
  try {
    return await transcribeOnce(b64, mime, courseId);
  } catch (err) {
    if (!isRetryableAsrFailure(err)) throw err;
    await sleep(ASR_RETRY_DELAY_MS, timers);
    return transcribeOnce(b64, mime, courseId);
  }
}
