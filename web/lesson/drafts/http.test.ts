import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { completeCheckpoint } from '../checkpoint/complete';
import { submittedRecordOf, syncDraftHttp } from './http';
import { DRAFT_LOST_TEXT, isDraftLostError } from './lost-draft';
import type { SyncDraftInput } from './records';

interface Call {
  method: string;
  path: string;
  body: Record<string, unknown>;
  signal: AbortSignal | null | undefined;
}

type Reply = { status: number; body: unknown };
let calls: Call[];
/** Answers given in order; once they run out, `cloud` answers. */
let replies: Reply[];

beforeEach(() => {
  calls = [];
  replies = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    calls.push({
      method: String(init.method),
      path: url.replace(/^\/api/, ''),
      body: JSON.parse(String(init.body)) as Record<string, unknown>,
      signal: init.signal,
    });
    const reply = replies.shift() ?? cloud(calls[calls.length - 1]);
    return new Response(JSON.stringify(reply.body), { status: reply.status });
  });
});
afterEach(() => vi.unstubAllGlobals());

const draft = (record_id: string, revision: number, submission_status = 'draft'): Reply => ({
  status: 200,
  body: { ok: true, data: { record_id, revision, submission_status } },
});
// A cloud that takes every request: a creation answers draft r9 at revision 2, a replacement the next revision.
function cloud(call: Call): Reply {
  if (call.method === 'POST') return draft('r9', 2);
  return draft(call.path.split('/')[3], Number(call.body.revision) + 1);
}
const refused = (status: number, error?: string): Reply => ({ status, body: error ? { ok: false, error } : {} });

const checkpoint = { ...completeCheckpoint({}, '2025-03-01T08:00:00.000Z'), elapsedMs: 61_000 };
const input = (recordId?: string | null, revision?: number | null): SyncDraftInput => ({
  courseId: 'c1',
  idempotencyKey: 'local-1-abc',
  checkpoint,
  recordId,
  revision,
});

const route = (c: Call) => `${c.method} ${c.path} r${String(c.body.revision ?? '-')}`;

describe('when the draft is created', () => {
  it.each<[string, string | null | undefined, number | null | undefined, string[]]>([
    ['nothing held yet', undefined, undefined, ['POST /student/records/drafts r-', 'PUT /student/records/r9/draft r2']],
    ['a null record id', null, 4, ['POST /student/records/drafts r-', 'PUT /student/records/r9/draft r2']],
    ['an empty record id', '', 4, ['POST /student/records/drafts r-', 'PUT /student/records/r9/draft r2']],
    ['revision 0', 'r1', 0, ['POST /student/records/drafts r-', 'PUT /student/records/r9/draft r2']],
    ['revision -1 (sent as it is)', 'r1', -1, ['PUT /student/records/r1/draft r-1']],
    ['record and revision held', 'r1', 3, ['PUT /student/records/r1/draft r3']],
  ])('%s', async (_name, recordId, revision, expected) => {
    const outcome = await syncDraftHttp(input(recordId, revision));
    expect(calls.map(route)).toEqual(expected);
    expect(outcome.submitted).toBe(false);
  });

  it("sends the creation body under the session's idempotency key", async () => {
    replies = [draft('r9', 1), draft('r9', 2)];
    expect(await syncDraftHttp(input())).toEqual({ recordId: 'r9', revision: 2, submitted: false });
    expect(calls[0].body).toEqual({
      course_id: 'c1',
      idempotency_key: 'local-1-abc',
      started_at: '2025-03-01T08:00:00.000Z',
    });
    expect(calls[1].body).toMatchObject({ revision: 1, duration_sec: 61 });
  });

  it('stops when the created draft is already submitted', async () => {
    replies = [draft('r9', 5, 'submitted')];
    expect(await syncDraftHttp(input())).toEqual({ recordId: 'r9', revision: 5, submitted: true });
    expect(calls).toHaveLength(1);
  });
});

describe('a refused replacement', () => {
  it("a bare 409 is repaired by one re-creation and one more PUT at the cloud's revision", async () => {
    replies = [refused(409), draft('r1', 6), draft('r1', 7)];
    expect(await syncDraftHttp(input('r1', 3))).toEqual({ recordId: 'r1', revision: 7, submitted: false });
    expect(calls.map(route)).toEqual([
      'PUT /student/records/r1/draft r3',
      'POST /student/records/drafts r-',
      'PUT /student/records/r1/draft r6',
    ]);
  });

  it('a draft the cloud has lost is made again under the same key when the caller allows it, and the lesson goes on in it', async () => {
    replies = [refused(404, '课堂草稿不存在'), draft('r2', 1), draft('r2', 2)];
    const outcome = await syncDraftHttp({ ...input('r1', 3), remakeLostDraft: true });
    expect(outcome).toEqual({ recordId: 'r2', revision: 2, submitted: false });
    expect(calls.map(route)).toEqual([
      'PUT /student/records/r1/draft r3',
      'POST /student/records/drafts r-',
      'PUT /student/records/r2/draft r1',
    ]);
    expect(calls[1].body.idempotency_key).toBe('local-1-abc');
  });

  it.each<[string, boolean, Reply[], string[]]>([
    // Another pupil's draft, or one nobody can vouch for: the same key would file the lesson under this pupil.
    ['the caller does not allow a new draft', false, [refused(404, '课堂记录不存在')], ['PUT r1']],
    // The cloud names again the draft it just did not find: a PUT now, or any later sync, gets the same 404.
    [
      'the creation answers the very draft that was not found',
      true,
      [refused(404, '课堂记录不存在'), draft('r1', 3)],
      ['PUT r1', 'POST'],
    ],
  ])('a 404 for the draft stops when %s, with a failure of its own', async (_case, remake, answers, sent) => {
    replies = answers;
    const failure = await syncDraftHttp({ ...input('r1', 3), remakeLostDraft: remake }).catch((err: unknown) => err);
    expect(failure).toMatchObject({ message: DRAFT_LOST_TEXT, status: 404 });
    expect(isDraftLostError(failure)).toBe(true);
    expect(calls.map((c) => `${c.method}${c.method === 'PUT' ? ` ${c.path.split('/')[3]}` : ''}`)).toEqual(sent);
  });

  it('ends with the re-created draft when it turns out submitted', async () => {
    replies = [refused(409, '课堂记录已提交，不能继续修改'), draft('r1', 6, 'submitted')];
    expect(await syncDraftHttp(input('r1', 3))).toEqual({ recordId: 'r1', revision: 6, submitted: true });
    expect(calls).toHaveLength(2);
  });

  it('a second conflict rejects without a third attempt', async () => {
    const stale = refused(409, '课堂草稿版本已更新');
    replies = [stale, draft('r1', 6), stale];
    await expect(syncDraftHttp(input('r1', 3))).rejects.toThrow('课堂草稿版本已更新');
    expect(calls).toHaveLength(3);
  });

  it('any other failure rejects at once', async () => {
    replies = [refused(500)];
    const failure = { message: '请求失败（500）', status: 500 };
    await expect(syncDraftHttp(input('r1', 3))).rejects.toMatchObject(failure);
    expect(calls).toHaveLength(1);
  });
});

it("hands the caller's abort signal to every request", async () => {
  const controller = new AbortController();
  replies = [draft('r9', 1), draft('r9', 2)];
  await syncDraftHttp({ ...input(), signal: controller.signal });
  expect(calls.map((c) => c.signal)).toEqual([controller.signal, controller.signal]);
});

it('with a watch, every request tells it of its progress and still ends with the signal', async () => {
  const controller = new AbortController();
  const watch = { progress: vi.fn(), standDown: vi.fn() };
  replies = [draft('r9', 1), draft('r9', 2)];
  await syncDraftHttp({ ...input(), signal: controller.signal, watch });
  expect(calls.map(route)).toEqual(['POST /student/records/drafts r-', 'PUT /student/records/r9/draft r1']);
  // The body handed on and the answer received, for each of the two requests.
  expect(watch.progress).toHaveBeenCalledTimes(4);
  expect(watch.standDown).not.toHaveBeenCalled();

  controller.abort(new Error('课堂草稿同步超时'));
  await expect(syncDraftHttp({ ...input('r9', 2), signal: controller.signal, watch })).rejects.toThrow(
    '课堂草稿同步超时',
  );
});

describe("asking whether a lesson's record is in", () => {
  it.each<[string, Reply, string | null]>([
    ['the draft of its key was submitted', draft('r7', 4, 'submitted'), 'r7'],
    ['the draft of its key is still open', draft('r7', 4), null],
    ['the answer names no status', { status: 200, body: { ok: true, data: { record_id: 'r7', revision: 4 } } }, null],
  ])('%s', async (_name, reply, expected) => {
    replies = [reply];
    expect(await submittedRecordOf(input())).toBe(expected);
    // Asked by the creation call under the lesson's own key, and nothing else is sent.
    expect(calls.map(route)).toEqual(['POST /student/records/drafts r-']);
    expect(calls[0].body).toMatchObject({ course_id: 'c1', idempotency_key: 'local-1-abc' });
  });

  it('rejects when the cloud refuses, so a failed question is never taken as "not in"', async () => {
    replies = [refused(503, '服务繁忙')];
    await expect(submittedRecordOf(input())).rejects.toThrow('服务繁忙');
  });
});
