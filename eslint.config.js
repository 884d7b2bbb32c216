// Lint of the front end, its end-to-end tests and the Node tools. `npm run lint` runs it with no warning allowed.
import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

const FEATURES = ['account', 'courses', 'lesson', 'tutor', 'whiteboard', 'offline', 'store'];
const folders = (names) => names.map((name) => `./web/${name}`);

export default defineConfig([
  globalIgnores([
    'build/',
    'build-*/',
    'dist/',
    'test-results/',
    'playwright-report/',
    'artifacts/',
    // The native side and the build tools that are not JavaScript's.
    'src/**/*',
    '!src/platform/',
    '!src/platform/linux/',
    // ...except the desktop bridge's start script, which the page runs like any other script.
    '!src/platform/linux/bridge-start.js',
    'config/',
    'scripts/',
    'tests/native/',
    'tools/asset-pack/',
    'tools/test-report/',
  ]),
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    plugins: { 'import-x': importX },
    settings: {
      // The TypeScript parser reads the imported modules too, or a cycle through them goes unseen.
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/extensions': ['.ts', '.tsx', '.js', '.mjs'],
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.mjs', '.js', '.json'] })],
    },
    rules: {
      // A cycle makes the order in which modules start depend on who is imported first.
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            {
              // The shell is the transport and the app root; only the root mounts the features' pages.
              target: ['./web/shell/*.ts', './web/shell/!(App|App.test|routes|routes.test|main).tsx'],
              from: folders(FEATURES),
              message: 'The shell carries no feature; only the app root and routes mount pages.',
            },
            {
              target: './web/account',
              from: folders(['courses', 'lesson', 'tutor', 'whiteboard', 'offline']),
              message: 'The account is below every other feature.',
            },
            {
              target: './web/courses',
              from: folders(['lesson', 'tutor', 'whiteboard', 'offline']),
              message: 'Courses are below the lesson features.',
            },
          ],
        },
      ],
      // Leaving a field out by rest destructuring names it without using it.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    files: ['web/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // The desktop shell injects it as a classic script before any page script; it reads the page's globals.
    files: ['src/platform/linux/bridge-start.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    files: ['*.{js,ts}', 'tools/**/*.mjs', 'bench/*.mjs'],
    languageOptions: { globals: globals.node },
  },
  {
    // Tests run on Node, and parts of them inside a page (jsdom, or the browser an end-to-end test drives).
    files: ['tests/**/*.{ts,mjs}', 'web/**/*.test.{ts,tsx}', 'web/test/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
]);
