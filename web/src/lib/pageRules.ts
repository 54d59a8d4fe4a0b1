import { guardFocus } from './focus';
import { drawChangesAtOnce } from './queryClient';

/**
 * What holds for the page before it draws anything, in the window and in every test
 * alike: the query library's scheduler changed so that a change is drawn in the task
 * that made it (`drawChangesAtOnce`), and the page's one guard of the focus. Answers the
 * guard's removal (the scheduler stays).
 */
export function guardFocusAndSetQueryScheduler(): () => void {
  drawChangesAtOnce();
  return guardFocus();
}
