/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import path from 'node:path';
import fs from 'node:fs';
import { offlineShell } from './web/offline/pwa-build';
import { pdfRendererData } from './web/whiteboard/pdf-data-build';

const root = path.resolve(import.meta.dirname, 'web/app');

/**
 * The build appends the entry script and stylesheet at the end of the head; the manifest link has to stay
 * the head's last element, so it is moved behind them once the tags are in.
 */
function manifestLinkLast(): Plugin {
  return {
    name: 'qz-manifest-link-last',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const link = html.match(/[ \t]*<link rel="manifest"[^>]*>\r?\n?/);
        if (!link) return html;
        const without = html.replace(link[0], '');
        const headEnd = without.indexOf('</head>');
        if (headEnd < 0) return html;
        const lineStart = without.lastIndexOf('\n', headEnd) + 1;
        return without.slice(0, lineStart) + link[0].replace(/\r?\n?$/, '\n') + without.slice(lineStart);
      },
    },
  };
}

/** The packaged pictures live in brand/ at the repository root; the site has them under "/brand/". */
function brandImages(): Plugin {
  const dir = path.resolve(import.meta.dirname, 'brand');
  const pictures = () => fs.readdirSync(dir).filter((name) => name.endsWith('.png'));
  return {
    name: 'qz-brand-images',
    configureServer(server) {
      server.middlewares.use('/brand', (req, res, next) => {
        const name = (req.url ?? '').split('?')[0].replace(/^\//, '');
        if (!pictures().includes(name)) return next();
        res.setHeader('Content-Type', 'image/png');
        res.end(fs.readFileSync(path.join(dir, name)));
      });
    },
    generateBundle() {
      for (const name of pictures()) {
        this.emitFile({ type: 'asset', fileName: `brand/${name}`, source: fs.readFileSync(path.join(dir, name)) });
      }
    },
  };
}

export default defineConfig({
  root,
  publicDir: path.resolve(import.meta.dirname, 'web/public'),
  base: '/',
  plugins: [react(), manifestLinkLast(), brandImages(), pdfRendererData(), offlineShell()],
  build: {
    outDir: path.resolve(import.meta.dirname, 'build/web'),
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  test: {
    root: import.meta.dirname,
    include: ['web/**/*.test.{ts,tsx}', 'tools/**/*.test.{ts,mjs}'],
    environment: 'jsdom',
    setupFiles: ['web/test/setup.ts'],
    // Multi-megabyte Base64 work in a few tests is slow on a loaded two-core CI machine; a limit, not a target.
    testTimeout: 30_000,
  },
});
