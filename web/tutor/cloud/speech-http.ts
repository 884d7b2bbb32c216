// The browser's speech calls: synthesis as audio bytes, and recognition with one retry after a gateway or
// network hiccup.
import { apiAudioRequest, apiRequest } from '../../account/cloud';
import { failureText } from '../failure-text';
import { type TimerApi, callWithin, sleep, windowTimers } from '../timing';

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

function transcribeOnce(b64: string, mime: string, courseId: string, signal: AbortSignal): Promise<string> {
  return apiRequest<{ text: string }>('/student/asr/transcribe', {
    method: 'POST',
    body: JSON.stringify({ audio_base64: b64, mime_type: mime, course_id: courseId }),
    signal,
  }).then((data) => data?.text);
}

/** The desktop's recognition waits this long for the cloud; the browser's gives up at the same point. */
export const ASR_LIMIT_MS = 180_000;
export const ASR_TIMEOUT_TEXT = '语音识别超时，请重新说一遍。';

/**
 * At most two requests: a retryable first failure is retried once after 450 ms. The whole of it ends within
 * 180 s, and at once when `signal` aborts: a stalled request would otherwise keep the turn busy.
 */
export function transcribeHttp(
  b64: string,
  mime: string,
  courseId: string,
  signal?: AbortSignal,
  timers: TimerApi = windowTimers,
): Promise<string> {
  return callWithin(
    ASR_LIMIT_MS,
    ASR_TIMEOUT_TEXT,
    async (limited) => {
      try {
        return await transcribeOnce(b64, mime, courseId, limited);
      } catch (err) {
        if (limited.aborted || !isRetryableAsrFailure(err)) throw err;
        await sleep(ASR_RETRY_DELAY_MS, timers);
        return transcribeOnce(b64, mime, courseId, limited);
      }
    },
    { signal, timers },
  );
}
