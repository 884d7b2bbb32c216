// Stand-in cloud: a loopback-only development and test double of the vendor cloud. It serves the built
// front end at "/" (index.html as the fallback) and the cloud interface under "/api", keeps its state in
// memory, records every request, and lets tests switch faults on through "/__control".
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createState } from './state.mjs';
import { registerRoutes } from './routes/index.mjs';
import { linkOf, readBody } from './link.mjs';
import { bearerHolder, expireTokens } from './routes/account.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../..');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
};

export function parseArgs(argv) {
  const opts = { port: 8787, host: '127.0.0.1', web: path.join(repoRoot, 'build/web') };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') opts.port = Number(argv[++i]);
    else if (argv[i] === '--web') opts.web = path.resolve(argv[++i]);
  }
  return opts;
}

function isLoopback(host) {
  return host === '127.0.0.1' || host === '::1' || host === 'localhost' || /^127\./.test(host);
}

function serveStatic(webRoot, pathname, res) {
  let rel = decodeURIComponent(pathname).replace(/^\/+/, '');
  let file = path.resolve(webRoot, rel || 'index.html');
  if (!file.startsWith(path.resolve(webRoot) + path.sep) && file !== path.resolve(webRoot)) {
    res.writeHead(403).end();
    return;
  }
  if (!fs.existsSync(file) || !fs.statSync(file).isFile()) file = path.join(webRoot, 'index.html');
  if (!fs.existsSync(file)) {
    res.writeHead(404, { 'content-type': 'text/plain' }).end('front end not built');
    return;
  }
  const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream';
  const headers = { 'content-type': type };
  if (path.basename(file) === 'sw.js' || file.endsWith('index.html')) headers['cache-control'] = 'no-cache';
  res.writeHead(200, headers);
  fs.createReadStream(file).pipe(res);
}

// Applies a fault switched on for this path, if any. Returns true when the fault answered the request.
async function applyFault(state, method, pathname, req, res) {
  const fault = state.takeFault(method, pathname);
  if (!fault) return false;
  if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.status === undefined && fault.body === undefined && !fault.stallMs) return false;
  const status = fault.status ?? 200;
  const headers = { 'content-type': fault.contentType ?? 'application/json; charset=utf-8' };
  const body = fault.body === undefined ? '' : typeof fault.body === 'string' ? fault.body : JSON.stringify(fault.body);
  if (fault.stallMs) {
    // Head and the first half of the body, then silence: a stall after the head.
    res.writeHead(status, headers);
    res.write(body.slice(0, Math.floor(body.length / 2)) || ' ');
    await new Promise((r) => setTimeout(r, fault.stallMs));
    res.end(body.slice(Math.floor(body.length / 2)));
    return true;
  }
  res.writeHead(status, headers).end(body);
  return true;
}

export function createServer(opts = {}) {
  const options = { ...parseArgs([]), ...opts };
  const state = createState();
  const routes = [];
  const upgrades = new Map();
  const api = {
    state,
    route(method, pattern, handler) {
      routes.push({ method, pattern, handler });
    },
    upgrade(pathname, handler) {
      upgrades.set(pathname, handler);
    },
  };
  registerRoutes(api);

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const pathname = url.pathname;
    let body;
    try {
      // Control requests are the test's own line to the stand-in: never slowed down.
      body = await readBody(req, pathname.startsWith('/__control/') ? null : linkOf(state.data, pathname));
    } catch {
      // The client went away mid-request; there is nobody left to answer.
      return;
    }
    if (pathname.startsWith('/__control/')) return control(state, req.method, pathname, body, res);
    // `{"clock": {"offsetMs": …}}`: the cloud's clock, as the Date of its answers tells it, that far from this one.
    const offsetMs = Number(state.data.clock?.offsetMs ?? 0);
    if (offsetMs) res.setHeader('Date', new Date(Date.now() + offsetMs).toUTCString());
    const entry = state.record({
      method: req.method,
      path: pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      bearer: bearerHolder(state, req),
    });
    try {
      if (await applyFault(state, req.method, pathname, req, res)) return;
      for (const r of routes) {
        if (r.method !== req.method) continue;
        const m = typeof r.pattern === 'string' ? (r.pattern === pathname ? [] : null) : pathname.match(r.pattern);
        if (!m) continue;
        return await r.handler({ req, res, url, body, params: m.slice?.(1) ?? [], entry, state });
      }
      if (pathname.startsWith('/api/')) {
        res
          .writeHead(404, { 'content-type': 'application/json; charset=utf-8' })
          .end(JSON.stringify({ ok: false, error: 'not found' }));
        return;
      }
      serveStatic(options.web, pathname, res);
    } catch (err) {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify({ ok: false, error: String(err?.message ?? err) }));
    }
  });
  // WebSocket upgrades: recorded like requests (without the token their query carries), then answered by the
  // area that registered the path; any other upgrade is refused.
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const query = Object.fromEntries(url.searchParams);
    if ('token' in query) query.token = '<redacted>';
    state.record({ method: 'GET', path: url.pathname, query, headers: { origin: req.headers.origin }, upgrade: true });
    const handler = upgrades.get(url.pathname);
    if (!handler) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    socket.on('error', () => {});
    handler(req, socket, head, url);
  });
  server.stateRef = state;
  server.routesApi = api;
  return { server, state, options };
}

// Keys that would reach an object's prototype machinery instead of becoming plain data.
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

function control(state, method, pathname, body, res) {
  const json = (code, value) => res.writeHead(code, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  let input = {};
  if (body.length) {
    // A test's malformed switch is its own mistake: it gets an answer, and the server stays up for the others.
    try {
      input = JSON.parse(body.toString('utf8'));
    } catch (err) {
      return json(400, { ok: false, error: `control body is not JSON: ${err.message}` });
    }
  }
  const isObject = input !== null && typeof input === 'object' && !Array.isArray(input);
  // The bytes a video upload delivered, as they came, for a test to compare with the file it was read from.
  const uploaded = method === 'GET' && /^\/__control\/uploads\/([^/]+)$/.exec(pathname);
  if (uploaded) {
    const upload = state.data.uploads?.[decodeURIComponent(uploaded[1])];
    if (!upload?.bytes) return json(404, { ok: false });
    return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(upload.bytes);
  }
  // A browser video as the cloud assembled it from its parts, for a test to play.
  const asset = method === 'GET' && /^\/__control\/media\/([^/]+)$/.exec(pathname);
  if (asset) {
    const bytes = state.data.mediaBytes?.get(decodeURIComponent(asset[1]));
    if (!bytes) return json(404, { ok: false });
    return res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(bytes);
  }
  switch (`${method} ${pathname}`) {
    case 'POST /__control/fault':
      if (!isObject) return json(400, { ok: false, error: 'a fault is a JSON object' });
      state.setFault(input);
      return json(200, { ok: true });
    case 'POST /__control/expire-tokens':
      expireTokens(state);
      return json(200, { ok: true });
    case 'POST /__control/reset':
      state.reset();
      return json(200, { ok: true });
    case 'GET /__control/requests':
      return json(200, state.requests);
    // Everything but the sessions, whose tokens a test has no business reading.
    case 'GET /__control/state': {
      const { auth: _sessions, ...rest } = state.data;
      return json(200, rest);
    }
    case 'POST /__control/state':
      if (!isObject) return json(400, { ok: false, error: 'state is a JSON object' });
      for (const [key, value] of Object.entries(input)) if (!UNSAFE_KEYS.has(key)) state.data[key] = value;
      return json(200, { ok: true });
    default:
      return json(404, { ok: false });
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const opts = parseArgs(process.argv.slice(2));
  if (!isLoopback(opts.host)) throw new Error('the stand-in cloud listens on loopback only');
  const { server } = createServer(opts);
  server.listen(opts.port, opts.host, () => {
    const addr = server.address();
    console.log(`stand-in cloud on http://${addr.address}:${addr.port}/`);
  });
}
