// Lesson drafts of the stand-in cloud: one draft per pupil and idempotency key, replaced whole by each
// synchronisation at the revision the client last saw. Four switches let tests misbehave on purpose; set
// them with POST /__control/state {"draftSwitches": {...}}, each a count of the next replacements it hits:
//   conflict   - refuse with 409 "课堂草稿版本已更新" without applying;
//   stall      - apply, then never answer (the connection stays open until the client gives up);
//   dropAnswer - apply, then drop the connection without an answer;
//   forget     - forget the draft and its key, then refuse with 404 "课堂草稿不存在" (a creation with the
//                same key afterwards makes a new draft).
import { fail, ok } from './account.mjs';
import { takeDraftSubmitted } from './media.mjs';

const STALE_REVISION = '课堂草稿版本已更新';
const ALREADY_SUBMITTED = '课堂记录已提交，不能继续修改';
const FORGOTTEN = '课堂草稿不存在';
const DRAFT_PATH = /^\/api\/student\/records\/([^/]+)\/draft$/;

function readJson(ctx) {
  try {
    return JSON.parse(ctx.body.toString('utf8'));
  } catch {
    return undefined;
  }
}

const isText = (value) => typeof value === 'string' && value !== '';

function answer(draft) {
  return {
    record_id: draft.record_id,
    course_id: draft.course_id,
    revision: draft.revision,
    submission_status: draft.submission_status,
  };
}

// Takes one use of a switch; true when it applies to this request.
function takeSwitch(state, name) {
  const switches = state.data.draftSwitches ?? {};
  const left = Number(switches[name] ?? 0);
  if (!(left > 0)) return false;
  state.data.draftSwitches = { ...switches, [name]: left - 1 };
  return true;
}

export function registerDraftRoutes(api) {
  // Answers held by the stall switch; a reset lets them go so the server can close.
  const held = new Set();
  const initDrafts = (data) => {
    for (const res of held) res.destroy();
    held.clear();
    // Keyed by record id; `student_id` and `idempotency_key` find a pupil's draft again.
    data.drafts = { seq: 0, byId: Object.create(null) };
    data.draftSwitches = { conflict: 0, stall: 0, dropAnswer: 0, forget: 0 };
  };
  api.state.initializers.push(initDrafts);
  initDrafts(api.state.data);

  api.route('POST', '/api/student/records/drafts', (ctx) => {
    const input = readJson(ctx);
    if (!input || !isText(input.course_id) || !isText(input.idempotency_key) || !isText(input.started_at)) {
      return fail(ctx.res, 400, '课堂草稿参数不完整');
    }
    const drafts = ctx.state.data.drafts;
    const studentId = ctx.account.student.id;
    const existing = Object.values(drafts.byId).find(
      (d) => d.student_id === studentId && d.idempotency_key === input.idempotency_key,
    );
    if (existing && takeDraftSubmitted(ctx.state)) existing.submission_status = 'submitted';
    if (existing) return ok(ctx.res, answer(existing));
    const now = new Date().toISOString();
    const draft = {
      record_id: `draft-${++drafts.seq}`,
      student_id: studentId,
      course_id: input.course_id,
      idempotency_key: input.idempotency_key,
      started_at: input.started_at,
      revision: 1,
      submission_status: 'draft',
      payload: null,
      created_at: now,
      updated_at: now,
    };
    drafts.byId[draft.record_id] = draft;
    ok(ctx.res, answer(draft));
  });

  api.route('PUT', DRAFT_PATH, (ctx) => {
    const recordId = decodeURIComponent(ctx.params[0]);
    const draft = ctx.state.data.drafts.byId[recordId];
    if (!draft || draft.student_id !== ctx.account.student.id) return fail(ctx.res, 404, '课堂记录不存在');
    if (draft.submission_status === 'submitted') return fail(ctx.res, 409, ALREADY_SUBMITTED);
    if (takeSwitch(ctx.state, 'forget')) {
      delete ctx.state.data.drafts.byId[recordId];
      return fail(ctx.res, 404, FORGOTTEN);
    }
    const input = readJson(ctx);
    if (!input || typeof input !== 'object' || Array.isArray(input)) {
      return fail(ctx.res, 400, '课堂草稿数据格式错误');
    }
    if (takeSwitch(ctx.state, 'conflict') || input.revision !== draft.revision) {
      return fail(ctx.res, 409, STALE_REVISION);
    }
    draft.payload = input;
    draft.revision += 1;
    if (takeDraftSubmitted(ctx.state)) draft.submission_status = 'submitted';
    draft.updated_at = new Date().toISOString();
    if (takeSwitch(ctx.state, 'dropAnswer')) {
      ctx.req.socket.destroy();
      return;
    }
    if (takeSwitch(ctx.state, 'stall')) {
      held.add(ctx.res);
      ctx.res.on('close', () => held.delete(ctx.res));
      return;
    }
    ok(ctx.res, answer(draft));
  });
}
