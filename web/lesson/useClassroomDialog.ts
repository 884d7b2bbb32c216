import { useState } from 'react';
import { createDialogController, type DialogController, type DialogRequest } from './dialog';

/** The page's dialog state and its promise functions; the functions keep their identity across renders. */
export function useClassroomDialog(): DialogController & { dialogState: DialogRequest | null } {
  const [dialogState, setDialogState] = useState<DialogRequest | null>(null);
  const [controller] = useState(() => createDialogController(setDialogState));
  return { ...controller, dialogState };
}
