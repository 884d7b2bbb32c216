// Course records of the desktop form and their video uploads. A submitted record is answered with an upload
// address on the stand-in itself when the record announces a video; the address takes one PUT of the file
// without the bearer token, and the upload is confirmed with the byte count the client sent.
import crypto from 'node:crypto';
import { fail, ok } from './account.mjs';

const UPLOAD_PREFIX = '/upload/videos/';
const UPLOAD_TTL_S = 3600;

function initRecords(data) {
  // key → { key, record_id, student_id, bytes: Buffer | null, content_type, completed }
  data.uploads = Object.create(null);
  // How many of the next upload requests answer 500; a test raises it through POST /__control/state.
  data.uploadFailures = 0;
}

export function readJson(body) {
  try {
    const value = JSON.parse(body.toString('utf8'));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

export const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

const LOOPBACK_NAMES = new Set(['localhost', '127.0.0.1', '[::1]']);

// The origin the page used, so that an upload address is same-origin for it ("localhost" and "127.0.0.1" are two
// origins to a browser), as long as it names this very server on loopback; otherwise the address the request
// came in on.
export function ownOrigin(req) {
  const port = req.socket.localPort;
  const named = /^(localhost|127\.0\.0\.1|\[::1\]):(\d+)$/.exec(req.headers.host ?? '');
  if (named && LOOPBACK_NAMES.has(named[1]) && Number(named[2]) === port) return `http://${named[1]}:${port}`;
  const address = req.socket.localAddress.replace(/^::ffff:/, '');
  const host = address.includes(':') ? `[${address}]` : address;
  return `http://${host}:${port}`;
}

function newCredential(ctx, record) {
  const key = `video-${crypto.randomBytes(12).toString('hex')}`;
  ctx.state.data.uploads[key] = {
    key,
    record_id: record.record_id,
    student_id: record.student_id,
    bytes: null,
    content_type: '',
    completed: false,
  };
  return {
    upload_url: `${ownOrigin(ctx.req)}${UPLOAD_PREFIX}${key}`,
    method: 'PUT',
    key,
    expires_in: UPLOAD_TTL_S,
    expires_at: new Date(Date.now() + UPLOAD_TTL_S * 1000).toISOString(),
  };
}

function submitRecord(ctx) {
  const payload = readJson(ctx.body);
  if (!payload || typeof payload.course_id !== 'string' || payload.course_id === '')
    return fail(ctx.res, 400, '课程记录格式无效');
  const videoSize = payload.video_size ?? 0;
  if (!isCount(videoSize)) return fail(ctx.res, 400, '课程记录格式无效：video_size');
  const studentId = ctx.account.student.id;
  const key = typeof payload.idempotency_key === 'string' && payload.idempotency_key ? payload.idempotency_key : null;
  // A repeated submission of the same lesson names the record it already made.
  let record = key && ctx.state.data.records.find((r) => r.student_id === studentId && r.idempotency_key === key);
  if (!record) {
    const report = payload.summary_report ?? {};
    record = {
      student_id: studentId,
      record_id: `rec-${crypto.randomBytes(8).toString('hex')}`,
      course_id: payload.course_id,
      subject: typeof report.subject === 'string' ? report.subject : '',
      title: typeof report.chapter === 'string' ? report.chapter : '',
      status: 'submitted',
      submitted_at: new Date().toISOString(),
      ...(key ? { idempotency_key: key } : {}),
      video: null,
    };
    ctx.state.data.records.push(record);
  }
  // The lesson's draft became this record: it takes no more replacements.
  if (key) {
    for (const draft of Object.values(ctx.state.data.drafts?.byId ?? {})) {
      if (draft.student_id === studentId && draft.idempotency_key === key) draft.submission_status = 'submitted';
    }
  }
  ok(ctx.res, { record_id: record.record_id, upload_credential: videoSize > 0 ? newCredential(ctx, record) : null });
}

function receiveUpload(ctx) {
  const text = (status, message) =>
    ctx.res.writeHead(status, { 'content-type': 'text/plain; charset=utf-8' }).end(message);
  // The address itself is the permission; a bearer token has no business here.
  if (ctx.req.headers.authorization !== undefined) return text(400, '上传地址不接受 Authorization 请求头');
  const upload = ctx.state.data.uploads[decodeURIComponent(ctx.params[0])];
  if (!upload) return text(404, '上传地址不存在');
  if (ctx.state.data.uploadFailures > 0) {
    ctx.state.data.uploadFailures -= 1;
    return text(500, '上传暂时失败');
  }
  upload.bytes = ctx.body;
  upload.content_type = ctx.req.headers['content-type'] ?? '';
  text(200, '');
}

function completeUpload(ctx) {
  const input = readJson(ctx.body);
  if (!input || typeof input.record_id !== 'string' || typeof input.key !== 'string' || !isCount(input.size))
    return fail(ctx.res, 400, '上传确认格式无效');
  const upload = ctx.state.data.uploads[input.key];
  if (!upload || upload.record_id !== input.record_id || upload.student_id !== ctx.account.student.id)
    return fail(ctx.res, 404, '上传记录不存在');
  if (!upload.bytes) return fail(ctx.res, 409, '尚未收到上传的文件');
  if (upload.bytes.length !== input.size)
    return fail(ctx.res, 400, `上传大小不一致：已收到 ${upload.bytes.length} 字节`);
  upload.completed = true;
  const record = ctx.state.data.records.find((r) => r.record_id === upload.record_id);
  if (record) record.video = { key: upload.key, size: input.size, content_type: upload.content_type };
  ok(ctx.res, null);
}

export function registerRecordRoutes(api) {
  api.state.initializers.push(initRecords);
  initRecords(api.state.data);

  api.route('POST', '/api/student/records', submitRecord);
  api.route('PUT', new RegExp(`^${UPLOAD_PREFIX}([^/]+)$`), receiveUpload);
  api.route('POST', '/api/student/upload/complete', completeUpload);
}
