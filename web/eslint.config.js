// The React hooks rules (with the compiler's checks: refs read or written
// during render, state set in effects, components made during render) on the
// front end's sources. TypeScript is read by Babel's parser: the project's
// compiler has no JavaScript interface for ESLint's usual TypeScript parser,
// and the types are checked by `tsc --noEmit` anyway.
import babelParser from '@babel/eslint-parser';
import reactHooks from 'eslint-plugin-react-hooks';

const withBabel = (isTSX) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: {
      babelrc: false,
      configFile: false,
      plugins: [['@babel/plugin-syntax-typescript', { isTSX }]],
    },
  },
});

export default [
  { files: ['src/**/*.ts'], languageOptions: withBabel(false) },
  { files: ['src/**/*.tsx'], languageOptions: withBabel(true) },
  { files: ['src/**/*.{ts,tsx}'], ...reactHooks.configs.flat.recommended },
  {
    // One key factory, so a refresh by prefix always reaches what it means to.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/lib/keys.ts', 'src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: "Property[key.name='queryKey'] > ArrayExpression",
          message: 'Take query keys from lib/keys.ts.',
        },
        {
          selector:
            "CallExpression[callee.property.name=/^(getQueryData|setQueryData|getQueryState|setQueriesData|getQueriesData)$/] > ArrayExpression.arguments",
          message: 'Take query keys from lib/keys.ts.',
        },
      ],
    },
  },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
];
