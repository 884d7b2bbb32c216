// The page's own lesson database and cloud media calls, as the end's submission and the kept-video sweep take them.
import { deleteSegments, listSegments, putLocalSession, updateSegment } from '../db/operations';
import {
  completeMediaPart,
  completeMediaSession,
  createMediaSession,
  getMediaSession,
  registerMediaPart,
  sha256Hex,
  uploadPartBlob,
} from './api';
import type { MediaUploadDeps } from './submission';

export const pageMediaUploadDeps: MediaUploadDeps = {
  putLocalSession,
  listSegments,
  updateSegment,
  deleteSegments,
  createMediaSession,
  getMediaSession,
  registerMediaPart,
  uploadPartBlob,
  sha256Hex,
  completeMediaPart,
  completeMediaSession,
};
