// The board analysis in both forms: the desktop command, or the cloud's HTTP call in the browser.
import { apiRequest } from '../account/cloud';
import { isDesktopShell } from '../core/bridge';
import { analyzeWhiteboardCommand } from './api';
import type { WhiteboardAnalysisRequest, WhiteboardAnalysisResponse } from './types';

/** The desktop's analysis command waits this long for the cloud; the browser's call ends at the same point. */
export const ANALYSIS_LIMIT_MS = 30_000;
export const ANALYSIS_TIMEOUT_TEXT = '白板分析超时';

/**
 * The browser's call; aborting it cancels the request, and so does the limit, past which it fails with its own
 * text. The cloud's `data` is handed on as it comes.
 */
export async function analyzeWhiteboardHttp(
  request: WhiteboardAnalysisRequest,
  signal?: AbortSignal,
): Promise<WhiteboardAnalysisResponse> {
  const call = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    call.abort();
  }, ANALYSIS_LIMIT_MS);
  const stop = () => call.abort();
  if (signal?.aborted) stop();
  else signal?.addEventListener('abort', stop, { once: true });
  try {
    return await apiRequest<WhiteboardAnalysisResponse>('/student/whiteboard/analyze', {
      method: 'POST',
      body: JSON.stringify(request),
      signal: call.signal,
    });
  } catch (err) {
    if (timedOut) throw new Error(ANALYSIS_TIMEOUT_TEXT);
    throw err;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', stop);
  }
}

/**
 * On the desktop the abort signal goes nowhere: the native task cannot be cancelled, so an aborted analysis
 * runs to its end (at most 30 s) and the caller drops its answer.
 */
export function analyzeWhiteboard(
  request: WhiteboardAnalysisRequest,
  signal?: AbortSignal,
): Promise<WhiteboardAnalysisResponse> {
  return isDesktopShell() ? analyzeWhiteboardCommand(request) : analyzeWhiteboardHttp(request, signal);
}
