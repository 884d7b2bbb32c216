import { useEffect, useState } from 'react';
import { createNoticeController } from './notice';

/** The page's notice text and `showClassNotice`, whose identity stays the same across renders. */
export function useClassNotice(): { noticeText: string; showClassNotice: (text: string, ms?: number) => void } {
  const [noticeText, setNoticeText] = useState('');
  const [controller] = useState(() => createNoticeController(setNoticeText));
  useEffect(() => () => controller.dispose(), [controller]);
  return { noticeText, showClassNotice: controller.showClassNotice };
}
