// Types of the PDF maker, for the TypeScript tests and benchmarks that make their fixtures with it.
export function pageColor(n: number): [number, number, number];
export interface PdfOptions {
  pages?: number;
  label?: string;
  javascript?: string | null;
  padding?: number;
}
export function makePdf(options?: PdfOptions): Buffer;
export function makePdfOfSize(bytes: number, options?: PdfOptions): Buffer;
export function makeUnembeddedCjkPdf(text?: string): Buffer;
export function makeJpxPdf(jp2: Buffer): Buffer;
