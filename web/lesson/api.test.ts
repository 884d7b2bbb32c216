import { describe, expect, it } from 'vitest';
import { installFakeShell } from '../test/fake-shell';
import { syncDraftCommand } from './api';

describe('syncDraftCommand', () => {
  const base = { courseId: 'c1', idempotencyKey: 'k', startedAt: '2024-01-01T00:00:00Z', updatePayload: '{}' };

  it.each([
    ['absent', {}, {}],
    ['null', { recordId: null, revision: null }, {}],
    ['present, revision 0', { recordId: 'r1', revision: 0 }, { recordId: 'r1', revision: 0 }],
    ['only a record id', { recordId: 'r1' }, { recordId: 'r1' }],
  ])('record id and revision %s', async (_name, extra, expected) => {
    const shell = installFakeShell();
    shell.invoke.mockImplementationOnce(async () => ({ record_id: 'r1', revision: 1 }));
    await syncDraftCommand({ ...base, ...extra });
    const [cmd, args] = shell.invoke.mock.calls[0];
    expect(cmd).toBe('sync_classroom_draft');
    expect(JSON.parse(JSON.stringify(args))).toEqual({ ...base, ...expected });
    expect(Object.keys(args ?? {})).toEqual(Object.keys({ ...base, ...expected }));
  });
});
