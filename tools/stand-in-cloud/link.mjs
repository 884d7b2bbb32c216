// The link between a client and the stand-in, as slow or as dead as a test asks: the switch `link` of
// POST /__control/state {"link": {"bytesPerSecond": 250000, "stallAfterBytes": 1000000}} takes effect on the
// request bodies read from then on (control requests excepted) until a reset.
//   bytesPerSecond  - a request body is read no faster than this, as over a slow uplink;
//   stallAfterBytes - once this many bytes of a body are in, reading stops and the request is never answered:
//                     the connection stays open, silent, until the client gives up;
//   path            - only requests whose path ends with this text are slowed or stalled (all when missing).
// Reading less from the socket fills its buffers, so the client's sending slows down with it.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function positive(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** The link switch as numbers for a request on `pathname`; null when it changes nothing there. */
export function linkOf(data, pathname = '') {
  const link = data?.link;
  if (!link || typeof link !== 'object') return null;
  if (typeof link.path === 'string' && link.path !== '' && !pathname.endsWith(link.path)) return null;
  const bytesPerSecond = positive(link.bytesPerSecond);
  const stall = Number(link.stallAfterBytes);
  const stallAfterBytes = Number.isFinite(stall) && stall >= 0 ? stall : null;
  if (bytesPerSecond === null && stallAfterBytes === null) return null;
  return { bytesPerSecond, stallAfterBytes };
}

/** Resolves when the client has closed the connection. */
function closed(req) {
  return new Promise((resolve) => {
    if (req.socket.destroyed) return resolve();
    req.socket.once('close', resolve);
  });
}

export class ClientGone extends Error {}

/** The whole body of a request, read at the link's pace; throws ClientGone when the client went away. */
export async function readBody(req, link = null) {
  const chunks = [];
  let received = 0;
  const started = Date.now();
  const stallAt = link?.stallAfterBytes ?? null;
  try {
    for await (const chunk of req) {
      chunks.push(chunk);
      received += chunk.length;
      if (stallAt !== null && received >= stallAt) {
        // Stop reading: the socket's buffers fill and the client's sending stops, with no answer ever.
        req.pause();
        await closed(req);
        throw new ClientGone();
      }
      if (link?.bytesPerSecond) {
        const due = started + (received * 1000) / link.bytesPerSecond;
        const wait = due - Date.now();
        if (wait > 0) await sleep(wait);
      }
    }
  } catch (err) {
    if (err instanceof ClientGone) throw err;
    throw new ClientGone(String(err?.message ?? err));
  }
  return Buffer.concat(chunks);
}
