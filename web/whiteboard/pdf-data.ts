// Where the PDF renderer's character maps and picture decoders lie on the site (the same place in the
// packaged front end of the desktop): the build copies them there.
export const PDF_DATA_ROOT = 'pdfjs';

/** The addresses pdf.js wants for its data, each a folder with its trailing "/", on the page's own origin. */
export function pdfDataUrls(base: string): { cMapUrl: string; wasmUrl: string } {
  return {
    cMapUrl: new URL(`/${PDF_DATA_ROOT}/cmaps/`, base).href,
    wasmUrl: new URL(`/${PDF_DATA_ROOT}/wasm/`, base).href,
  };
}
