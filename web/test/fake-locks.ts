// The browser's Web Locks as several pages of one origin share them, in memory: a lock goes to one page at a
// time, a request that may wait is granted in turn once the holder lets go (its callback settles or its page
// closes), `ifAvailable` answers null at once when the lock is taken, and an aborted wait is dropped.

type Callback = (lock: { name: string } | null) => unknown;

interface Waiting {
  page: string;
  grant: () => void;
}

export interface FakeLockPage {
  locks: {
    request(
      name: string,
      options: { ifAvailable?: boolean; signal?: AbortSignal },
      callback: Callback,
    ): Promise<unknown>;
  };
  /** The page goes: every lock it holds is let go, and its waiting requests are dropped. */
  close(): void;
}

export function createFakeLocks() {
  const holders = new Map<string, string>();
  const queues = new Map<string, Waiting[]>();

  function release(name: string) {
    holders.delete(name);
    const next = queues.get(name)?.shift();
    next?.grant();
  }

  function take(name: string, page: string, callback: Callback): Promise<unknown> {
    holders.set(name, page);
    return Promise.resolve()
      .then(() => callback({ name }))
      .finally(() => {
        if (holders.get(name) === page) release(name);
      });
  }

  function page(id: string): FakeLockPage {
    return {
      locks: {
        request(name, options, callback) {
          if (options.signal?.aborted)
            return Promise.reject(new DOMException('The request was aborted.', 'AbortError'));
          if (!holders.has(name)) return take(name, id, callback);
          if (options.ifAvailable) return Promise.resolve().then(() => callback(null));
          return new Promise((resolve, reject) => {
            const waiting: Waiting = {
              page: id,
              grant: () => {
                options.signal?.removeEventListener('abort', abort);
                take(name, id, callback).then(resolve, reject);
              },
            };
            const abort = () => {
              queues.set(
                name,
                (queues.get(name) ?? []).filter((w) => w !== waiting),
              );
              reject(new DOMException('The request was aborted.', 'AbortError'));
            };
            options.signal?.addEventListener('abort', abort, { once: true });
            queues.set(name, [...(queues.get(name) ?? []), waiting]);
          });
        },
      },
      close() {
        for (const [name, queue] of queues)
          queues.set(
            name,
            queue.filter((w) => w.page !== id),
          );
        for (const [name, holder] of [...holders]) if (holder === id) release(name);
      },
    };
  }

  return { page, holder: (name: string) => holders.get(name) ?? null };
}
