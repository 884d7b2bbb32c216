// The desktop commands of the board: its analysis and the conversion of Office documents to PDF.
import { invokeCommand } from '../core/bridge';
import type { WhiteboardAnalysisRequest, WhiteboardAnalysisResponse } from './types';

export function analyzeWhiteboardCommand(req: WhiteboardAnalysisRequest): Promise<WhiteboardAnalysisResponse> {
  return invokeCommand<WhiteboardAnalysisResponse>('analyze_whiteboard', { req });
}

export function convertOfficeDocumentCommand(fileName: string, mime: string, bytesB64: string): Promise<string> {
  return invokeCommand<string>('convert_office_document', { fileName, mime, bytesB64 });
}
