// Accounts and sessions of the stand-in cloud: sign-in with the demo accounts of fixtures/accounts.json,
// short-lived bearer tokens, an HttpOnly refresh cookie for the browser form, and the guard that
// answers 401 on every /api/student path without a valid pupil token.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { accounts } = JSON.parse(fs.readFileSync(path.join(here, '../fixtures/accounts.json'), 'utf8'));

const ACCESS_TOKEN_TTL_MS = 2 * 60 * 60 * 1000;
const REFRESH_TTL_S = 7 * 24 * 60 * 60;
const REFRESH_COOKIE = 'qz_refresh';
const COOKIE_PATH = '/api/auth';

export function sendJson(res, status, value, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers }).end(JSON.stringify(value));
}
export const ok = (res, data, headers) => sendJson(res, 200, { ok: true, data }, headers);
export const fail = (res, status, error) => sendJson(res, status, { ok: false, error });

function initAuth(data) {
  data.auth = { tokens: Object.create(null), sessions: Object.create(null) };
}

const newSecret = () => crypto.randomBytes(24).toString('base64url');

function issueToken(state, account) {
  const token = newSecret();
  state.data.auth.tokens[token] = { phone: account.phone, expiresAt: Date.now() + ACCESS_TOKEN_TTL_MS };
  return token;
}

function cookies(req) {
  const out = {};
  for (const part of (req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  return out;
}

const refreshCookie = (id, maxAge) =>
  `${REFRESH_COOKIE}=${id}; Path=${COOKIE_PATH}; Max-Age=${maxAge}; HttpOnly; SameSite=Strict`;

function publicUser(account) {
  return { id: account.user.id, phone: account.phone, nickname: account.user.nickname, role: account.user.role };
}

function profile(account) {
  return account.student ? { student: { ...account.student } } : { teacher: { ...account.teacher } };
}

function bearerToken(req) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return m ? m[1] : null;
}

// The account phone a request's bearer token was issued to, expired or not (the request log names it), or null.
export function bearerHolder(state, req) {
  const token = bearerToken(req);
  return (token && state.data.auth?.tokens[token]?.phone) ?? null;
}

// Every bearer token issued so far expires now; the refresh cookies stay valid and issue fresh tokens.
export function expireTokens(state) {
  for (const entry of Object.values(state.data.auth?.tokens ?? {})) entry.expiresAt = 0;
}

// The account a request's bearer token belongs to, or null.
export function bearerAccount(state, req) {
  return tokenAccount(state, bearerToken(req));
}

// The account a token belongs to, or null (the realtime socket carries its token in the query).
export function tokenAccount(state, token) {
  const entry = token ? state.data.auth.tokens[token] : undefined;
  if (!entry || entry.expiresAt < Date.now()) return null;
  return accounts.find((a) => a.phone === entry.phone) ?? null;
}

// Routes registered through the returned api answer 401 on /api/student paths unless the request
// carries a pupil's valid bearer token; their handlers find that pupil's account in `ctx.account`.
export function withStudentGuard(api) {
  return {
    state: api.state,
    route(method, pattern, handler) {
      api.route(method, pattern, (ctx) => {
        if (!ctx.url.pathname.startsWith('/api/student/')) return handler(ctx);
        const account = bearerAccount(ctx.state, ctx.req);
        if (!account) return fail(ctx.res, 401, '登录已过期，请重新登录');
        if (!account.student) return fail(ctx.res, 403, '该账号不是学员账号');
        return handler({ ...ctx, account });
      });
    },
  };
}

function readJsonBody(ctx) {
  try {
    return JSON.parse(ctx.body.toString('utf8') || '{}');
  } catch {
    return null;
  }
}

export function registerAccountRoutes(api) {
  api.state.initializers.push(initAuth);
  initAuth(api.state.data);

  api.route('POST', '/api/auth/login', (ctx) => {
    const input = readJsonBody(ctx);
    if (!input || typeof input.phone !== 'string' || typeof input.password !== 'string')
      return fail(ctx.res, 400, '请输入账号和密码');
    const account = accounts.find((a) => a.phone === input.phone);
    if (!account || account.password !== input.password) return fail(ctx.res, 401, '账号或密码错误');
    const token = issueToken(ctx.state, account);
    const session = newSecret();
    ctx.state.data.auth.sessions[session] = { phone: account.phone };
    ok(
      ctx.res,
      { token, user: publicUser(account), profile: profile(account) },
      { 'set-cookie': refreshCookie(session, REFRESH_TTL_S) },
    );
  });

  api.route('POST', '/api/auth/refresh', (ctx) => {
    const session = ctx.state.data.auth.sessions[cookies(ctx.req)[REFRESH_COOKIE] ?? ''];
    const account = session && accounts.find((a) => a.phone === session.phone);
    if (!account) return fail(ctx.res, 401, '登录已过期，请重新登录');
    ok(ctx.res, { token: issueToken(ctx.state, account) });
  });

  api.route('GET', '/api/auth/me', (ctx) => {
    const account = bearerAccount(ctx.state, ctx.req);
    if (!account) return fail(ctx.res, 401, '登录已过期，请重新登录');
    ok(ctx.res, { user: publicUser(account), profile: profile(account) });
  });

  api.route('POST', '/api/auth/logout', (ctx) => {
    const token = bearerToken(ctx.req);
    if (token) delete ctx.state.data.auth.tokens[token];
    const session = cookies(ctx.req)[REFRESH_COOKIE];
    if (session) delete ctx.state.data.auth.sessions[session];
    ok(ctx.res, null, { 'set-cookie': refreshCookie('', 0) });
  });
}
