import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveFolder } from './static-server';

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Builds the page exactly as the program's build does (the same command line) and serves it.
export default async function globalSetup() {
  const dist = mkdtempSync(path.join(tmpdir(), 'dorv-e2e-dist-'));
  const vite = path.join(frontend, 'node_modules', 'vite', 'bin', 'vite.js');
  const build = spawnSync(process.execPath, [vite, 'build', '--outDir', dist, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: frontend,
    encoding: 'utf8',
  });
  if (build.status !== 0) {
    rmSync(dist, { recursive: true, force: true });
    throw new Error(`vite build failed:\n${build.stdout}\n${build.stderr}`);
  }
  const server = await serveFolder(dist);
  process.env.DORV_E2E_URL = server.url;
  process.env.DORV_E2E_DIST = dist;
  return async () => {
    await server.close();
    rmSync(dist, { recursive: true, force: true });
  };
}
