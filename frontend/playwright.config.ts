import { defineConfig } from '@playwright/test';
import { availableParallelism } from 'node:os';

// Debian's Chromium, offline: the suite never downloads a browser and never leaves the machine.
const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export default defineConfig({
  testDir: 'e2e',
  outputDir: 'test-results',
  globalSetup: './e2e/global-setup.ts',
  fullyParallel: true,
  // One browser per core the run is given (taskset or a container's share), not per core of the
  // machine: eight browsers on two cores only wait on each other.
  workers: availableParallelism(),
  forbidOnly: !!process.env.CI,
  retries: 0,
  // A clean CI machine may have two cores shared by the browser, the page's dev server and the
  // build: waits are for states, never for times, so their bounds only need to be generous.
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    // Each launch gets a fresh profile folder of its own.
    launchOptions: { executablePath: '/usr/bin/chromium', args: chromiumFlags },
  },
});
