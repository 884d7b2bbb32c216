import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import path from 'node:path';

const root = path.resolve(__dirname, 'web/shell');

export default defineConfig({
  root,
  publicDir: path.resolve(__dirname, 'web/public'),
  base: '/',
  plugins: [react()],
  build: {
    outDir: path.resolve(__dirname, 'build/web'),
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  test: {
    root: __dirname,
    include: ['web/**/*.test.{ts,tsx}', 'tools/**/*.test.{ts,mjs}'],
    environment: 'jsdom',
  },
});
