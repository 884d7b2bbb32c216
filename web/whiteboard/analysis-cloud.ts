// The board analysis in both forms: the desktop command, or the cloud's HTTP call in the browser.
import { apiRequest } from '../account/cloud';
import { isDesktopShell } from '../core/bridge';
import { analyzeWhiteboardCommand } from './api';
import type { WhiteboardAnalysisRequest, WhiteboardAnalysisResponse } from './types';

/** The browser's call; aborting it cancels the request. The cloud's `data` is handed on as it comes. */
export function analyzeWhiteboardHttp(
  request: WhiteboardAnalysisRequest,
  signal?: AbortSignal,
): Promise<WhiteboardAnalysisResponse> {
  return apiRequest<WhiteboardAnalysisResponse>('/student/whiteboard/analyze', {
    method: 'POST',
    body: JSON.stringify(request),
    signal,
  });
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
