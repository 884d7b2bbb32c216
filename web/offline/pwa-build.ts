// Build side of the offline shell: writes the manifest into the output and, once every other file is written,
// the service worker with its precache list of the whole output folder. Runs in Node inside the Vite build.
import path from 'node:path';
import type { Plugin } from 'vite';
import { generateSW } from 'workbox-build';
import { MANIFEST_FILE, webAppManifest } from './manifest';

export const SERVICE_WORKER_FILE = 'sw.js';

/** The cloud's part of the site, beside the app's own files. */
export const API_PATHS = /^\/api(?:[/?]|$)/;

/** Workbox's own limit; a file above it would silently drop out of the precache, so the build fails instead. */
export const PRECACHE_FILE_LIMIT = 2 * 1024 * 1024;

export async function writeServiceWorker(outDir: string): Promise<{ count: number; size: number }> {
  const result = await generateSW({
    globDirectory: outDir,
    globPatterns: ['**/*'],
    // The worker and its runtime are not precached: the browser fetches the worker itself on every update check.
    globIgnores: [SERVICE_WORKER_FILE, 'workbox-*.js'],
    swDest: `${outDir}/${SERVICE_WORKER_FILE}`,
    // Files under assets/ carry a content hash in their names, so their names are their revisions.
    dontCacheBustURLsMatching: /^assets\//,
    maximumFileSizeToCacheInBytes: PRECACHE_FILE_LIMIT,
    skipWaiting: true,
    clientsClaim: true,
    cleanupOutdatedCaches: true,
    // Any page address of the site, a deep link included, opens the cached entry page; the router takes it on.
    navigateFallback: 'index.html',
    // The cloud's addresses are never pages of the app: opened as a page, "/api/..." goes to the cloud.
    navigateFallbackDenylist: [API_PATHS],
    mode: 'production',
    sourcemap: false,
    inlineWorkboxRuntime: false,
  });
  const tooLarge = result.warnings.filter((w) => /maximumFileSizeToCacheInBytes|will not be precached/.test(w));
  if (tooLarge.length > 0) throw new Error(`service worker: ${tooLarge.join('; ')}`);
  for (const w of result.warnings) console.warn(`service worker: ${w}`);
  return { count: result.count, size: result.size };
}

export function offlineShell(): Plugin {
  let outDir = '';
  let building = false;
  return {
    name: 'qz-offline-shell',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
      building = config.command === 'build';
    },
    configureServer(server) {
      server.middlewares.use(`/${MANIFEST_FILE}`, (_req, res) => {
        res.setHeader('Content-Type', 'application/manifest+json');
        res.end(JSON.stringify(webAppManifest, null, 2));
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: MANIFEST_FILE, source: `${JSON.stringify(webAppManifest, null, 2)}\n` });
    },
    async closeBundle() {
      if (building) await writeServiceWorker(outDir);
    },
  };
}
