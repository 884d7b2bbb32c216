// Writes a large blob (the lesson video, a reference document) into a course file through the native
// append command, one slice at a time, so no more than one slice is ever held as Base64 text.
import { arrayBufferToBase64 } from '../core/bridge';
import { appendCourseFileB64 } from './api';

/** Raw bytes per call (about 5.6 MB once in Base64). */
export const COURSE_BLOB_SLICE = 4 * 1024 * 1024;

/**
 * Resolves with the file's path from the last call; rejects with the first failing call's text, leaving
 * the file as far as it was written.
 */
export async function writeCourseBlob(courseId: string, filename: string, blob: Blob): Promise<string> {
  if (blob.size === 0) return appendCourseFileB64(courseId, filename, '', true);
  let path = '';
  for (let position = 0; position < blob.size; position += COURSE_BLOB_SLICE) {
    const slice = blob.slice(position, Math.min(position + COURSE_BLOB_SLICE, blob.size));
    const b64 = arrayBufferToBase64(await slice.arrayBuffer());
    path = await appendCourseFileB64(courseId, filename, b64, position === 0);
  }
  return path;
}
