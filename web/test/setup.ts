// Set-up of every front-end unit test.
import { afterEach } from 'vitest';
import { removeShellGlobals } from './fake-shell';
import { installFetchXhr } from './fetch-xhr';

// React only flushes updates synchronously inside act() when it knows it runs under a test.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Every test starts in the browser form, whatever the test before it installed.
afterEach(removeShellGlobals);

// A call sent through XMLHttpRequest meets the test's own fetch, as every other call does.
installFetchXhr();
