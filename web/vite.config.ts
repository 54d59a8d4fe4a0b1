import { brotliCompressSync, constants } from 'node:zlib';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The shell embeds exactly one page, one style sheet and one script, and the
// whole front end must fit the asset table's budget. The script's budget grows
// only by what a whole new screen needs (the Messages tab: about 26 KB; the
// request and announcement checks and the import's progress: about 2 KB; menus
// walked by keys, names and landmarks for screen readers: about 3 KB; notices
// that follow the game's state and the import's rows kept by folder: about
// 3 KB; the focus kept on the member's next step, the drawer of an installed
// game that cannot be read, and stop and uninstall as shared hooks: about
// 2 KB; text tones derived from the accent, so that any accent stays readable:
// about 1 KB; a next step for the focus after every action that takes its
// control away, the game menu by keyboard and the skip link: about 3 KB; the
// sign-in token cut out of problem reports in every spelling: about 1 KB; the
// question before cloud saves use a folder of the member's: about 1 KB; a primary
// button whose label and gradient stay readable under any accent: about 1 KB; one
// guard that keeps the focus wherever its control went, a download shown on its
// Library card, a Stop that stays "Closing…" until the game has ended and the pieces
// a cancel keeps: about 3 KB; the achievements' question before Quellmoor reads a
// folder of the member's, and a question that sets its folder apart from the title and
// says where a link of the prefix leads it: about 2 KB; one Stop state for the whole
// page, the keyboard given back to where a toast or a game menu took it from, a
// cancel's question that says what stays on disk beside what is kept, plural rules for
// every count, and a title set apart in the folder questions: about 3 KB; a download's
// progress drawn only where it shows: about 1 KB; the sentence that says why no
// approval can make a save or rule file usable: about 1 KB; the drawer's line for a
// game that ended as it started: under 1 KB), so a library pulled in by accident still
// stands out.
const BUDGET = { js: 597_000, css: 69_834 } as const;

function assetReport(): Plugin {
  return {
    name: 'quellmoor-asset-report',
    apply: 'build',
    enforce: 'post',
    writeBundle(_options, bundle) {
      const files = Object.values(bundle);
      const pages = files.filter((f) => f.fileName === 'index.html');
      const scripts = files.filter((f) => f.fileName.endsWith('.js'));
      const styles = files.filter((f) => f.fileName.endsWith('.css'));
      if (pages.length !== 1 || scripts.length !== 1 || styles.length !== 1 || files.length !== 3) {
        this.error(`expected one page, one script and one style sheet, got: ${files.map((f) => f.fileName).join(', ')}`);
      }
      const lines: string[] = [];
      for (const file of files) {
        const bytes = Buffer.from(file.type === 'chunk' ? file.code : file.source);
        const packed = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
        lines.push(`  ${file.fileName.padEnd(32)} ${String(bytes.length).padStart(8)} B raw ${String(packed).padStart(8)} B brotli`);
        const kind = file.fileName.endsWith('.js') ? 'js' : file.fileName.endsWith('.css') ? 'css' : null;
        if (kind && bytes.length > BUDGET[kind]) {
          this.error(`${file.fileName} is ${bytes.length} bytes, over its budget of ${BUDGET[kind]}`);
        }
      }
      console.log(`\nfront-end assets:\n${lines.join('\n')}`);
    },
  };
}

export default defineConfig({
  base: './',
  publicDir: false,
  plugins: [react(), assetReport()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    restoreMocks: true,
    // Above the lookup timeout of src/test/setup.ts, so a lookup that gives up
    // reports what it waited for instead of a bare time-out.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
