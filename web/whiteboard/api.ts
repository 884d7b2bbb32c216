// The desktop commands of the board (its analysis and the conversion of Office documents to PDF) and the
// conversion's facade, which asks at the moment of the call which form it runs in.
import { apiRequest } from '../account/cloud';
import { arrayBufferToBase64, invokeCommand, isDesktopShell } from '../core/bridge';
import type { WhiteboardAnalysisRequest, WhiteboardAnalysisResponse } from './types';

export function analyzeWhiteboardCommand(req: WhiteboardAnalysisRequest): Promise<WhiteboardAnalysisResponse> {
  return invokeCommand<WhiteboardAnalysisResponse>('analyze_whiteboard', { req });
}

export function convertOfficeDocumentCommand(fileName: string, mime: string, bytesB64: string): Promise<string> {
  return invokeCommand<string>('convert_office_document', { fileName, mime, bytesB64 });
}

/** The cloud's answer to a conversion. */
export interface ConvertedDocument {
  data_url: string;
}

/**
 * The conversion's limit in the browser, as the desktop has it: a connection that stalls without failing would
 * otherwise hold the board busy (import, camera and paging disabled) until a reload.
 */
export const CONVERT_LIMIT_MS = 120_000;
export const CONVERT_TIMEOUT_TEXT = 'Office 文件转换超时，请稍后重试';

/** The browser form posts the file itself, under its own name, as the one part "file" of a form. */
export async function convertOfficeDocumentHttp(file: File): Promise<ConvertedDocument> {
  const form = new FormData();
  form.append('file', file, file.name);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CONVERT_LIMIT_MS);
  try {
    return await apiRequest<ConvertedDocument>('/student/whiteboard/convert', {
      method: 'POST',
      body: form,
      signal: controller.signal,
    });
  } catch (error) {
    if (controller.signal.aborted) throw new Error(CONVERT_TIMEOUT_TEXT);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

/** The Office file converted to PDF, as a data URL text. */
export async function convertOfficeDocument(file: File): Promise<string> {
  if (isDesktopShell()) {
    const bytesB64 = arrayBufferToBase64(await file.arrayBuffer());
    return convertOfficeDocumentCommand(file.name, file.type, bytesB64);
  }
  // A reply without the PDF surfaces as a failed import where the data URL is read.
  return (await convertOfficeDocumentHttp(file)).data_url;
}
