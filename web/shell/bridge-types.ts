// Records that cross the desktop command bridge, as the native side reads and answers them. The modules
// that own each operation build and use these; the bridge only moves them.

export interface StudentInfo {
  student_id: string;
  login_name: string;
  nickname: string;
  grade: string;
}

export interface AiSettings {
  provider: string;
  api_key: string;
  base_url: string;
  model: string;
  temperature?: number | null;
  max_tokens?: number | null;
  timeout_secs?: number | null;
}

export interface SpeechSettings {
  api_key: string;
  base_url: string;
  asr_model: string;
  tts_model: string;
  voice: string;
}

export interface SttSettings {
  api_key: string;
  base_url: string;
  model: string;
}

export interface BackendSettings {
  base_url: string;
  token: string;
}

export interface Settings {
  ai: AiSettings;
  speech?: SpeechSettings | null;
  stt?: SttSettings | null;
  student?: StudentInfo | null;
  backend?: BackendSettings | null;
}

export interface ChatMessage {
  role: string;
  content: string;
}

export interface AiChatRequest {
  messages: ChatMessage[];
  persona: string;
  difficulty: string;
  subject: string;
  knowledge_points?: string[];
  course_goal?: string;
  course_id?: string;
}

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

export interface DraftSyncResult {
  record_id: string;
  revision: number;
}

export interface UploadCredential {
  upload_url: string;
  method: string;
  key: string;
  expires_in: number;
  expires_at?: string | null;
  headers?: Record<string, string>;
}

export interface SubmitRecordResult {
  record_id: string;
  upload_credential: UploadCredential | null;
}
