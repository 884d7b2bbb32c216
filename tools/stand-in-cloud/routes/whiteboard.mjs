// The board analysis area of the stand-in cloud: it "looks" at the snapshot the page sends and answers a
// short description of the board. Tests steer it through switches under `whiteboard` of "/__control/state"
// (see the README): a slow answer, answers missing `activity` or `vision_used`, refusals with and without a
// `message`, and a body that is not JSON.
import { fail, ok, sendJson } from './account.mjs';

export const WHITEBOARD_DEFAULTS = Object.freeze({
  delayMs: 0,
  feedback: null,
  omitActivity: false,
  omitVisionUsed: false,
  visionUsed: null,
  refuseStatus: null,
  refuseMessage: null,
  notJsonStatus: null,
});

function switches(state) {
  const set = state.data.whiteboard;
  return { ...WHITEBOARD_DEFAULTS, ...(set && typeof set === 'object' ? set : {}) };
}

function readJson(ctx) {
  try {
    const value = JSON.parse(ctx.body.toString('utf8') || 'null');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const isCount = (v) => Number.isInteger(v) && v >= 0;

function validRequest(input) {
  return (
    input &&
    typeof input.course_id === 'string' &&
    input.course_id !== '' &&
    typeof input.fingerprint === 'string' &&
    isCount(input.stroke_count) &&
    isCount(input.asset_count) &&
    (input.recent_strokes === undefined || input.recent_strokes === null || Array.isArray(input.recent_strokes))
  );
}

const hasPicture = (input) =>
  typeof input.image_data_url === 'string' && input.image_data_url.startsWith('data:image/');

export function registerWhiteboardRoutes(api) {
  api.route('POST', '/api/student/whiteboard/analyze', async (ctx) => {
    const input = readJson(ctx);
    if (!validRequest(input)) return fail(ctx.res, 400, '白板分析请求不完整');
    const s = switches(ctx.state);
    if (s.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, s.delayMs));
    if (s.notJsonStatus) {
      ctx.res
        .writeHead(Number(s.notJsonStatus), { 'content-type': 'text/plain; charset=utf-8' })
        .end('analysis crashed');
      return;
    }
    if (s.refuseStatus) {
      // `error` is always there, so a client that reads it instead of `message` shows itself.
      const refusal = { ok: false, error: '白板分析服务繁忙（error）' };
      if (s.refuseMessage !== null) refusal.message = s.refuseMessage;
      return sendJson(ctx.res, Number(s.refuseStatus), refusal);
    }
    const picture = hasPicture(input);
    const data = {
      feedback:
        s.feedback ??
        `白板上有 ${input.stroke_count} 笔手写内容${input.asset_count > 0 ? '和一张背景图' : ''}${picture ? '，已看过图片' : ''}。`,
    };
    if (!s.omitActivity) data.activity = input.stroke_count > 0 ? 'writing' : 'idle';
    if (!s.omitVisionUsed) data.vision_used = s.visionUsed ?? picture;
    ok(ctx.res, data);
  });
}
