// What the cloud's board analysis is sent and what of its answer counts: the request made of the current page's
// snapshot and its latest strokes, and the rule that a description is only used when the picture was looked at.
import { isStrokeOnPage } from './pages';
import type {
  BoardAnalysisSnapshot,
  WhiteboardAnalysisRequest,
  WhiteboardAnalysisResponse,
  WhiteboardStroke,
  WhiteboardStrokeDigest,
} from './types';

/** How many of the page's latest strokes the request describes. */
export const RECENT_STROKES = 12;

export function strokeDigest(stroke: WhiteboardStroke): WhiteboardStrokeDigest {
  const { points } = stroke;
  if (points.length === 0) {
    return { tool: stroke.tool, point_count: 0, min_x: 0, min_y: 0, max_x: 0, max_y: 0 };
  }
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { tool: stroke.tool, point_count: points.length, min_x: minX, min_y: minY, max_x: maxX, max_y: maxY };
}

/** The last strokes of one page, oldest first; eraser strokes are strokes too. */
export function recentStrokeDigests(strokes: readonly WhiteboardStroke[], pageKey: string): WhiteboardStrokeDigest[] {
  const onPage = strokes.filter((s) => isStrokeOnPage(s, pageKey));
  return onPage.slice(-RECENT_STROKES).map(strokeDigest);
}

/** The request for one snapshot; absent values are left out, and the pupil's words only when they say something. */
export function buildAnalysisRequest(
  courseId: string,
  snapshot: BoardAnalysisSnapshot,
  strokes: readonly WhiteboardStroke[],
  userText = '',
): WhiteboardAnalysisRequest {
  const request: WhiteboardAnalysisRequest = {
    course_id: courseId,
    fingerprint: snapshot.fingerprint,
    stroke_count: snapshot.strokeCount,
    asset_count: snapshot.assetCount,
    recent_strokes: recentStrokeDigests(strokes, snapshot.pageKey),
    image_data_url: snapshot.imageDataUrl,
    page_key: snapshot.pageKey,
  };
  if (snapshot.page !== undefined) request.page = snapshot.page;
  if (snapshot.fileName !== undefined) request.file_name = snapshot.fileName;
  const words = userText.trim();
  if (words !== '') request.user_text = words;
  return request;
}

/**
 * A description is used only when it says something and the cloud did not say it left the picture unseen. An
 * answer without `vision_used` counts here; the desktop command fills it with false, so there it does not.
 */
export function isUsableBoardAnalysis(response: WhiteboardAnalysisResponse | null | undefined): boolean {
  if (!response || typeof response.feedback !== 'string') return false;
  return response.feedback.trim() !== '' && response.vision_used !== false;
}
