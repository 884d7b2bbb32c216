// Every area of the cloud interface registers its routes here.
import { withStudentGuard, registerAccountRoutes } from './account.mjs';
import { registerCourseRoutes } from './courses.mjs';
import { registerRecordRoutes } from './records.mjs';
import { registerTutorRoutes } from './tutor.mjs';
import { registerDraftRoutes } from './drafts.mjs';
import { registerMediaRoutes } from './media.mjs';
import { registerWhiteboardRoutes } from './whiteboard.mjs';
import { registerRealtimeSocket } from './realtime.mjs';
import { registerDocumentRoutes } from './documents.mjs';

export function registerRoutes(baseApi) {
  // Every route registered through `api` answers 401 on /api/student paths without a pupil's token.
  const api = withStudentGuard(baseApi);
  registerAccountRoutes(api);
  registerCourseRoutes(api);
  registerRecordRoutes(api);
  registerTutorRoutes(api);
  registerDraftRoutes(api);
  registerMediaRoutes(api);
  registerWhiteboardRoutes(api);
  // The realtime socket checks the token of its query itself.
  registerRealtimeSocket(baseApi);
  registerDocumentRoutes(api);
  // route modules are added as their areas land
}
