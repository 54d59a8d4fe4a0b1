import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { clearImageCache } from '../lib/images';
import { resetReadyForTests } from '../lib/bridge';

afterEach(() => {
  cleanup();
  delete window.__QUELLMOOR__;
  clearImageCache();
  resetReadyForTests();
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-scheme');
});
