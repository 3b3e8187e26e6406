/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The font package also declares an extended-Cyrillic subset of Manrope; nothing the interface
// shows needs it, and every font file is embedded in the program, so its faces are left out.
function withoutUnusedFontSubsets(): Plugin {
  const unused = /\/\*\s*manrope-cyrillic-ext-\d+-normal\s*\*\/\s*@font-face\s*\{[^}]*\}/g;
  return {
    name: 'dorv:without-unused-font-subsets',
    enforce: 'pre',
    transform(source, id) {
      if (!/@fontsource[\\/]manrope[\\/]\d+\.css$/.test(id)) return null;
      return { code: source.replace(unused, ''), map: null };
    },
  };
}

// The built page is served by the desktop shell under a content security policy that refuses
// inline scripts and fonts from data: addresses, so every asset must be a file of its own.
export default defineConfig({
  base: '/',
  plugins: [react(), withoutUnusedFontSubsets()],
  build: {
    assetsInlineLimit: 0,
    // The polyfill would be the only script not loaded from a file of ours; the web view we ship
    // in supports module preloading natively.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}'],
  },
});
