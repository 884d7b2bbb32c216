// @vitest-environment node
// A closed lesson the disk could not take is stored once writes go through again, over the real database.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, expect, it } from 'vitest';
import { createClosingsInPage } from './closings-in-page';
import { getLocalSession, putLocalSession } from './operations';
import { newLocalSession } from './sessions';
import { MemoryStorage } from '../../test/memory-storage';

const globals = globalThis as { indexedDB?: IDBFactory };
beforeEach(() => {
  globals.indexedDB = new IDBFactory();
});

const full = () => Promise.reject(new DOMException('', 'QuotaExceededError'));

it('keeps the closing while the disk is full and stores it at the first write that goes through', async () => {
  const open = newLocalSession({ courseId: 'c1', now: Date.parse('2025-03-01T08:00:00Z') });
  await putLocalSession({ ...open, status: 'paused' });
  const closings = createClosingsInPage();
  const closed = { ...open, status: 'closed' as const, serverSubmissionStatus: 'submitted' as const };
  closings.keep(closed);

  await closings.store({ getLocalSession, putLocalSession: full });
  expect(await getLocalSession(open.id)).toMatchObject({ status: 'paused' });
  // Read through the page meanwhile, the stored lesson is closed.
  expect(closings.read((await getLocalSession(open.id))!)).toBe(closed);

  await closings.store({ getLocalSession, putLocalSession });
  expect(await getLocalSession(open.id)).toMatchObject({ status: 'closed', serverSubmissionStatus: 'submitted' });
  const stored = (await getLocalSession(open.id))!;
  expect(closings.read(stored)).toBe(stored);
});

it('never writes over a lesson stored as closed meanwhile', async () => {
  const open = newLocalSession({ courseId: 'c1', now: 0 });
  const newer = { ...open, status: 'closed' as const, serverSubmissionStatus: 'submitted' as const, note: 'newer' };
  await putLocalSession(newer);
  const closings = createClosingsInPage();
  closings.keep({ ...open, status: 'closed', serverSubmissionStatus: 'submitted' });
  await closings.store({ getLocalSession, putLocalSession });
  expect(await getLocalSession(open.id)).toMatchObject({ note: 'newer' });
});

it('a closing kept over a reload: the next page reads the lesson as closed and stores it once writes go through', async () => {
  const open = newLocalSession({ courseId: 'c1', now: Date.parse('2025-03-01T08:00:00Z') });
  await putLocalSession({ ...open, status: 'paused' });
  const local = new MemoryStorage();
  const closed = {
    ...open,
    status: 'closed' as const,
    serverSubmissionStatus: 'submitted' as const,
    serverSubmittedAt: '2025-03-01T08:45:00.000Z',
    serverRecordId: 'rec-1',
  };
  const before = createClosingsInPage(() => [local]);
  before.keep(closed);
  await before.store({ getLocalSession, putLocalSession: full });

  // The page reloaded: nothing of the first page's memory is left.
  const after = createClosingsInPage(() => [local]);
  const stored = (await getLocalSession(open.id))!;
  expect(after.read(stored)).toMatchObject({
    status: 'closed',
    serverSubmissionStatus: 'submitted',
    serverRecordId: 'rec-1',
  });
  await after.store({ getLocalSession, putLocalSession });
  expect(await getLocalSession(open.id)).toMatchObject({
    status: 'closed',
    serverSubmittedAt: '2025-03-01T08:45:00.000Z',
  });
  expect(local.length).toBe(0);
});
