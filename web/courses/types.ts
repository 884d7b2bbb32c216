// Today's lessons as the cloud lists them and as the pages use them.

/** One entry of the cloud's list of today's lessons, as far as the page reads it. */
export interface CloudCourseItem {
  course: {
    id?: unknown;
    subject?: unknown;
    title?: unknown;
    difficulty?: unknown;
    summary?: unknown;
    duration_min?: unknown;
    start_at?: unknown;
    end_at?: unknown;
    persona?: unknown;
    record_video?: unknown;
  };
  student?: { grade?: unknown } | null;
  has_record?: unknown;
}

export type CourseStatus = 'preparable' | 'in-class' | 'ended';
export type Difficulty = 'easy' | 'normal' | 'hard';
export type PersonaKey = '小穗' | '小澄';

/** The page's course record, mapped from a CloudCourseItem. */
export interface CourseInfo {
  // The next four are the cloud's values passed through unchanged; the types say what the cloud sends.
  course_id: string;
  subject: string;
  grade: string;
  textbook_version: string;
  chapter: string;
  knowledge_points: string[];
  question_type: string;
  difficulty: Difficulty;
  course_goal: string;
  duration_minutes: number;
  start_time: string;
  end_time?: string;
  persona: PersonaKey;
  record_enabled: boolean;
  has_record: boolean;
  status: CourseStatus;
}
