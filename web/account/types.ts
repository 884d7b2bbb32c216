// Records of the pupil's account: who is signed in, the desktop settings record that carries the session,
// and the cloud's reply envelope read by the browser's cloud client.

/** The signed-in pupil; every field is text. */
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

/** The desktop settings record as `load_settings` answers it. */
export interface Settings {
  ai: AiSettings;
  speech?: SpeechSettings | null;
  stt?: SttSettings | null;
  student?: StudentInfo | null;
  backend?: BackendSettings | null;
}

/** The cloud's reply envelope. */
export interface ApiEnvelope<T = unknown> {
  ok?: unknown;
  data?: T;
  error?: unknown;
  message?: unknown;
}
