import { describe, expect, it, vi } from 'vitest';
import { notifyManager } from '@tanstack/react-query';
import { guardFocusAndSetQueryScheduler } from './pageRules';

describe('what holds for the page before it draws', () => {
  it('changes the query library’s scheduler and guards the focus', async () => {
    const scheduler = vi.spyOn(notifyManager, 'setScheduler');
    const unguard = guardFocusAndSetQueryScheduler();
    try {
      expect(scheduler).toHaveBeenCalledTimes(1);
      document.body.innerHTML = '<ul><li id="row-a"><button id="a">A</button></li><li><button id="b">B</button></li></ul>';
      document.getElementById('a')!.focus();
      document.getElementById('row-a')!.remove();
      // The guard acts once the change is done, before anything is painted.
      await new Promise((resolve) => setTimeout(resolve));
      expect(document.activeElement?.id).toBe('b');
    } finally {
      unguard();
      scheduler.mockRestore();
    }
  });
});
