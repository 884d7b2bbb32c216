// Records of the whiteboard: strokes, tools, background assets and what the classroom page reads through the handle.

/** The pen, the straight lines, the eraser and the eight shapes. */
export type WhiteboardTool =
  | 'pen'
  | 'solid'
  | 'dashed'
  | 'eraser'
  | 'line'
  | 'arrow'
  | 'rectangle'
  | 'square'
  | 'circle'
  | 'ellipse'
  | 'triangle'
  | 'diamond';

/** A shape of the shape panel. */
export type ShapeTool = 'line' | 'arrow' | 'rectangle' | 'square' | 'circle' | 'ellipse' | 'triangle' | 'diamond';

/** Position in CSS pixels of the drawing surface and lesson time in ms. */
export interface WhiteboardPoint {
  x: number;
  y: number;
  t: number;
}

/** One stroke, saved with the lesson under these field names. */
export interface WhiteboardStroke {
  tool: WhiteboardTool;
  /** "#" and six upper-case hex digits, the colour when the stroke began (eraser strokes too). */
  color: string;
  /** CSS pixels: 22 for the eraser, 3 otherwise. */
  width: number;
  points: WhiteboardPoint[];
  started_at: number;
  ended_at: number;
  page_key: string;
  /** Page number of a rendered PDF background. */
  page?: number;
  /** Name of the background asset when the stroke began. */
  source_name?: string;
}

/** One background picture or reference file of the board, saved with the lesson under these field names. */
export interface WhiteboardAsset {
  id: string;
  kind: 'background' | 'reference';
  name: string;
  mime_type: string;
  data_url: string;
  size: number;
  active?: boolean;
  source_id?: string;
  page?: number;
  page_count?: number;
}

/** The current page of the board, worked out afresh whenever needed. */
export interface BoardPageInfo {
  asset: WhiteboardAsset | null;
  pageKey: string;
  page?: number;
  fileName?: string;
}

/** What the AI is shown of the current page. */
export interface BoardAnalysisSnapshot {
  fingerprint: string;
  strokeCount: number;
  assetCount: number;
  /** PNG or JPEG data URL, or empty text when no picture could be made; empty until `picture` gives it. */
  imageDataUrl: string;
  /**
   * The picture of the page as it is when first asked for, made once and off the page's thread where it can
   * be; gives an empty text when no picture could be made, never fails. Absent when `imageDataUrl` is final.
   */
  picture?: () => Promise<string>;
  pageKey: string;
  page?: number;
  fileName?: string;
}

/** Given to the classroom page through the component's ref. */
export interface WhiteboardHandle {
  /** Every page's strokes in drawing order; read-only for callers. */
  getStrokes(): readonly WhiteboardStroke[];
  getAssets(): readonly WhiteboardAsset[];
  getAnalysisSnapshot(): BoardAnalysisSnapshot;
}

// Records of the board analysis that cross the desktop command bridge.

export interface WhiteboardStrokeDigest {
  tool: string;
  point_count: number;
  min_x: number;
  min_y: number;
  max_x: number;
  max_y: number;
}

export interface WhiteboardAnalysisRequest {
  course_id: string;
  fingerprint: string;
  stroke_count: number;
  asset_count: number;
  recent_strokes?: WhiteboardStrokeDigest[];
  image_data_url?: string;
  page_key?: string;
  page?: number;
  file_name?: string;
  user_text?: string;
}

export interface WhiteboardAnalysisResponse {
  feedback: string;
  activity: string;
  vision_used?: boolean;
}
