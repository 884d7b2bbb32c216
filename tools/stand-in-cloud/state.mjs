// In-memory state of the stand-in cloud: recorded requests, fault switches and per-area data that
// route modules keep under `data`.

/** Milliseconds on a high-resolution clock shared by every recorded time, so benchmarks can subtract them. */
export const now = () => performance.timeOrigin + performance.now();
export function createState() {
  const state = {
    requests: [],
    faults: [],
    data: {},
    record(entry) {
      const stored = { ...entry, body: entry.body?.toString('utf8') ?? '', at: Date.now(), t: now() };
      state.requests.push(stored);
      if (state.requests.length > 5000) state.requests.shift();
      return stored;
    },
    // A fault: { path, method?, status?, body?, contentType?, delayMs?, stallMs?, drop?, times? (default 1; 0 = always) }
    setFault(f) {
      state.faults.push({ times: 1, ...f });
    },
    takeFault(method, path) {
      const i = state.faults.findIndex((f) => f.path === path && (!f.method || f.method === method));
      if (i < 0) return null;
      const f = state.faults[i];
      if (f.times > 0 && --f.times === 0) state.faults.splice(i, 1);
      return f;
    },
    reset() {
      state.requests.length = 0;
      state.faults.length = 0;
      for (const k of Object.keys(state.data)) delete state.data[k];
      for (const init of state.initializers) init(state.data);
    },
    initializers: [],
  };
  return state;
}
