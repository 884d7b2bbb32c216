// Build side of the PDF renderer's data: pdf.js reads the predefined character maps (for a font that is not
// embedded, as generated exam papers often use for Chinese) and its WebAssembly picture decoders (JPEG 2000,
// JBIG2, colour profiles) from addresses the page hands it. They are copied from the installed pdf.js into
// the output folder, so the asset table and the service worker's precache carry them like every other file.
// Runs in Node inside the Vite build.
import fs from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';
import { PDF_DATA_ROOT } from './pdf-data';

const pdfjsRoot = path.dirname(path.resolve(import.meta.dirname, '../../node_modules/pdfjs-dist/package.json'));

/** The folders of pdf.js's own data that the page uses, and which of their files it reads. */
const PDF_DATA_FOLDERS = [
  { name: 'cmaps', keep: (file: string) => file.endsWith('.bcmap') },
  { name: 'wasm', keep: (file: string) => file.endsWith('.wasm') || file.endsWith('_fallback.js') },
] as const;

/** Every data file as its path below the site root and the installed file it comes from. */
export function pdfDataFiles(): { fileName: string; source: string }[] {
  return PDF_DATA_FOLDERS.flatMap(({ name, keep }) =>
    fs
      .readdirSync(path.join(pdfjsRoot, name))
      .filter(keep)
      .sort()
      .map((file) => ({ fileName: `${PDF_DATA_ROOT}/${name}/${file}`, source: path.join(pdfjsRoot, name, file) })),
  );
}

export function pdfRendererData(): Plugin {
  return {
    name: 'qz-pdf-renderer-data',
    configureServer(server) {
      server.middlewares.use(`/${PDF_DATA_ROOT}`, (req, res, next) => {
        const wanted = `${PDF_DATA_ROOT}${(req.url ?? '').split('?')[0]}`;
        const file = pdfDataFiles().find((f) => f.fileName === wanted);
        if (!file) return next();
        res.setHeader(
          'Content-Type',
          file.fileName.endsWith('.wasm') ? 'application/wasm' : 'application/octet-stream',
        );
        res.end(fs.readFileSync(file.source));
      });
    },
    generateBundle() {
      for (const { fileName, source } of pdfDataFiles()) {
        this.emitFile({ type: 'asset', fileName, source: fs.readFileSync(source) });
      }
    },
  };
}
