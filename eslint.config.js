// Lint of the front end, its end-to-end tests and the Node tools. `npm run lint` runs it with no warning allowed.
import js from '@eslint/js';
import { defineConfig, globalIgnores } from 'eslint/config';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The front end's layers, lowest first: `core` (transport, shared pieces, the app store), the features in this
// order, and `app` (boot, root, routes) on top. A folder imports only from below it; `test` is the unit tests' set-up.
const FEATURES = ['account', 'courses', 'whiteboard', 'tutor', 'lesson', 'offline'];
const folders = (names) => names.map((name) => `./web/${name}`);
// The store in `core` names the pupil's and the courses' shapes; those files hold types alone.
const TYPES_ONLY = ['account', 'courses'];

const layerZones = [
  ...FEATURES.map((feature) => ({
    target: './web/core',
    from: `./web/${feature}`,
    except: TYPES_ONLY.includes(feature) ? ['./types.ts'] : [],
    message: 'The core is below every feature: it may name their types, never use their code.',
  })),
  {
    target: folders(['core', 'test', ...FEATURES]),
    from: './web/app',
    message: 'Nothing imports the app layer; it sits on top.',
  },
  {
    target: './web/test',
    from: folders(FEATURES),
    message: "The unit tests' set-up uses no feature.",
  },
  ...FEATURES.slice(0, -1).map((feature, i) => ({
    target: `./web/${feature}`,
    from: folders(FEATURES.slice(i + 1)),
    message: `Features import each other only downwards: ${FEATURES.join(' < ')}.`,
  })),
];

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
          zones: layerZones,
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
