import { ClassroomDialog } from '../ClassroomDialog';
import type { DialogRequest } from '../dialog';

export interface LessonDialogProps {
  request: DialogRequest | null;
  onConfirm: () => void;
  onClose: () => void;
}

/** The page's one modal dialog, shown while a request is open. */
export function LessonDialog({ request, onConfirm, onClose }: LessonDialogProps) {
  return (
    <ClassroomDialog
      visible={request !== null}
      kind={request?.kind}
      title={request?.title ?? ''}
      message={request?.message ?? ''}
      confirmText={request?.confirmText}
      cancelText={request?.cancelText}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
