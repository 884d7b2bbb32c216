// The browser form's lesson video and record submission on the stand-in cloud. A media session collects the
// numbered parts of one video: each part is registered (answered with its own upload address on this
// server), put there without the bearer token, and confirmed with its size and SHA-256, which are checked
// against the bytes received. Completing the session joins the parts in sequence order into the video asset.
// The draft is then submitted as the course record.
//
// Switches, set with POST /__control/state {"mediaSwitches": {...}}:
//   failPart         {sequence, times}  - the upload of that part answers 500; times 0 = always
//   expireCredential N                  - the next N credentials handed out are already expired (upload 403)
//   relativeUploadUrl true              - credentials carry a relative upload address
//   submitConflict   N                  - the next N submissions answer 409 "课堂草稿版本已更新"
//   submitMediaRefusal N                - the next N submissions with video answer 409 with a media text
//   draftSubmitted   N                  - the next N draft creations or replacements mark the draft submitted
//   submitDropAnswer N                  - the next N submissions are taken (the record kept), then their answer is
//                                         cut after its head: an end whose answer was lost
//   failSessionComplete N               - the next N media session completions answer 500
//   completeDropAnswer N                - the next N media session completions take effect (the video complete, and
//                                         filed into its record if that is in without one), then their answer is cut
//                                         after its head: a completion whose answer was lost
import crypto from 'node:crypto';
import { fail, ok } from './account.mjs';
import { isCount, ownOrigin, readJson } from './records.mjs';

const SESSIONS = '/api/student/media/sessions';
const UPLOAD_PREFIX = '/upload/media/';
const CREDENTIAL_TTL_S = 900;
const SESSION_PATH = /^\/api\/student\/media\/sessions\/([^/]+)$/;
const PARTS_PATH = /^\/api\/student\/media\/sessions\/([^/]+)\/parts$/;
const PART_COMPLETE_PATH = /^\/api\/student\/media\/sessions\/([^/]+)\/parts\/([^/]+)\/complete$/;
const SESSION_COMPLETE_PATH = /^\/api\/student\/media\/sessions\/([^/]+)\/complete$/;
const SUBMIT_PATH = /^\/api\/student\/records\/([^/]+)\/submit$/;
const STALE_REVISION = '课堂草稿版本已更新';
const MEDIA_REFUSAL = '录像媒体尚未完成确认';

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

function initMedia(data) {
  // id → { id, student_id, record_id, mime_type, duration_ms, idempotency_key, status, asset_id, parts: {seq → part} }
  data.mediaSessions = Object.create(null);
  // token → { session_id, sequence, expires_at }
  data.mediaUploads = Object.create(null);
  // asset id → { id, session_id, record_id, size, sha256, mime_type }
  data.mediaAssets = Object.create(null);
  data.mediaSwitches = {
    failPart: null,
    expireCredential: 0,
    relativeUploadUrl: false,
    submitConflict: 0,
    submitMediaRefusal: 0,
    draftSubmitted: 0,
    submitDropAnswer: 0,
    failSessionComplete: 0,
    completeDropAnswer: 0,
  };
  // Bytes are kept apart from the JSON-readable state: part id → Buffer, asset id → Buffer.
  data.mediaBytes = new Map();
}

function takeCount(state, name) {
  const switches = state.data.mediaSwitches ?? {};
  const left = Number(switches[name] ?? 0);
  if (!(left > 0)) return false;
  switches[name] = left - 1;
  return true;
}

function partView(part) {
  return { id: part.id, sequence: part.sequence, status: part.status, size: part.size, sha256: part.sha256 ?? '' };
}

function sessionView(session) {
  const parts = Object.values(session.parts)
    .sort((a, b) => a.sequence - b.sequence)
    .map(partView);
  return { id: session.id, status: session.status, record_id: session.record_id, parts };
}

function ownSession(ctx, id) {
  const session = ctx.state.data.mediaSessions[decodeURIComponent(id)];
  return session && session.student_id === ctx.account.student.id ? session : null;
}

function findDraft(ctx, recordId) {
  const draft = ctx.state.data.drafts?.byId?.[recordId];
  return draft && draft.student_id === ctx.account.student.id ? draft : null;
}

function createSession(ctx) {
  const input = readJson(ctx.body);
  if (
    !input ||
    typeof input.record_id !== 'string' ||
    input.kind !== 'video' ||
    typeof input.mime_type !== 'string' ||
    !isCount(input.duration_ms) ||
    typeof input.idempotency_key !== 'string' ||
    input.idempotency_key === ''
  )
    return fail(ctx.res, 400, '媒体会话参数不完整');
  if (!findDraft(ctx, input.record_id)) return fail(ctx.res, 404, '课堂记录不存在');
  const data = ctx.state.data;
  const studentId = ctx.account.student.id;
  let session = Object.values(data.mediaSessions).find(
    (s) => s.student_id === studentId && s.idempotency_key === input.idempotency_key,
  );
  if (!session) {
    const id = `ms-${crypto.randomBytes(6).toString('hex')}`;
    session = {
      id,
      student_id: studentId,
      record_id: input.record_id,
      mime_type: input.mime_type,
      duration_ms: input.duration_ms,
      idempotency_key: input.idempotency_key,
      status: 'uploading',
      asset_id: `asset-${crypto.randomBytes(6).toString('hex')}`,
      parts: Object.create(null),
    };
    data.mediaSessions[id] = session;
  }
  ok(ctx.res, { session: sessionView(session), asset: { id: session.asset_id } });
}

function registerPart(ctx) {
  const session = ownSession(ctx, ctx.params[0]);
  if (!session) return fail(ctx.res, 404, '媒体会话不存在');
  const input = readJson(ctx.body);
  if (!input || !isCount(input.sequence) || !isCount(input.size)) return fail(ctx.res, 400, '媒体分段参数不完整');
  if (session.status === 'completed') return fail(ctx.res, 409, '媒体会话已完成，不能再登记分段');
  let part = session.parts[input.sequence];
  if (!part || part.status !== 'committed') {
    part = {
      id: `part-${session.id}-${input.sequence}`,
      sequence: input.sequence,
      size: input.size,
      status: 'pending',
    };
    session.parts[input.sequence] = part;
  }
  const data = ctx.state.data;
  const token = crypto.randomBytes(12).toString('hex');
  const expired = takeCount(ctx.state, 'expireCredential');
  const expiresAt = Date.now() + (expired ? -1000 : CREDENTIAL_TTL_S * 1000);
  data.mediaUploads[token] = { session_id: session.id, sequence: input.sequence, expires_at: expiresAt };
  const path = `${UPLOAD_PREFIX}${token}`;
  ok(ctx.res, {
    part: partView(part),
    upload_credential: {
      upload_url: data.mediaSwitches?.relativeUploadUrl ? path : `${ownOrigin(ctx.req)}${path}`,
      method: 'PUT',
      headers: { 'Content-Type': session.mime_type, 'Content-Length': String(input.size) },
      key: token,
      expires_in: expired ? 0 : CREDENTIAL_TTL_S,
      expires_at: new Date(expiresAt).toISOString(),
    },
  });
}

function receivePart(ctx) {
  const text = (status, message) =>
    ctx.res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8' }).end(message);
  // The address is the permission: neither a bearer token nor the page's cookies belong here.
  if (ctx.req.headers.authorization !== undefined) return text(400, '上传地址不接受 Authorization 请求头');
  if (ctx.req.headers.cookie !== undefined) return text(400, '上传地址不接受 Cookie');
  const data = ctx.state.data;
  const upload = data.mediaUploads[decodeURIComponent(ctx.params[0])];
  if (!upload) return text(404, '上传地址不存在');
  if (upload.expires_at <= Date.now()) return text(403, '上传凭证已过期');
  const session = data.mediaSessions[upload.session_id];
  const part = session?.parts[upload.sequence];
  if (!part) return text(404, '媒体分段不存在');
  // Confirmed bytes are final: an old address of the part cannot swap them for others.
  if (part.status === 'committed') return text(409, '媒体分段已确认，不能再上传');
  const failing = data.mediaSwitches?.failPart;
  if (failing && Number(failing.sequence) === upload.sequence) {
    const times = Number(failing.times ?? 1);
    if (times === 1) data.mediaSwitches.failPart = null;
    else if (times > 1) failing.times = times - 1;
    return text(500, '分段上传暂时失败');
  }
  data.mediaBytes.set(part.id, ctx.body);
  part.received = ctx.body.length;
  part.content_type = ctx.req.headers['content-type'] ?? '';
  text(200, '');
}

function completePart(ctx) {
  const session = ownSession(ctx, ctx.params[0]);
  if (!session) return fail(ctx.res, 404, '媒体会话不存在');
  const part = session.parts[Number(decodeURIComponent(ctx.params[1]))];
  if (!part) return fail(ctx.res, 404, '媒体分段不存在');
  const input = readJson(ctx.body);
  if (!input || !isCount(input.size) || typeof input.sha256 !== 'string')
    return fail(ctx.res, 400, '媒体分段确认参数不完整');
  const bytes = ctx.state.data.mediaBytes.get(part.id);
  if (!bytes) return fail(ctx.res, 409, '尚未收到媒体分段');
  if (bytes.length !== input.size || bytes.length !== part.size)
    return fail(ctx.res, 400, `媒体分段大小不一致：已收到 ${bytes.length} 字节`);
  if (!/^[0-9a-f]{64}$/.test(input.sha256) || sha256(bytes) !== input.sha256)
    return fail(ctx.res, 400, '媒体分段 sha256 校验失败');
  part.status = 'committed';
  part.sha256 = input.sha256;
  ok(ctx.res, { part: partView(part) });
}

function completeSession(ctx) {
  const session = ownSession(ctx, ctx.params[0]);
  if (!session) return fail(ctx.res, 404, '媒体会话不存在');
  const parts = Object.values(session.parts).sort((a, b) => a.sequence - b.sequence);
  if (parts.length === 0 || parts.some((p) => p.status !== 'committed'))
    return fail(ctx.res, 409, '媒体分段尚未全部确认');
  if (takeCount(ctx.state, 'failSessionComplete')) return fail(ctx.res, 500, '媒体会话暂时无法完成');
  const data = ctx.state.data;
  const video = Buffer.concat(parts.map((p) => data.mediaBytes.get(p.id)));
  data.mediaBytes.set(session.asset_id, video);
  data.mediaAssets[session.asset_id] = {
    id: session.asset_id,
    session_id: session.id,
    record_id: session.record_id,
    size: video.length,
    sha256: sha256(video),
    mime_type: session.mime_type,
    parts: parts.length,
  };
  session.status = 'completed';
  // A video completed after its record went in without it becomes that record's video.
  const record = data.records.find((r) => r.record_id === session.record_id);
  if (record && !record.video) record.video = { asset_id: session.asset_id };
  if (takeCount(ctx.state, 'completeDropAnswer')) return dropAnswerAfterHead(ctx, { session: sessionView(session) });
  ok(ctx.res, { session: sessionView(session) });
}

/** Writes the head of a success and cuts the connection: a call that took effect and whose answer was lost. */
function dropAnswerAfterHead(ctx, data) {
  const answer = JSON.stringify({ ok: true, data });
  ctx.res.writeHead(200, { 'content-type': 'application/json; charset=utf-8', 'content-length': answer.length });
  ctx.res.write(answer.slice(0, 8), () => ctx.req.socket.destroy());
}

// The course record of a submitted draft, once: the course list then shows the lesson as recorded.
function keepRecord(data, draft, input, assetId) {
  if (data.records.some((r) => r.record_id === draft.record_id)) return;
  const report = input.summary_report ?? {};
  data.records.push({
    student_id: draft.student_id,
    record_id: draft.record_id,
    course_id: draft.course_id,
    subject: typeof report.subject === 'string' ? report.subject : '',
    title: typeof report.chapter === 'string' ? report.chapter : '',
    status: 'submitted',
    submitted_at: new Date().toISOString(),
    idempotency_key: draft.idempotency_key,
    skip_video: input.skip_video,
    video: assetId ? { asset_id: assetId } : null,
  });
}

function submitBrowserRecord(ctx) {
  const recordId = decodeURIComponent(ctx.params[0]);
  const draft = findDraft(ctx, recordId);
  if (!draft) return fail(ctx.res, 404, '课堂记录不存在');
  const input = readJson(ctx.body);
  if (!input || typeof input.ended_at !== 'string' || typeof input.skip_video !== 'boolean')
    return fail(ctx.res, 400, '课堂记录提交参数不完整');
  const data = ctx.state.data;
  // A repeated submission of a submitted record names it again.
  if (draft.submission_status === 'submitted') {
    keepRecord(data, draft, input, null);
    return ok(ctx.res, { record_id: draft.record_id, submission_status: 'submitted' });
  }
  if (takeCount(ctx.state, 'submitConflict') || input.revision !== draft.revision)
    return fail(ctx.res, 409, STALE_REVISION);
  const session = Object.values(data.mediaSessions).find((s) => s.record_id === recordId);
  if (!input.skip_video) {
    if (takeCount(ctx.state, 'submitMediaRefusal') || !session || session.status !== 'completed')
      return fail(ctx.res, 409, MEDIA_REFUSAL);
  }
  draft.submission_status = 'submitted';
  draft.payload = input;
  keepRecord(data, draft, input, !input.skip_video && session ? session.asset_id : null);
  if (takeCount(ctx.state, 'submitDropAnswer')) {
    // Cut after the head: a connection closed before any answer would be sent again by the browser itself.
    return dropAnswerAfterHead(ctx, { record_id: draft.record_id, submission_status: 'submitted' });
  }
  ok(ctx.res, { record_id: draft.record_id, submission_status: 'submitted' });
}

export function registerMediaRoutes(api) {
  api.state.initializers.push(initMedia);
  initMedia(api.state.data);

  api.route('POST', SESSIONS, createSession);
  api.route('GET', SESSION_PATH, (ctx) => {
    const session = ownSession(ctx, ctx.params[0]);
    if (!session) return fail(ctx.res, 404, '媒体会话不存在');
    ok(ctx.res, sessionView(session));
  });
  api.route('POST', PARTS_PATH, registerPart);
  api.route('POST', PART_COMPLETE_PATH, completePart);
  api.route('POST', SESSION_COMPLETE_PATH, completeSession);
  api.route('PUT', new RegExp(`^${UPLOAD_PREFIX}([^/]+)$`), receivePart);
  api.route('POST', SUBMIT_PATH, submitBrowserRecord);
}

/** The draft switch: marks the draft submitted before the draft routes answer. Called by the draft routes. */
export function takeDraftSubmitted(state) {
  return takeCount(state, 'draftSubmitted');
}
