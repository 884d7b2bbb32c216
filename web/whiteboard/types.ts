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
