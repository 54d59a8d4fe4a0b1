import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';
import { clearImageCache } from '../lib/images';
import { resetReadyForTests } from '../lib/bridge';

// CI may be a loaded two-core machine, where a render that takes 50 ms here
// takes seconds: lookups (findBy, waitFor) wait for what they need far longer
// than Testing Library's 1 s, and a test for longer than Vitest's 5 s.
const LOOKUP_TIMEOUT_MS = 20_000;
configure({ asyncUtilTimeout: LOOKUP_TIMEOUT_MS });

afterEach(() => {
  cleanup();
  delete window.__QUELLMOOR__;
  clearImageCache();
  resetReadyForTests();
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-scheme');
});
