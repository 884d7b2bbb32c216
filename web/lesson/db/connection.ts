// The browser lesson database and its one-transaction operations. Every operation opens its own
// connection, waits until its transaction has completed (a request's success is not yet durable) and
// closes the connection again, also when it fails, so no connection ever blocks a later upgrade.

export const LESSON_DB_NAME = 'qz-student-pwa-classroom';
export const LESSON_DB_VERSION = 2;

export const NO_INDEXEDDB_TEXT = '当前浏览器不支持 IndexedDB，无法验证本地课堂恢复。';

export type LessonStoreName = 'sessions' | 'segments' | 'lesson_preferences';

interface StoreLayout {
  keyPath: string;
  index: string;
}

/** Each store's key path and its one index (named after the field it indexes). */
export const LESSON_STORES: Readonly<Record<LessonStoreName, StoreLayout>> = {
  sessions: { keyPath: 'id', index: 'updatedAt' },
  segments: { keyPath: 'id', index: 'sessionId' },
  lesson_preferences: { keyPath: 'courseId', index: 'updatedAt' },
};

/** Creates the stores that do not exist yet; stores that do (with their records) are left as they are. */
export function upgradeLessonDatabase(db: IDBDatabase): void {
  for (const [name, layout] of Object.entries(LESSON_STORES)) {
    if (db.objectStoreNames.contains(name)) continue;
    const store = db.createObjectStore(name, { keyPath: layout.keyPath });
    store.createIndex(layout.index, layout.index);
  }
}

function indexedDbFactory(): IDBFactory {
  const factory = (globalThis as { indexedDB?: IDBFactory }).indexedDB;
  if (!factory) throw new Error(NO_INDEXEDDB_TEXT);
  return factory;
}

export function openLessonDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDbFactory().open(LESSON_DB_NAME, LESSON_DB_VERSION);
    } catch (err) {
      reject(err);
      return;
    }
    request.onupgradeneeded = () => upgradeLessonDatabase(request.result);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('Open IndexedDB failed'));
  });
}

/** How an operation's requests hand back the result, or end the transaction with an error of their own. */
export interface OperationControl<T> {
  result: (value: T) => void;
  fail: (error: Error) => void;
  /** Calls `onSuccess` with the request's result; a failed request fails the operation. */
  request: <R>(req: IDBRequest<R>, onSuccess?: (value: R) => void) => void;
}

/**
 * Runs one transaction on one store. `start` issues the requests; the promise settles once the transaction
 * has completed or aborted, and the connection is closed on every path.
 */
export async function runLessonOperation<T>(
  storeName: LessonStoreName,
  mode: IDBTransactionMode,
  start: (store: IDBObjectStore, control: OperationControl<T>) => void,
): Promise<T> {
  const db = await openLessonDatabase();
  return new Promise<T>((resolve, reject) => {
    let result: T | undefined;
    let failure: unknown = null;
    let tx: IDBTransaction;
    try {
      tx = db.transaction(storeName, mode);
    } catch (err) {
      db.close();
      reject(err);
      return;
    }
    const abortWith = (error: unknown) => {
      failure ??= error;
      try {
        tx.abort();
      } catch {
        // Already finished: the completion or abort handler reports the failure.
      }
    };
    tx.oncomplete = () => {
      db.close();
      if (failure !== null) reject(failure);
      else resolve(result as T);
    };
    tx.onerror = () => {
      failure ??= tx.error ?? new Error('IndexedDB transaction failed');
    };
    tx.onabort = () => {
      db.close();
      reject(failure ?? tx.error ?? new Error('IndexedDB transaction aborted'));
    };
    const control: OperationControl<T> = {
      result: (value) => {
        result = value;
      },
      fail: abortWith,
      request: (req, onSuccess) => {
        req.onsuccess = () => {
          if (!onSuccess) return;
          try {
            onSuccess(req.result);
          } catch (err) {
            abortWith(err);
          }
        };
        req.onerror = () => {
          failure ??= req.error ?? new Error('IndexedDB request failed');
        };
      },
    };
    try {
      start(tx.objectStore(storeName), control);
    } catch (err) {
      abortWith(err);
    }
  });
}
