// Document conversion of the stand-in cloud: an Office file posted as a one-part multipart form comes back
// as a small real PDF (made once at start), as a data URL. Tests steer it through switches under
// `convert` of "/__control/state"; see the README.
import crypto from 'node:crypto';
import { fail, ok, sendJson } from './account.mjs';
import { makePdf } from '../pdf.mjs';

export const CONVERT_DEFAULTS = Object.freeze({
  pages: 3,
  failStatus: null,
  failError: '文档转换服务繁忙',
  nonJson: false,
  noDataUrl: false,
  delayMs: 0,
});

// One PDF per page count, made on first use and kept for the life of the process.
const pdfs = new Map();
function convertedPdf(pages) {
  if (!pdfs.has(pages)) pdfs.set(pages, makePdf({ pages, label: 'Converted' }));
  return pdfs.get(pages);
}
convertedPdf(CONVERT_DEFAULTS.pages);

function initDocuments(data) {
  data.conversions = [];
}

function switches(state) {
  const set = state.data.convert;
  return { ...CONVERT_DEFAULTS, ...(set && typeof set === 'object' ? set : {}) };
}

// The form as the platform's own multipart reader sees it, or null when the body is not one.
async function readForm(ctx) {
  const type = ctx.req.headers['content-type'] ?? '';
  if (!/^multipart\/form-data;/i.test(type)) return null;
  try {
    return await new Request('http://127.0.0.1/', {
      method: 'POST',
      headers: { 'content-type': type },
      body: ctx.body,
    }).formData();
  } catch {
    return null;
  }
}

export function registerDocumentRoutes(api) {
  api.state.initializers.push(initDocuments);

  api.route('POST', '/api/student/whiteboard/convert', async (ctx) => {
    const s = switches(ctx.state);
    if (s.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, s.delayMs));
    const form = await readForm(ctx);
    const names = form ? [...form.keys()] : [];
    const file = form?.get('file');
    if (!form || names.length !== 1 || !(file instanceof Blob)) {
      fail(ctx.res, 400, '请上传一个 file 文件');
      return;
    }
    const bytes = Buffer.from(await file.arrayBuffer());
    ctx.state.data.conversions.push({
      file_name: file.name,
      content_type: file.type,
      size: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
    });
    if (s.nonJson) {
      ctx.res
        .writeHead(502, { 'content-type': 'text/html; charset=utf-8' })
        .end('<html><body>Bad Gateway</body></html>');
      return;
    }
    if (s.failStatus !== null) {
      // Without a text of its own the refusal carries only a `message`, which the client must not show.
      const body = typeof s.failError === 'string' ? { ok: false, error: s.failError } : { ok: false, message: 'busy' };
      sendJson(ctx.res, s.failStatus, body);
      return;
    }
    if (s.noDataUrl) {
      ok(ctx.res, {});
      return;
    }
    const pdf = convertedPdf(Number.isInteger(s.pages) && s.pages > 0 ? s.pages : CONVERT_DEFAULTS.pages);
    ok(ctx.res, { data_url: `data:application/pdf;base64,${pdf.toString('base64')}` });
  });
}
