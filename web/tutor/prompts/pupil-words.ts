// Reading the pupil's recognised words: whether they point at the board, whether they ask the AI to look at
// the board again, and how long the pupil spoke. The patterns match anywhere, ignoring case, without word
// boundaries (so "already" points at the board through "read").

const BOARD_POINTING = new RegExp(
  [
    '这个',
    '这里',
    '上面',
    '下面',
    '左边',
    '右边',
    '几个字',
    '什么字',
    '写了什么',
    '写的是',
    '刚画',
    '我画',
    '我写',
    '写的',
    '读一下',
    '念一下',
    '读出来',
    '认得',
    '识别',
    '看到',
    '看见',
    '看下',
    '对不对',
    '对吗',
    '错吗',
    '哪里错',
    '题',
    '图',
    '白板',
    '板书',
    '画布',
    '算式',
    '公式',
    '步骤',
    '圈',
    '线',
    '表格',
    '图片',
    'what[\\s\\S]*this',
    'look',
    'see',
    'read',
    'recognize',
    'board',
    'diagram',
    'picture',
    'formula',
    'right',
    'correct',
  ].join('|'),
  'i',
);

const CORRECTION = new RegExp(
  [
    '不是',
    '不对',
    '错了',
    '看错',
    '认错',
    '读错',
    '再看',
    '重看',
    '重新看',
    '仔细看',
    '看清楚',
    '没看出来',
    '还没看出来',
    'wrong',
    'incorrect',
    'look again',
    'check again',
    'carefully',
  ].join('|'),
  'i',
);

export function pointsAtBoard(text: string): boolean {
  return BOARD_POINTING.test(text);
}

export function asksToRecheckBoard(text: string): boolean {
  return CORRECTION.test(text);
}

/** Speaking time credited for one utterance: 250 ms per UTF-16 unit of the trimmed text, at least 2000 ms. */
export function speakingEstimateMs(text: string): number {
  return Math.max(2000, 250 * text.trim().length);
}
