import { defineConfig } from '@playwright/test';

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
  forbidOnly: !!process.env.CI,
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    // Each launch gets a fresh profile folder of its own.
    launchOptions: { executablePath: '/usr/bin/chromium', args: chromiumFlags },
  },
});
