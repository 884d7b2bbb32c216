// Types of the stand-in's entry for the TypeScript tests that start a server of their own.
import type { Server } from 'node:http';

export interface StandInOptions {
  port?: number;
  host?: string;
  /** The built front end that the server hands out beside the API. */
  web?: string;
}

export function createServer(opts?: StandInOptions): {
  server: Server;
  state: unknown;
  options: Required<StandInOptions>;
};
