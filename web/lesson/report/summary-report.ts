// The end-of-lesson report, worked out locally by fixed rules from what the lesson recorded; no AI is asked.
import type { CourseInfo, PersonaKey } from '../../courses/types';
import type { WhiteboardStroke } from '../../whiteboard/types';
import type { DialogueItem } from './lesson-records';

/** Written to summary.json and sent with the course record; the keys stay in this order. */
export interface SummaryReport {
  course_id: string;
  subject: string;
  chapter: string;
  started_at: string;
  ended_at: string;
  duration_sec: number;
  persona: PersonaKey;
  speaking_seconds: number;
  writing_strokes: number;
  ai_turns: number;
  long_silence_count: number;
  knowledge_points: string[];
  score: number;
  score_label: string;
  summary: string;
  strengths: string[];
  improvements: string[];
  suggestion: string;
  ai_note: string;
  lesson_highlights: string[];
  teaching_flow: string;
  emotional_state: string;
  expression_issues: string[];
  concept_errors: string[];
  next_steps: string[];
}

export interface SummaryReportInput {
  course: Pick<CourseInfo, 'course_id' | 'subject' | 'chapter' | 'knowledge_points'>;
  lessonStartedAt: string;
  /** ISO time of computing. */
  endedAt: string;
  /** The lesson clock as last ticked before the end button was pressed. */
  clockElapsedMs: number;
  persona: PersonaKey;
  speakingMs: number;
  longSilenceCount: number;
  /** The dialogue as it is saved: no blank, partial or placeholder items. */
  savedItems: readonly DialogueItem[];
  /** Every page's strokes, eraser strokes and taps included; none without a board. */
  strokes: readonly WhiteboardStroke[];
}

export const AI_NOTE = '本报告由课堂语音转写、AI 对话、白板笔迹和课程信息自动整理，适合作为课后复盘参考。';
const FILLER_WORDS = ['嗯', '呃', '这个', '那个', '不知道', '不会', '不太懂', '卡住'];

/** Nearest integer, halves up; anything that is not a finite number counts as 0. */
export function roundHalfUp(value: number): number {
  return Number.isFinite(value) ? Math.round(value) : 0;
}

export function scoreLabel(score: number): string {
  if (score >= 90) return '优秀';
  if (score >= 75) return '良好';
  if (score >= 60) return '合格';
  return '需努力';
}

export interface ReportCounts {
  /** Speaking seconds. */
  S: number;
  /** Lesson seconds. */
  D: number;
  /** AI turns. */
  T: number;
  /** Whiteboard strokes. */
  N: number;
  /** Long silences. */
  L: number;
}

export function reportScore({ S, T, N, L }: ReportCounts): number {
  let score = 60;
  if (S >= 60) score += 10;
  if (S >= 180) score += 5;
  if (T >= 3) score += 10;
  if (T >= 6) score += 5;
  if (N > 0) score += 5;
  score -= 8 * L;
  return Math.min(100, Math.max(0, score));
}

const isBlank = (text: string) => text.trim() === '';

export function buildSummaryReport(input: SummaryReportInput): SummaryReport {
  const { course } = input;
  const chapter = course.chapter;
  const S = roundHalfUp(input.speakingMs / 1000);
  const D = roundHalfUp(input.clockElapsedMs / 1000);
  const T = input.savedItems.filter((item) => item.role === 'assistant' && !isBlank(item.content)).length;
  const N = input.strokes.length;
  const L = roundHalfUp(input.longSilenceCount);
  const M = roundHalfUp(S / 60);
  const pupilWords = input.savedItems
    .filter((item) => item.role === 'user' && !isBlank(item.content))
    .map((item) => item.content)
    .join(' ');

  const strengths: string[] = [];
  if (T >= 3) strengths.push(`完成 ${T} 轮 AI 互动，能根据追问继续推进讲解。`);
  if (S >= 60) strengths.push(`累计开口约 ${M} 分钟，课堂参与度较好。`);
  if (N > 0) strengths.push(`留下 ${N} 次板书/标记，能把思考落到画布上。`);
  if (strengths.length === 0) strengths.push('完成了一节课的讲解尝试，愿意进入课堂表达。');

  const improvements: string[] = [];
  const expressionIssues: string[] = [];
  if (S > 0 && S < Math.max(45, D * 0.25)) {
    improvements.push('口头表达占比较少，建议把关键步骤逐句说出来。');
    expressionIssues.push('部分讲解只给出结论，缺少“为什么这样做”的推理过程。');
  }
  if (N > 0 && S < N * 3) improvements.push('白板书写较多但口头解释偏少，建议边写边说明每一步含义。');
  if (L > 0) improvements.push(`出现 ${L} 次较长停顿，后续可先说已知条件再尝试下一步。`);
  if (T < 2) improvements.push('互动轮次较少，建议下节课多用提问和复述确认理解。');
  if (FILLER_WORDS.some((word) => pupilWords.includes(word))) {
    expressionIssues.push('表达中出现停顿或不确定词，需要把题意、条件、步骤拆开说清楚。');
  }
  if (improvements.length === 0) improvements.push('可以继续提高讲解的完整度，例如补充原因、例子和小结。');

  const suggestion = `下次建议围绕“${chapter}”先用一句话说结论，再按“已知条件、关键步骤、为什么、最后答案”四步讲解。`;
  const score = reportScore({ S, D, T, N, L });

  return {
    course_id: course.course_id,
    subject: course.subject,
    chapter,
    started_at: input.lessonStartedAt,
    ended_at: input.endedAt,
    duration_sec: D,
    persona: input.persona,
    speaking_seconds: S,
    writing_strokes: N,
    ai_turns: T,
    long_silence_count: L,
    knowledge_points: [...course.knowledge_points],
    score,
    score_label: scoreLabel(score),
    summary:
      `本节课学习主题为“${chapter}”，累计开口约 ${M} 分钟、AI 互动 ${T} 轮、板书/标记 ${N} 次。` +
      '整体能够参与课堂并围绕主题推进，后续重点是把解题依据和步骤讲得更完整。',
    strengths,
    improvements,
    suggestion,
    ai_note: AI_NOTE,
    lesson_highlights: [`完成“${chapter}”主题的课堂互动。`],
    teaching_flow:
      T > 0
        ? `课程进入后先由学员表达当前理解，再由 AI 进行追问、提示或补充；本节共完成 ${T} 轮互动，` +
          '流程覆盖“表达—追问—继续说明—小结”的基本闭环。'
        : '课程进入后完成自主讲解，互动记录较少，建议后续增加提问确认和阶段小结。',
    emotional_state:
      L > 0
        ? '整体状态平稳，遇到卡点时有停顿，适合通过先复述题意来降低表达压力。'
        : '整体投入度较好，课堂节奏平稳，能持续跟随互动推进。',
    expression_issues: expressionIssues,
    concept_errors: T >= 2 ? ['未发现明显概念性错误，后续可继续用例题验证掌握是否稳定。'] : [],
    next_steps: [
      '课后用 2 分钟复述本节课的核心结论和一道代表题。',
      '下次讲题时先列已知条件，再说每一步为什么成立。',
      suggestion,
    ],
  };
}
