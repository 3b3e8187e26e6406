import { Check } from 'lucide-react';
import { THEMES } from '../styles/themes';

export function ThemeGrid({ current, choose }: { current: string; choose: (theme: string) => void }) {
  return (
    <section className="theme-settings" aria-label="Appearance">
      <h3>Pick your atmosphere</h3>
      <p className="fine">Porcelain Dorv in the dark. Obsidian Dorv in the light.</p>
      <div className="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            aria-label={`Theme ${theme.id}`}
            aria-pressed={theme.id === current}
            onClick={() => choose(theme.id)}
          >
            <span className="theme-swatch" style={{ background: theme.swatch }} aria-hidden="true" />
            <span>{theme.name}</span>
            {theme.id === current && <Check size={14} aria-hidden="true" />}
          </button>
        ))}
      </div>
    </section>
  );
}
