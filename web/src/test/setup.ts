import { afterEach, beforeEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { clearImageCache } from '../lib/images';
import { resetReadyForTests } from '../lib/bridge';
import { guardFocusAndSetQueryScheduler } from '../lib/pageRules';

// CI may be a loaded two-core machine, where a render that takes 50 ms here
// takes seconds: lookups (findBy, waitFor) wait for what they need far longer
// than Testing Library's 1 s, and a test for longer than Vitest's 5 s.
const LOOKUP_TIMEOUT_MS = 20_000;
configure({ asyncUtilTimeout: LOOKUP_TIMEOUT_MS });

// What start() sets up for the page: changes drawn as the window draws them, and the
// page's one guard of the focus, afresh for each test.
let unguard = () => undefined as void;
beforeEach(() => {
  unguard = guardFocusAndSetQueryScheduler();
});

afterEach(() => {
  cleanup();
  unguard();
  delete window.__QUELLMOOR__;
  clearImageCache();
  resetReadyForTests();
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-scheme');
});
