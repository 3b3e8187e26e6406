import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/600.css';
import '@fontsource/manrope/500.css';
import '@fontsource/manrope/600.css';
import './styles/theme.css';
import './styles/app.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { isNative } from './shell/core';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no #root element.');

// Set before the first render so the very first frame already has the right background: see-through
// inside the shell, the outside colour in a browser.
const mode = isNative ? 'native' : 'preview';
document.documentElement.classList.add(mode);
root.classList.add(mode);

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
