import { describe, expect, it } from 'vitest';
import { strokeOf } from '../../whiteboard/test-strokes';
import type { DialogueItem } from './lesson-records';
import { buildSummaryReport, type SummaryReportInput } from './summary-report';

const course = { course_id: 'c-1', subject: '数学', chapter: '分数的意义', knowledge_points: [] };

const IMP_SPOKEN = '口头表达占比较少，建议把关键步骤逐句说出来。';
const IMP_WRITTEN = '白板书写较多但口头解释偏少，建议边写边说明每一步含义。';
const IMP_TURNS = '互动轮次较少，建议下节课多用提问和复述确认理解。';
const IMP_DEFAULT = '可以继续提高讲解的完整度，例如补充原因、例子和小结。';
const impSilence = (n: number) => `出现 ${n} 次较长停顿，后续可先说已知条件再尝试下一步。`;
const ISSUE_WHY = '部分讲解只给出结论，缺少\u201c为什么这样做\u201d的推理过程。';
const ISSUE_FILLER = '表达中出现停顿或不确定词，需要把题意、条件、步骤拆开说清楚。';
const STRENGTH_DEFAULT = '完成了一节课的讲解尝试，愿意进入课堂表达。';

function answers(n: number): DialogueItem[] {
  return Array.from({ length: n }, (_, i) => ({ role: 'assistant' as const, content: `回答${i}`, t: i * 1000 }));
}

function input(over: {
  speakingMs?: number;
  clockElapsedMs?: number;
  turns?: number;
  strokes?: number;
  silences?: number;
  items?: DialogueItem[];
}): SummaryReportInput {
  return {
    course,
    lessonStartedAt: '2030-01-02T03:00:00.000Z',
    endedAt: '2030-01-02T03:40:00.000Z',
    clockElapsedMs: over.clockElapsedMs ?? 2_400_000,
    persona: '小穗',
    speakingMs: over.speakingMs ?? 0,
    longSilenceCount: over.silences ?? 0,
    savedItems: over.items ?? answers(over.turns ?? 0),
    strokes: Array.from({ length: over.strokes ?? 0 }, () => strokeOf('pen', [[1, 1]])),
  };
}

describe('summary report rules', () => {
  type Row = [string, number, number, number, number, number, number, number, number, string, string[]];
  it.each<Row>([
    // name, speakingMs, clockElapsedMs, turns, strokes, silences → S, D, score, label, improvements
    ['a silent lesson', 0, 600_000, 0, 0, 0, 0, 600, 60, '合格', [IMP_TURNS]],
    ['59,499 ms of speech is 59 s, short of the bonus', 59_499, 600_000, 3, 0, 0, 59, 600, 70, '合格', [IMP_SPOKEN]],
    ['59,500 ms rounds up to 60 s and earns it', 59_500, 600_000, 3, 0, 0, 60, 600, 80, '良好', [IMP_SPOKEN]],
    ['D=180: 44 s is below the floor of 45', 44_000, 180_000, 2, 0, 0, 44, 180, 60, '合格', [IMP_SPOKEN]],
    ['D=180: 45 s is not', 45_000, 180_000, 2, 0, 0, 45, 180, 60, '合格', [IMP_DEFAULT]],
    ['D rounds halves up', 45_000, 180_499, 2, 0, 0, 45, 180, 60, '合格', [IMP_DEFAULT]],
    ['D=3600: 600 s is below a quarter', 600_000, 3_600_000, 2, 0, 0, 600, 3600, 75, '良好', [IMP_SPOKEN]],
    ['no speech with 5 strokes: only the writing hint', 0, 600_000, 2, 5, 0, 0, 600, 65, '合格', [IMP_WRITTEN]],
    ['two long silences', 0, 600_000, 2, 0, 2, 0, 600, 44, '需努力', [impSilence(2)]],
    ['ten long silences floor at 0', 0, 600_000, 2, 0, 10, 0, 600, 0, '需努力', [impSilence(10)]],
    ['S=200, T=6, N=1 reaches the top score', 200_000, 600_000, 6, 1, 0, 200, 600, 95, '优秀', [IMP_DEFAULT]],
    ['more of everything still tops out at 95', 9_000_000, 600_000, 40, 50, 0, 9000, 600, 95, '优秀', [IMP_DEFAULT]],
    [
      'every hint at once',
      20_000,
      600_000,
      1,
      10,
      1,
      20,
      600,
      57,
      '需努力',
      [IMP_SPOKEN, IMP_WRITTEN, impSilence(1), IMP_TURNS],
    ],
  ])('%s', (_name, speakingMs, clockElapsedMs, turns, strokes, silences, S, D, score, label, improvements) => {
    const report = buildSummaryReport(input({ speakingMs, clockElapsedMs, turns, strokes, silences }));
    expect(report).toMatchObject({
      speaking_seconds: S,
      duration_sec: D,
      ai_turns: turns,
      writing_strokes: strokes,
      long_silence_count: silences,
      score,
      score_label: label,
    });
    expect(report.improvements).toEqual(improvements);
    expect(report.expression_issues.includes(ISSUE_WHY)).toBe(improvements.includes(IMP_SPOKEN));
  });

  it('a silent lesson has the default strength, no issues and the flow without interaction', () => {
    const report = buildSummaryReport(input({}));
    expect(report.strengths).toEqual([STRENGTH_DEFAULT]);
    expect(report.expression_issues).toEqual([]);
    expect(report.concept_errors).toEqual([]);
    expect(report.teaching_flow).toBe('课程进入后完成自主讲解，互动记录较少，建议后续增加提问确认和阶段小结。');
    expect(report.emotional_state).toBe('整体投入度较好，课堂节奏平稳，能持续跟随互动推进。');
  });

  it.each([
    [89_000, 1],
    [90_000, 2],
    [149_000, 2],
    [150_000, 3],
  ])('%d ms of speech speaks of %d minutes, counted from the rounded seconds', (speakingMs, minutes) => {
    const report = buildSummaryReport(input({ speakingMs, turns: 3 }));
    expect(report.strengths).toContain(`累计开口约 ${minutes} 分钟，课堂参与度较好。`);
    expect(report.summary).toContain(`累计开口约 ${minutes} 分钟、`);
  });

  it('M comes from the rounded seconds, not the raw milliseconds', () => {
    // 89.5 s rounds to 90 s, which is 1.5 min and so 2 minutes; 89,500 ms / 60,000 alone would give 1.
    const report = buildSummaryReport(input({ speakingMs: 89_500, turns: 3 }));
    expect(report.summary).toContain('累计开口约 2 分钟、');
  });

  it('every stroke counts, eraser strokes and taps included', () => {
    const strokes = [
      strokeOf('eraser', [
        [1, 1],
        [40, 40],
      ]),
      strokeOf('pen', [[2, 2]]),
      strokeOf('circle', [
        [0, 0],
        [9, 9],
      ]),
    ];
    const report = buildSummaryReport({ ...input({}), strokes });
    expect(report.writing_strokes).toBe(3);
    expect(report.strengths).toEqual(['留下 3 次板书/标记，能把思考落到画布上。']);
  });

  it("AI turns count answers with words; the pupil's filler words raise an issue, the AI's do not", () => {
    const items: DialogueItem[] = [
      { role: 'user', content: '我觉得是二分之一', t: 1 },
      { role: 'assistant', content: '嗯，那个为什么？', t: 2 },
      { role: 'assistant', content: '   ', t: 3 },
      { role: 'user', content: '嗯…不太懂', t: 4 },
    ];
    const withFiller = buildSummaryReport(input({ items }));
    expect(withFiller.ai_turns).toBe(1);
    expect(withFiller.expression_issues).toEqual([ISSUE_FILLER]);
    const without = buildSummaryReport(input({ items: items.slice(0, 3) }));
    expect(without.expression_issues).toEqual([]);
  });

  it('filler words are looked for across the joined words of the pupil', () => {
    const items: DialogueItem[] = [
      { role: 'user', content: '这', t: 1 },
      { role: 'user', content: '个', t: 2 },
      { role: 'user', content: '卡', t: 3 },
      { role: 'user', content: '住', t: 4 },
    ];
    // Joined with blanks, "这 个 卡 住" holds none of the words.
    expect(buildSummaryReport(input({ items })).expression_issues).toEqual([]);
  });

  it('writes the full report with its 25 keys in order and the exact texts', () => {
    const counts = { speakingMs: 200_000, clockElapsedMs: 600_000, turns: 6, strokes: 1, silences: 1 };
    const report = buildSummaryReport(input(counts));
    const suggestion =
      '下次建议围绕\u201c分数的意义\u201d先用一句话说结论，再按\u201c已知条件、关键步骤、为什么、最后答案\u201d四步讲解。';
    expect(JSON.stringify(report)).toBe(
      JSON.stringify({
        course_id: 'c-1',
        subject: '数学',
        chapter: '分数的意义',
        started_at: '2030-01-02T03:00:00.000Z',
        ended_at: '2030-01-02T03:40:00.000Z',
        duration_sec: 600,
        persona: '小穗',
        speaking_seconds: 200,
        writing_strokes: 1,
        ai_turns: 6,
        long_silence_count: 1,
        knowledge_points: [],
        score: 87,
        score_label: '良好',
        summary:
          '本节课学习主题为\u201c分数的意义\u201d，累计开口约 3 分钟、AI 互动 6 轮、板书/标记 1 次。' +
          '整体能够参与课堂并围绕主题推进，后续重点是把解题依据和步骤讲得更完整。',
        strengths: [
          '完成 6 轮 AI 互动，能根据追问继续推进讲解。',
          '累计开口约 3 分钟，课堂参与度较好。',
          '留下 1 次板书/标记，能把思考落到画布上。',
        ],
        improvements: [impSilence(1)],
        suggestion,
        ai_note: '本报告由课堂语音转写、AI 对话、白板笔迹和课程信息自动整理，适合作为课后复盘参考。',
        lesson_highlights: ['完成\u201c分数的意义\u201d主题的课堂互动。'],
        teaching_flow:
          '课程进入后先由学员表达当前理解，再由 AI 进行追问、提示或补充；本节共完成 6 轮互动，' +
          '流程覆盖\u201c表达\u2014追问\u2014继续说明\u2014小结\u201d的基本闭环。',
        emotional_state: '整体状态平稳，遇到卡点时有停顿，适合通过先复述题意来降低表达压力。',
        expression_issues: [],
        concept_errors: ['未发现明显概念性错误，后续可继续用例题验证掌握是否稳定。'],
        next_steps: [
          '课后用 2 分钟复述本节课的核心结论和一道代表题。',
          '下次讲题时先列已知条件，再说每一步为什么成立。',
          suggestion,
        ],
      }),
    );
    expect(Object.keys(report)).toHaveLength(25);
  });
});
