// Records of the lesson's drafts and submission that cross the desktop command bridge.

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
