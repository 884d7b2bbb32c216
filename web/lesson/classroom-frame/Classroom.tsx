// The classroom page of "/classroom" and "/classroom/:courseId". Each course id gets a lesson of its own: a
// route change unmounts the previous one, which cancels its load and stops its timers and its work in flight.
import { useParams } from 'react-router';
import { useAppStore } from '../../core/useAppStore';
import { EnglishSidePanel } from '../../tutor/english/EnglishSidePanel';
import { isEnglishLesson } from '../../tutor/prompts/english';
import { Whiteboard } from '../../whiteboard/Whiteboard';
import { writeCourseBlob } from '../course-blob';
import { AutosaveBadge } from '../autosave/AutosaveStatusIcon';
import { useLessonEnd } from '../end/useLessonEnd';
import { useKeptVideoSweep } from '../media/useKeptVideoSweep';
import { CameraOverlay } from '../video/CameraOverlay';
import { useLessonVideo } from '../video/useLessonVideo';
import type { CarriedBoard } from '../recovery/load-lesson';
import { ClassroomLessonContext } from './lesson-context';
import { ElsewhereLayout } from './ElsewhereLayout';
import { LessonDialog } from './LessonDialog';
import { hasUnfinishedEnd } from '../end/unfinished-end';
import { LessonHeaderRight } from './LessonHeaderRight';
import { LessonLayout } from './LessonLayout';
import { LoadingLayout } from './LoadingLayout';
import { LessonPersonaSwitcher, LessonTalkButton } from './TalkArea';
import { TimeChip } from './TimeChip';
import { useClassroomLesson } from './useClassroomLesson';
import { useLessonLoader, type LessonLoad } from './useLessonLoader';
import { WaitingLayout } from './WaitingLayout';

export function Classroom() {
  const { courseId } = useParams();
  return <ClassroomLesson key={courseId ?? ''} routeCourseId={courseId} />;
}

function ClassroomLesson({ routeCourseId }: { routeCourseId: string | undefined }) {
  const { load, reload } = useLessonLoader(routeCourseId);
  if (!load) return <LoadingLayout />;
  if (load.openElsewhere) return <ElsewhereLayout />;
  // A second load of the route is another lesson: its state starts again from what that load found.
  return <LoadedLesson key={load.generation} load={load} routeCourseId={routeCourseId} reload={reload} />;
}

interface LoadedLessonProps {
  load: LessonLoad;
  routeCourseId: string | undefined;
  reload: (carriedBoard: () => CarriedBoard) => void;
}

function LoadedLesson({ load, routeCourseId, reload }: LoadedLessonProps) {
  const lesson = useClassroomLesson(load, routeCourseId, reload);
  const { currentCourse, clock, record, media, autosave, dialog, localSession, whiteboardHandle, board } = lesson;
  const { lessonEnding, lessonStatusText, autosaveUnavailableText, noticeText } = lesson;
  // The end keeps an unfinished answer's words: they belong to the lesson's dialogue and its record.
  const endLesson = useLessonEnd(lesson, { cancelCurrentAnswer: () => lesson.voice.cancelCurrentAnswer(false) });
  const video = useLessonVideo(lesson);
  useKeptVideoSweep(localSession?.id ?? null);
  const camera = media.recordingDisabled ? null : (
    <CameraOverlay
      // An end that let the recorder go and left the lesson open mounts it afresh: the lesson records on.
      key={media.cameraRun}
      onStream={video.startLessonRecording}
      recording={media.recordingActive}
      recordingStopped={media.recordingStopped.current}
      recordingPaused={media.recordingPaused.current}
      recordingSilent={media.recordingSilent.current}
      onPauseRecording={video.pauseLessonRecording}
      onResumeRecording={video.resumeLessonRecording}
      onStopRecordingForLesson={video.disableRecordingForLesson}
      hidden={media.cameraOverlayHidden}
      onHide={() => media.setCameraOverlayHidden(true)}
    />
  );
  const persona = useAppStore((s) => s.persona);
  const courseId = currentCourse?.course_id || routeCourseId || 'classroom';
  // English lessons show their dialogue beside the board; it is the only place the dialogue is on screen.
  const sidePanel =
    currentCourse && isEnglishLesson(currentCourse.subject) ? (
      <EnglishSidePanel items={record.dialogueItems} courseId={courseId} persona={persona} />
    ) : undefined;

  const whiteboard = (
    <Whiteboard
      // Another session is another lesson: the board starts again from that session's strokes.
      key={localSession?.id ?? currentCourse?.course_id ?? ''}
      ref={whiteboardHandle}
      courseId={courseId}
      getElapsedMs={clock.getElapsedMs}
      initialStrokes={record.initialStrokes}
      initialAssets={record.initialAssets}
      onChange={board.handleWhiteboardChange}
      onActivity={board.handleWhiteboardActivity}
      disabled={lessonEnding}
      writeCourseBlob={writeCourseBlob}
      sidePanel={sidePanel}
    />
  );
  const dialogView = (
    <LessonDialog request={dialog.dialogState} onConfirm={dialog.onConfirm} onClose={dialog.onClose} />
  );
  const showAutosave = localSession !== null || autosaveUnavailableText !== '';
  const autosaveIcon = showAutosave ? (
    <AutosaveBadge autosave={autosave} unavailableText={autosaveUnavailableText} />
  ) : null;

  return (
    <ClassroomLessonContext value={lesson}>
      {currentCourse ? (
        <LessonLayout
          board={whiteboard}
          headerLeft={
            <>
              <LessonPersonaSwitcher withCourse />
              <TimeChip
                course={currentCourse}
                inClass={clock.inClass}
                readings={clock.readings}
                countdown={clock.countdown}
              />
            </>
          }
          headerRight={
            <LessonHeaderRight
              autosaveIcon={autosaveIcon}
              inClass={clock.inClass}
              endUnfinished={currentCourse.has_record !== true && hasUnfinishedEnd(localSession)}
              lessonEnding={lessonEnding}
              lessonStatusText={lessonStatusText}
              onEndLesson={() => void endLesson()}
              media={media}
            />
          }
          countdown={clock.countdown}
          inClass={clock.inClass}
          noticeText={noticeText}
          talk={<LessonTalkButton />}
          camera={camera}
          lessonEnding={lessonEnding}
          lessonStatusText={lessonStatusText}
          dialog={dialogView}
        />
      ) : (
        <WaitingLayout
          board={whiteboard}
          countdown={clock.countdown}
          left={<LessonPersonaSwitcher withCourse={false} />}
          right={autosaveIcon}
          dialog={dialogView}
        />
      )}
    </ClassroomLessonContext>
  );
}
